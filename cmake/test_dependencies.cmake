# What the tests and the benchmarks need besides a compiler and cmake, looked
# for before either is configured. The program itself needs neither: without
# them it is built alone, and configure says in one line what is missing.
#
#   QUENDRIL_TESTS=AUTO  (default) the tests are configured when GoogleTest and
#                        giflib are found
#   QUENDRIL_TESTS=ON    they must be: configure fails, naming what is missing
#   QUENDRIL_TESTS=OFF   no tests
#
# scripts/test installs every Debian package listed here that is missing.

# The second command of the README, named in the messages.
set(quendril_setup_command "scripts/test")

if(QUENDRIL_TESTS)  # ON, or AUTO (which is not a false constant)
  find_package(GTest QUIET)
  find_package(GIF QUIET)
  # Tools the packaging tests drive; without them those tests skip or fail.
  find_program(QUENDRIL_GROFF groff)
  find_program(QUENDRIL_DPKG_DEB dpkg-deb)
  find_program(QUENDRIL_FILE file)
  find_program(QUENDRIL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(QUENDRIL_MAN man)
  find_program(QUENDRIL_PKG_CONFIG pkg-config)
  # The file-safety test on a FAT file system mounted through FUSE.
  find_program(QUENDRIL_FUSEFAT fusefat)
  find_program(QUENDRIL_MKFS_VFAT mkfs.vfat PATHS /usr/sbin /sbin)
  # The file-lifecycle test on exFAT, mounted through FUSE too.
  find_program(QUENDRIL_EXFAT_FUSE mount.exfat-fuse PATHS /usr/sbin /sbin)
  find_program(QUENDRIL_MKFS_EXFAT mkfs.exfat PATHS /usr/sbin /sbin)
  # The README's GNU parallel recipe over ssh, run against a private sshd.
  find_program(QUENDRIL_SSHD sshd)
  find_program(QUENDRIL_SSH ssh)
  find_program(QUENDRIL_PARALLEL parallel)
  find_program(QUENDRIL_RSYNC rsync)
  # The web tests: emscripten builds the package, Node and npm run and pack
  # it, tsc checks its types, and Chromium runs the page through chromedriver
  # (the browser and its driver are found when the test runs; it fails
  # without them).
  find_program(QUENDRIL_EMCC emcc)
  find_program(QUENDRIL_NODE node)
  find_program(QUENDRIL_NPM npm)
  find_program(QUENDRIL_TSC tsc)
  find_program(QUENDRIL_CHROMIUM chromium)
  find_program(QUENDRIL_CHROMEDRIVER chromedriver)

  # Pairs of "what (Debian package)"; the libraries decide whether the tests
  # can be built at all, the tools only whether every test runs.
  set(quendril_missing_libraries "")
  set(quendril_missing_tools "")
  set(quendril_missing_packages "")
  if(NOT GTest_FOUND)
    list(APPEND quendril_missing_libraries "GoogleTest")
    list(APPEND quendril_missing_packages libgtest-dev)
  endif()
  if(NOT GIF_FOUND)
    list(APPEND quendril_missing_libraries "giflib")
    list(APPEND quendril_missing_packages libgif-dev)
  endif()
  foreach(tool IN ITEMS "GROFF;groff;groff-base" "DPKG_DEB;dpkg-deb;dpkg" "FILE;file;file"
                        "DPKG_SHLIBDEPS;dpkg-shlibdeps;dpkg-dev" "MAN;man;man-db"
                        "PKG_CONFIG;pkg-config;pkg-config" "FUSEFAT;fusefat;fusefat"
                        "MKFS_VFAT;mkfs.vfat;dosfstools" "EXFAT_FUSE;mount.exfat-fuse;exfat-fuse"
                        "MKFS_EXFAT;mkfs.exfat;exfatprogs" "SSHD;sshd;openssh-server" "SSH;ssh;openssh-client"
                        "PARALLEL;parallel;parallel" "RSYNC;rsync;rsync" "EMCC;emcc;emscripten"
                        "NODE;node;nodejs" "NPM;npm;npm" "TSC;tsc;node-typescript" "CHROMIUM;chromium;chromium"
                        "CHROMEDRIVER;chromedriver;chromium-driver")
    list(GET tool 0 variable)
    list(GET tool 1 program)
    list(GET tool 2 package)
    if(NOT QUENDRIL_${variable})
      list(APPEND quendril_missing_tools ${program})
      list(APPEND quendril_missing_packages ${package})
    endif()
  endforeach()
  # The Python tests run the module with pytest, the Dask example's tests a
  # local cluster, and the stub's test mypy's stubtest; without pytest they
  # are not registered. The install test makes virtual environments
  # (ensurepip), pip installs the checkout into one and python3 -m build makes
  # the wheel, with setuptools and wheel. build is looked for by its __main__:
  # a folder build/ in the current one would pass for the package itself.
  set(QUENDRIL_PYTEST OFF)
  if(QUENDRIL_BUILD_PYTHON)
    foreach(module IN ITEMS "pytest;python3-pytest" "distributed;python3-distributed" "ensurepip;python3-venv"
                            "setuptools;python3-setuptools" "wheel;python3-wheel" "build.__main__;python3-build"
                            "mypy.stubtest;python3-mypy")
      list(GET module 0 name)
      list(GET module 1 package)
      execute_process(COMMAND ${Python3_EXECUTABLE} -c "import ${name}" RESULT_VARIABLE quendril_import_result
        OUTPUT_QUIET ERROR_QUIET)
      if(quendril_import_result EQUAL 0)
        if(name STREQUAL "pytest")
          set(QUENDRIL_PYTEST ON)
        endif()
      else()
        string(REGEX REPLACE "\\..*" "" shown ${name})
        list(APPEND quendril_missing_tools "Python's ${shown}")
        list(APPEND quendril_missing_packages ${package})
      endif()
    endforeach()
  endif()
  set(QUENDRIL_WEB_TESTS OFF)
  if(QUENDRIL_EMCC AND QUENDRIL_NODE AND QUENDRIL_NPM)
    set(QUENDRIL_WEB_TESTS ON)
  endif()
  list(REMOVE_DUPLICATES quendril_missing_packages)
  string(JOIN ", " quendril_missing_libraries_text ${quendril_missing_libraries})
  string(JOIN ", " quendril_missing_tools_text ${quendril_missing_tools})
  string(JOIN " " quendril_missing_packages_text ${quendril_missing_packages})
  set(quendril_how "apt-get install ${quendril_missing_packages_text}, or run ${quendril_setup_command}")

  if(quendril_missing_libraries)
    set(quendril_reason "${quendril_missing_libraries_text} not found")
    if(quendril_missing_tools)
      string(APPEND quendril_reason ", nor ${quendril_missing_tools_text}")
    endif()
    if(QUENDRIL_TESTS STREQUAL "AUTO")
      message(STATUS "tests not configured: ${quendril_reason} (${quendril_how})")
      set(QUENDRIL_BUILD_TESTS OFF)
    else()
      message(FATAL_ERROR "QUENDRIL_TESTS is ON, but ${quendril_reason} (${quendril_how})")
    endif()
  else()
    set(QUENDRIL_BUILD_TESTS ON)
    if(quendril_missing_tools)
      message(STATUS "tests configured, but those that need ${quendril_missing_tools_text} will not run fully "
                     "(${quendril_how})")
    endif()
  endif()
else()
  set(QUENDRIL_BUILD_TESTS OFF)
endif()

if(QUENDRIL_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(FATAL_ERROR "benchmarks not configured: Google Benchmark not found (apt-get install libbenchmark-dev)")
  endif()
endif()

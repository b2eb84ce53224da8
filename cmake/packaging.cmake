# Install rules and the Debian packages.
#
#   cmake --install <build> --prefix <dir>   puts under <dir>: bin/quendril, its page
#       share/man/man1/quendril.1, the library (lib/libquendril.so.1 and
#       lib/libquendril.a), include/quendril.h, lib/pkgconfig/quendril.pc,
#       the CMake package lib/cmake/quendril/ and the page share/man/man3/quendril.3
#   cd <build> && cpack -G DEB               builds three packages (installing under /usr):
#       quendril_2.0_<arch>.deb          the program
#       libquendril1_2.0_<arch>.deb      the shared library
#       libquendril-dev_2.0_<arch>.deb   what building against the library needs
#
# The program's rule (bin/quendril) lives next to its target in src/cli/, the
# library's next to its targets in src/lib/. Each rule names its component,
# and each component is one of the packages.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/man/quendril.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/man/quendril.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)

# Each Debian package names its licence where Debian looks for it,
# /usr/share/doc/<package>/copyright, in Debian's machine-readable form (MIT
# is "Expat" there). Only the packages carry it: a plain install leaves
# share/doc alone.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE quendril_license_lines)
set(quendril_copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: quendril\n\nFiles: *\nCopyright: 2026-2027 The QUENDRIL authors\nLicense: Expat\n")
foreach(line IN LISTS quendril_license_lines)
  if(line STREQUAL "")
    set(line ".")
  endif()
  list(APPEND quendril_copyright " ${line}\n")
endforeach()
string(JOIN "" quendril_copyright ${quendril_copyright})
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright "${quendril_copyright}")
foreach(component_package IN ITEMS "program;quendril" "library;libquendril${QUENDRIL_LIBRARY_SOVERSION}"
                                   "development;libquendril-dev")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(QUENDRIL_PACKAGE_MAINTAINER "QUENDRIL developers <developers@quendril.example>"
  CACHE STRING "Maintainer field of the Debian packages: the project, not a person")

find_program(QUENDRIL_DPKG dpkg)
if(QUENDRIL_DPKG)
  execute_process(COMMAND ${QUENDRIL_DPKG} --print-architecture
    OUTPUT_VARIABLE quendril_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE quendril_dpkg_result ERROR_QUIET)
  if(quendril_dpkg_result EQUAL 0 AND quendril_deb_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${quendril_deb_arch})
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quendril)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QUENDRIL developers")
set(CPACK_PACKAGE_CONTACT ${QUENDRIL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lossless recompressor for GIF files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# One package per component, the usual split of a program with a library.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME quendril)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libquendril${QUENDRIL_LIBRARY_SOVERSION})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquendril-dev)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# libquendril-dev: Depends libquendril1 (= the same version), from the
# component dependency. The program links the conversion itself and needs
# neither.
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The shlibs file of libquendril1, for packages built against it (CPack writes
# one only for a package that holds a shared library, and adds the ldconfig
# calls of a package with a library in /usr/lib itself).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Debian's descriptions: the first line is the package's summary, the others
# the extended description, lines under 80 columns (CPack indents each one).
# The DEB run drops the common summary that CPack would put above all three
# (cmake/cpack_options.cmake).
string(JOIN "\n" CPACK_DEBIAN_PROGRAM_DESCRIPTION
  "lossless recompressor for GIF files"
  "quendril recompresses GIF files without loss into QND files, about 30 percent"
  "smaller over a collection, and restores them: screen descriptor, colour maps,"
  "extension blocks, image descriptors and pixels come back exactly; only the"
  "LZW data are encoded afresh. Each image's LZW data are replaced by its pixel"
  "values, and everything is coded with an adaptive binary arithmetic coder."
  "It also converts QND files between the format versions 2.0 and 1.1.")
string(JOIN "\n" CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "lossless recompression of GIF files - shared library"
  "libquendril compresses GIF files held in memory or read from a file"
  "descriptor into QND files, about 30 percent smaller, restores them and"
  "converts them between the format versions 2.0 and 1.1, with the same bytes"
  "as the quendril program. Any number of conversions run at once on different"
  "threads."
  "This package holds the shared library, libquendril.so.1.")
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "lossless recompression of GIF files - development files"
  "libquendril compresses GIF files held in memory or read from a file"
  "descriptor into QND files, about 30 percent smaller, restores them and"
  "converts them between the format versions 2.0 and 1.1."
  "This package holds the header quendril.h, the static library, the"
  "pkg-config file, the CMake package (find_package(quendril)) and the"
  "manual page quendril(3).")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUENDRIL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: the shared libraries each package links, worked out by dpkg-shlibdeps where installed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Debian wants manual pages compressed, while a plain install keeps the pages as they are:
# they are compressed only in the packages' staging trees.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/gzip_man_pages.cmake)

# A source package must not carry build trees or the repository.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/")

include(CPack)

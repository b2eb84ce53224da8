# The Python module looks for the interpreter and headers before the sources
# are configured; the program needs neither.
#
#   QUENDRIL_PYTHON=AUTO  (default) the module is built when python3-dev is found
#   QUENDRIL_PYTHON=ON    it must be: configure fails, naming what is missing
#   QUENDRIL_PYTHON=OFF   no module
#
# The interpreter is the system's /usr/bin/python3 where there is one, not
# whichever python3 comes first on PATH: its dist-packages folder under
# /usr/local is where the module installs, and Debian's python3-pytest and
# python3-distributed, which the tests use, belong to it.
# -DPython3_EXECUTABLE=... picks another.
set(QUENDRIL_PYTHON AUTO CACHE STRING "Build the Python module: ON, OFF, or AUTO (when python3-dev is found)")
set_property(CACHE QUENDRIL_PYTHON PROPERTY STRINGS AUTO ON OFF)

set(QUENDRIL_BUILD_PYTHON OFF)
if(QUENDRIL_PYTHON AND QUENDRIL_TSAN)
  # ThreadSanitizer's runtime cannot be loaded into a running interpreter
  # (its static thread-local block is too large), so it never gets one; the
  # library's own thread tests run under it instead.
  message(STATUS "Python module not built: ThreadSanitizer's runtime cannot load into python3")
elseif(QUENDRIL_PYTHON AND QUENDRIL_SANITIZE AND QUENDRIL_PYTHON STREQUAL "AUTO")
  # An instrumented module loads into an interpreter that is not only with
  # the sanitizers' runtimes preloaded: -DQUENDRIL_PYTHON=ON builds it, and
  # its tests then preload them.
  message(STATUS "Python module not built: a sanitizer build's module needs -DQUENDRIL_PYTHON=ON")
elseif(QUENDRIL_PYTHON)
  if(EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the module is built for")
  endif()
  if(QUENDRIL_PYTHON STREQUAL "ON")
    find_package(Python3 COMPONENTS Interpreter Development.Module REQUIRED)
  else()
    find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
  endif()
  if(Python3_Development.Module_FOUND)
    set(QUENDRIL_BUILD_PYTHON ON)
  else()
    message(STATUS "Python module not built: Python headers not found (apt-get install python3-dev)")
  endif()
endif()

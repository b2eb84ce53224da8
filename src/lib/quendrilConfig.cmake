# find_package(quendril): the QUENDRIL library as imported targets.
#   quendril::quendril         libquendril.so.1, for C and C++ callers
#   quendril::quendril_static  libquendril.a
# Both carry the include directory of quendril.h.
include("${CMAKE_CURRENT_LIST_DIR}/quendrilTargets.cmake")

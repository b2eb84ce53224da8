# Install rules and the Debian package.
#
#   cmake --install <build> --prefix <dir>   puts bin/quendril and share/man/man1/quendril.1 under <dir>
#   cd <build> && cpack -G DEB               builds quendril_2.0_<arch>.deb (installs under /usr)
#
# The program's own rule (bin/quendril) lives next to its target in src/cli/.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/man/quendril.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(QUENDRIL_PACKAGE_MAINTAINER "QUENDRIL developers <developers@quendril.example>"
  CACHE STRING "Maintainer field of the Debian package: the project, not a person")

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
# Debian's extended description: lines under 80 columns; CPack indents each one.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "quendril recompresses GIF files without loss into QND files, about 30 percent"
  "smaller over a collection, and restores them: screen descriptor, colour maps,"
  "extension blocks, image descriptors and pixels come back exactly; only the"
  "LZW data are encoded afresh. Each image's LZW data are replaced by its pixel"
  "values, and everything is coded with an adaptive binary arithmetic coder."
  "It also converts QND files between the format versions 2.0 and 1.1.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME quendril)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUENDRIL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: the shared libraries the program links, worked out by dpkg-shlibdeps where installed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Debian wants manual pages compressed, while a plain install keeps quendril.1 as it is:
# the page is compressed only in the package's staging tree.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/gzip_man_pages.cmake)

# A source package must not carry build trees or the repository.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/")

include(CPack)

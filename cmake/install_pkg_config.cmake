# Install-time step: writes quendril.pc for the prefix being installed to.
# Given QUENDRIL_PC_PREFIX (the install prefix), QUENDRIL_PC_LIBDIR and
# QUENDRIL_PC_INCLUDEDIR (relative to it, as GNUInstallDirs gives them, or
# absolute), QUENDRIL_PC_VERSION and QUENDRIL_PC_TEMPLATE.
foreach(kind libdir includedir)
  string(TOUPPER ${kind} upper)
  set(dir "${QUENDRIL_PC_${upper}}")
  if(IS_ABSOLUTE "${dir}")
    set(pc_${kind} "${dir}")
  else()
    set(pc_${kind} "\${prefix}/${dir}")
  endif()
endforeach()
if(IS_ABSOLUTE "${QUENDRIL_PC_LIBDIR}")
  set(pc_file "${QUENDRIL_PC_LIBDIR}/pkgconfig/quendril.pc")
else()
  set(pc_file "${QUENDRIL_PC_PREFIX}/${QUENDRIL_PC_LIBDIR}/pkgconfig/quendril.pc")
endif()
set(pc_destination "$ENV{DESTDIR}${pc_file}")
message(STATUS "Installing: ${pc_destination}")
# The installed file's mode is the same whatever the template's, which a
# release tarball may give as 0664.
configure_file("${QUENDRIL_PC_TEMPLATE}" "${pc_destination}" @ONLY NO_SOURCE_PERMISSIONS)
file(CHMOD "${pc_destination}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_file}")

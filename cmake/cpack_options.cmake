# Read by cpack as it starts each generator. CPack's DEB generator puts the
# project's summary line above every component's description unless the
# summary is CPack's own default; each package's description here begins with
# a summary of its own, so the DEB run takes the default and leaves it out.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()

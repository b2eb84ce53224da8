# Run by CPack after its staging install: compresses every manual page in the staging tree
# with gzip -9n (no name or time stamp inside, so two builds give the same bytes).
find_program(QUENDRIL_GZIP gzip REQUIRED)
file(GLOB_RECURSE quendril_staged_files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER quendril_staged_files INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page IN LISTS quendril_staged_files)
  execute_process(COMMAND ${QUENDRIL_GZIP} -9nf ${page} RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip -9n failed on ${page}")
  endif()
endforeach()

# Run by CPack after its staging install: compresses every manual page in the staging tree
# with gzip -9n (no name or time stamp inside, so two builds give the same bytes).
find_program(QUENDRIL_GZIP gzip REQUIRED)
file(GLOB_RECURSE quendril_man_pages "${CPACK_TEMPORARY_DIRECTORY}/*/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS quendril_man_pages)
  execute_process(COMMAND ${QUENDRIL_GZIP} -9nf ${page} RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip -9n failed on ${page}")
  endif()
endforeach()

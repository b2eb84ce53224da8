# The run that makes the profile: the instrumented PROGRAM over the sample
# and the test images, in every mode (compress to 2.0 and to 1.1, restore,
# convert both ways), in a scratch WORK_DIR.
#
#   cmake -DPROGRAM=... -DSOURCE_DIR=... -DWORK_DIR=... -P cmake/profile_training.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/v20 ${WORK_DIR}/v11)
file(GLOB images ${SOURCE_DIR}/samples/*.gif ${SOURCE_DIR}/tests/data/*.gif)
if(NOT images)
  # A source tree without its images (a package's): the build goes on unguided.
  message(STATUS "No images to make the profile with: the build is not profile-guided")
  return()
endif()
file(COPY ${images} DESTINATION ${WORK_DIR}/v20)
file(COPY ${images} DESTINATION ${WORK_DIR}/v11)
file(GLOB v20 ${WORK_DIR}/v20/*.gif)
file(GLOB v11 ${WORK_DIR}/v11/*.gif)

# Status 1 is a file refused or kept, as a test image may be made to be; a
# signal or another status ends the build.
function(train)
  execute_process(COMMAND ${PROGRAM} ${ARGN} OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status MATCHES "^[01]$")
    message(FATAL_ERROR "the profile's run failed (${status}): ${PROGRAM} ${ARGN}")
  endif()
endfunction()

train(${v20})
train(-1.1 ${v11})
file(REMOVE ${v20} ${v11})
file(GLOB v20_qnd ${WORK_DIR}/v20/*.qnd)
file(GLOB v11_qnd ${WORK_DIR}/v11/*.qnd)
train(-D ${v20_qnd})
train(-C1.1 ${v20_qnd})
train(-C2.0 ${v11_qnd})

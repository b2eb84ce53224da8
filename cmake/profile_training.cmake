# The run that makes the profile: the instrumented PROGRAM over the sample
# and the test images, in every mode (compress to 2.0 and to 1.1, restore,
# convert both ways), in a scratch WORK_DIR; then over the images that
# IMAGES_PROGRAM writes: each large one alone, as most runs over large files
# go, taking the LZW helper thread when a processor is idle, and the medium
# ones, below the helper's bound, in one run of one worker, which counts the
# path without the helper as much (a run of many threads would spend most of
# its time on the counters they share).
#
#   cmake -DPROGRAM=... [-DIMAGES_PROGRAM=...] -DSOURCE_DIR=... -DWORK_DIR=... -P cmake/profile_training.cmake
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

if(NOT IMAGES_PROGRAM)
  return()
endif()
foreach(version 20 11)
  file(MAKE_DIRECTORY ${WORK_DIR}/large${version})
  execute_process(COMMAND ${IMAGES_PROGRAM} ${WORK_DIR}/large${version} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the profile's large images could not be written (${status})")
  endif()
endforeach()
file(GLOB large ${WORK_DIR}/large20/large-*.gif ${WORK_DIR}/large11/large-*.gif)
foreach(image ${large})
  get_filename_component(folder ${image} DIRECTORY)
  get_filename_component(stem ${image} NAME_WE)
  set(qnd ${folder}/${stem}.qnd)
  if(folder MATCHES "large20$")
    train(${image})
    set(other 1.1)
  else()
    train(-1.1 ${image})
    set(other 2.0)
  endif()
  file(REMOVE ${image})
  train(-D ${qnd})
  train(-C${other} ${qnd})
endforeach()

set(ENV{QUENDRIL_THREADS} 1)
foreach(version 20 11)
  file(GLOB medium ${WORK_DIR}/large${version}/medium-*.gif)
  string(REGEX REPLACE "\\.gif(;|$)" ".qnd\\1" medium_qnd "${medium}")
  if(version STREQUAL "20")
    train(${medium})
    set(other 1.1)
  else()
    train(-1.1 ${medium})
    set(other 2.0)
  endif()
  file(REMOVE ${medium})
  train(-D ${medium_qnd})
  train(-C${other} ${medium_qnd})
endforeach()
unset(ENV{QUENDRIL_THREADS})

# Profile-guided optimisation of the release build with GCC: the program is
# first built a second time, instrumented, in profile-training/ of the
# build folder, and run over the sample and the test images in every mode
# (cmake/profile_training.cmake); the counts it leaves in profile/ then
# guide the build of the program's rooms, the branches and the inlining of
# the coder's and the models' loops above all. One `cmake --build` does both
# steps. The profile is made again whenever a source of the program changes
# (the instrumented build is incremental too): a profile that no longer fits
# a function makes GCC warn, which -Werror builds would not survive.
#
#   QUENDRIL_PGO=ON   (default for a GCC release build without sanitizers)
#   QUENDRIL_PGO=OFF  the plain build, as with any other compiler
#
# The instrumented build is configured with QUENDRIL_PGO_TRAINING=ON, which
# turns the instrumentation on instead.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QUENDRIL_SANITIZE
   AND NOT QUENDRIL_TSAN)
  set(QUENDRIL_PGO_DEFAULT ON)
else()
  set(QUENDRIL_PGO_DEFAULT OFF)
endif()
option(QUENDRIL_PGO "Optimise the program with a profile of its own run over the sample images (GCC)" ${QUENDRIL_PGO_DEFAULT})
option(QUENDRIL_PGO_TRAINING "Build the program instrumented, to make the profile (set by the build itself)" OFF)
set(QUENDRIL_PROFILE_DIR ${PROJECT_BINARY_DIR}/profile CACHE PATH "Where the profile's counts are written and read")
# The rooms' header folders (see quendril_library): the instrumented build
# reads the headers through the optimised build's, since a function's
# profile holds the path of the file it is written in.
set(QUENDRIL_ROOMS_DIR ${PROJECT_BINARY_DIR}/rooms CACHE PATH "The folder of the rooms' header links")

if(QUENDRIL_PGO AND NOT QUENDRIL_PGO_TRAINING)
  set(training_dir ${PROJECT_BINARY_DIR}/profile-training)
  set(profile_stamp ${QUENDRIL_PROFILE_DIR}/made)
  # The inner build runs before any of the outer one's objects, with as
  # many jobs as the processors (or CMAKE_BUILD_PARALLEL_LEVEL): make's job
  # slots cannot be shared with it through cmake 3.25's custom commands.
  cmake_host_system_information(RESULT build_jobs QUERY NUMBER_OF_LOGICAL_CORES)
  if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
    set(build_jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  endif()
  file(GLOB_RECURSE profile_inputs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
       ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/samples/*.gif ${PROJECT_SOURCE_DIR}/tests/data/*.gif)
  add_custom_command(OUTPUT ${profile_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUENDRIL_PROFILE_DIR}
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${training_dir} -G ${CMAKE_GENERATOR}
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
            -DQUENDRIL_PGO=OFF -DQUENDRIL_PGO_TRAINING=ON -DQUENDRIL_PROFILE_DIR=${QUENDRIL_PROFILE_DIR}
            -DQUENDRIL_ROOMS_DIR=${QUENDRIL_ROOMS_DIR}
            -DQUENDRIL_TESTS=OFF -DQUENDRIL_PYTHON=OFF -DQUENDRIL_BENCH=OFF -DQUENDRIL_WERROR=OFF
            -DQUENDRIL_LTO=${QUENDRIL_LTO} -DQUENDRIL_LZW_THREAD=${QUENDRIL_LZW_THREAD}
            -DQUENDRIL_LZW_THREAD_MIN_PIXELS=${QUENDRIL_LZW_THREAD_MIN_PIXELS}
            -DQUENDRIL_LZW_THREAD_ALWAYS=${QUENDRIL_LZW_THREAD_ALWAYS}
    COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MAKELEVEL --unset=MFLAGS
            ${CMAKE_COMMAND} --build ${training_dir} --target quendril quendril_profile_images --parallel ${build_jobs}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${training_dir}/quendril -DIMAGES_PROGRAM=${training_dir}/quendril_profile_images
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${training_dir}/run -P ${PROJECT_SOURCE_DIR}/cmake/profile_training.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${profile_stamp}
    DEPENDS ${profile_inputs} ${PROJECT_SOURCE_DIR}/cmake/profile_training.cmake
            ${PROJECT_SOURCE_DIR}/cmake/profile_images.cpp
    COMMENT "Making the profile that guides the optimised build"
    VERBATIM)
  add_custom_target(quendril_profile DEPENDS ${profile_stamp})
endif()

# The writer of the profile run's large images (cmake/profile_images.cpp),
# linked with the instrumented LZW room.
if(QUENDRIL_PGO_TRAINING)
  add_executable(quendril_profile_images ${PROJECT_SOURCE_DIR}/cmake/profile_images.cpp)
  target_link_libraries(quendril_profile_images PRIVATE quendril_lzw)
  set_target_properties(quendril_profile_images PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endif()

# The flags of a target of the program's own code, and its wait for the
# profile.
function(quendril_profile_guided target)
  if(QUENDRIL_PGO_TRAINING)
    # The counts of the instrumented build are named by the object's path
    # inside its build folder, so that the optimised build finds them.
    target_compile_options(${target} PRIVATE -fprofile-generate=${QUENDRIL_PROFILE_DIR}
                           -fprofile-prefix-path=${PROJECT_BINARY_DIR} -fprofile-update=atomic)
    target_link_options(${target} PUBLIC -fprofile-generate)
  elseif(QUENDRIL_PGO)
    target_compile_options(${target} PRIVATE -fprofile-use=${QUENDRIL_PROFILE_DIR}
                           -fprofile-prefix-path=${PROJECT_BINARY_DIR} -fprofile-partial-training
                           -Wno-missing-profile)
    add_dependencies(${target} quendril_profile)
  endif()
endfunction()

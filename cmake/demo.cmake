# `cmake --build --preset release --target demo`: compresses the project's
# sample GIF and restores it again, in a fresh folder of the build tree.
set(demo_dir ${PROJECT_BINARY_DIR}/demo)
add_custom_target(demo
  COMMAND ${CMAKE_COMMAND} -E rm -rf demo
  COMMAND ${CMAKE_COMMAND} -E make_directory demo/restored
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/samples/rings.gif demo/rings.gif
  COMMAND $<TARGET_FILE:quendril> demo/rings
  COMMAND ${CMAKE_COMMAND} -E copy demo/rings.qnd demo/restored/rings.qnd
  COMMAND $<TARGET_FILE:quendril> -D demo/restored/rings
  COMMAND ls -l demo/rings.gif demo/rings.qnd demo/restored/rings.gif
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  DEPENDS quendril
  USES_TERMINAL
  COMMENT "Compressing samples/rings.gif and restoring it in ${demo_dir}")

# `cmake --build --preset release --target demo`: compresses the project's
# sample GIF and restores it again, in a fresh folder of the build tree.
set(demo_dir ${PROJECT_BINARY_DIR}/demo)
add_custom_target(demo
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${demo_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${demo_dir}/restored
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/samples/rings.gif ${demo_dir}/rings.gif
  COMMAND $<TARGET_FILE:quendril> rings
  COMMAND ${CMAKE_COMMAND} -E copy ${demo_dir}/rings.qnd ${demo_dir}/restored/rings.qnd
  COMMAND $<TARGET_FILE:quendril> -D restored/rings
  COMMAND ls -l rings.gif rings.qnd restored/rings.gif
  WORKING_DIRECTORY ${demo_dir}
  DEPENDS quendril
  USES_TERMINAL
  COMMENT "Compressing samples/rings.gif and restoring it in ${demo_dir}")

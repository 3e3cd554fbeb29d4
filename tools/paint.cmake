# The picture painter: paints data/picture.pcx. The committed file must be
# exactly what the painter makes, and must meet what the intro relies on.
#   paint OUT.pcx [--png PREVIEW.png]
add_executable(paint ${CMAKE_SOURCE_DIR}/tools/paint.cpp)
# Fused multiply-add would round differently from separate steps; keep the
# painting bit-identical on every machine.
target_compile_options(paint PRIVATE -ffp-contract=off)

set(ZUB_PAINT_OUT ${CMAKE_BINARY_DIR}/painted_picture.pcx)
add_test(NAME paint_runs COMMAND paint ${ZUB_PAINT_OUT})
set_tests_properties(paint_runs PROPERTIES FIXTURES_SETUP paint_output)
add_test(NAME paint_reproduces_committed_picture
  COMMAND ${CMAKE_COMMAND} -E compare_files ${ZUB_PAINT_OUT} ${CMAKE_SOURCE_DIR}/data/picture.pcx)
set_tests_properties(paint_reproduces_committed_picture PROPERTIES FIXTURES_REQUIRED paint_output)

# A look at the picture: cmake --build <dir> --target picture_preview, then
# open <dir>/picture.png.
add_custom_target(picture_preview
  COMMAND paint ${CMAKE_BINARY_DIR}/picture_preview.pcx --png ${CMAKE_BINARY_DIR}/picture.png
  DEPENDS paint
  COMMENT "Painting ${CMAKE_BINARY_DIR}/picture.png"
  VERBATIM)

find_package(GTest REQUIRED)
add_executable(paint_test ${CMAKE_SOURCE_DIR}/tests/tools/paint_test.cpp)
target_link_libraries(paint_test PRIVATE GTest::gtest_main)
target_compile_definitions(paint_test PRIVATE ZUB_PICTURE_PCX="${CMAKE_SOURCE_DIR}/data/picture.pcx")
add_test(NAME paint_test COMMAND paint_test)

# Many-channel modules row for row against libopenmpt: corpus modules widened by tools/widen to the
# family's wider tags, played by zubplay on the Sound Blaster and the Ultrasound.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBOPENMPT QUIET IMPORTED_TARGET libopenmpt)
endif()
if(LIBOPENMPT_FOUND)
  add_executable(reference_rows ${CMAKE_CURRENT_LIST_DIR}/reference_rows.cpp)
  target_link_libraries(reference_rows PRIVATE PkgConfig::LIBOPENMPT)
  add_test(NAME player_reference_rows
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/reference_rows.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(player_reference_rows PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

# The web page in headless Chromium, label `browser` (`ctest -LE browser` runs the rest). The `web`
# target builds the page first. Left out of the sanitizer build: the page does not depend on its flags.
find_program(ZUB_NODE node)
if(TARGET web AND ZUB_NODE AND NOT ZUB_SANITIZE AND NOT ZUB_TSAN)
  # A real module for the drop: one of Debian's tecnoballz-data where installed, else the intro's own.
  find_file(ZUB_WEB_TEST_MODULE area1-game.mod PATHS /usr/share/games/tecnoballz/musics NO_DEFAULT_PATH)
  if(NOT ZUB_WEB_TEST_MODULE)
    set(ZUB_WEB_TEST_MODULE ${CMAKE_SOURCE_DIR}/data/song.mod)
  endif()
  add_test(NAME web_build COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target web)
  set_tests_properties(web_build PROPERTIES FIXTURES_SETUP zub_web LABELS browser TIMEOUT 900)
  add_test(NAME browser
    COMMAND ${ZUB_NODE} ${CMAKE_SOURCE_DIR}/tests/web/browser.mjs ${ZUB_WEB_DIR} ${ZUB_WEB_TEST_MODULE}
            ${CMAKE_BINARY_DIR}/web-test)
  # Alone: the page runs in real time, paced by its sound.
  set_tests_properties(browser PROPERTIES FIXTURES_REQUIRED zub_web LABELS browser SKIP_RETURN_CODE 77 TIMEOUT 300
                                          RUN_SERIAL TRUE)
endif()

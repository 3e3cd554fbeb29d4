# zubplay as users run it: in a terminal (a tmux pseudo-terminal, skipped without tmux), and its command
# line without one (playlists, exit statuses, --info, --render).
add_test(NAME zubplay_terminal COMMAND ${CMAKE_SOURCE_DIR}/tests/zubplay/zubplay.sh ${CMAKE_BINARY_DIR} terminal)
set_tests_properties(zubplay_terminal PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
add_test(NAME zubplay_command_line COMMAND ${CMAKE_SOURCE_DIR}/tests/zubplay/zubplay.sh ${CMAKE_BINARY_DIR} cli)
set_tests_properties(zubplay_command_line PROPERTIES TIMEOUT 120)
add_test(NAME zubplay_window COMMAND ${CMAKE_SOURCE_DIR}/tests/zubplay/zubplay.sh ${CMAKE_BINARY_DIR} window)
# In an X server of its own: it types into the window and reads its title back.
set_tests_properties(zubplay_window PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

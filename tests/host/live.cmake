# The live front end in a virtual X server of its own (skipped when Xvfb or the X and netpbm tools are
# missing).
add_test(NAME live_smoke COMMAND ${CMAKE_SOURCE_DIR}/tests/host/live_smoke.sh ${CMAKE_BINARY_DIR})
set_tests_properties(live_smoke PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# The front ends' failure paths, run as a user runs zub and zubplay.
add_test(NAME front_end_failures COMMAND ${CMAKE_SOURCE_DIR}/tests/host/failures.sh ${CMAKE_BINARY_DIR}
                                         ${CMAKE_SOURCE_DIR})
set_tests_properties(front_end_failures PROPERTIES TIMEOUT 300)

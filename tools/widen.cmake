# widen: many-channel modules from four-channel ones, for the player's tests against a reference player.
add_executable(widen ${CMAKE_CURRENT_LIST_DIR}/widen.cpp)

# The sound cards: the cost of a virtual second of each playing.
add_executable(bench_sound ${CMAKE_SOURCE_DIR}/bench/bench_sound.cpp)
target_link_libraries(bench_sound PRIVATE zub_machine benchmark::benchmark)

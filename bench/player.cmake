# The module player: virtual seconds of a real module per wall second, and the cost of one output
# interrupt (sample handler and mixer).
add_executable(bench_player ${CMAKE_SOURCE_DIR}/bench/bench_player.cpp)
target_link_libraries(bench_player PRIVATE zub_zubplay benchmark::benchmark)
target_compile_definitions(bench_player PRIVATE ZUB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

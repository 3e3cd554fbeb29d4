# The intro's benchmarks: the decay filter per frame, and a whole headless run of the intro.
add_executable(bench_intro ${CMAKE_SOURCE_DIR}/bench/bench_intro.cpp)
target_link_libraries(bench_intro PRIVATE zub_intro zub_host benchmark::benchmark)

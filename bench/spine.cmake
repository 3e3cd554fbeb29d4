add_executable(bench_spine bench/bench_spine.cpp)
target_link_libraries(bench_spine PRIVATE zub_intro benchmark::benchmark)
target_compile_definitions(bench_spine PRIVATE ZUB_PROGRAM_FILE="${CMAKE_BINARY_DIR}/zub")

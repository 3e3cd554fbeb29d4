# zubplay's dry run of the song clock: modules per second over the corpus.
add_executable(bench_zubplay ${CMAKE_SOURCE_DIR}/bench/bench_zubplay.cpp)
target_link_libraries(bench_zubplay PRIVATE zub_zubplay benchmark::benchmark)
target_compile_definitions(bench_zubplay PRIVATE ZUB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

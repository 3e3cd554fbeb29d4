# The graphics unit's inner loops: chain lines and a lyric line of tall text.
add_executable(bench_draw ${CMAKE_SOURCE_DIR}/bench/bench_draw.cpp)
target_link_libraries(bench_draw PRIVATE benchmark::benchmark zub_graphics)

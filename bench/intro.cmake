# The intro's benchmarks: the decay filter per frame, and a whole headless run of the intro with the
# share of its wall time that the filter takes. The whole run times each DecayFilter call through a
# linker wrapper, so the program itself carries no timing hooks.
add_executable(bench_intro ${CMAKE_SOURCE_DIR}/bench/bench_intro.cpp)
target_link_libraries(bench_intro PRIVATE zub_intro benchmark::benchmark)
target_link_options(bench_intro PRIVATE -Wl,--wrap=_Z11DecayFilterv)
target_compile_definitions(bench_intro PRIVATE ZUB_PROGRAM_FILE="${CMAKE_BINARY_DIR}/zub")
if(TARGET zub_appended)
  add_dependencies(bench_intro zub_appended)
endif()

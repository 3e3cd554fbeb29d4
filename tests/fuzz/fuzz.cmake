# libFuzzer target for the module player. The player and the harness are built with the fuzzer's
# coverage and the address and undefined-behaviour sanitizers; the virtual PC they run on gets its own
# copy with the same sanitizers but without coverage, so that a fault in a device model still shows
# while the fuzzer spends its guidance on the player and not on the device models.
# Edge counters without comparison tracing: the player's hot path is the per-sample mixer, and tracing
# its comparisons would cost more than the few magic values it finds (the seeds carry the format tags).
file(GLOB ZUB_FUZZ_MACHINE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/machine/*.cpp)
file(GLOB ZUB_FUZZ_PLAYER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/player/*.cpp)
set(ZUB_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_library(fuzz_machine STATIC ${ZUB_FUZZ_MACHINE_SOURCES})
target_include_directories(fuzz_machine PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(fuzz_machine PRIVATE ${ZUB_FUZZ_SANITIZERS})
add_executable(fuzz_player ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_player.cpp ${ZUB_FUZZ_PLAYER_SOURCES})
target_compile_options(fuzz_player PRIVATE ${ZUB_FUZZ_SANITIZERS} -fsanitize-coverage=inline-8bit-counters,pc-table)
target_link_options(fuzz_player PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_player PRIVATE fuzz_machine)

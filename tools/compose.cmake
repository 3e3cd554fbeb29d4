# compose: synthesises the instruments and composes data/song.mod.
add_executable(compose
  ${CMAKE_CURRENT_LIST_DIR}/compose.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compose_mod.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compose_synth.cpp)
# The module must come out the same on every machine: no fused multiply-add.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(compose PRIVATE -ffp-contract=off)
endif()

# The committed module is what the composer makes today.
add_test(NAME compose_reproduces_song
  COMMAND ${CMAKE_COMMAND}
    -DCOMPOSE=$<TARGET_FILE:compose>
    -DOUT=${CMAKE_CURRENT_BINARY_DIR}/song.mod
    -DREFERENCE=${CMAKE_SOURCE_DIR}/data/song.mod
    -P ${CMAKE_CURRENT_LIST_DIR}/compose_compare.cmake)
# The committed module and lyrics keep the rules the intro relies on.
add_test(NAME compose_check_song
  COMMAND compose --check ${CMAKE_SOURCE_DIR}/data/song.mod ${CMAKE_SOURCE_DIR}/data/lyrics.txt)

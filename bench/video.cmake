# The whole intro written to .mp4 at the default size, as a multiple of real time, with the share of wall
# time the writing thread waits in the video encoder and the sound thread in the sound encoder (timed
# through definitions of FFmpeg's two calls that pass them on).
add_executable(bench_video ${CMAKE_SOURCE_DIR}/bench/bench_video.cpp)
target_link_libraries(bench_video PRIVATE zub_intro zub_host benchmark::benchmark PkgConfig::FFMPEG)
set_target_properties(bench_video PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(bench_video PRIVATE ZUB_PROGRAM_FILE="${CMAKE_BINARY_DIR}/zub")
if(TARGET zub_appended)
  add_dependencies(bench_video zub_appended)
endif()

# The appended block and the header of its item sizes.
add_executable(pack tools/pack.cpp)
set(ZUB_PICTURE ${CMAKE_SOURCE_DIR}/data/picture.pcx)
set(ZUB_MODULE ${CMAKE_SOURCE_DIR}/data/song.mod)
set(ZUB_BLOCK ${ZUB_GEN_DIR}/appended_block.bin)
add_custom_command(
  OUTPUT ${ZUB_GEN_DIR}/appended_block.h ${ZUB_BLOCK}
  COMMAND pack --header ${ZUB_GEN_DIR}/appended_block.h --block ${ZUB_BLOCK} ${ZUB_PICTURE} ${ZUB_MODULE}
  DEPENDS pack ${ZUB_PICTURE} ${ZUB_MODULE}
  COMMENT "Packing the appended block")
add_custom_target(zub_block_files DEPENDS ${ZUB_GEN_DIR}/appended_block.h ${ZUB_BLOCK})
add_library(zub_block INTERFACE)
target_include_directories(zub_block INTERFACE ${ZUB_GEN_DIR})
add_dependencies(zub_block zub_block_files)

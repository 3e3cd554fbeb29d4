# Text compiler: data/lyrics.txt and data/credits.txt -> LyricTable and
# CreditsText in generated/texts.{cpp,h}, built into the static library
# zub_text. The layout rules are checked on every build.

add_executable(textc ${CMAKE_SOURCE_DIR}/tools/textc.cpp)

set(ZUB_LYRICS_SOURCE ${CMAKE_SOURCE_DIR}/data/lyrics.txt)
set(ZUB_CREDITS_SOURCE ${CMAKE_SOURCE_DIR}/data/credits.txt)
add_custom_command(
  OUTPUT ${ZUB_GEN_DIR}/texts.cpp ${ZUB_GEN_DIR}/texts.h
  COMMAND textc ${ZUB_LYRICS_SOURCE} ${ZUB_CREDITS_SOURCE} ${ZUB_GEN_DIR}/texts.cpp ${ZUB_GEN_DIR}/texts.h
  DEPENDS textc ${ZUB_LYRICS_SOURCE} ${ZUB_CREDITS_SOURCE}
  COMMENT "Checking and compiling the lyrics and the credits"
  VERBATIM)

add_library(zub_text STATIC ${ZUB_GEN_DIR}/texts.cpp)
target_include_directories(zub_text PUBLIC ${ZUB_GEN_DIR})

# Broken texts must stop the build with file:line and the fault. Each case
# pairs one broken file with a good partner from the fixtures.
set(textc_fixtures ${CMAKE_SOURCE_DIR}/tests/tools/text)
set(textc_cases
  # name              lyrics              credits              expected message (regex)
  "lyrics_too_few|lyrics_111.txt|credits.txt|lyrics_111.txt:113: error: only 111 lyric entries, expected 112"
  "lyrics_too_many|lyrics_113.txt|credits.txt|lyrics_113.txt:115: error: entry 113 is one too many"
  "lyrics_short|lyrics_length.txt|credits.txt|lyrics_length.txt:7: error: lyric upper[[]3[]] has 29 characters, expected 30"
  "lyrics_last_lines|lyrics_length.txt|credits.txt|lyrics_length.txt:112: error: lyric lower[[]55[]] has 30 characters, expected 29"
  "lyrics_character|lyrics_character.txt|credits.txt|lyrics_character.txt:6: error: lyric lower[[]2[]] contains '@'"
  "lyrics_quote|lyrics_character.txt|credits.txt|lyrics_character.txt:9: error: '\"' inside an entry"
  "lyrics_unquoted|lyrics_character.txt|credits.txt|lyrics_character.txt:11: error: entry must be written between double quotes"
  "credits_too_few|lyrics.txt|credits_11.txt|credits_11.txt:13: error: only 11 credits lines, expected 12"
  "credits_length|lyrics.txt|credits_length.txt|credits_length.txt:6: error: credits line 4 has 79 characters, expected 78"
  "credits_blank|lyrics.txt|credits_blank.txt|credits_blank.txt:7: error: credits line 5 must be spaces only"
  "credits_character|lyrics.txt|credits_character.txt|credits_character.txt:11: error: credits line 9 contains byte 0x09"
)
foreach(case IN LISTS textc_cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 lyrics)
  list(GET fields 2 credits)
  list(GET fields 3 expect)
  add_test(NAME textc_rejects_${name}
    COMMAND ${CMAKE_COMMAND}
      -DTOOL=$<TARGET_FILE:textc>
      "-DARGS=${textc_fixtures}/${lyrics}|${textc_fixtures}/${credits}|${CMAKE_CURRENT_BINARY_DIR}/fixture_texts.cpp|${CMAKE_CURRENT_BINARY_DIR}/fixture_texts.h"
      "-DEXPECT=${expect}"
      -P ${CMAKE_SOURCE_DIR}/tests/tools/expect_failure.cmake)
endforeach()

find_package(GTest REQUIRED)
add_executable(texts_test ${CMAKE_SOURCE_DIR}/tests/tools/texts_test.cpp)
target_link_libraries(texts_test PRIVATE zub_text GTest::gtest_main)
add_test(NAME texts_test COMMAND texts_test)

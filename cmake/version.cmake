# Run at every build: writes the version header (ZUB_VERSION, and ZUB_COMMIT when built from a git
# checkout, with "-modified" where tracked files differ from it), touching it only when its text changes.
#   cmake -DSOURCE_DIR=... -DVERSION=... -DOUT=.../zub_version.h -P version.cmake
set(commit "")
find_program(git_program git)
if(git_program AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${git_program} -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(commit "")
  else()
    # Without optional locks: a build beside a git command of the user's must not take the index's lock.
    execute_process(COMMAND ${git_program} --no-optional-locks -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE modified OUTPUT_QUIET ERROR_QUIET)
    if(modified EQUAL 1)
      string(APPEND commit "-modified")
    endif()
  endif()
endif()
set(text "// Written by cmake/version.cmake at build time.\n#define ZUB_VERSION \"${VERSION}\"\n#define ZUB_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()

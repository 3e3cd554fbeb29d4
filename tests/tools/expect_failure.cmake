# Runs a build tool on input it must reject and checks that it names the
# fault: the exit status is not 0 and stderr matches EXPECT. When REJECT is
# given, stderr must not match it (a fault reported where there is none).
#
#   cmake -DTOOL=path -DARGS="arg|arg|..." -DEXPECT=regex [-DREJECT=regex]
#         -P expect_failure.cmake
#
# ARGS are separated by '|' so that they survive the trip through add_test.

string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND "${TOOL}" ${arguments}
                RESULT_VARIABLE status
                OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)

if(status EQUAL 0)
  message(FATAL_ERROR "${TOOL} accepted input it should reject.\nstderr:\n${errors}")
endif()
if(NOT errors MATCHES "${EXPECT}")
  message(FATAL_ERROR "expected a message matching\n  ${EXPECT}\nbut stderr was:\n${errors}")
endif()
if(DEFINED REJECT AND NOT REJECT STREQUAL "" AND errors MATCHES "${REJECT}")
  message(FATAL_ERROR "stderr reports a fault matching\n  ${REJECT}\nthat is not one:\n${errors}")
endif()

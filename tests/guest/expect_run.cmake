# Runs one command and checks how it ended: cmake -DCOMMAND=<;-list> -DSTATUS=<n>
# [-DOUTPUT=<regex>] -P expect_run.cmake. A run killed by a signal never passes (CMake reports it
# as a text, never as a number), so a crash cannot pass for the expected exit status.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")
if(NOT result STREQUAL "${STATUS}")
  message(FATAL_ERROR "expected exit status ${STATUS}, got '${result}'\n${all}")
endif()
if(DEFINED OUTPUT AND NOT all MATCHES "${OUTPUT}")
  message(FATAL_ERROR "output does not match '${OUTPUT}':\n${all}")
endif()

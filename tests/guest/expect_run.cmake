# Runs psx-run with the given arguments and checks its exit status and one line of what it prints
# (the guest's TTY goes to standard error).
#
#   cmake -DPSX_RUN=<psx-run> "-DARGS=<arguments;...>" -DSTATUS=<n> "-DEXPECT=<line>" -P expect_run.cmake
execute_process(COMMAND ${PSX_RUN} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "${EXPECT}\n" at)
if(NOT status STREQUAL STATUS OR at EQUAL -1)
  message(FATAL_ERROR "psx-run ${ARGS}\n"
                      "expected status ${STATUS} and the line:\n${EXPECT}\n"
                      "got status ${status}, standard output:\n${out}standard error:\n${err}")
endif()

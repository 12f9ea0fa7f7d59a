# Runs psx-run on a guest program that must not end as a return, and checks that the runner exits
# with its own status and prints exactly the expected line on standard error. "@PC@" in the line
# stands for the address of the program's `refused` symbol, taken from its ELF file.
#
#   cmake -DPSX_RUN=<psx-run> -DNM=<nm> -DPROGRAM=<folder>/<name> -DSTATUS=<n> -DEXPECT=<line>
#         -P expect_stop.cmake
if(EXPECT MATCHES "@PC@")
  execute_process(COMMAND ${NM} ${PROGRAM}.elf OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_status)
  if(NOT nm_status EQUAL 0 OR NOT symbols MATCHES "([0-9a-fA-F]+) T refused\n")
    message(FATAL_ERROR "no symbol 'refused' in ${PROGRAM}.elf")
  endif()
  # 64-bit nm prints the address sign-extended: its last eight digits are the guest's.
  string(LENGTH "${CMAKE_MATCH_1}" length)
  math(EXPR start "${length} - 8")
  string(SUBSTRING "${CMAKE_MATCH_1}" ${start} 8 pc)
  string(TOUPPER "${pc}" pc)
  string(REPLACE "@PC@" "0x${pc}" EXPECT "${EXPECT}")
endif()
execute_process(COMMAND ${PSX_RUN} ${PROGRAM}.exe RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS OR NOT err STREQUAL "${EXPECT}\n")
  message(FATAL_ERROR "psx-run ${PROGRAM}.exe\n"
                      "expected status ${STATUS} and on standard error:\n${EXPECT}\n"
                      "got status ${status} and on standard error:\n${err}")
endif()

# Runs a guest program twice, first with an environment variable unset and then set to a value,
# and checks that both runs return 0 and print the same line matching LINE (whose first group is
# what the program wants compared, such as a digest of its output):
#   cmake -DPSX_RUN=<runner> -DPROGRAM=<exe> -DVARIABLE=<name> -DVALUE=<value> -DLINE=<regex>
#         -P expect_same_run.cmake
function(run_program label result_var)
  execute_process(COMMAND ${PSX_RUN} ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${label}: expected exit status 0, got '${result}'\n${all}")
  endif()
  if(NOT all MATCHES "${LINE}")
    message(FATAL_ERROR "${label}: no line matches '${LINE}':\n${all}")
  endif()
  message(STATUS "${label}: ${CMAKE_MATCH_0}")
  set(${result_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

unset(ENV{${VARIABLE}})
run_program("${VARIABLE} unset" plain)
set(ENV{${VARIABLE}} "${VALUE}")
run_program("${VARIABLE}=${VALUE}" changed)
if(NOT plain STREQUAL changed)
  message(FATAL_ERROR "${VARIABLE}=${VALUE} gives '${changed}' where the default gives '${plain}'")
endif()

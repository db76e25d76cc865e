# run(STATUS COMMAND...): runs a command and stops the test, showing its output, when it ends with
# another status. Leaves the output in run_output.
function(run expected_status)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(JOIN " " shown ${ARGN})
  if(NOT status STREQUAL expected_status)
    message(FATAL_ERROR "`${shown}` ended with ${status}, expected ${expected_status}:\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

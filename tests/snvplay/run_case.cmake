# Runs snvplay once and checks its standard output, its standard error and its
# exit status. Variables: SNVPLAY, ARGS (separated by |), INPUT (a file for standard
# input, optional), OUT (exact standard output), ERR (a regular expression that
# standard error must match; empty: standard error must be empty), STATUS.
string(REPLACE "\\;" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" ARGS "${ARGS}")
if(DEFINED INPUT)
  execute_process(COMMAND ${SNVPLAY} ${ARGS} INPUT_FILE ${INPUT} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE status)
else()
  execute_process(COMMAND ${SNVPLAY} ${ARGS} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
endif()
string(REPLACE "\\n" "\n" want "${OUT}")
if(NOT out STREQUAL want)
  message(FATAL_ERROR "standard output:\n[${out}]\nwanted:\n[${want}]")
endif()
string(REPLACE "\\n" "\n" ERR "${ERR}") # \n in ERR stands for a line end
if(ERR STREQUAL "")
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "standard error should be empty, it is:\n${err}")
  endif()
elseif(NOT err MATCHES "${ERR}")
  message(FATAL_ERROR "standard error:\n${err}\ndoes not match: ${ERR}")
endif()
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, wanted ${STATUS}")
endif()

# Runs snvplay once and checks its standard output, its standard error and its
# exit status. Variables: SNVPLAY, ARGS (separated by |), INPUT (a file for standard
# input, optional), OUT (exact standard output), ERR (a regular expression that
# standard error must match; empty: standard error must be empty), STATUS.
# Optional: LOCALE (the value of LC_ALL for the run), STDOUT (a file that takes
# standard output instead; OUT is then not checked).
string(REPLACE "\\;" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" ARGS "${ARGS}")
set(io)
if(DEFINED INPUT)
  list(APPEND io INPUT_FILE ${INPUT})
endif()
if(DEFINED STDOUT)
  list(APPEND io OUTPUT_FILE ${STDOUT})
else()
  list(APPEND io OUTPUT_VARIABLE out)
endif()
if(DEFINED LOCALE)
  set(ENV{LC_ALL} "${LOCALE}")
endif()
execute_process(COMMAND ${SNVPLAY} ${ARGS} ${io} ERROR_VARIABLE err RESULT_VARIABLE status)
string(REPLACE "\\n" "\n" want "${OUT}")
if(NOT DEFINED STDOUT AND NOT out STREQUAL want)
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

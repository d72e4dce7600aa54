# Runs PROGRAM; it must end with status 0 and its output must end with the
# line its static object's destructor writes last.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ended with ${status}\n${out}${err}")
endif()
if(NOT out MATCHES "static host: closed\n$")
  message(FATAL_ERROR "${PROGRAM}: the static object's destructor did not finish\n${out}${err}")
endif()

# A run that plays no video, reads no sound file and draws no text loads
# none of the libraries the engine opens on first use: the dynamic loader's
# own account of what it loaded (LD_DEBUG=files) names none of them.
# Variables: SNVPLAY, LIBRARIES (file-name prefixes separated by |).
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=files ${SNVPLAY} --eval "put 1 + 1"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT out STREQUAL "-- 2\n" OR NOT status STREQUAL "0")
  message(FATAL_ERROR "output [${out}] status ${status}")
endif()
if(NOT err MATCHES "file=libsnvapi")
  message(FATAL_ERROR "the loader's account is missing: [${err}]")
endif()
string(REPLACE "|" ";" libraries "${LIBRARIES}")
foreach(library ${libraries})
  if(err MATCHES "file=${library}")
    message(FATAL_ERROR "${library} was loaded by a run that does not need it")
  endif()
endforeach()

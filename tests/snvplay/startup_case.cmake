# A "PARLO.INI" beside the library runs once when the first movie is made.
# snvplay and the library are copied into a folder of their own (the player
# finds the library beside itself), so that no other test meets the file.
# Variables: SNVPLAY, LIBRARY (the library under its soname), DIR.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
get_filename_component(libname ${LIBRARY} NAME)
execute_process(COMMAND cp -L ${SNVPLAY} ${DIR}/snvplay COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND cp -L ${LIBRARY} ${DIR}/${libname} COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${DIR}/PARLO.INI "on startUp\r  put \"started\"\rend\r")
execute_process(COMMAND ${DIR}/snvplay --eval "put 2" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(REMOVE_RECURSE ${DIR})
if(NOT out STREQUAL "-- \"started\"\n-- 2\n" OR NOT err STREQUAL "" OR NOT status STREQUAL "0")
  message(FATAL_ERROR "output [${out}] errors [${err}] status ${status}")
endif()

# The player's library search path names only folders it means: no entry is
# empty (an empty entry is the folder the player is started from, where
# anyone may have left a library of the same name) and every one is either
# absolute or relative to the player's own place. Read twice: from the file
# (readelf -d), and from the loader itself, which run from a scratch folder
# must never try a library there.
# Variables: SNVPLAY; WANT (optional: the exact path list); DIR (scratch).
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${SNVPLAY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "readelf -d ${SNVPLAY} failed (${status})")
endif()
if(NOT dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[([^]\n]*)\\]")
  message(FATAL_ERROR "${SNVPLAY} has no library search path:\n${dynamic}")
endif()
set(runpath "${CMAKE_MATCH_2}")
if(DEFINED WANT AND NOT runpath STREQUAL WANT)
  message(FATAL_ERROR "the search path is [${runpath}], wanted [${WANT}]")
endif()
# Split by hand: a CMake list would drop the empty entries this looks for.
string(REPLACE ":" "\n" lines "${runpath}")
string(APPEND lines "\n")
string(REGEX MATCHALL "[^\n]*\n" entries "${lines}")
foreach(entry ${entries})
  string(STRIP "${entry}" entry)
  if(entry STREQUAL "")
    message(FATAL_ERROR "the search path [${runpath}] has an empty entry: the current folder")
  endif()
  if(NOT entry MATCHES "^/" AND NOT entry MATCHES "^\\$ORIGIN(/|$)")
    message(FATAL_ERROR "the search path [${runpath}] has the relative entry [${entry}]")
  endif()
endforeach()

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=libs ${SNVPLAY} --eval "put 1 + 1"
                WORKING_DIRECTORY ${DIR} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(REMOVE_RECURSE ${DIR})
if(NOT out STREQUAL "-- 2\n" OR NOT status STREQUAL "0")
  message(FATAL_ERROR "output [${out}] status ${status}\n${err}")
endif()
if(NOT err MATCHES "trying file=")
  message(FATAL_ERROR "the loader's account is missing: [${err}]")
endif()
if(err MATCHES "trying file=([^/\n][^\n]*)")
  message(FATAL_ERROR "the loader looked for ${CMAKE_MATCH_1} in the folder the player was started from")
endif()

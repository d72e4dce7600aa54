# The README's transcripts are what a user sees: each block of indented
# "$ command" lines with the lines it prints is run in a scratch folder (with
# the built programs first on the PATH and the build folder reachable as
# "build") and must print exactly those lines, standard error included.
# A block that works on a file it does not make itself (a movie, a key, a
# script file) is left out; the demo movie is made by the block that uses it
# (build/make_demo_movie demo.dir), so the examples on it run.
#   cmake -DREADME=... -DBIN=... -DDIR=... -P readme_transcripts.cmake
cmake_policy(SET CMP0057 NEW)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
file(CREATE_LINK ${BIN} ${DIR}/build SYMBOLIC)
set(ENV{PATH} "${BIN}:$ENV{PATH}")
set(ENV{LC_ALL} C)

file(STRINGS ${README} lines)
list(APPEND lines "") # the last block ends
set(block "")
set(ran 0)
set(failures 0)

# Runs one block: its commands in order, each compared with the lines after it.
function(run_block)
  set(made "")
  foreach(entry IN LISTS block)
    if(entry MATCHES "^\\$ (.*)$")
      set(command "${CMAKE_MATCH_1}")
      # What the command makes: a redirection's file, the demo movie
      # make_demo_movie writes, a copy, a movie saved with --save-as.
      set(makes "")
      foreach(form "> *([A-Za-z0-9_./-]+)$" "make_demo_movie ([A-Za-z0-9_./-]+)$" "^cp [^ ]+ ([A-Za-z0-9_./-]+)$"
                   "--save-as ([A-Za-z0-9_./-]+)")
        if(command MATCHES "${form}")
          list(APPEND makes ${CMAKE_MATCH_1})
        endif()
      endforeach()
      # Files it names must exist or come from an earlier command of the block.
      string(REGEX MATCHALL "[A-Za-z0-9_./-]+\\.(dir|parlo|p7|pem|key|txt|cnf|ext)" files "${command}")
      foreach(f IN LISTS files)
        if(NOT EXISTS ${DIR}/${f} AND NOT f IN_LIST made AND NOT f IN_LIST makes)
          return()
        endif()
      endforeach()
      list(APPEND made ${makes})
    endif()
  endforeach()
  set(command "")
  set(expected "")
  foreach(entry IN LISTS block ITEMS "$ ")
    if(entry MATCHES "^\\$ (.*)$")
      if(NOT command STREQUAL "")
        execute_process(COMMAND sh -c "${command} 2>&1" WORKING_DIRECTORY ${DIR} OUTPUT_VARIABLE got)
        if(NOT got STREQUAL expected)
          message(SEND_ERROR "README: $ ${command}\nprints:\n${got}\nthe README shows:\n${expected}")
          math(EXPR failures "${failures} + 1")
          set(failures ${failures} PARENT_SCOPE)
        endif()
      endif()
      set(command "${CMAKE_MATCH_1}")
      set(expected "")
    else()
      string(APPEND expected "${entry}\n")
    endif()
  endforeach()
  math(EXPR ran "${ran} + 1")
  set(ran ${ran} PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  set(text "")
  if(line MATCHES "^    (.*)$")
    set(text "${CMAKE_MATCH_1}")
  endif()
  if(NOT text STREQUAL "" AND (NOT block STREQUAL "" OR text MATCHES "^\\$ "))
    # A semicolon would split the list: none of the transcripts has one.
    list(APPEND block "${text}")
  else()
    if(NOT block STREQUAL "")
      run_block()
    endif()
    set(block "")
  endif()
endforeach()

if(ran EQUAL 0)
  message(FATAL_ERROR "README: no transcript found to run")
endif()
message(STATUS "README: ${ran} transcripts ran, ${failures} differ")

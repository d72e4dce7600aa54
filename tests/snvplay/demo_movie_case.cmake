# The demo movie answers what a script asks of it as the README shows: its
# sprites' members are members it has, and a script's new member of an Annex
# media type is made while a name of no type is an error.
# Variables: SNVPLAY, MAKE_DEMO (make_demo_movie), ANNEXES (the sample
# Annexes' folder), DIR (scratch).
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${MAKE_DEMO} ${DIR}/demo.dir RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_demo_movie failed: ${rc}")
endif()

# Each case: name, status, standard output, standard error (exact), the texts.
function(expect name status out err)
  set(args)
  foreach(text IN LISTS ARGN)
    list(APPEND args --eval ${text})
  endforeach()
  execute_process(COMMAND ${SNVPLAY} ${DIR}/demo.dir --annexes ${ANNEXES} ${args} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE got_out ERROR_VARIABLE got_err)
  if(NOT rc EQUAL status OR NOT got_out STREQUAL "${out}" OR NOT got_err STREQUAL "${err}")
    message(SEND_ERROR "${name}: exit ${rc} (wanted ${status})\nstdout [${got_out}] (wanted [${out}])\n"
                       "stderr [${got_err}] (wanted [${err}])")
  endif()
endfunction()

expect(shape_sprites_show_shape_members 0 "-- (member 4 of castLib 1)\n-- #shape\n-- (member 8 of castLib 1)\n" ""
       "put sprite(1).member" "put sprite(1).member.type" "put sprite(5).member")
expect(bitmap_sprites 0 "-- (member 1 of castLib 1)\n-- \"ball\"\n-- rect(0, 0, 160, 120)\n" ""
       "put sprite(6).member" "put member(1).name" "put (the stage).rect")
expect(new_annex_member 0 "-- (member 9 of castLib 1)\n-- #SampleMedia\n" ""
       "put new(#SampleMedia)" "put member(9).type")
expect(new_of_no_type 1 "-- #empty\n" "snvplay: runtime error 61: Value out of range: #NoSuchType, in --eval text 1:1\n"
       "put new(#NoSuchType)" "put member(9).type")
# The cast counts the movie's eight members: the player's texts are no members of it.
expect(member_count 0 "-- 8\n" "" "put the number of members of castLib 1")
file(REMOVE_RECURSE ${DIR})

# Compares `snvpki encrypt` and `snvpki decrypt` with `openssl enc` for the
# same key and IV. Variables: SNVPKI, DIR.
find_program(OPENSSL openssl)
if(NOT OPENSSL)
  message(WARNING "openssl is not installed: ciphers are not compared")
  return()
endif()
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
string(REPEAT "0123456789abcdefghij" 50 text)
file(WRITE ${DIR}/plain.txt "${text}")
file(WRITE ${DIR}/empty.txt "")
set(iv a1b2c3d4e5f60718)
# openssl's cipher, ours, the key, and RC2's effective bits (what openssl's
# cipher name implies; 0 for the default of eight per key byte).
foreach(case "des-cbc;des-cbc;133457799bbcdff1;0"
             "des-ede3-cbc;des-ede3-cbc;133457799bbcdff10123456789abcdeffedcba9876543210;0"
             "rc2-cbc;rc2-cbc;00112233445566778899aabbccddeeff;0" "rc2-64-cbc;rc2-cbc;0f1e2d3c4b5a6978;64"
             "rc2-40-cbc;rc2-cbc;a1b2c3d4e5;40")
  list(GET case 0 cipher)
  list(GET case 1 snvname)
  list(GET case 2 key)
  list(GET case 3 bits)
  set(extra)
  if(NOT bits EQUAL 0)
    set(extra --bits ${bits})
  endif()
  foreach(input plain.txt empty.txt)
    execute_process(COMMAND ${OPENSSL} enc -${cipher} -K ${key} -iv ${iv} -in ${input} -out ${input}.${cipher}.ossl
                    WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      execute_process(COMMAND ${OPENSSL} enc -${cipher} -provider legacy -provider default -K ${key} -iv ${iv}
                      -in ${input} -out ${input}.${cipher}.ossl WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc ERROR_QUIET)
    endif()
    if(NOT rc EQUAL 0)
      message(WARNING "openssl has no ${cipher}, even with the legacy provider: not compared")
      continue()
    endif()
    execute_process(COMMAND ${SNVPKI} encrypt ${snvname} --key ${key} --iv ${iv} ${extra} ${input} WORKING_DIRECTORY ${DIR}
                    OUTPUT_FILE ${DIR}/${input}.${cipher}.snv RESULT_VARIABLE rc)
    file(SHA1 ${DIR}/${input}.${cipher}.snv ours)
    file(SHA1 ${DIR}/${input}.${cipher}.ossl theirs)
    if(NOT rc EQUAL 0 OR NOT ours STREQUAL theirs)
      message(FATAL_ERROR "${cipher} ${input}: snvpki encrypt (exit ${rc}) differs from openssl enc")
    endif()
    execute_process(COMMAND ${SNVPKI} decrypt ${snvname} --key ${key} --iv ${iv} ${extra} ${input}.${cipher}.ossl
                    WORKING_DIRECTORY ${DIR} OUTPUT_FILE ${DIR}/${input}.${cipher}.back RESULT_VARIABLE rc)
    file(SHA1 ${DIR}/${input}.${cipher}.back back)
    file(SHA1 ${DIR}/${input} original)
    if(NOT rc EQUAL 0 OR NOT back STREQUAL original)
      message(FATAL_ERROR "${cipher} ${input}: snvpki decrypt (exit ${rc}) does not give the input back")
    endif()
  endforeach()
endforeach()
# Refusals: a weak key, a parity fault, an RC2 key longer than 128 bytes, a
# bad command line.
string(REPEAT "ab" 129 longkey)
foreach(case "1;des-cbc;0101010101010101;plain.txt" "1;des-cbc;133457799bbcdff0;plain.txt"
             "1;rc2-cbc;${longkey};plain.txt"
             "2;rc5-cbc;133457799bbcdff1;plain.txt" "2;des-cbc;13345;plain.txt")
  list(GET case 0 want)
  list(GET case 1 cipher)
  list(GET case 2 key)
  list(GET case 3 input)
  execute_process(COMMAND ${SNVPKI} encrypt ${cipher} --key ${key} --iv ${iv} ${input} WORKING_DIRECTORY ${DIR}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL want)
    message(FATAL_ERROR "encrypt ${cipher} ${key}: exit ${rc}, expected ${want} ${err}")
  endif()
endforeach()
execute_process(COMMAND ${SNVPKI} encrypt rc2-cbc --key 0011 --iv ${iv} --bits 1025 plain.txt WORKING_DIRECTORY ${DIR}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "rc2-cbc with 1025 effective bits: exit ${rc}, expected 2")
endif()
execute_process(COMMAND ${SNVPKI} decrypt des-cbc --key 133457799bbcdff1 --iv ${iv} plain.txt WORKING_DIRECTORY ${DIR}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "result 52[45]")
  message(FATAL_ERROR "decrypting text that is not a ciphertext: exit ${rc} ${err}")
endif()

# Checks `snvpki rsa-verify` on keys and signatures that the openssl tool makes
# at test time: good signatures of 1024- and 2048-bit keys verify, a changed
# byte of data or of signature does not, a 2056-bit key is refused as too
# large, and bad command lines and unreadable files get their exit statuses.
# Variables: SNVPKI, DIR (a scratch folder).
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})

find_program(OPENSSL openssl)
if(NOT OPENSSL)
  message(FATAL_ERROR "openssl is needed to make the keys and signatures")
endif()

function(openssl)
  execute_process(COMMAND ${OPENSSL} ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN}: ${err}")
  endif()
endfunction()

# Runs snvpki and checks its exit status and, when given, its whole output.
function(expect_verify status out)
  execute_process(COMMAND ${SNVPKI} ${ARGN} OUTPUT_VARIABLE got ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc STREQUAL "${status}")
    message(FATAL_ERROR "snvpki ${ARGN}: exit status ${rc}, wanted ${status}\n${got}${err}")
  endif()
  if(NOT out STREQUAL "-" AND NOT got STREQUAL "${out}")
    message(FATAL_ERROR "snvpki ${ARGN}: printed [${got}], wanted [${out}]")
  endif()
endfunction()

# A copy of a file with one byte changed (the byte at offset, xor 0x01),
# written with the shell's printf and dd.
function(flip_byte from to offset)
  file(READ ${from} hex OFFSET ${offset} LIMIT 1 HEX)
  math(EXPR value "(0x${hex} ^ 1)")
  math(EXPR d2 "${value} / 64")
  math(EXPR d1 "(${value} / 8) % 8")
  math(EXPR d0 "${value} % 8")
  file(COPY_FILE ${from} ${to})
  execute_process(COMMAND sh -c "printf '\\${d2}${d1}${d0}' | dd of='${to}' bs=1 seek=${offset} conv=notrunc 2>/dev/null"
                  RESULT_VARIABLE rc)
  file(READ ${to} changed OFFSET ${offset} LIMIT 1 HEX)
  if(NOT rc EQUAL 0 OR changed STREQUAL hex)
    message(FATAL_ERROR "cannot change byte ${offset} of ${to}")
  endif()
endfunction()

execute_process(COMMAND head -c 10000 /dev/urandom OUTPUT_FILE ${DIR}/data)
file(WRITE ${DIR}/empty "")
foreach(bits 1024 2048)
  openssl(genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:${bits} -out ${DIR}/key${bits}.pem)
  openssl(pkey -in ${DIR}/key${bits}.pem -pubout -outform DER -out ${DIR}/key${bits}.der)
  openssl(dgst -sha1 -sign ${DIR}/key${bits}.pem -out ${DIR}/sig${bits} ${DIR}/data)
  expect_verify(0 "result 0\n" rsa-verify --key ${DIR}/key${bits}.der --sig ${DIR}/sig${bits} --data ${DIR}/data)
  # The options may come in any order.
  expect_verify(0 "result 0\n" rsa-verify --data ${DIR}/data --key ${DIR}/key${bits}.der --sig ${DIR}/sig${bits})
  openssl(dgst -sha1 -sign ${DIR}/key${bits}.pem -out ${DIR}/sig${bits}-empty ${DIR}/empty)
  expect_verify(0 "result 0\n" rsa-verify --key ${DIR}/key${bits}.der --sig ${DIR}/sig${bits}-empty --data ${DIR}/empty)

  # Other data: the digests differ (540). A changed signature: its block no
  # longer carries the padding (524).
  flip_byte(${DIR}/data ${DIR}/data-flipped 4321)
  expect_verify(1 "result 540\n" rsa-verify --key ${DIR}/key${bits}.der --sig ${DIR}/sig${bits} --data ${DIR}/data-flipped)
  flip_byte(${DIR}/sig${bits} ${DIR}/sig${bits}-flipped 40)
  expect_verify(1 "result 524\n" rsa-verify --key ${DIR}/key${bits}.der --sig ${DIR}/sig${bits}-flipped --data ${DIR}/data)
  # Another key's signature.
  expect_verify(1 - rsa-verify --key ${DIR}/key${bits}.der --sig ${DIR}/sig${bits}-empty --data ${DIR}/data)
endforeach()

# A signature of the wrong length leaves a partial block (525).
expect_verify(1 "result 525\n" rsa-verify --key ${DIR}/key2048.der --sig ${DIR}/sig1024 --data ${DIR}/data)

# Past the 2048-bit limit no method takes the key (533).
openssl(genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2056 -out ${DIR}/key2056.pem)
openssl(pkey -in ${DIR}/key2056.pem -pubout -outform DER -out ${DIR}/key2056.der)
openssl(dgst -sha1 -sign ${DIR}/key2056.pem -out ${DIR}/sig2056 ${DIR}/data)
expect_verify(1 "result 533\n" rsa-verify --key ${DIR}/key2056.der --sig ${DIR}/sig2056 --data ${DIR}/data)

# Public keys in PEM, as openssl writes them (SubjectPublicKeyInfo and
# PKCS #1), also after other text, verify as the DER key does.
openssl(pkey -in ${DIR}/key1024.pem -pubout -out ${DIR}/pub1024.pem)
openssl(rsa -in ${DIR}/key1024.pem -RSAPublicKey_out -out ${DIR}/rsapub1024.pem)
file(READ ${DIR}/pub1024.pem pem)
file(WRITE ${DIR}/noted1024.pem "A key for the tests\nmade by openssl\n${pem}")
foreach(key pub1024.pem rsapub1024.pem noted1024.pem)
  expect_verify(0 "result 0\n" rsa-verify --key ${DIR}/${key} --sig ${DIR}/sig1024 --data ${DIR}/data)
endforeach()
expect_verify(1 "result 540\n" rsa-verify --key ${DIR}/rsapub1024.pem --sig ${DIR}/sig1024 --data ${DIR}/data-flipped)

# A private key, or another PEM block, is refused with what it is.
function(expect_refusal message)
  execute_process(COMMAND ${SNVPKI} ${ARGN} OUTPUT_VARIABLE got ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "${message}" OR NOT got STREQUAL "")
    message(FATAL_ERROR "snvpki ${ARGN}: exit ${rc}, printed [${got}][${err}], wanted [${message}]")
  endif()
endfunction()
expect_refusal("key1024.pem holds a private key; give its public key" rsa-verify --key ${DIR}/key1024.pem
               --sig ${DIR}/sig1024 --data ${DIR}/data)
file(WRITE ${DIR}/other.pem "-----BEGIN SOMETHING-----\nAAAA\n-----END SOMETHING-----\n")
expect_refusal("a PEM \"SOMETHING\" is not a public key" rsa-verify --key ${DIR}/other.pem --sig ${DIR}/sig1024
               --data ${DIR}/data)
# A DER file that is no key still answers the toolkit's code.
expect_verify(1 "result 524\n" rsa-verify --key ${DIR}/sig1024 --sig ${DIR}/sig1024 --data ${DIR}/data)

expect_verify(1 - rsa-verify --key ${DIR}/no-such-key --sig ${DIR}/sig1024 --data ${DIR}/data)
expect_verify(1 - rsa-verify --key ${DIR}/key1024.der --sig ${DIR}/sig1024 --data ${DIR}/no-such-data)
expect_verify(2 - rsa-verify --key ${DIR}/key1024.der --sig ${DIR}/sig1024)
expect_verify(2 - rsa-verify --key ${DIR}/key1024.der --key ${DIR}/key1024.der --sig ${DIR}/sig1024 --data ${DIR}/data)
expect_verify(2 - rsa-verify --key ${DIR}/key1024.der --sig ${DIR}/sig1024 --data)
expect_verify(2 - rsa-verify --keys ${DIR}/key1024.der --sig ${DIR}/sig1024 --data ${DIR}/data)

# A bad command line says on one line what is wrong, and where the usage is.
function(expect_first_line line)
  execute_process(COMMAND ${SNVPKI} ${ARGN} OUTPUT_VARIABLE got ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 2 OR NOT err STREQUAL "${line}\nTry 'snvpki --help'.\n")
    message(FATAL_ERROR "snvpki ${ARGN}: exit ${rc}, wanted 2 and [${line}] with the pointer to --help:\n${err}")
  endif()
endfunction()
expect_first_line("snvpki: rsa-verify: unknown option '--keys'" rsa-verify --keys k --sig s --data d)
expect_first_line("snvpki: rsa-verify: --key given twice" rsa-verify --key k --key k --sig s --data d)
expect_first_line("snvpki: rsa-verify needs --data, with --key, --sig and --data each once" rsa-verify --key k --sig s)
expect_first_line("snvpki: verify: --time needs seconds since 1970 (1 to 4294967295), not 'soon'" verify m --time soon)
expect_first_line("snvpki: verify: unknown option '--roots'" verify m --roots r)
expect_first_line("snvpki: verify needs a message file" verify)
expect_first_line("snvpki: --key needs hexadecimal bytes, not 'xyz'" encrypt des-cbc --key xyz --iv 0011223344556677 f)
expect_first_line("snvpki: --iv needs 8 bytes (16 hexadecimal digits), not 2" encrypt des-cbc --key 0011223344556677 --iv 0011 f)
expect_first_line("snvpki: --bits needs a count of bits from 1 to 1024, not '0'" encrypt rc2-cbc --key 00 --iv 0011223344556677 --bits 0 f)
expect_first_line("snvpki: unknown command \"sign\"" sign f)
expect_first_line("snvpki: digest needs a digest name and one file" digest sha1)

# What is printed is the answer: output lost to a full disk fails the run.
if(EXISTS /dev/full)
  foreach(command "digest;sha1;${DIR}/data" "rsa-verify;--key;${DIR}/key1024.der;--sig;${DIR}/sig1024;--data;${DIR}/data"
                  "encrypt;des-cbc;--key;133457799bbcdff1;--iv;0011223344556677;${DIR}/data")
    execute_process(COMMAND ${SNVPKI} ${command} OUTPUT_FILE /dev/full ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 1 OR NOT err STREQUAL "snvpki: cannot write to standard output: No space left on device\n")
      message(FATAL_ERROR "snvpki ${command} > /dev/full: exit ${rc}, [${err}]")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${DIR})

# Makes a root and a signer with the openssl tool, writes a signed package
# of a folder with `snvpki package`, and checks what `snvpki package-check`
# makes of it and of a copy with one byte changed.
# Variables: SNVPKI, DIR (a scratch folder in the build tree).
find_program(OPENSSL openssl)
if(NOT OPENSSL)
  message(WARNING "openssl is not installed: packages are not checked")
  return()
endif()
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/files)

function(run_openssl)
  execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${err}")
  endif()
endfunction()

function(expect name status expected)
  execute_process(COMMAND ${SNVPKI} ${ARGN} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL status)
    message(FATAL_ERROR "${name}: exit ${rc}, expected ${status}\n${out}${err}")
  endif()
  foreach(line IN LISTS expected)
    string(FIND "${out}${err}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: no \"${line}\" in\n${out}${err}")
    endif()
  endforeach()
endfunction()

file(WRITE ${DIR}/req.cnf "[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n[dn]\n")
file(WRITE ${DIR}/leaf.ext "basicConstraints=critical,CA:FALSE\nkeyUsage=digitalSignature\n")
run_openssl(req -x509 -config req.cnf -newkey rsa:1024 -nodes -keyout root.key -out root.pem -subj "/CN=Test Root"
            -days 3650 -sha1 -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
run_openssl(req -new -config req.cnf -newkey rsa:1024 -nodes -keyout signer.key -out signer.csr
            -subj "/CN=Scenova Test Publisher")
run_openssl(x509 -req -in signer.csr -CA root.pem -CAkey root.key -set_serial 5 -sha1 -days 3650 -extfile leaf.ext
            -out signer.pem)
run_openssl(pkcs8 -topk8 -nocrypt -in signer.key -outform DER -out signer.p8)
file(READ ${DIR}/signer.pem signer)
file(READ ${DIR}/root.pem root)
file(WRITE ${DIR}/chain.pem "${signer}${root}")
run_openssl(crl2pkcs7 -nocrl -certfile chain.pem -outform DER -out chain.p7)
file(WRITE ${DIR}/files/sample.so "not really a library\n")
file(WRITE ${DIR}/files/notes.txt "notes\n")

expect(package 0 "package sample.pck: 2 files" package --files files --key signer.p8 --certs chain.p7
       --info "Sample|Sample Annex|A sample" --version 2.1 --out sample.pck)
expect(check 0 "result 0;file notes.txt 2.1;file sample.so 2.1;signer Scenova Test Publisher;silent yes"
       package-check sample.pck --root root.pem --publisher "Scenova Test Publisher")
expect(other_publisher 0 "silent no: the signer is not the publisher" package-check sample.pck --root root.pem
       --publisher "Someone Else")
expect(no_root 1 "result 324" package-check sample.pck --root signer.pem)

file(READ ${DIR}/sample.pck hex HEX)
string(LENGTH "${hex}" n)
math(EXPR at "${n} - 6")
string(SUBSTRING "${hex}" 0 ${at} head)
math(EXPR tail_at "${at} + 2")
string(SUBSTRING "${hex}" ${tail_at} -1 tail)
string(SUBSTRING "${hex}" ${at} 2 byte)
if(byte STREQUAL "00")
  set(byte "01")
else()
  set(byte "00")
endif()
# Written back through xxd: CMake cannot write bytes.
file(WRITE ${DIR}/flipped.hex "${head}${byte}${tail}")
execute_process(COMMAND xxd -r -p flipped.hex flipped.pck WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(WARNING "xxd is not installed: the flipped package is not checked")
  return()
endif()
expect(flipped 1 "result 293;silent no" package-check flipped.pck --root root.pem --publisher "Scenova Test Publisher")
expect(missing_options 2 "package needs" package --files files --key signer.p8)

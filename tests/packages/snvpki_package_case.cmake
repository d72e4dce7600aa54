# Makes a root and a signer with the openssl tool, writes a signed package
# of a folder with `snvpki package`, and checks what `snvpki package-check`
# makes of it and of a copy with one byte changed.
# Variables: SNVPKI, DIR (a scratch folder in the build tree), PUBLISHER (the
# build's package publisher).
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
# Anything short of an install without a question is status 1, and says
# which publisher it expected: the one given, else the build's.
expect(other_publisher 1 "publisher Someone Else;silent no: the signer \"Scenova Test Publisher\" is not the publisher \"Someone Else\""
       package-check sample.pck --root root.pem --publisher "Someone Else")
expect(default_publisher 1 "publisher ${PUBLISHER};silent no: the signer \"Scenova Test Publisher\" is not the publisher \"${PUBLISHER}\""
       package-check sample.pck --root root.pem)
expect(no_root 1 "result 324;silent no: its signer's certificates do not chain to the trusted root" package-check sample.pck --root signer.pem)
expect(root_needed 2 "package-check needs --root CERT;Try 'snvpki --help'." package-check sample.pck)
# The package from standard input, and a package named like an option after "--".
file(COPY_FILE ${DIR}/sample.pck ${DIR}/--sample.pck)
execute_process(COMMAND ${SNVPKI} package-check - --root root.pem --publisher "Scenova Test Publisher"
                INPUT_FILE ${DIR}/sample.pck WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "result 0\n.*silent yes\n$")
  message(FATAL_ERROR "package-check of standard input: exit ${rc}\n${out}")
endif()
expect(options_end 0 "result 0;silent yes"
       package-check --root root.pem --publisher "Scenova Test Publisher" -- --sample.pck)
expect(not_a_package 1 "result -1;silent no: it is not an Annex package (-1)" package-check req.cnf --root root.pem)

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
expect(flipped 1 "result 293;silent no: its signature does not match its contents" package-check flipped.pck --root root.pem --publisher "Scenova Test Publisher")
expect(missing_options 2 "package needs" package --files files --key signer.p8)

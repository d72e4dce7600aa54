# Makes certificates with the openssl command-line tool and checks that
# `snvpki cert` reports, field by field, what openssl prints for them.
# Variables: SNVPKI, DIR (a scratch folder in the build tree).
find_program(OPENSSL openssl)
if(NOT OPENSSL)
  message(WARNING "openssl is not installed: certificates are not compared")
  return()
endif()
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})

function(run_openssl)
  execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${err}")
  endif()
endfunction()

# PrintableString names unless a case asks for openssl's default UTF8String.
file(WRITE ${DIR}/v1.cnf "[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n[dn]\n")
file(WRITE ${DIR}/v3.cnf "[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\nx509_extensions=v3\n[dn]\n"
                         "[v3]\nbasicConstraints=critical,CA:TRUE\nsubjectKeyIdentifier=hash\nkeyUsage=keyCertSign\n")
file(WRITE ${DIR}/leaf.ext "basicConstraints=CA:FALSE\nextendedKeyUsage=codeSigning\n")
file(WRITE ${DIR}/utf8.cnf "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\n")

# Self-signed: a version 1 and a version 3 root.
run_openssl(req -x509 -config v1.cnf -newkey rsa:1024 -nodes -keyout v1.key -out v1.pem
            -subj "/C=US/O=Test Org/CN=Example One" -days 30 -sha1 -set_serial 1)
run_openssl(req -x509 -config v3.cnf -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem
            -subj "/C=GB/ST=Kent/L=Dover/O=Root CA/OU=Certs/CN=Root" -days 3650 -sha1)
# Issued by the root: version 1 with MD5 and a serial whose top bit is set,
# version 3 with SHA-1 and a serial with leading zero bits.
run_openssl(req -new -config v1.cnf -newkey rsa:1024 -nodes -keyout leaf.key -out leaf.csr
            -subj "/C=DE/O=Leaf Maker/title=Boss/CN=leaf.example")
run_openssl(x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x80112233 -md5 -days 5 -out md5.pem)
run_openssl(x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x00000abc -sha1 -days 400
            -extfile leaf.ext -out sha1v3.pem)
run_openssl(x509 -in sha1v3.pem -outform DER -out sha1v3.der)
# Algorithms and names the toolkit refuses.
run_openssl(x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 7 -sha256 -days 5 -out sha256.pem)
run_openssl(req -x509 -config utf8.cnf -newkey rsa:1024 -nodes -keyout utf8.key -out utf8.pem
            -subj "/C=US/O=Test Org/CN=Example" -days 30 -sha1)

# What openssl prints for a certificate, in snvpki's words.
function(openssl_fields file out_var)
  set(form PEM)
  if(file MATCHES "\\.der$")
    set(form DER)
  endif()
  execute_process(COMMAND ${OPENSSL} x509 -inform ${form} -in ${DIR}/${file} -noout -text OUTPUT_VARIABLE text)
  execute_process(COMMAND ${OPENSSL} x509 -inform ${form} -in ${DIR}/${file} -noout -serial -dates -issuer -subject
                  OUTPUT_VARIABLE lines)
  string(REGEX MATCH "Version: [0-9]+ \\(0x([0-9]+)\\)" _ "${text}")
  set(version ${CMAKE_MATCH_1})
  string(REGEX MATCH "Signature Algorithm: ([A-Za-z0-9]+)" _ "${text}")
  set(algorithm ${CMAKE_MATCH_1})
  set(ids md2WithRSAEncryption=6 md5WithRSAEncryption=7 sha1WithRSAEncryption=53)
  set(signature "")
  foreach(pair ${ids})
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 name)
    if(name STREQUAL algorithm)
      list(GET pair 1 signature)
    endif()
  endforeach()
  string(REGEX MATCH "serial=([0-9A-F]+)" _ "${lines}")
  string(TOLOWER "${CMAKE_MATCH_1}" serial)
  foreach(which notBefore notAfter)
    string(REGEX MATCH "${which}=([^\n]+)" _ "${lines}")
    execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s OUTPUT_VARIABLE ${which} OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  foreach(which issuer subject)
    string(REGEX MATCH "${which}=([^\n]+)" _ "${lines}")
    string(REPLACE " = " "=" name "${CMAKE_MATCH_1}")
    string(REPLACE "title=" "2.5.4.12=" name "${name}")
    set(${which} "${name}")
  endforeach()
  string(CONCAT fields "result 0\nversion ${version}\nserial ${serial}\nsignature ${signature}\n"
         "issuer ${issuer}\nsubject ${subject}\nnotBefore ${notBefore}\nnotAfter ${notAfter}\n")
  set(${out_var} "${fields}" PARENT_SCOPE)
endfunction()

function(expect_snvpki file status expected)
  execute_process(COMMAND ${SNVPKI} cert ${DIR}/${file} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc STREQUAL "${status}" OR NOT out STREQUAL "${expected}")
    message(FATAL_ERROR "snvpki cert ${file}: status ${rc} (wanted ${status})\n[${out}]\nwanted\n[${expected}]\n${err}")
  endif()
endfunction()

foreach(file v1.pem ca.pem md5.pem sha1v3.pem sha1v3.der)
  openssl_fields(${file} expected)
  expect_snvpki(${file} 0 "${expected}")
endforeach()
# openssl x509 -text writes the fields as text before the PEM block: the
# block is found after them, as openssl finds it.
run_openssl(x509 -in sha1v3.pem -text -out texted.pem)
openssl_fields(sha1v3.pem expected)
expect_snvpki(texted.pem 0 "${expected}")
# The fields the cases were made to show, so that a wrong parse of openssl's
# text cannot pass both sides at once.
openssl_fields(md5.pem md5)
if(NOT md5 MATCHES "version 0\nserial 80112233\nsignature 7\n")
  message(FATAL_ERROR "md5.pem: [${md5}]")
endif()
openssl_fields(sha1v3.der v3)
if(NOT v3 MATCHES "version 2\nserial 0abc\nsignature 53\n.*subject C=DE, O=Leaf Maker, 2.5.4.12=Boss, CN=leaf.example\n")
  message(FATAL_ERROR "sha1v3.der: [${v3}]")
endif()

# sha256WithRSAEncryption has no row in the registry; UTF8String names are
# not among the string types a name may use.
expect_snvpki(sha256.pem 1 "result 319\n")
expect_snvpki(utf8.pem 1 "result 261\n")
# Broken input.
file(WRITE ${DIR}/empty.der "")
expect_snvpki(empty.der 1 "result 269\n")
file(READ ${DIR}/sha1v3.der hex HEX)
string(SUBSTRING "${hex}" 0 200 cut)
file(WRITE ${DIR}/cut.hex "${cut}")
execute_process(COMMAND xxd -r -p ${DIR}/cut.hex ${DIR}/cut.der RESULT_VARIABLE xxd_rc)
if(xxd_rc EQUAL 0)
  expect_snvpki(cut.der 1 "result 269\n")
endif()
file(WRITE ${DIR}/armour.pem "-----BEGIN CERTIFICATE-----\n%%%%\n-----END CERTIFICATE-----\n")
execute_process(COMMAND ${SNVPKI} cert ${DIR}/armour.pem RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "broken armour: status ${rc}")
endif()
execute_process(COMMAND ${SNVPKI} cert RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "cert without a file: status ${rc}")
endif()
execute_process(COMMAND ${SNVPKI} cert ${DIR}/no-such-file RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "missing file: status ${rc}")
endif()
file(REMOVE_RECURSE ${DIR})

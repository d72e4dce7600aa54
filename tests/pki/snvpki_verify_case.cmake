# Makes certificate chains, revocation lists and signed messages with the
# openssl command-line tool and checks what `snvpki verify` makes of them.
# Variables: SNVPKI, DIR (a scratch folder in the build tree).
find_program(OPENSSL openssl)
if(NOT OPENSSL)
  message(WARNING "openssl is not installed: signed messages are not checked")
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

# Runs snvpki verify and checks its exit status and that every expected line
# is printed; `absent` lines must not appear.
function(expect_verify name status expected absent)
  execute_process(COMMAND ${SNVPKI} verify ${ARGN} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL status)
    message(FATAL_ERROR "${name}: exit ${rc}, expected ${status}\n${out}${err}")
  endif()
  foreach(line IN LISTS expected)
    string(FIND "${out}" "${line}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: no line \"${line}\" in\n${out}")
    endif()
  endforeach()
  foreach(line IN LISTS absent)
    string(FIND "${out}" "${line}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${name}: unexpected \"${line}\" in\n${out}")
    endif()
  endforeach()
endfunction()

file(WRITE ${DIR}/req.cnf "[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n[dn]\n")
file(WRITE ${DIR}/ca.ext "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
file(WRITE ${DIR}/leaf.ext "basicConstraints=critical,CA:FALSE\nkeyUsage=digitalSignature\n")
file(WRITE ${DIR}/odd.ext "basicConstraints=critical,CA:FALSE\n1.2.3.4=critical,DER:0500\n")
# openssl ca without a crlnumber file or CRL extensions writes version 1 lists.
file(WRITE ${DIR}/ca.cnf "[ca]\ndefault_ca=d\n[d]\ndir=.\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\n"
                         "default_md=sha1\npolicy=p\nunique_subject=no\ndefault_crl_days=30\nstring_mask=default\n"
                         "[p]\ncommonName=supplied\n")
file(WRITE ${DIR}/index.txt "")
file(WRITE ${DIR}/serial "1000\n")
file(WRITE ${DIR}/data.txt "the content of a signed message\n")

function(make_key_csr name cn)
  run_openssl(req -new -config req.cnf -newkey rsa:1024 -nodes -keyout ${name}.key -out ${name}.csr -subj "/CN=${cn}")
endfunction()
# issue(NAME ISSUER SERIAL [EXTFILE])
function(issue name issuer serial)
  set(ext)
  if(ARGC GREATER 3)
    set(ext -extfile ${ARGV3})
  endif()
  run_openssl(x509 -req -in ${name}.csr -CA ${issuer}.pem -CAkey ${issuer}.key -set_serial ${serial} -sha1
              -days 3650 ${ext} -out ${name}.pem)
endfunction()

run_openssl(req -x509 -config req.cnf -newkey rsa:1024 -nodes -keyout root.key -out root.pem -subj "/CN=Test Root"
            -days 3650 -sha1 -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")

# A chain of seven intermediates below the root and an end certificate below
# each depth: i1 is issued by the root, i2 by i1, ...
set(previous root)
set(pems "")
foreach(i RANGE 1 7)
  make_key_csr(i${i} "Intermediate ${i}")
  issue(i${i} ${previous} ${i} ca.ext)
  set(previous i${i})
endforeach()
make_key_csr(end "End Six")
issue(end i6 100)
make_key_csr(end7 "End Seven")
issue(end7 i7 101)
set(six "")
foreach(i RANGE 6 1 -1)
  file(READ ${DIR}/i${i}.pem text)
  string(APPEND six "${text}")
endforeach()
file(READ ${DIR}/end.pem text)
file(WRITE ${DIR}/chain6.pem "${text}${six}")
file(READ ${DIR}/end7.pem text)
file(READ ${DIR}/i7.pem i7)
file(WRITE ${DIR}/chain7.pem "${text}${i7}${six}")
run_openssl(crl2pkcs7 -nocrl -certfile chain6.pem -outform DER -out six.p7)
run_openssl(crl2pkcs7 -nocrl -certfile chain7.pem -outform DER -out seven.p7)
# A certificates-only message verifies as such, but signs nothing: it is not
# trusted, and the exit status says so.
expect_verify(depth_six 1 "result 0;flags 16;signer CN=End Six;chain 0 5;chain 6 5;trusted no: no signature over the content verified" "chain 7" six.p7 --root root.pem)
# Six intermediates and the end certificate verify; the seventh intermediate
# would put the root at depth 8, so End Seven stays unverified.
expect_verify(depth_seven 1 "result 324;flags 0" "signer" seven.p7 --root root.pem)
# The same chain, ordered root side first, settles in more passes.
file(WRITE ${DIR}/reversed.pem "${six}")
file(READ ${DIR}/end.pem text)
file(APPEND ${DIR}/reversed.pem "${text}")
run_openssl(crl2pkcs7 -nocrl -certfile reversed.pem -outform DER -out reversed.p7)
expect_verify(depth_six_reversed 1 "result 0;flags 16;chain 6 5" "" reversed.p7 --root root.pem)
# With the built-in root none of this chains.
expect_verify(builtin_root 1 "result 324" "signer" six.p7)

# Signed messages from a signer issued by the root.
make_key_csr(signer "Signer")
issue(signer root 200)
make_key_csr(second "Second Signer")
issue(second root 201)
run_openssl(smime -sign -binary -noattr -md sha1 -in data.txt -signer signer.pem -inkey signer.key -nodetach
            -outform DER -out attached.p7)
run_openssl(smime -sign -binary -noattr -md sha1 -in data.txt -signer signer.pem -inkey signer.key
            -outform DER -out detached.p7)
run_openssl(smime -sign -binary -noattr -md sha1 -in data.txt -signer signer.pem -inkey signer.key
            -signer second.pem -inkey second.key -nodetach -outform DER -out two.p7)
expect_verify(attached 0 "result 0;flags 2;signer CN=Signer;chain 0 5;trusted yes" "chain 1" attached.p7 --root root.pem)
# A detached signature checks the signed digest, not a content given: nothing
# is known to be signed.
expect_verify(detached 1 "result 0;flags 8;signer CN=Signer;trusted no: no signature over the content verified" "" detached.p7 --root root.pem)
expect_verify(two_signers 1 "result 266" "signer" two.p7 --root root.pem)
# A signer whose certificate does not chain: the signature verifies, the
# signer is not trusted (323), and snvpki says so by its exit status.
expect_verify(untrusted_signer 1 "result 323;flags 2;signer CN=Signer;trusted no: the signer does not chain to a trusted root"
              "chain 0" attached.p7 --root i1.pem)

# openssl cms leaves the parameters of its SHA-1 identifiers out, which the
# digest identifiers refuse (296) whatever the number of signers.
run_openssl(cms -sign -binary -md sha1 -in data.txt -signer signer.pem -inkey signer.key -nodetach
            -outform DER -out cms1.p7)
run_openssl(cms -sign -binary -md sha1 -in data.txt -signer signer.pem -inkey signer.key
            -signer second.pem -inkey second.key -nodetach -outform DER -out cms2.p7)
expect_verify(cms_one 1 "result 296" "signer" cms1.p7 --root root.pem)
expect_verify(cms_two 1 "result 296" "signer" cms2.p7 --root root.pem)

# A flipped byte of the content is refused.
file(READ ${DIR}/attached.p7 hex HEX)
file(READ ${DIR}/data.txt content)
string(HEX "the content" needle)
string(FIND "${hex}" "${needle}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "content not found in attached.p7")
endif()
string(SUBSTRING "${hex}" 0 ${at} head)
math(EXPR after "${at} + 2")
string(SUBSTRING "${hex}" ${after} -1 tail)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "" OUTPUT_QUIET)
# 't' (74) becomes 'u' (75).
set(flipped "${head}75${tail}")
string(LENGTH "${flipped}" n)
math(EXPR last "${n} - 2")
set(script "")
file(WRITE ${DIR}/flipped.p7 "")
foreach(i RANGE 0 ${last} 2)
  string(SUBSTRING "${flipped}" ${i} 2 byte)
  string(APPEND script "\\x${byte}")
endforeach()
execute_process(COMMAND printf "${script}" OUTPUT_FILE ${DIR}/flipped.p7)
expect_verify(flipped_content 1 "result 293;trusted no: no signature over the content verified" "signer" flipped.p7 --root root.pem)

# Revocation and expiry through openssl ca.
run_openssl(ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in signer.csr -out revoked.pem -notext
            -days 3650)
run_openssl(ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in second.csr -out expired.pem -notext
            -startdate 200101000000Z -enddate 200201000000Z)
run_openssl(ca -config ca.cnf -cert root.pem -keyfile root.key -revoke revoked.pem)
run_openssl(ca -config ca.cnf -cert root.pem -keyfile root.key -gencrl -out crl.pem)
run_openssl(crl -in crl.pem -outform DER -out crl.der)
run_openssl(smime -sign -binary -noattr -md sha1 -in data.txt -signer revoked.pem -inkey signer.key -nodetach
            -outform DER -out revoked.p7)
# The toolkit's answer stays 0 (the signature verifies); the signer is not
# trusted.
expect_verify(revoked 1 "result 0;flags 2;chain 0 6;trusted no: a certificate is revoked (chain 0)" "" revoked.p7
              --root root.pem --crl crl.der)
# Without the list the status is "no list known"; a list of the root that
# does not name it gives "current". Both are trusted.
expect_verify(no_crl 0 "result 0;chain 0 5;trusted yes" "" revoked.p7 --root root.pem)
expect_verify(not_listed 0 "result 0;chain 0 1;trusted yes" "" attached.p7 --root root.pem --crl crl.der)
# After the list's nextUpdate it is out of date (status 4).
execute_process(COMMAND ${OPENSSL} crl -in crl.pem -noout -nextupdate WORKING_DIRECTORY ${DIR} OUTPUT_VARIABLE next)
string(REGEX REPLACE "^nextUpdate=" "" next "${next}")
string(STRIP "${next}" next)
execute_process(COMMAND date -u -d "${next}" +%s OUTPUT_VARIABLE nextSeconds)
string(STRIP "${nextSeconds}" nextSeconds)
math(EXPR later "${nextSeconds} + 86400")
# A list out of date that does not name the signer revokes nothing; the
# signer is trusted until its certificate expires.
expect_verify(crl_out_of_date 0 "result 0;chain 0 4;trusted yes" "" attached.p7 --root root.pem --crl crl.der --time ${later})

file(READ ${DIR}/expired.pem text)
file(WRITE ${DIR}/expired_chain.pem "${text}")
run_openssl(crl2pkcs7 -nocrl -certfile expired_chain.pem -outform DER -out expired.p7)
expect_verify(expired 1 "result 0;flags 16;signer CN=Second Signer;chain 0 3" "" expired.p7 --root root.pem)
# Checked at a time inside its validity it is fine again.
expect_verify(expired_then 1 "result 0;chain 0 5" "" expired.p7 --root root.pem --time 1580000000)
# A signed message of the expired signer: not trusted now, trusted then, and
# not trusted before it was valid.
run_openssl(smime -sign -binary -noattr -md sha1 -in data.txt -signer expired.pem -inkey second.key -nodetach
            -outform DER -out expired_signed.p7)
expect_verify(expired_signer 1 "result 0;flags 2;chain 0 3;trusted no: a certificate has expired (chain 0)" ""
              expired_signed.p7 --root root.pem)
expect_verify(expired_signer_then 0 "result 0;flags 2;chain 0 5;trusted yes" "" expired_signed.p7 --root root.pem
              --time 1580000000)
expect_verify(expired_signer_before 1 "result 0;flags 2;chain 0 2;trusted no: a certificate is not yet valid (chain 0)" ""
              expired_signed.p7 --root root.pem --time 1500000000)

# An end certificate used as an issuer, and an unknown critical extension.
make_key_csr(leaf "Leaf")
issue(leaf root 299 leaf.ext)
make_key_csr(below "Below End")
issue(below leaf 300 odd.ext)
file(READ ${DIR}/below.pem text)
file(READ ${DIR}/leaf.pem signerText)
file(WRITE ${DIR}/below_chain.pem "${text}${signerText}")
run_openssl(crl2pkcs7 -nocrl -certfile below_chain.pem -outform DER -out below.p7)
expect_verify(issuer_not_ca 1 "result 0;signer CN=Below End;chain 0 5 issuer-not-ca unknown-critical;chain 1 5" ""
              below.p7 --root root.pem)
# Signed by each of them: an end certificate as issuer, then an unknown
# critical extension under a proper CA.
run_openssl(smime -sign -binary -noattr -md sha1 -in data.txt -signer below.pem -inkey below.key -certfile leaf.pem
            -nodetach -outform DER -out below_signed.p7)
expect_verify(signed_below_end 1 "result 0;flags 2;trusted no: an issuer is not a CA certificate (chain 0)" ""
              below_signed.p7 --root root.pem)
make_key_csr(oddsigner "Odd Signer")
issue(oddsigner root 302 odd.ext)
run_openssl(smime -sign -binary -noattr -md sha1 -in data.txt -signer oddsigner.pem -inkey oddsigner.key -nodetach
            -outform DER -out odd_signed.p7)
expect_verify(unknown_critical 1 "result 0;flags 2;chain 0 5 unknown-critical;trusted no: a certificate holds an unknown critical extension (chain 0)" ""
              odd_signed.p7 --root root.pem)
# A version 1 intermediate.
make_key_csr(v1ca "Old CA")
issue(v1ca root 400)
make_key_csr(v1end "Under Old CA")
issue(v1end v1ca 401)
file(READ ${DIR}/v1end.pem text)
file(READ ${DIR}/v1ca.pem caText)
file(WRITE ${DIR}/v1_chain.pem "${text}${caText}")
run_openssl(crl2pkcs7 -nocrl -certfile v1_chain.pem -outform DER -out v1.p7)
expect_verify(v1_issuer 1 "result 0;chain 0 5 v1-issuer;chain 1 5" "" v1.p7 --root root.pem)
run_openssl(smime -sign -binary -noattr -md sha1 -in data.txt -signer v1end.pem -inkey v1end.key -certfile v1ca.pem
            -nodetach -outform DER -out v1_signed.p7)
expect_verify(signed_under_v1 1 "result 0;flags 2;trusted no: an issuer below the root is a version 1 certificate (chain 0)" ""
              v1_signed.p7 --root root.pem)

# A version 2 list as openssl ca writes it with a list number: read, and it
# revokes.
file(WRITE ${DIR}/crlnumber "01\n")
file(READ ${DIR}/ca.cnf cnf)
string(REPLACE "unique_subject=no\n" "unique_subject=no\ncrlnumber=crlnumber\n" cnf "${cnf}")
file(WRITE ${DIR}/ca2.cnf "${cnf}[crl_ext]\nauthorityKeyIdentifier=keyid:always\n")
run_openssl(ca -config ca2.cnf -cert root.pem -keyfile root.key -gencrl -crlexts crl_ext -out crl2.pem)
run_openssl(crl -in crl2.pem -outform DER -out crl2.der)
execute_process(COMMAND ${OPENSSL} crl -in crl2.pem -noout -text WORKING_DIRECTORY ${DIR} OUTPUT_VARIABLE crlText)
if(NOT crlText MATCHES "Version 2" OR NOT crlText MATCHES "CRL Number")
  message(FATAL_ERROR "openssl did not write a version 2 list with a number:\n${crlText}")
endif()
expect_verify(revoked_v2 1 "result 0;flags 2;chain 0 6;trusted no: a certificate is revoked (chain 0)" "" revoked.p7
              --root root.pem --crl crl2.der)
expect_verify(not_listed_v2 0 "result 0;chain 0 1;trusted yes" "" attached.p7 --root root.pem --crl crl2.der)

# An empty and a truncated message are refused as data, each with its line.
file(WRITE ${DIR}/empty.p7 "")
expect_verify(empty_message 1 "result 266;flags 0;${U}" "signer" empty.p7 --root root.pem)
file(READ ${DIR}/attached.p7 whole HEX)
string(SUBSTRING "${whole}" 0 60 head)
set(script "")
foreach(i RANGE 0 58 2)
  string(SUBSTRING "${head}" ${i} 2 byte)
  string(APPEND script "\\x${byte}")
endforeach()
execute_process(COMMAND printf "${script}" OUTPUT_FILE ${DIR}/truncated.p7)
expect_verify(truncated_message 1 "result 266;flags 0;${U}" "signer" truncated.p7 --root root.pem)

# Bad command lines and files.
expect_verify(no_file 2 "" "" )
expect_verify(missing 1 "" "" no-such.p7)
expect_verify(bad_time 2 "" "" six.p7 --time soon)
expect_verify(not_der 1 "result 266" "" data.txt --root root.pem)

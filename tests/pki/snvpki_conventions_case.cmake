# The command-line conventions of snvpki: --version; "-" is standard input;
# "--" ends the options; a usage error is its one line and where the usage
# is, with status 2. Variables: SNVPKI, DIR (a scratch folder).
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
file(WRITE ${DIR}/abc "abc")
file(WRITE ${DIR}/--abc "abc")
set(abc_sha1 "a9993e364706816aba3e25717850c26c9cd0d89d\n")

# Each case: name, input file ("-" for none), status, standard output, standard error, arguments.
function(expect name input status out err)
  set(extra)
  if(NOT input STREQUAL "-")
    set(extra INPUT_FILE ${DIR}/${input})
  endif()
  execute_process(COMMAND ${SNVPKI} ${ARGN} ${extra} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE got_out ERROR_VARIABLE got_err)
  if(NOT rc STREQUAL "${status}" OR NOT got_out STREQUAL "${out}" OR NOT got_err STREQUAL "${err}")
    message(SEND_ERROR "${name}: snvpki ${ARGN}\nexit ${rc} (wanted ${status})\nstdout [${got_out}] (wanted [${out}])\n"
                       "stderr [${got_err}] (wanted [${err}])")
  endif()
endfunction()

set(try "Try 'snvpki --help'.\n")
expect(version - 0 "snvpki (Scenova engine 8.5)\n" "" --version)
expect(stdin abc 0 "${abc_sha1}" "" digest sha1 -)
expect(options_end - 0 "${abc_sha1}" "" digest sha1 -- --abc)
expect(option_before_end - 2 "" "snvpki: digest: unknown option '--abc'\n${try}" digest sha1 --abc)
expect(cert_stdin abc 1 "result 269\n" "" cert -)
expect(stdin_once abc 1 "" "snvpki: standard input (-) can be read only once\n" rsa-verify --key - --sig - --data abc)
expect(missing_file - 2 "" "snvpki: digest needs a digest name and one file\n${try}" digest sha1)
expect(unknown_digest - 2 "" "snvpki: unknown digest \"sha256\" (md2, md5 or sha1)\n${try}" digest sha256 abc)
expect(unknown_command - 2 "" "snvpki: unknown command \"dgst\"\n${try}" dgst)
expect(no_command - 2 "" "snvpki: a command is needed\n${try}")
expect(unknown_cipher - 2 "" "snvpki: unknown cipher \"aes\" (des-cbc, des-ede3-cbc or rc2-cbc)\n${try}" encrypt aes abc)
expect(verify_option - 2 "" "snvpki: verify: unknown option '--roots'\n${try}" verify abc --roots x)
file(REMOVE_RECURSE ${DIR})

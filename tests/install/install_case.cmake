# Installs the build into a fresh prefix, moves the prefix elsewhere (nothing
# may point back into the build or at the first place), and then uses it as a
# user would: runs the installed player, and builds consumer.c with pkg-config
# and with find_package and runs it. Nothing runs with LD_LIBRARY_PATH.
# Variables: BUILD (the build folder), SOURCE (this folder), WORK (scratch),
# CC (the C compiler), LIBDIR, INCLUDEDIR, BINDIR, DOCDIR (relative install folders),
# SANITIZE (ON when the build uses the sanitizers; the consumer must too).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)

function(check what)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${what}")
  endif()
endfunction()

function(run_ok out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE r)
  if(NOT r STREQUAL "0")
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "${cmd}\nfailed (${r}):\n${o}\n${e}")
  endif()
  set(${out} "${o}" PARENT_SCOPE)
endfunction()

run_ok(ignored ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/first)
file(RENAME ${WORK}/first ${WORK}/prefix)
set(P ${WORK}/prefix)

# The files, and the library under its three names.
foreach(f ${INCLUDEDIR}/snvapi.h ${INCLUDEDIR}/snvapi_ordinals.h ${INCLUDEDIR}/snvapi_annex.h
          ${INCLUDEDIR}/snvapi_packages.h ${BINDIR}/snvplay ${BINDIR}/snvpki
          ${LIBDIR}/cmake/snvapi/snvapiConfig.cmake ${LIBDIR}/cmake/snvapi/snvapiConfigVersion.cmake
          ${LIBDIR}/pkgconfig/snvapi.pc ${DOCDIR}/annexes/sample_scripting.c ${DOCDIR}/annexes/sample_media.c
          ${DOCDIR}/annexes/sample_scripting.so ${DOCDIR}/annexes/sample_media.so)
  check("${f} is not installed" EXISTS ${P}/${f})
endforeach()
# The samples are examples: nothing is installed where the engine loads
# Annexes by itself, so an installed player loads none of them.
check("Annexes are installed into ${LIBDIR}/annexes, which every player loads" NOT EXISTS ${P}/${LIBDIR}/annexes)
file(GLOB real ${P}/${LIBDIR}/libsnvapi.so.*.*.*)
check("no versioned libsnvapi.so.X.Y.Z in ${P}/${LIBDIR}" real)
get_filename_component(real ${real} NAME)
string(REGEX REPLACE "^libsnvapi\\.so\\.([0-9]+)\\..*" "libsnvapi.so.\\1" soname ${real})
file(READ_SYMLINK ${P}/${LIBDIR}/${soname} target)
check("${soname} should link to ${real}, it links to ${target}" target STREQUAL real)
file(READ_SYMLINK ${P}/${LIBDIR}/libsnvapi.so target)
check("libsnvapi.so should link to ${soname}, it links to ${target}" target STREQUAL soname)

# The installed player finds the installed library by its own place.
run_ok(out ${env} ${P}/${BINDIR}/snvplay --eval "put 6 * 7")
check("installed snvplay printed [${out}]" out STREQUAL "-- 42\n")
# ... by that place alone: its search path is the one folder, no other entry.
file(RELATIVE_PATH bin_to_lib ${P}/${BINDIR} ${P}/${LIBDIR})
run_ok(ignored ${env} ${CMAKE_COMMAND} -DSNVPLAY=${P}/${BINDIR}/snvplay "-DWANT=$ORIGIN/${bin_to_lib}"
       -DDIR=${WORK}/runpath -P ${SOURCE}/../snvplay/runpath_case.cmake)

run_ok(out ${env} ${P}/${BINDIR}/snvplay --eval "put the annexList")
check("the installed player loaded Annexes of its own: [${out}]" out STREQUAL "-- []\n")

# An Annex built from the installed examples with the installed include
# folder alone, as the README's recipe builds one, loads and answers.
set(cflags_annex)
if(SANITIZE)
  set(cflags_annex -fsanitize=address,undefined)
endif()
file(MAKE_DIRECTORY ${WORK}/mine)
run_ok(ignored ${CC} -std=c99 -pedantic -Wall -Wextra -Werror ${cflags_annex} -shared -fPIC -fvisibility=hidden
       -I${P}/${INCLUDEDIR} ${P}/${DOCDIR}/annexes/sample_scripting.c -o ${WORK}/mine/sample_scripting.so)
if(NOT SANITIZE)
  run_ok(out ${env} ${P}/${BINDIR}/snvplay --annexes ${WORK}/mine --eval "put globH(2)")
  check("the Annex built from the examples printed [${out}]" out STREQUAL "-- \"Sample globH 2\"\n")
endif()

set(want "80\n82\n83\n81\n")
set(cflags)
if(SANITIZE)
  set(cflags -fsanitize=address,undefined)
endif()

# pkg-config: the file works out its prefix from where it lies.
set(pc ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH PKG_CONFIG_PATH=${P}/${LIBDIR}/pkgconfig pkg-config)
run_ok(flags ${pc} --cflags --libs snvapi)
run_ok(libdir ${pc} --variable=libdir snvapi)
separate_arguments(flags UNIX_COMMAND "${flags}")
string(STRIP "${libdir}" libdir)
run_ok(ignored ${CC} -std=c11 -Wall -Wextra -Werror ${cflags} ${SOURCE}/consumer.c ${flags}
       -Wl,-rpath,${libdir} -o ${WORK}/consumer-pkgconfig)
run_ok(out ${env} ${WORK}/consumer-pkgconfig)
check("the pkg-config consumer printed [${out}], wanted [${want}]" out STREQUAL want)

# find_package: the imported target carries the include folder and the library.
string(REPLACE ";" " " cflags "${cflags}")
run_ok(ignored ${env} ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/consumer-cmake -DCMAKE_PREFIX_PATH=${P}
       -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=-Wall -Werror ${cflags}" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
run_ok(ignored ${env} ${CMAKE_COMMAND} --build ${WORK}/consumer-cmake)
run_ok(out ${env} ${WORK}/consumer-cmake/snvapi_consumer)
check("the find_package consumer printed [${out}], wanted [${want}]" out STREQUAL want)

file(REMOVE_RECURSE ${WORK})

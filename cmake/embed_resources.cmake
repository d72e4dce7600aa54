# Turns resources/strings*.txt (id TAB text, one per line) and
# resources/data*.txt (id TAB hex bytes) into one C++ unit holding the files as
# raw text, concatenated in name order. Texts are kept to the byte, trailing
# blanks included.
file(GLOB string_files ${SRC}/strings*.txt)
file(GLOB data_files ${SRC}/data*.txt)
list(SORT string_files)
list(SORT data_files)
set(strings "")
foreach(f ${string_files})
  file(READ ${f} part)
  string(APPEND strings "${part}\n")
endforeach()
set(data "")
foreach(f ${data_files})
  file(READ ${f} part)
  string(APPEND data "${part}\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from resources/*.txt; do not edit.\n"
  "extern const char kSnvStringResourceText[];\n"
  "extern const char kSnvDataResourceText[];\n"
  "const char kSnvStringResourceText[] = R\"SNVRES(${strings})SNVRES\";\n"
  "const char kSnvDataResourceText[] = R\"SNVRES(${data})SNVRES\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)

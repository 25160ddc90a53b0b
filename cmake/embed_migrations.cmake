# cmake -DDIR=<folder> -DNAMES=<a.sql,b.sql,...> -DOUTPUT=<source> -P embed_migrations.cmake
# Writes a source that holds the named files of DIR, by file name, so the
# binaries carry the migrations they were built with. The names are on the
# command line so that removing a file changes the command and reruns it.
string(REPLACE "," ";" files "${NAMES}")
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "constexpr char kFile${index}[] = {${bytes} '\\0'};\n")
  string(APPEND entries "    {\"${name}\", {kFile${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  set(body "  return {};\n")
else()
  set(body "  static constexpr db::MigrationFile kFiles[] = {\n${entries}  };\n  return kFiles;\n")
endif()
file(WRITE "${OUTPUT}" "// Generated from ${DIR}; do not edit.\n#include \"db/migrations.h\"\n\n"
  "namespace migrations {\nnamespace {\n${arrays}}  // namespace\n\n"
  "std::span<const db::MigrationFile> Files() {\n${body}}\n\n}  // namespace migrations\n")

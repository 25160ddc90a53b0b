# cmake -DINPUT=<file> -DOUTPUT=<header> -DSYMBOL=<name> -P embed.cmake
# Writes a header holding the file's bytes, so data ships inside the binary.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <string_view>\n"
  "inline constexpr char ${SYMBOL}_bytes[] = {${bytes} '\\0'};\n"
  "inline constexpr std::string_view ${SYMBOL}{${SYMBOL}_bytes, ${size}};\n")

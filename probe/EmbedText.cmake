# cmake -P EmbedText.cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -DNAME=chunkname
# Writes a C++ source that defines the EmbeddedText SYMBOL holding the bytes of
# INPUT, so that a text file becomes part of the module it is linked into.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_length)
math(EXPR _size "${_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${NAME}; do not edit.\n"
"#include \"EmbeddedText.h\"\n\n"
"namespace {\n"
"const unsigned char kBytes[] = {\n    ${_bytes}0x00};\n"
"}  // namespace\n\n"
"extern const EmbeddedText ${SYMBOL} = {\"${NAME}\", kBytes, ${_size}};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

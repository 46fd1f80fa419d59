# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedFile.cmake
# Writes `extern const char name[]` and `extern const std::size_t nameSize` holding the
# file's bytes, so that the program carries the file and never reads it from disk.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
    "// generated from ${INPUT}\n#include <cstddef>\n"
    "extern const char ${SYMBOL}[] = { ${bytes} '\\0' };\n"
    "extern const std::size_t ${SYMBOL}Size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

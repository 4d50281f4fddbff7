# Writes a C++ file that holds the bytes of IN behind a function named FUNC, declared in
# HEADER, for pictures built into the program.
file(READ ${IN} content HEX)
string(LENGTH "${content}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUT} "#include \"${HEADER}\"\nstatic const unsigned char kData[] = {${bytes}};\nstd::span<const uint8_t> ${FUNC}() { return {kData, ${len}}; }\n")

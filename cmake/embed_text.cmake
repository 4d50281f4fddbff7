# Writes a C++ file that holds the text of IN as a string_view, for data built into the
# program.
file(READ ${IN} content HEX)
string(LENGTH "${content}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE ${OUT} "#include <string_view>\n#include \"secure/sv1_vectors.h\"\nstatic const char kData[] = {${bytes} 0};\nconst std::string_view sv1VectorsDocument(kData, ${len});\n")

# Writes a C++ source holding the bytes of one file: cmake -DINPUT=… -DOUTPUT=… -P embed_icon.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}. Do not edit.\nnamespace ravlin::shell {\nextern const unsigned char kWindowIconPng[];\nextern const unsigned kWindowIconPngSize;\nconst unsigned char kWindowIconPng[] = {${bytes}};\nconst unsigned kWindowIconPngSize = ${size};\n}\n")

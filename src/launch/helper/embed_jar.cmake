# Writes a C++ source holding the bytes of the launch helper's jar (JAR_FILE)
# as the body of pb::launch::helper_jar_bytes().
file(READ ${JAR_FILE} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n        " bytes "${bytes}")
set(cpp "// generated from ${JAR_FILE}; do not edit\n#include \"launch/helper.hpp\"\n\nnamespace pb::launch {\n\nstd::string_view helper_jar_bytes() {\n    static const unsigned char bytes[] = {\n        ${bytes}};\n    return {reinterpret_cast<const char*>(bytes), sizeof bytes};\n}\n\n} // namespace pb::launch\n")
file(WRITE ${OUT} "${cpp}")

# Writes a C++ header that holds one text file as a string constant.
#   cmake -DINPUT=file -DOUTPUT=header -DNAME=kConstant -P embed_text.cmake
# The text goes into a raw string literal, so it must not contain the
# literal's closing delimiter.
file(READ "${INPUT}" text)
set(delimiter "ZAVO_EMBED")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )${delimiter}\"")
endif()
get_filename_component(source_name "${INPUT}" NAME)
set(header "// Generated from ${source_name}; edit that file instead.\n")
string(APPEND header "#pragma once\n#include <string_view>\n\n")
string(APPEND header "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n")
# Copied over the output only on change, so dependants rebuild only when the
# text changed.
file(WRITE "${OUTPUT}.new" "${header}")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")

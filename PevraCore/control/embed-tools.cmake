# cmake -DIN=<ToolTable.json> -DOUT=<file.cpp> -P embed-tools.cmake
file(READ ${IN} content)
set(body "// Generated from ToolTable.json; do not edit.\n#include <string_view>\n\nnamespace pevra::ToolTable {\nextern const std::string_view tableData;\nconst std::string_view tableData = R\"PEVRATOOLS(${content})PEVRATOOLS\";\n}  // namespace pevra::ToolTable\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)

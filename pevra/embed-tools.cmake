# cmake -DIN=<MCPTools.json> -DOUT=<file.cpp> -P embed-tools.cmake
file(READ ${IN} content)
set(body "// Generated from MCPTools.json; do not edit.\n#include <string_view>\n\nnamespace pevra::MCPBridge {\nextern const std::string_view toolsData;\nconst std::string_view toolsData = R\"PEVRATOOLS(${content})PEVRATOOLS\";\n}  // namespace pevra::MCPBridge\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)

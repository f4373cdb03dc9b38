# The agents' tool table is a data file compiled into the engine: the MCP server lists it and the
# control server checks requests against it.
set(PEVRA_TOOL_TABLE_CPP ${CMAKE_CURRENT_BINARY_DIR}/ToolTableData.cpp)
add_custom_command(OUTPUT ${PEVRA_TOOL_TABLE_CPP}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/control/ToolTable.json -DOUT=${PEVRA_TOOL_TABLE_CPP}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/control/embed-tools.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/control/ToolTable.json ${CMAKE_CURRENT_SOURCE_DIR}/control/embed-tools.cmake
  COMMENT "Embedding the agents' tool table")
target_sources(PevraCore PRIVATE ${PEVRA_TOOL_TABLE_CPP})

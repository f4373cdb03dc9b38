# The texts of templates/ are compiled into the engine so a new project never depends on where
# the program was installed.
file(GLOB_RECURSE PEVRA_TEMPLATE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/templates/*)
set(PEVRA_TEMPLATE_DATA ${CMAKE_CURRENT_BINARY_DIR}/generated/TemplateTextsData.cpp)
add_custom_command(OUTPUT ${PEVRA_TEMPLATE_DATA}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/templates -DOUT=${PEVRA_TEMPLATE_DATA}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed-templates.cmake
  DEPENDS ${PEVRA_TEMPLATE_FILES} ${CMAKE_CURRENT_LIST_DIR}/embed-templates.cmake
  COMMENT "Embedding project templates")
target_sources(PevraCore PRIVATE ${PEVRA_TEMPLATE_DATA})

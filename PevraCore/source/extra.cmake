# The Swift grammar for tree-sitter, compiled from the pinned source distribution that
# scripts/deps.d/source.sh fetches into the cache folder.
set(PEVRA_SWIFT_GRAMMAR_VERSION 0.0.1)
set(PEVRA_SWIFT_GRAMMAR_DIR
  ${CMAKE_SOURCE_DIR}/.cache/deps/tree-sitter-swift-${PEVRA_SWIFT_GRAMMAR_VERSION}/src
  CACHE PATH "src folder of the tree-sitter-swift grammar")
if(NOT EXISTS ${PEVRA_SWIFT_GRAMMAR_DIR}/parser.c OR NOT EXISTS ${PEVRA_SWIFT_GRAMMAR_DIR}/scanner.c)
  message(FATAL_ERROR "tree-sitter-swift ${PEVRA_SWIFT_GRAMMAR_VERSION} is missing in "
    "${PEVRA_SWIFT_GRAMMAR_DIR}; run scripts/install-deps.sh (make does it for you).")
endif()
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)

# Generated code: built as C, without our warnings, and optimised even in debug builds
# (the parser tables are large and the grammar asks for -O0 itself where it matters).
add_library(pevra_swift_grammar STATIC
  ${PEVRA_SWIFT_GRAMMAR_DIR}/parser.c ${PEVRA_SWIFT_GRAMMAR_DIR}/scanner.c)
target_include_directories(pevra_swift_grammar PRIVATE ${PEVRA_SWIFT_GRAMMAR_DIR})
target_compile_options(pevra_swift_grammar PRIVATE -w -O2)
set_target_properties(pevra_swift_grammar PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
target_compile_definitions(PevraCore PRIVATE
  PEVRA_SWIFT_GRAMMAR_VERSION="${PEVRA_SWIFT_GRAMMAR_VERSION}")
target_link_libraries(PevraCore PUBLIC pevra_swift_grammar PkgConfig::TREE_SITTER)

# The tree-sitter runtime and its Swift grammar, compiled from the pinned source distributions
# that scripts/deps.d/source.sh fetches into the cache folder.
set(PEVRA_TREE_SITTER_VERSION 0.26.1)
set(PEVRA_SWIFT_GRAMMAR_VERSION 0.7.4)
# The folders carry the versions, so a build folder configured for other releases picks up the
# pinned ones without a stale cache entry.
set(PEVRA_DEPS_DIR ${CMAKE_SOURCE_DIR}/.cache/deps CACHE PATH "folder that scripts/deps.d/source.sh fills")
set(PEVRA_TREE_SITTER_DIR ${PEVRA_DEPS_DIR}/tree-sitter-${PEVRA_TREE_SITTER_VERSION}/lib)
set(PEVRA_SWIFT_GRAMMAR_DIR ${PEVRA_DEPS_DIR}/tree-sitter-swift-${PEVRA_SWIFT_GRAMMAR_VERSION}/src)
if(NOT EXISTS ${PEVRA_TREE_SITTER_DIR}/src/lib.c OR NOT EXISTS ${PEVRA_TREE_SITTER_DIR}/include/tree_sitter/api.h)
  message(FATAL_ERROR "tree-sitter ${PEVRA_TREE_SITTER_VERSION} is missing in "
    "${PEVRA_TREE_SITTER_DIR}; run scripts/install-deps.sh (make does it for you).")
endif()
if(NOT EXISTS ${PEVRA_SWIFT_GRAMMAR_DIR}/parser.c OR NOT EXISTS ${PEVRA_SWIFT_GRAMMAR_DIR}/scanner.c)
  message(FATAL_ERROR "tree-sitter-swift ${PEVRA_SWIFT_GRAMMAR_VERSION} is missing in "
    "${PEVRA_SWIFT_GRAMMAR_DIR}; run scripts/install-deps.sh (make does it for you).")
endif()

# Third-party C: built without our warnings and optimised even in debug builds (the parser
# tables are large, and every save is parsed).
add_library(pevra_tree_sitter STATIC ${PEVRA_TREE_SITTER_DIR}/src/lib.c)
target_include_directories(pevra_tree_sitter PRIVATE ${PEVRA_TREE_SITTER_DIR}/src)
target_include_directories(pevra_tree_sitter SYSTEM BEFORE PUBLIC ${PEVRA_TREE_SITTER_DIR}/include)
target_compile_definitions(pevra_tree_sitter PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
target_compile_options(pevra_tree_sitter PRIVATE -w -O2)
set_target_properties(pevra_tree_sitter PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)

add_library(pevra_swift_grammar STATIC
  ${PEVRA_SWIFT_GRAMMAR_DIR}/parser.c ${PEVRA_SWIFT_GRAMMAR_DIR}/scanner.c)
target_include_directories(pevra_swift_grammar PRIVATE ${PEVRA_SWIFT_GRAMMAR_DIR})
target_compile_options(pevra_swift_grammar PRIVATE -w -O2)
set_target_properties(pevra_swift_grammar PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)

target_compile_definitions(PevraCore PRIVATE
  PEVRA_SWIFT_GRAMMAR_VERSION="${PEVRA_SWIFT_GRAMMAR_VERSION}"
  PEVRA_TREE_SITTER_VERSION="${PEVRA_TREE_SITTER_VERSION}")
target_link_libraries(PevraCore PUBLIC pevra_swift_grammar pevra_tree_sitter)

# The compiler's own Swift parser, asked about the files the grammar cannot place: a small Swift
# library over the toolchain's swift-syntax host libraries, loaded by the engine on first need.
find_program(PEVRA_SWIFTC swiftc HINTS /opt/swift/usr/bin)
if(PEVRA_SWIFTC)
  get_filename_component(_pevra_swift_bin ${PEVRA_SWIFTC} DIRECTORY)
  get_filename_component(_pevra_swift_usr ${_pevra_swift_bin} DIRECTORY)
  set(_pevra_swift_host ${_pevra_swift_usr}/lib/swift/host)
  set(PEVRA_COMPILER_PARSER ${CMAKE_BINARY_DIR}/lib/libPevraCompilerParser.so)
  set(_pevra_parser_src ${CMAKE_CURRENT_LIST_DIR}/compilerparser/CompilerParser.swift)
  add_custom_command(OUTPUT ${PEVRA_COMPILER_PARSER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${PEVRA_SWIFTC} -emit-library -parse-as-library -module-name PevraCompilerParser -O -swift-version 5
            -I ${_pevra_swift_host} -L ${_pevra_swift_host} -lSwiftSyntax -lSwiftParser
            -Xlinker -rpath -Xlinker ${_pevra_swift_host}
            -module-cache-path ${CMAKE_CURRENT_BINARY_DIR}/CompilerParserModuleCache
            -o ${PEVRA_COMPILER_PARSER} ${_pevra_parser_src}
    DEPENDS ${_pevra_parser_src}
    COMMENT "Building the compiler's Swift parser library")
  add_custom_target(pevra_compiler_parser ALL DEPENDS ${PEVRA_COMPILER_PARSER})
  add_dependencies(PevraCore pevra_compiler_parser)
  # The library's path is this checkout's own: given to the one file that loads it, so every other file
  # compiles the same in any clone and ccache shares it between checkouts.
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/CompilerSyntax.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS PEVRA_COMPILER_PARSER_LIBRARY="${PEVRA_COMPILER_PARSER}")
  # The version `#if compiler(...)` and `swift(...)` are checked against: the compiler that builds
  # the person's app is this toolchain's.
  execute_process(COMMAND ${PEVRA_SWIFTC} --version OUTPUT_VARIABLE _pevra_swift_version ERROR_QUIET)
  if(_pevra_swift_version MATCHES "Swift version ([0-9]+(\\.[0-9]+)*)")
    target_compile_definitions(PevraCore PRIVATE PEVRA_SWIFT_COMPILER_VERSION="${CMAKE_MATCH_1}")
  endif()
endif()
target_link_libraries(PevraCore PUBLIC ${CMAKE_DL_LIBS})

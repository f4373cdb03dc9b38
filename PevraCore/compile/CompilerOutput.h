#pragma once
#include <string>
#include <string_view>

/// Reading the output of the compiler, driver and linker: the lines a person needs, and the
/// failures that come from the build's module files or compilation cache rather than the code.
namespace pevra::CompilerOutput {

/// The lines worth showing: errors, notes, indented context and caret lines, never the linker's
/// warnings about lazily bound symbols; the text as it came when no line is kept.
std::string cleanDiagnostics(std::string_view output);
/// Output that names a module file the compile could not find.
bool isMissingModuleFile(std::string_view output);
/// Output of a compilation cache or importer that could not be set up, or a missing module.
bool isCacheSetupError(std::string_view output);

}  // namespace pevra::CompilerOutput

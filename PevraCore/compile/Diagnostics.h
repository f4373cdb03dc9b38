#pragma once
#include <string>
#include <string_view>

namespace pevra::Diagnostics {

/// The lines of compiler or linker output worth showing: errors, notes, indented context and
/// caret lines, without the linker's warnings about lazily bound symbols. The text as it came when
/// nothing is kept.
std::string clean(std::string_view output);
/// Compiler output that names a module file the compile could not find.
bool isMissingModuleFile(std::string_view output);
/// Compiler output of a compilation cache that could not be set up.
bool isCacheSetupError(std::string_view output);
/// The first `n` characters (not bytes) of a text.
std::string prefix(std::string_view text, size_t n);

}  // namespace pevra::Diagnostics

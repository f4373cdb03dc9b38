#pragma once
#include <string_view>

/// What the dynamic loaders say when a library needs something the process lacks.
namespace pevra::LoaderErrors {

/// Whether a loader's error text (any letter case) says a symbol or a library could not be found:
/// the words of both the macOS loader and the ELF loader, since the runtime passes them unchanged.
bool missingSymbol(std::string_view error);

}  // namespace pevra::LoaderErrors

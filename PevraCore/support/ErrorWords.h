#pragma once
#include "support/PlatformError.h"

#include <exception>
#include <string>

/// One short sentence for the write failures people can act on (full disk, no permission,
/// read-only disk); anything else keeps its own description. Never fails.
namespace pevra::ErrorWords {

std::string write(const ErrorInfo& error);
std::string write(const std::exception& error);

}  // namespace pevra::ErrorWords

#pragma once
#include <string>
#include <vector>

namespace pevra {

/// How one Swift module was compiled in the last build, as read from the build log. Only the
/// fields the session's build report reads so far; the build-log readers own the full record.
struct ModuleCompileInfo {
    std::string moduleName;
    /// The module's Swift sources in compile order, absolute, file lists expanded.
    std::vector<std::string> sourceFiles;
};

}  // namespace pevra

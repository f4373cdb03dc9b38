#pragma once
#include <string>
#include <vector>

/// The replacement source of one whole Swift file, planned as if nothing of the file were known
/// (no snapshot): every function, computed property and subscript is replaced. A developer's
/// window onto what a hot reload would compile; the reload road itself never uses it.
namespace pevra {

struct ThunkGenerator {
    struct Output {
        std::string source;                      // empty when the plan is not hot
        std::vector<std::string> replacedTypes;
        std::vector<std::string> skipped;        // the planner's reasons
        int replacementCount = 0;
    };

    ThunkGenerator(std::string moduleName, std::string filePath);

    const std::string moduleName;
    const std::string filePath;

    Output generate(const std::string& source) const;
};

}  // namespace pevra

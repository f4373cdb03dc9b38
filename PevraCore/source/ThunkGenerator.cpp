/*
 * Parses one source text, has the planner plan it with no snapshot, and flattens the plan into
 * plain strings and a count, so a caller needs neither the model nor the plan.
 */
#include "source/ThunkGenerator.h"

#include "source/EditPlanner.h"

namespace pevra {

ThunkGenerator::ThunkGenerator(std::string moduleName_, std::string filePath_)
    : moduleName(std::move(moduleName_)), filePath(std::move(filePath_)) {}

ThunkGenerator::Output ThunkGenerator::generate(const std::string& source) const {
    SourceModel model(source, filePath);
    EditPlan plan = EditPlanner::plan(model, nullptr, moduleName);
    Output out;
    out.source = plan.thunkSource.value_or("");
    out.replacedTypes = plan.replacedTypes;
    out.skipped = plan.reasons;
    out.replacementCount = static_cast<int>(plan.replaced.size());
    return out;
}

}  // namespace pevra

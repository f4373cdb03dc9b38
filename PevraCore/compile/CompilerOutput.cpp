/*
 * Judges tool output by plain substring tests, line by line to pick what to show and over the
 * whole text to recognise a kind of failure.
 */
#include "compile/CompilerOutput.h"

#include <vector>

#include "support/Text.h"

namespace pevra::CompilerOutput {

std::string cleanDiagnostics(std::string_view output) {
    std::vector<std::string> kept;
    for (const auto& line : Text::split(output, '\n')) {
        // The drop test comes first: a lazily-bound warning line is never kept.
        if (Text::contains(line, "warning: -undefined dynamic_lookup") || Text::startsWith(line, "ld: warning")) continue;
        if (Text::contains(line, "error:") || Text::contains(line, "note:") || Text::startsWith(line, " ") ||
            Text::startsWith(line, "\t") || Text::contains(line, "^"))
            kept.push_back(line);
    }
    // Output made up only of dropped lines comes back whole, warnings included, so text that is
    // not empty never turns into an empty message.
    return kept.empty() ? std::string(output) : Text::joined(kept, "\n");
}

bool isMissingModuleFile(std::string_view output) {
    // The two phrases are sought separately, so they match even when they stand on different
    // lines.
    return Text::contains(output, "module file '") && Text::contains(output, "not found");
}

bool isCacheSetupError(std::string_view output) {
    return Text::contains(output, "CAS missing") || Text::contains(output, "clang importer creation failed") ||
           Text::contains(output, "missing required module") || isMissingModuleFile(output);
}

}  // namespace pevra::CompilerOutput

#include "session/Session.h"

#include "support/Text.h"

namespace pevra {

std::string Session::cleanDiagnostics(std::string_view output) {
    std::vector<std::string> kept;
    for (const auto& line : Text::split(output, '\n')) {
        if (Text::contains(line, "warning: -undefined dynamic_lookup") || Text::startsWith(line, "ld: warning")) continue;
        if (Text::contains(line, "error:") || Text::contains(line, "note:") || Text::startsWith(line, " ") ||
            Text::startsWith(line, "\t") || Text::contains(line, "^"))
            kept.push_back(line);
    }
    return kept.empty() ? std::string(output) : Text::joined(kept, "\n");
}

bool Session::isMissingModuleFile(std::string_view output) {
    return Text::contains(output, "module file '") && Text::contains(output, "not found");
}

bool Session::isCacheSetupError(std::string_view output) {
    return Text::contains(output, "CAS missing") || Text::contains(output, "clang importer creation failed") ||
           Text::contains(output, "missing required module") || isMissingModuleFile(output);
}

}  // namespace pevra

/*
 * Picks the lines of tool output worth showing, recognises two kinds of failure by substring, and
 * cuts text at a character boundary.
 */
#include "compile/Diagnostics.h"

#include "support/Text.h"

#include <vector>

namespace pevra::Diagnostics {

std::string clean(std::string_view output) {
    std::vector<std::string> kept;
    for (const auto& line : Text::split(output, '\n')) {
        // Tested before the keep rules, so a linker warning that also contains "note:" or a caret
        // is still dropped.
        if (Text::contains(line, "warning: -undefined dynamic_lookup") || Text::startsWith(line, "ld: warning")) continue;
        if (Text::contains(line, "error:") || Text::contains(line, "note:") || Text::startsWith(line, " ") ||
            Text::startsWith(line, "\t") || Text::contains(line, "^"))
            kept.push_back(line);
    }
    return kept.empty() ? std::string(output) : Text::joined(kept, "\n");
}

bool isMissingModuleFile(std::string_view output) {
    return Text::contains(output, "module file '") && Text::contains(output, "not found");
}

bool isCacheSetupError(std::string_view output) {
    return Text::contains(output, "CAS missing") || Text::contains(output, "clang importer creation failed") ||
           Text::contains(output, "missing required module") || isMissingModuleFile(output);
}

std::string prefix(std::string_view text, size_t n) {
    size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xC3 shifted right by 5 is 6, so two bytes. A stray
        // continuation byte counts as one character.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        i += len;
        ++count;
    }
    // A sequence cut off at the end can carry `i` past the text, hence the bound.
    return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace pevra::Diagnostics

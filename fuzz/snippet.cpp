// Completion snippets: every stop lies inside the expanded text.
#include "FuzzTarget.h"

#include "support/Snippet.h"
#include "support/Text.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(snippet) {
    std::string_view input = fuzz::text(data, size);
    auto e = Snippet::expand(input);
    // Stops count UTF-16 units, which bytes that are not UTF-8 do not have; completions arrive as
    // JSON text, so always as UTF-8.
    if (!Text::isValidUTF8(input)) return 0;
    auto units = static_cast<int64_t>(Text::utf16Length(e.text));
    for (const auto& stop : e.stops) {
        FUZZ_CHECK(stop.location >= 0 && stop.length >= 0);
        FUZZ_CHECK(stop.location + stop.length <= units);
    }
    return 0;
}

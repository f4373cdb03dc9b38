// Link detection: markdown output keeps the text around the links; every detected link lies in
// the text.
#include "FuzzTarget.h"

#include "support/Linkify.h"
#include "support/Text.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(linkify) {
    std::string_view input = fuzz::text(data, size);
    std::string md = Linkify::markdown(input);
    FUZZ_CHECK(md.size() >= input.size() || !Text::isValidUTF8(input));
    auto a = Linkify::attributed(input);
    auto units = static_cast<int64_t>(Text::utf16Length(a.text));
    int64_t previousEnd = 0;
    for (const auto& link : a.links) {
        FUZZ_CHECK(link.location >= previousEnd && link.length > 0);
        FUZZ_CHECK(link.location + link.length <= units);
        FUZZ_CHECK(!link.url.empty());
        previousEnd = link.location + link.length;
    }
    return 0;
}

// Fuzzy matching and ranking: the query is the input up to its first NUL, the candidates the
// lines after it.
#include "FuzzTarget.h"

#include "support/Fuzzy.h"
#include "support/Text.h"

#include <vector>

using namespace pevra;

PEVRA_FUZZ_TARGET(fuzzy) {
    auto [query, rest] = fuzz::halves(fuzz::text(data, size));
    std::vector<std::string> lines = Text::split(rest, '\n');
    for (const auto& line : lines) {
        auto m = Fuzzy::match(query, line);
        if (!m) continue;
        size_t units = Text::utf16Length(line);
        for (size_t i = 0; i < m->indices.size(); ++i) {
            FUZZ_CHECK(m->indices[i] >= 0 && static_cast<size_t>(m->indices[i]) < units);
            if (i) FUZZ_CHECK(m->indices[i] > m->indices[i - 1]);
        }
    }
    auto id = [](const std::string& s) -> const std::string& { return s; };
    auto ranked = Fuzzy::rank(lines, query, id, id, 5);
    FUZZ_CHECK(ranked.size() <= 5);
    return 0;
}

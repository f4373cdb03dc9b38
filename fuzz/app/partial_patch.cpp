// The changes review's line ticks into partial patches: a diff (before the first NUL) cut into
// hunks, and ticks (the bits after it) on each hunk's changeable rows. Ticking every changed line
// gives the hunk's own patch; any ticks give a patch whose new side is still the worktree's text
// (so that reversing it applies), carrying exactly the ticked changes.
#include "FuzzTarget.h"

#include "review/DiffSelection.h"
#include "git/Worktrees.h"
#include "support/Text.h"

using namespace pevra;

namespace {

struct Sides {
    std::vector<std::string> added, removed;
    std::vector<std::string> kept;  // the new side: context and added lines
};

/// The hunk body of a patch (after its "@@" line) read as git reads it.
Sides sides(const std::string& patch) {
    Sides s;
    bool body = false;
    auto lines = Text::split(patch, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (const auto& line : lines) {
        if (!body) {
            body = Text::startsWith(line, "@@");
            continue;
        }
        const char first = line.empty() ? ' ' : line[0];
        const std::string text = line.empty() ? line : line.substr(1);
        if (first == '\\') continue;  // "\ No newline at end of file"
        if (first == '-') {
            s.removed.push_back(text);
            continue;
        }
        if (first == '+') s.added.push_back(text);
        s.kept.push_back(text);
    }
    return s;
}

}  // namespace

PEVRA_FUZZ_TARGET(partial_patch) {
    auto [diff, ticks] = fuzz::halves(fuzz::text(data, size));
    size_t bit = 0;
    auto ticked = [&, ticks = ticks] {
        const bool on = bit / 8 < ticks.size() && (static_cast<unsigned char>(ticks[bit / 8]) >> (bit % 8) & 1);
        ++bit;
        return on;
    };
    for (const auto& hunk : Worktrees::hunks(std::string(diff))) {
        // The sheet's rows: the hunk's lines after its "@@" line.
        DiffSelection all(std::vector<std::string>(hunk.lines.begin() + 1, hunk.lines.end()));
        all.selectAll();
        FUZZ_CHECK(Worktrees::partialPatch(hunk, DiffSelection::toIndices(all.selection())) == hunk.patch);

        DiffSelection some(all.rows());
        std::vector<std::string> added, removed;
        for (int row = 0; row < int(some.rows().size()); ++row) {
            if (!some.changeableRow(row) || !ticked()) continue;
            some.toggle(row, false);
            const std::string& line = some.rows()[size_t(row)];
            (line[0] == '+' ? added : removed).push_back(line.substr(1));
        }
        const Sides whole = sides(hunk.patch), part = sides(Worktrees::partialPatch(hunk, DiffSelection::toIndices(some.selection())));
        FUZZ_CHECK(part.kept == whole.kept);
        FUZZ_CHECK(part.added == added);
        FUZZ_CHECK(part.removed == removed);
    }
    return 0;
}

#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Expands a completion snippet with numbered tab stops ($1, ${1:default}) into the text to insert
/// and the stop ranges in tab order. Never fails: what it does not recognise is copied as is.
namespace pevra::Snippet {

/// A range in UTF-16 code units of the expanded text.
struct Range {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const Range&) const = default;
};

struct Expansion {
    std::string text;
    std::vector<Range> stops;
    bool operator==(const Expansion&) const = default;
};

/// Defaults nested deeper than this are copied literally instead of expanded.
inline constexpr int maxDepth = 64;

Expansion expand(std::string_view snippet);

}  // namespace pevra::Snippet

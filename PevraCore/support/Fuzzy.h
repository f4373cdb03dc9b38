#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

/// Scores how well a typed query matches a candidate and ranks candidates, for the code editor's
/// completion list. Greedy and never backtracking; positions are UTF-16 code units. Pure.
namespace pevra::Fuzzy {

struct Match {
    int64_t score = 0;
    std::vector<int64_t> indices;  // one per query unit, strictly increasing
    bool operator==(const Match&) const = default;
};

std::optional<Match> match(std::string_view query, std::string_view text);

/// One ranked item: its position in the input and the label positions to highlight.
struct Ranked {
    size_t item;
    std::vector<int64_t> indices;
    bool operator==(const Ranked&) const = default;
};

/// Ranks items by the score of their filter text (highest first, ties in input order), at most
/// `limit`. The indices come from the label: the filter text's match when the label equals or
/// begins with it, else the label's own match (empty when it does not match). Only the first
/// `highlighted` results get indices (what a view shows); the label is asked for no others. An
/// empty query keeps the first `limit` items in order without calling either function.
/// The texts handed back must stay valid until the next call of the same function. With
/// `threadSafe` (both functions may run on several threads at once) long lists are scored in
/// parallel.
std::vector<Ranked> rank(size_t count, std::string_view query, const std::function<std::string_view(size_t)>& filterText,
                         const std::function<std::string_view(size_t)>& label, size_t limit, bool threadSafe = false,
                         size_t highlighted = SIZE_MAX);

/// What `rank` finds, without a record per result: the items best first, and the label
/// positions of the first `highlighted` of them.
struct Order {
    std::vector<size_t> items;
    std::vector<std::vector<int64_t>> indices;
};
Order rankOrder(size_t count, std::string_view query, const std::function<std::string_view(size_t)>& filterText,
                const std::function<std::string_view(size_t)>& label, size_t limit, bool threadSafe = false,
                size_t highlighted = SIZE_MAX);

/// The same over a vector of items. Accessors that return references to the items' own text are
/// pure, so long lists are then scored in parallel.
template <class T, class FilterFn, class LabelFn>
std::vector<std::pair<T, std::vector<int64_t>>> rank(const std::vector<T>& items, std::string_view query, FilterFn filterText,
                                                      LabelFn label, size_t limit, size_t highlighted = SIZE_MAX) {
    Order ranked;
    constexpr bool byReference = std::is_reference_v<std::invoke_result_t<FilterFn, const T&>> &&
                                 std::is_reference_v<std::invoke_result_t<LabelFn, const T&>>;
    if constexpr (byReference) {
        ranked = rankOrder(
            items.size(), query, [&](size_t i) -> std::string_view { return filterText(items[i]); },
            [&](size_t i) -> std::string_view { return label(items[i]); }, limit, true, highlighted);
    } else {
        // Each function's last result is kept so that texts made on the fly stay valid while used.
        std::string filterHeld, labelHeld;
        ranked = rankOrder(
            items.size(), query,
            [&](size_t i) -> std::string_view {
                filterHeld = filterText(items[i]);
                return filterHeld;
            },
            [&](size_t i) -> std::string_view {
                labelHeld = label(items[i]);
                return labelHeld;
            },
            limit, false, highlighted);
    }
    std::vector<std::pair<T, std::vector<int64_t>>> out;
    out.reserve(ranked.items.size());
    for (size_t i = 0; i < ranked.items.size(); ++i)
        out.emplace_back(items[ranked.items[i]], i < ranked.indices.size() ? std::move(ranked.indices[i]) : std::vector<int64_t>{});
    return out;
}

}  // namespace pevra::Fuzzy

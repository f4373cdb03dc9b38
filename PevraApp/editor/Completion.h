#pragma once
#include "editor/Colouring.h"
#include "editor/EditKeys.h"

#include <QRectF>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pevra::editor {

/// One completion candidate; `kind` is the protocol's completion item kind number.
struct CompletionItem {
    std::string label;
    std::string insert;
    std::string detail;
    int64_t kind = 1;
    std::string filterText;
    bool isSnippet = false;
    bool local = false;
    bool operator==(const CompletionItem&) const = default;
};

/// An item with the UTF-16 offsets of its label's matched letters.
struct RankedCompletion {
    CompletionItem item;
    std::vector<int64_t> indices;
    bool operator==(const RankedCompletion&) const = default;
};

constexpr size_t completionLimit = 200;

/// The document's distinct words of three or more characters in order of first appearance,
/// then the letter keywords not among them.
std::vector<CompletionItem> localCompletions(QStringView text);

/// At most 200 items ranked against the typed prefix; an empty prefix keeps the given order.
std::vector<RankedCompletion> rankCompletions(const std::vector<CompletionItem>& items, QStringView query);

enum class BadgeTint { attribute, number, type, keyword, secondary, tertiary };
struct Badge {
    QString text;
    BadgeTint tint;
    bool operator==(const Badge&) const = default;
};
Badge badgeFor(int64_t kind);

/// Where the list goes, in the content's coordinates (y down): under the anchored line, 3 away,
/// when it fits, else above it; 36 left of the word, kept 8 inside the content's sides.
QRectF popupPlacement(const QRectF& anchor, const QRectF& content, int rows);

/// Accepting an item: the word before the caret replaced by the item's text (a snippet
/// expanded), the caret or the first stop selected, and the stops still to visit.
struct Acceptance {
    TextReplace edit;
    int selectionStart = 0;
    int selectionEnd = 0;
    std::vector<std::pair<int, int>> stops;
};
Acceptance acceptCompletion(QStringView text, int caret, const CompletionItem& item);

}  // namespace pevra::editor

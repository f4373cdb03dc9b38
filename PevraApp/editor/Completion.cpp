/*
 * Supplies the steps of completion as functions that keep no results between calls: collecting
 * candidates, ranking them against the typed prefix, choosing a badge, placing the list and
 * turning the chosen item into an edit. Nothing here touches an editor; the caller applies the
 * edit, and the selection and stops returned with it are offsets in the text as it stands
 * afterwards.
 */
#include "editor/Completion.h"

#include "support/Fuzzy.h"
#include "support/Snippet.h"

#include <QRegularExpression>

#include <algorithm>
#include <set>

namespace pevra::editor {

std::vector<CompletionItem> localCompletions(QStringView text) {
    static const QRegularExpression words(QStringLiteral("[A-Za-z_][A-Za-z0-9_]{2,}"));
    std::vector<CompletionItem> out;
    std::set<QString> seen;
    auto add = [&](const QString& word, int64_t kind) {
        // Text words are added before keywords, so a "return" already in the text keeps kind 1 and
        // the keyword entry of kind 14 is skipped.
        if (!seen.insert(word).second) return;
        const std::string w = word.toStdString();
        out.push_back({w, w, {}, kind, w, false, true});
    };
    for (auto it = words.globalMatch(text); it.hasNext();) add(it.next().captured(), 1);
    for (const auto& k : letterKeywords()) add(k, 14);
    return out;
}

std::vector<RankedCompletion> rankCompletions(const std::vector<CompletionItem>& items, QStringView query) {
    const std::string q = query.toString().toStdString();
    auto ranked = Fuzzy::rank(
        items, q, [](const CompletionItem& i) -> const std::string& { return i.filterText; },
        [](const CompletionItem& i) -> const std::string& { return i.label; }, completionLimit);
    std::vector<RankedCompletion> out;
    out.reserve(ranked.size());
    for (auto& [item, indices] : ranked) out.push_back({std::move(item), std::move(indices)});
    return out;
}

Badge badgeFor(int64_t kind) {
    switch (kind) {
    case 2:
    case 4: return {"M", BadgeTint::attribute};
    case 3: return {"F", BadgeTint::attribute};
    case 5:
    case 6:
    case 10:
    case 12:
    case 21: return {"V", BadgeTint::number};
    case 7: return {"C", BadgeTint::type};
    case 8: return {"P", BadgeTint::type};
    case 9: return {"Mo", BadgeTint::type};
    case 13:
    case 20: return {"E", BadgeTint::type};
    case 14: return {"K", BadgeTint::keyword};
    case 15: return {"{}", BadgeTint::secondary};
    case 22: return {"S", BadgeTint::type};
    case 24: return {"Op", BadgeTint::secondary};
    case 25: return {"T", BadgeTint::type};
    default: return {"ab", BadgeTint::tertiary};
    }
}

QRectF popupPlacement(const QRectF& anchor, const QRectF& content, int rows) {
    constexpr double width = 460, rowHeight = 24, padding = 8, gap = 3;
    // At most eight rows count towards the height: 3 rows give 80, 20 rows give 200.
    const double height = std::min(rows, 8) * rowHeight + padding;
    double x = anchor.left() - 36;
    // The right limit is not allowed below the left margin: with content from 0 to 600 it is 132,
    // while in content narrower than 476 the left margin wins.
    x = std::min(x, std::max(content.right() - width - 8, content.left() + 8));
    x = std::max(x, content.left() + 8);
    double y = anchor.bottom() + gap;
    if (y + height > content.bottom()) y = anchor.top() - height - gap;
    return {x, y, width, height};
}

Acceptance acceptCompletion(QStringView text, int caret, const CompletionItem& item) {
    const int start = wordStart(text, caret);
    // An item without insert text puts in its label.
    const std::string& chosen = item.insert.empty() ? item.label : item.insert;
    Acceptance a;
    QString insert;
    if (item.isSnippet) {
        const auto expansion = Snippet::expand(chosen);
        insert = QString::fromStdString(expansion.text);
        // Stops count from the start of the expansion, so adding start turns them into document
        // offsets.
        for (const auto& stop : expansion.stops)
            a.stops.emplace_back(start + int(stop.location), int(stop.length));
    } else {
        insert = QString::fromStdString(chosen);
    }
    // With "pri" typed from 4 to 7, choosing "print" removes 3 units at 4 and leaves the caret at
    // 9.
    a.edit = {start, std::max(caret - start, 0), insert, start + int(insert.size())};
    a.selectionStart = a.selectionEnd = a.edit.caret;
    if (!a.stops.empty()) {
        a.selectionStart = a.stops.front().first;
        a.selectionEnd = a.stops.front().first + a.stops.front().second;
        a.stops.erase(a.stops.begin());
    }
    return a;
}

}  // namespace pevra::editor

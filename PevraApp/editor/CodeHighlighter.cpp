/*
 * Colours a document without parsing it all again on each edit. `highlightBlock` parses the text
 * once into `whole_`, a sorted list of role spans in document offsets. During an edit `noteChange`
 * shifts those spans while each touched line just moves its present colours. Later
 * `recolourWindow` parses the text around the caret, merges the result into `whole_` and repaints
 * through `remark`, which `setVisibleLines` also uses as lines scroll into view. `inChange_`,
 * `marking_` and `forced_` tell `highlightBlock` and `noteChange` which of these is under way.
 */
#include "editor/CodeHighlighter.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <array>

namespace pevra::editor {

namespace {
constexpr int roleProperty = QTextFormat::UserProperty + 1;

bool sameRanges(const QVector<QTextLayout::FormatRange>& a, const QVector<QTextLayout::FormatRange>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].length != b[i].length ||
            a[i].format.foreground() != b[i].format.foreground())
            return false;
    return true;
}

// The text of the blocks in [from, to), joined by line feeds as the document's plain text.
QString textOf(const QTextDocument* doc, int from, int to) {
    QString out;
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        // The position test keeps the line feed after an empty first line, when `out` is still
        // empty. Blocks "" at 0 and "ab" at 1 give "\nab", so "ab" keeps offset 1. `from` must be
        // a block's start for offsets to match.
        if (!out.isEmpty() || b.position() > from) out += u'\n';
        out += b.text();
    }
    return out;
}
}  // namespace

// The cast picks the base constructor that only sets a parent. The one taking a document would
// attach at once and connect the base's reformat ahead of `noteChange`.
CodeHighlighter::CodeHighlighter(QTextDocument* document, Language language, bool dark)
    : QSyntaxHighlighter(static_cast<QObject*>(document)), language_(language), dark_(dark) {
    // Ours runs before the highlighter's own reformat (connection order), the last one after it.
    connect(document, &QTextDocument::contentsChange, this, &CodeHighlighter::noteChange);
    setDocument(document);
    connect(document, &QTextDocument::contentsChange, this, [this] {
        if (--depth_ == 0) inChange_ = false;
    });
}

void CodeHighlighter::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    // In a view, the lines near it take the new colours now and the others as they come into
    // view: colouring every line would lay the whole text out again.
    if (wholeValid_ && visible_) {
        setVisibleLines(visible_->first, visible_->second);
        return;
    }
    // Makes the first block of the rehighlight parse the text again. `marking_` keeps the
    // resulting format changes from being taken for edits.
    wholeValid_ = false;
    ++marking_;
    rehighlight();
    --marking_;
}

void CodeHighlighter::noteChange(int position, int removed, int added) {
    // Formats applied inside a pass mark the document dirty, which is reported as a change too.
    if (depth_++ > 0 || marking_ > 0) return;
    inChange_ = true;
    change_ = {position, removed, added};
    // The whole text replaced: the one time it is coloured as a whole.
    wholeChange_ = position == 0 && added >= document()->characterCount() - 1;
    if (wholeChange_) wholeValid_ = false;
    else shiftWhole(change_);
}

void CodeHighlighter::shiftWhole(const Change& change) {
    if (!wholeValid_) return;
    const int end = change.position + change.removed, delta = change.added - change.removed;
    std::vector<ColourSpan> out;
    out.reserve(whole_.size());
    for (const auto& s : whole_) {
        const int e = s.start + s.length;
        if (e <= change.position) {
            out.push_back(s);
        } else if (s.start >= end) {
            out.push_back({s.start + delta, s.length, s.role});
        } else {
            // A span touched by the change is split around it. Replacing 2 characters at 10 with 5
            // turns a span 8 to 20 into 8 to 10 and 15 to 23; the new text between has no role
            // until the window is parsed.
            if (s.start < change.position) out.push_back({s.start, change.position - s.start, s.role});
            if (e > end) out.push_back({end + delta, e - end, s.role});
        }
    }
    whole_ = std::move(out);
}

void CodeHighlighter::mergeWhole(const std::vector<ColourSpan>& window, int from, int to) {
    if (!wholeValid_) return;
    std::vector<ColourSpan> out;
    out.reserve(whole_.size() + window.size());
    auto it = whole_.begin();
    // Old spans give way to the window's inside `from` to `to`. For a window 100 to 120, a span 90
    // to 105 keeps 90 to 100, and one 115 to 130 keeps 120 to 130. The order stays ascending,
    // which the search in `rangesFor` needs.
    for (; it != whole_.end() && it->start < from; ++it) {
        const int e = std::min(it->start + it->length, from);
        out.push_back({it->start, e - it->start, it->role});
    }
    out.insert(out.end(), window.begin(), window.end());
    for (; it != whole_.end(); ++it) {
        const int e = it->start + it->length;
        if (e <= to) continue;
        const int s = std::max(it->start, to);
        out.push_back({s, e - s, it->role});
    }
    whole_ = std::move(out);
}

// The seven formats of each appearance, made once.
QTextCharFormat CodeHighlighter::format(SyntaxRole role) const {
    static const auto formats = [] {
        std::array<std::array<QTextCharFormat, 7>, 2> all;
        for (int dark = 0; dark < 2; ++dark)
            for (int r = 0; r < 7; ++r) {
                all[size_t(dark)][size_t(r)].setForeground(syntaxColour(SyntaxRole(r), dark == 1));
                all[size_t(dark)][size_t(r)].setProperty(roleProperty, r);
            }
        return all;
    }();
    return formats[dark_ ? 1 : 0][size_t(role)];
}

QVector<QTextLayout::FormatRange> CodeHighlighter::rangesFor(const std::vector<ColourSpan>& spans,
                                                              int blockStart, int blockLength) const {
    QVector<QTextLayout::FormatRange> out;
    const int blockEnd = blockStart + blockLength;
    // Finds the first span ending after the block's start; spans must be sorted and not overlap.
    // For a block at 40 of length 20, a span 35 to 50 becomes the range 0 to 10 within the block.
    auto it = std::lower_bound(spans.begin(), spans.end(), blockStart,
                               [](const ColourSpan& s, int pos) { return s.start + s.length <= pos; });
    for (; it != spans.end() && it->start < blockEnd; ++it) {
        const int s = std::max(it->start, blockStart), e = std::min(it->start + it->length, blockEnd);
        if (e > s) out.push_back({s - blockStart, e - s, format(it->role)});
    }
    return out;
}

void CodeHighlighter::applySpans(const std::vector<ColourSpan>& spans, int blockStart, int blockLength) {
    for (const auto& r : rangesFor(spans, blockStart, blockLength)) setFormat(r.start, r.length, r.format);
}

// An edited line keeps its colours, moved with its text; typing at a run's end extends the run,
// as typed text takes the colour before it.
void CodeHighlighter::keepShifted(int blockStart, int blockLength) {
    const auto old = currentBlock().layout()->formats();
    const int c = change_.position - blockStart;
    // The change began in an earlier line, so this line's old runs cannot be mapped. It stays
    // uncoloured until a window or the visible lines are marked.
    if (c < 0) return;
    const int delta = change_.added - change_.removed;
    for (auto r : old) {
        int s = r.start, e = r.start + r.length;
        auto move = [&](int p) {
            if (p <= c) return p;
            if (p < c + change_.removed) return c;
            return p + delta;
        };
        const bool extends = e == c && change_.added > 0;
        s = move(s);
        e = extends ? e + change_.added : move(e);
        // Enter in the middle of a line shortens it, so a run that reached past the split is cut
        // at the new end.
        e = std::min(e, blockLength);
        if (e > s) setFormat(s, e - s, r.format);
    }
}

void CodeHighlighter::highlightBlock(const QString& text) {
    const int blockStart = currentBlock().position();
    const int blockLength = int(text.size());
    if (forced_) {
        for (const auto& r : *forced_) setFormat(r.start, r.length, r.format);
        return;
    }
    if (inChange_ && !wholeChange_) {
        keepShifted(blockStart, blockLength);
        return;
    }
    if (language_ == Language::plain) return;
    if (!wholeValid_) {
        // Set even when the text is too long to parse whole. `whole_` then starts empty and
        // gathers spans only from the windows recoloured later.
        wholeValid_ = true;
        const int length = document()->characterCount() - 1;
        whole_.clear();
        if (length < wholeColourLimit) {
            const QString all = document()->toPlainText();
            whole_ = colourSpans(all, 0, int(all.size()));
        }
    }
    // Lines out of view wait for `setVisibleLines`.
    if (!nearVisible(currentBlock().blockNumber())) return;
    applySpans(whole_, blockStart, blockLength);
}

bool CodeHighlighter::nearVisible(int blockNumber) const {
    return !visible_ || (blockNumber >= visible_->first - lineMargin && blockNumber <= visible_->second + lineMargin);
}

int CodeHighlighter::setVisibleLines(int first, int last) {
    first = std::max(0, first);
    last = std::max(first, last);
    // Stored before the early returns, because `highlightBlock` needs the range for a parse still
    // to come.
    visible_ = {first, last};
    QTextDocument* doc = document();
    if (!doc || language_ == Language::plain || !wholeValid_) return 0;
    const QTextBlock a = doc->findBlockByNumber(std::max(0, first - lineMargin));
    QTextBlock b = doc->findBlockByNumber(std::min(doc->blockCount() - 1, last + lineMargin));
    if (!a.isValid() || !b.isValid()) return 0;
    return remark(whole_, a.position(), b.position() + b.length() - 1);
}

int CodeHighlighter::remark(const std::vector<ColourSpan>& spans, int from, int to) {
    QTextDocument* doc = document();
    int remarked = 0;
    // The second test lets an empty block through when `from` equals `to`, as in an empty
    // document, so leftover formats there are still compared.
    for (QTextBlock b = doc->findBlock(from); b.isValid() && (b.position() < to || b.position() == from);
         b = b.next()) {
        const auto want = rangesFor(spans, b.position(), b.length() - 1);
        if (sameRanges(want, b.layout()->formats())) continue;
        // Points at this turn's local ranges, so it must be cleared before they go out of scope.
        forced_ = &want;
        ++marking_;
        rehighlightBlock(b);
        --marking_;
        forced_ = nullptr;
        ++remarked;
    }
    return remarked;
}

std::pair<int, int> CodeHighlighter::windowRange(const QTextDocument* doc, int selStart, int selEnd) {
    const int length = doc->characterCount() - 1;
    selStart = std::clamp(selStart, 0, length);
    selEnd = std::clamp(selEnd, selStart, length);
    const QTextBlock first = doc->findBlock(selStart), last = doc->findBlock(selEnd);
    const int lineStart = first.position();
    const int lineEnd = std::min(length, last.position() + last.length());
    const int from = std::max(0, lineStart - 2000);
    const int to = std::min(length, lineEnd + 2000);
    // Widens the window to whole lines. Using `to - 1` avoids taking in another line when `to` is
    // already a line's start, and the `max` keeps an empty document at 0.
    const QTextBlock a = doc->findBlock(from), b = doc->findBlock(std::max(from, to - 1));
    return {a.position(), std::min(length, b.position() + b.length())};
}

int CodeHighlighter::recolourWindow(int selStart, int selEnd) {
    QTextDocument* doc = document();
    if (!doc) return 0;
    const auto [from, to] = windowRange(doc, selStart, selEnd);
    std::vector<ColourSpan> spans;
    if (language_ != Language::plain) {
        spans = colourSpans(textOf(doc, from, to), 0, to - from);
        // The window was parsed as a text of its own starting at 0, while `whole_` and `remark`
        // count from the document's start.
        for (auto& s : spans) s.start += from;
    }
    mergeWhole(spans, from, to);
    return remark(spans, from, to);
}

}  // namespace pevra::editor

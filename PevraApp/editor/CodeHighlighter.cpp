#include "CodeHighlighter.h"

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
        if (!out.isEmpty() || b.position() > from) out += u'\n';
        out += b.text();
    }
    return out;
}
}  // namespace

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
    wholeValid_ = false;
    ++marking_;
    rehighlight();
    --marking_;
}

void CodeHighlighter::noteChange(int position, int removed, int added) {
    // Formats applied inside a pass mark the document dirty, which is reported as a change too.
    if (depth_++ > 0 || marking_ > 0) return;
    inChange_ = true;
    wholeValid_ = false;
    change_ = {position, removed, added};
    // The whole text replaced: the one time it is coloured as a whole.
    wholeChange_ = position == 0 && added >= document()->characterCount() - 1;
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
        wholeValid_ = true;
        const int length = document()->characterCount() - 1;
        whole_.clear();
        if (length < wholeColourLimit) {
            const QString all = document()->toPlainText();
            whole_ = colourSpans(all, 0, int(all.size()));
        }
    }
    applySpans(whole_, blockStart, blockLength);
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
        for (auto& s : spans) s.start += from;
    }
    int remarked = 0;
    for (QTextBlock b = doc->findBlock(from); b.isValid() && (b.position() < to || b.position() == from);
         b = b.next()) {
        const auto want = rangesFor(spans, b.position(), b.length() - 1);
        if (sameRanges(want, b.layout()->formats())) continue;
        forced_ = &want;
        ++marking_;
        rehighlightBlock(b);
        --marking_;
        forced_ = nullptr;
        ++remarked;
    }
    return remarked;
}

}  // namespace pevra::editor

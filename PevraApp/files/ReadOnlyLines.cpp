/*
 * Serves a text's lines as list rows, turning each into styled text only when a view asks for it.
 * The constructor sends the colouring of the whole text to a worker, which posts the spans back;
 * storing them and announcing the changed rows happens in that posted step. Until then styled()
 * finds no spans and gives escaped plain text.
 */
#include "files/ReadOnlyLines.h"

#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "support/SerialQueue.h"

#include <algorithm>

namespace pevra {

namespace {

void appendEscaped(QString& out, QStringView text) {
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        // Styled text folds runs of white space: the indentation is kept as hard spaces.
        case u' ': out += QLatin1String("&nbsp;"); break;
        case u'\t': out += QLatin1String("&nbsp;&nbsp;&nbsp;&nbsp;"); break;
        default: out += c;
        }
    }
}

}  // namespace

ReadOnlyLines::ReadOnlyLines(std::shared_ptr<const TextLines> lines, editor::Language language, QObject* parent)
    : QAbstractListModel(parent), lines_(std::move(lines)), post_(GuiPost::of(this)) {
    if (language == editor::Language::plain || lines_->text().size() >= colourUnits) return;
    // The worker holds only a weak reference to the post, and its own shared reference to the
    // lines, so the text outlives the model if need be. The model itself is touched only inside
    // the posted step.
    std::weak_ptr<GuiPost> post = post_;
    post_->run([this, post, lines = lines_] {
        auto spans = editor::colourSpans(lines->text(), 0, int(lines->text().size()));
        if (auto p = post.lock()) {
            p->post([this, spans = std::move(spans)]() mutable {
                spans_ = std::move(spans);
                coloured_ = true;
                emit colouredChanged();
                // index(-1) would be invalid, hence the check for rows.
                if (lineCount() > 0) emit dataChanged(index(0), index(lineCount() - 1), {LineRole});
            });
        }
    });
}

// Drops what is still posted, since those steps capture this model by raw pointer.
ReadOnlyLines::~ReadOnlyLines() { post_->clear(); }

// The extra unit is the ellipsis: a longest line of 5000 units gives 2001 columns, one of 80 gives
// 80.
int ReadOnlyLines::columns() const { return std::min(lines_->longest(), ViewerLimits::shownLineUnits + 1); }

void ReadOnlyLines::setDark(bool dark) {
    if (!setIfChanged(dark_, dark, this, &ReadOnlyLines::darkChanged)) return;
    // Without colours the styled text is the same in both modes, so the rows need no refresh.
    if (coloured_ && lineCount() > 0) emit dataChanged(index(0), index(lineCount() - 1), {LineRole});
}

QString ReadOnlyLines::styled(int row) const {
    if (row < 0 || row >= lineCount()) return {};
    const QStringView whole = lines_->line(row);
    const bool cut = whole.size() > ViewerLimits::shownLineUnits;
    const QStringView line = cut ? whole.left(ViewerLimits::shownLineUnits) : whole;
    const int start = lines_->start(row), end = start + int(line.size());
    QString out;
    out.reserve(line.size() * 2);
    // `at` is the text position up to which output is written; the gap before each span and the
    // tail after the last are added uncoloured.
    int at = start;
    // Finds the first span that ends after the line's start, which may have begun lines earlier,
    // as a block comment does. The binary search relies on the spans being in text order.
    auto it = std::lower_bound(spans_.begin(), spans_.end(), start,
                               [](const editor::ColourSpan& s, int pos) { return s.start + s.length <= pos; });
    for (; it != spans_.end() && it->start < end; ++it) {
        // Clips the span to the line as shown: for a line at 100 to 120, a span at 90 of length 20
        // colours 100 to 110.
        const int s = std::max(it->start, start), e = std::min(it->start + it->length, end);
        if (e <= s) continue;
        appendEscaped(out, line.mid(at - start, s - at));
        out += QLatin1String("<font color=\"") + editor::syntaxColour(it->role, dark_).name() + QLatin1String("\">");
        appendEscaped(out, line.mid(s - start, e - s));
        out += QLatin1String("</font>");
        at = e;
    }
    appendEscaped(out, line.mid(at - start));
    if (cut) out += QChar(0x2026);
    return out;
}

int ReadOnlyLines::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : lineCount(); }

QVariant ReadOnlyLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= lineCount()) return {};
    switch (role) {
    case NumberRole: return index.row() + 1;
    case Qt::DisplayRole:
    case LineRole: return styled(index.row());
    case PlainRole: return lines_->line(index.row()).toString();
    default: return {};
    }
}

QHash<int, QByteArray> ReadOnlyLines::roleNames() const {
    return {{NumberRole, "number"}, {LineRole, "line"}, {PlainRole, "plain"}};
}

}  // namespace pevra

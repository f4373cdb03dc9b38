/*
 * Serves parsed Markdown blocks as rows of a list model. A change of text or style leads to
 * reparse, which compares the new blocks with the current ones row by row and signals only the
 * rows that differ. Inline HTML for a block is made when first asked for and kept until its row
 * changes, while list items and tables are built anew for each request. Parse results can be
 * shared between models through a cache, and tables come with measured column widths and row
 * heights.
 */
#include "chat/MarkdownBlocksModel.h"

#include "chat/InlineMarkdown.h"
#include "shell/Links.h"
#include "shell/SetIfChanged.h"

#include <QFontMetricsF>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace pevra {

namespace {

using Blocks = std::vector<MarkdownBlocks::Block>;

// Shared by all models and not locked, so use it from one thread only. The blocks are held by
// shared pointers, so clearing the cache leaves a result that a caller still holds intact.
std::unordered_map<std::string, std::shared_ptr<const Blocks>>& cache() {
    static std::unordered_map<std::string, std::shared_ptr<const Blocks>> entries;
    return entries;
}

QString inlineHTML(const std::string& text) { return QString::fromStdString(InlineMarkdown::render(text)); }

}  // namespace

QString MarkdownBlocksModel::kindName(MarkdownBlocks::Block::Kind k) {
    using K = MarkdownBlocks::Block::Kind;
    switch (k) {
    case K::heading: return "heading";
    case K::paragraph: return "paragraph";
    case K::bullets: return "bullets";
    case K::numbered: return "numbered";
    case K::code: return "code";
    case K::quote: return "quote";
    case K::table: return "table";
    case K::rule: return "rule";
    }
    return "paragraph";
}

namespace {

QString alignmentName(MarkdownBlocks::Alignment a) {
    switch (a) {
    case MarkdownBlocks::Alignment::center: return "center";
    case MarkdownBlocks::Alignment::trailing: return "trailing";
    default: return "leading";
    }
}

// Tells columnWidths whether a cell has a place to wrap.
bool hasWhitespace(const std::string& s) {
    for (unsigned char c : s)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
    return false;
}

}  // namespace

MarkdownBlocksModel::MarkdownBlocksModel(QObject* parent) : QAbstractListModel(parent) {}

void MarkdownBlocksModel::setText(const QString& text) {
    if (!setIfChanged(text_, text, this, &MarkdownBlocksModel::textChanged)) return;
    reparse();
}

// Parsing depends only on whether the style is "document". A change between two other styles
// parses to equal blocks, and no row is touched.
void MarkdownBlocksModel::setStyle(const QString& style) {
    if (!setIfChanged(style_, style, this, &MarkdownBlocksModel::styleChanged)) return;
    reparse();
}

// Needs no reparse, since the blocks come out the same either way. It takes effect at the next
// one.
void MarkdownBlocksModel::setCached(bool cached) {
    setIfChanged(cached_, cached, this, &MarkdownBlocksModel::cachedChanged);
}

void MarkdownBlocksModel::reparse() {
    const bool keep = style_ != "document";
    const std::string source = text_.toStdString();
    std::shared_ptr<const Blocks> next = cached_ ? parsed(source, keep)
                                                 : std::make_shared<const Blocks>(MarkdownBlocks::parse(source, keep));
    const int before = int(blocks_.size());
    // Streaming appends to the last block, and a reused list row gets another text: rows that stay
    // equal are left alone, and a row whose kind stays is changed in place, so its view is kept.
    size_t same = 0;
    // Stops at the first row whose kind differs, and all rows from there on are replaced. Going
    // from heading, paragraph, code to heading, longer paragraph, bullets leaves row 0 alone,
    // updates row 1 in place, and removes and reinserts row 2.
    while (same < blocks_.size() && same < next->size() && blocks_[same].kind == (*next)[same].kind) {
        if (!(blocks_[same] == (*next)[same])) {
            blocks_[same] = (*next)[same];
            // Dropped before the signal, because a view may read the row again while handling it.
            // html_ can be shorter than blocks_, since it grows only when HTML is asked for.
            if (same < html_.size()) html_[same].reset();
            emit dataChanged(index(int(same)), index(int(same)));
        }
        ++same;
    }
    if (same < blocks_.size()) {
        beginRemoveRows({}, int(same), int(blocks_.size()) - 1);
        blocks_.resize(same);
        // Cuts off the HTML of removed rows, so that rows inserted later in their place don't show
        // it.
        html_.resize(std::min(html_.size(), same));
        endRemoveRows();
    }
    if (same < next->size()) {
        beginInsertRows({}, int(same), int(next->size()) - 1);
        blocks_.insert(blocks_.end(), next->begin() + std::ptrdiff_t(same), next->end());
        endInsertRows();
    }
    // Compares the final sizes, so replacing rows by equally many emits nothing.
    if (int(blocks_.size()) != before) emit countChanged();
}

int MarkdownBlocksModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(blocks_.size()); }

QVariant MarkdownBlocksModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= blocks_.size()) return {};
    const auto& b = blocks_[size_t(index.row())];
    switch (role) {
    case KindRole: return kindName(b.kind);
    case LevelRole: return qlonglong(b.level);
    case HtmlRole: return html(index.row());
    case StyledRole: return styled(index.row());
    case CodeRole: return QString::fromStdString(b.text);
    case LanguageRole: return QString::fromStdString(b.language);
    case ItemsRole: {
        QVariantList items;
        for (const auto& e : entries(index.row()))
            items.push_back(QVariantMap{{"html", e.html}, {"level", e.level}, {"styled", e.styled}, {"marker", e.marker},
                                        {"checked", e.checked}});
        return items;
    }
    case TableRole: return tableData(b);
    default: return {};
    }
}

// The row must exist; it is not checked here. The reference points into html_, so use it before
// the next reparse. Code blocks give an empty string, as their text goes out unformatted through
// CodeRole.
const QString& MarkdownBlocksModel::html(int row) const {
    static const QString none;
    const auto r = size_t(row);
    if (blocks_[r].kind == MarkdownBlocks::Block::Kind::code) return none;
    // Grown to full size in one step, so asking for another row's HTML later does not move strings
    // already handed out.
    if (html_.size() <= r) html_.resize(blocks_.size());
    if (!html_[r]) html_[r] = inlineHTML(blocks_[r].text);
    return *html_[r];
}

bool MarkdownBlocksModel::styled(int row) const {
    return block(row).kind != MarkdownBlocks::Block::Kind::code && drawsAsStyled(html(row));
}

std::vector<MarkdownBlocksModel::Entry> MarkdownBlocksModel::entries(int row) const {
    std::vector<Entry> out;
    for (const auto& it : block(row).items) {
        Entry e{inlineHTML(it.text), false, int(it.level), {}, it.checked == true};
        e.styled = drawsAsStyled(e.html);
        // A checkbox takes precedence over a number, and a number over the bullet. Item number 3
        // shows as "3.".
        e.marker = it.checked ? QString(QChar(*it.checked ? u'☑' : u'☐'))
                 : it.number  ? QString::number(*it.number) + u'.'
                              : QString(QChar(u'•'));
        out.push_back(std::move(e));
    }
    return out;
}

// Accepts only what simple styled text draws the same way: bold, italic, the four escapes and
// single spaces, plus anchors if `links` is set. Anything else, such as <code> or <br/>, returns
// false.
bool MarkdownBlocksModel::drawsAsStyled(const QString& html, bool links) {
    static const QLatin1StringView tags[] = {QLatin1StringView("<b>"), QLatin1StringView("</b>"),
                                             QLatin1StringView("<i>"), QLatin1StringView("</i>")};
    static const QLatin1StringView escapes[] = {QLatin1StringView("&amp;"), QLatin1StringView("&lt;"),
                                                QLatin1StringView("&gt;"), QLatin1StringView("&quot;")};
    auto known = [&](qsizetype at, const auto& words) -> qsizetype {
        const QStringView rest = QStringView(html).mid(at);
        for (const auto& w : words)
            if (rest.startsWith(w)) return w.size();
        return 0;
    };
    // `<a href="...">` or `</a>`: the length of the tag, else 0.
    auto link = [&](qsizetype at) -> qsizetype {
        const QStringView rest = QStringView(html).mid(at);
        if (rest.startsWith(QLatin1StringView("</a>"))) return 4;
        const QLatin1StringView open("<a href=\"");
        if (!rest.startsWith(open)) return 0;
        for (qsizetype i = open.size(); i < rest.size(); ++i) {
            if (rest[i] == u'"') return i + 1 < rest.size() && rest[i + 1] == u'>' ? i + 2 : 0;
            // An address with an escaped character such as &amp; is refused, so that text counts
            // as not styled.
            if (rest[i] == u'&' || rest[i] == u'<' || rest[i] == u'>' || rest[i].isSpace()) return 0;
        }
        return 0;
    };
    // A space next to another, even across a tag, or at either end, is one styled text folds.
    bool afterSpace = true;
    for (qsizetype i = 0; i < html.size();) {
        const QChar c = html[i];
        if (c == u'<') {
            // Both return 0 when nothing matches and at most one can match, so the larger is the
            // tag's length.
            const qsizetype n = links ? std::max(known(i, tags), link(i)) : known(i, tags);
            if (n == 0) return false;
            i += n;
        } else if (c == u'&') {
            const qsizetype n = known(i, escapes);
            if (n == 0) return false;
            i += n;
            afterSpace = false;
        } else if (c == u' ') {
            if (afterSpace) return false;
            afterSpace = true;
            ++i;
        } else if (c.isSpace()) {
            return false;
        } else {
            afterSpace = false;
            ++i;
        }
    }
    // Empty HTML never clears the flag, so it is let through separately.
    return !afterSpace || html.isEmpty();
}

QVariant MarkdownBlocksModel::tableData(const MarkdownBlocks::Block& b) const {
    if (b.kind != MarkdownBlocks::Block::Kind::table) return {};
    QFont cellFont;
    // Widths and heights below are measured with these fonts, so they fit only cells drawn in the
    // same size and weight.
    cellFont.setPointSizeF(12.5);
    QFont headerFont = cellFont;
    headerFont.setWeight(QFont::DemiBold);
    const auto widths = columnWidths(b.header, b.rows, cellFont, headerFont);
    QVariantList columns;
    for (size_t i = 0; i < b.header.size(); ++i) {
        const auto align = i < b.alignments.size() ? b.alignments[i] : MarkdownBlocks::Alignment::leading;
        columns.push_back(QVariantMap{{"html", inlineHTML(b.header[i])}, {"width", widths[i]}, {"align", alignmentName(align)}});
    }
    QVariantList rows;
    for (const auto& row : b.rows) {
        QVariantList cells;
        // The header sets the number of columns. Shorter rows are filled with empty cells and
        // extra cells are left out.
        for (size_t i = 0; i < b.header.size(); ++i) cells.push_back(i < row.size() ? inlineHTML(row[i]) : QString());
        rows.push_back(cells);
    }
    double total = 0;
    for (double w : widths) total += w;
    // Row heights are measured here too, so the columns can be laid out lazily side by side.
    const QFontMetricsF plain(cellFont), bold(headerFont);
    auto height = [&](const QFontMetricsF& m, const std::string& text, double width) {
        // The 20 taken off is the padding columnWidths added, so text wraps here at the width it
        // really has. The rectangle is tall enough never to limit the result. A text 31.2 high
        // gives 32 + 12 = 44, and one 15 high gives 27, raised to the minimum of 28.
        const QRectF r = m.boundingRect(QRectF(0, 0, std::max(1.0, width - 20), 1e9), Qt::TextWordWrap,
                                        QString::fromStdString(text));
        return std::max(28.0, std::ceil(r.height()) + 12);
    };
    QVariantList heights;
    double header = 28;
    for (size_t i = 0; i < b.header.size(); ++i) header = std::max(header, height(bold, b.header[i], widths[i]));
    // The header's height comes first, so body row n is at index n + 1. Each height is that of the
    // row's tallest cell.
    heights.push_back(header);
    for (const auto& row : b.rows) {
        double h = 28;
        for (size_t i = 0; i < b.header.size() && i < row.size(); ++i) h = std::max(h, height(plain, row[i], widths[i]));
        heights.push_back(h);
    }
    return QVariantMap{{"columns", columns}, {"rows", rows}, {"width", total}, {"heights", heights}};
}

QHash<int, QByteArray> MarkdownBlocksModel::roleNames() const {
    return {{KindRole, "kind"}, {LevelRole, "level"},       {HtmlRole, "html"}, {CodeRole, "code"},
            {LanguageRole, "language"}, {ItemsRole, "items"}, {TableRole, "table"}, {StyledRole, "styled"}};
}

std::shared_ptr<const Blocks> MarkdownBlocksModel::parsed(const std::string& text, bool keepLineBreaks) {
    // The prefix separates the two ways of parsing, so the same text can have one entry for each.
    const std::string key = (keepLineBreaks ? "r" : "d") + text;
    auto& entries = cache();
    if (auto it = entries.find(key); it != entries.end()) return it->second;
    // The whole cache is emptied rather than single entries. The check runs before inserting, so
    // it can hold one entry more than cacheLimit.
    if (entries.size() > cacheLimit) entries.clear();
    auto blocks = std::make_shared<const Blocks>(MarkdownBlocks::parse(text, keepLineBreaks));
    entries.emplace(key, blocks);
    return blocks;
}

size_t MarkdownBlocksModel::cacheSize() { return cache().size(); }
void MarkdownBlocksModel::clearCache() { cache().clear(); }

std::vector<double> MarkdownBlocksModel::columnWidths(const std::vector<std::string>& header,
                                                      const std::vector<std::vector<std::string>>& rows, const QFont& font,
                                                      const QFont& headerFont) {
    const QFontMetricsF plain(font), bold(headerFont);
    auto cellWidth = [](const QFontMetricsF& m, const std::string& s) {
        double natural = 0;
        for (const auto& line : QString::fromStdString(s).split('\n')) natural = std::max(natural, m.horizontalAdvance(line));
        // Text with whitespace can wrap, so it is capped at 300 before the padding; a single long
        // word cannot, and keeps its width. A natural width of 450 gives 320 with spaces and 470
        // without.
        return (hasWhitespace(s) ? std::min(natural, 300.0) : natural) + 20;
    };
    // A column starts at the bare padding and widens to its widest cell, header included.
    std::vector<double> widths(header.size(), 20);
    for (size_t i = 0; i < header.size(); ++i) widths[i] = std::max(widths[i], cellWidth(bold, header[i]));
    for (const auto& row : rows)
        for (size_t i = 0; i < header.size() && i < row.size(); ++i) widths[i] = std::max(widths[i], cellWidth(plain, row[i]));
    return widths;
}

double MarkdownBlocksModel::headingSize(const QString& style, int level) {
    const bool doc = style == "document";
    switch (level) {
    case 1: return doc ? 23 : 17;
    case 2: return doc ? 18 : 15.5;
    case 3: return doc ? 15 : 13.5;
    // Levels from 4 on share one size in both styles, and outside documents level 3 has it too.
    default: return 13.5;
    }
}

// The address is checked again at the moment of opening, so the rule holds for whatever the view
// passes in. False means it was refused or could not be opened.
bool MarkdownBlocksModel::openLink(const QString& url) {
    if (!InlineMarkdown::allowedLink(url.toStdString())) return false;
    // A web page no browser opens is named in the window; mail goes to whatever takes it.
    if (Links::webAddress(url)) return Links::open(url);
    return UrlOpener::current()->open(QUrl(url));
}

}  // namespace pevra

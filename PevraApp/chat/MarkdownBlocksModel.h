#pragma once
#include "support/MarkdownBlocks.h"

#include <QAbstractListModel>
#include <QFont>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <vector>

namespace pevra {

/// The blocks of one markdown text for `MarkdownBody`: parsed by the engine's block parser (through
/// a process-wide cache of finished texts), with the inline text of headings, prose, list items and
/// table cells rendered to escaped HTML. GUI thread.
class MarkdownBlocksModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    /// "reply" (line breaks kept) or "document".
    Q_PROPERTY(QString style READ style WRITE setStyle NOTIFY styleChanged)
    /// Take the blocks from the cache: only for finished texts.
    Q_PROPERTY(bool cached READ cached WRITE setCached NOTIFY cachedChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, LevelRole, HtmlRole, CodeRole, LanguageRole, ItemsRole, TableRole, StyledRole };
    static constexpr size_t cacheLimit = 400;

    /// A list block's item as drawn: its inline HTML, whether that draws as styled text, its
    /// nesting level, its marker ("1.", "•", "☑" or "☐") and whether it is a ticked box.
    struct Entry {
        QString html;
        bool styled = false;
        int level = 0;
        QString marker;
        bool checked = false;
    };

    explicit MarkdownBlocksModel(QObject* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    const QString& style() const { return style_; }
    void setStyle(const QString& style);
    bool cached() const { return cached_; }
    void setCached(bool cached);
    int count() const { return int(blocks_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The rows as the body reads them, without a QVariant each (`row` < count).
    const MarkdownBlocks::Block& block(int row) const { return blocks_[size_t(row)]; }
    /// The row's inline HTML, rendered once (empty for code).
    const QString& html(int row) const;
    bool styled(int row) const;
    std::vector<Entry> entries(int row) const;
    /// A table's cells, column widths and row heights; invalid for any other kind.
    QVariant table(int row) const { return tableData(block(row)); }
    static QString kindName(MarkdownBlocks::Block::Kind kind);

    /// The blocks through the cache: a key of "r" or "d" and the text; past 400 entries the cache
    /// is emptied whole before the next new text goes in.
    static std::shared_ptr<const std::vector<MarkdownBlocks::Block>> parsed(const std::string& text, bool keepLineBreaks);
    static size_t cacheSize();
    static void clearCache();
    /// Column widths of a table, in pixels, for cells drawn in `font` with 10 px padding each
    /// side: a cell without whitespace keeps its natural width, one with whitespace wraps at 300.
    static std::vector<double> columnWidths(const std::vector<std::string>& header,
                                            const std::vector<std::vector<std::string>>& rows, const QFont& font,
                                            const QFont& headerFont);
    /// Whether inline HTML draws the same as Qt's styled text as it does as rich text: bold and
    /// italic, the four escapes, and single spaces between words (styled text folds runs of
    /// white space and line breaks, and knows no code). Styled text is laid out once, where a
    /// rich text's document lays itself out again at each of its settings. With `links`, also
    /// `<a href>` whose address holds no escape: styled text keeps an address as written.
    static bool drawsAsStyled(const QString& html, bool links = false);
    /// Heading size in points for a level in a style.
    Q_INVOKABLE static double headingSize(const QString& style, int level);
    Q_INVOKABLE static bool openLink(const QString& url);

signals:
    void textChanged();
    void styleChanged();
    void cachedChanged();
    void countChanged();

private:
    void reparse();
    QVariant tableData(const MarkdownBlocks::Block& block) const;

    QString text_;
    QString style_ = "reply";
    bool cached_ = false;
    std::shared_ptr<const std::vector<MarkdownBlocks::Block>> blocks_ptr_;
    std::vector<MarkdownBlocks::Block> blocks_;
    mutable std::vector<std::optional<QString>> html_;  // by row, as far as asked
};

}  // namespace pevra

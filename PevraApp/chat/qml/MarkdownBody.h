#pragma once
#include "chat/MarkdownBlocksModel.h"

#include <QPointer>
#include <QQuickItem>
#include <QVariantMap>

#include <vector>

namespace pevra {

/// A markdown text as a column of blocks: "reply" keeps single line breaks, "document" joins them.
/// Inline text arrives as escaped HTML, so nothing in it is fetched or styled by the source. Each
/// block is made straight from its kind's part in MarkdownParts, its values given as initial
/// properties, one part per item of a list: a long conversation makes many bodies, and a repeater,
/// a slot and a loader per block were most of what a short reply cost. Blocks stand 10 px apart
/// in a reply and 14 in a document, a list's items 5. When the text changes (a reply streaming, a
/// list row reused for another), a block whose kind stays keeps its items and takes the new values.
class MarkdownBody : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString style READ style WRITE setStyle NOTIFY styleChanged)
    /// Take the blocks from the parse cache: only for finished texts.
    Q_PROPERTY(bool cached READ cached WRITE setCached NOTIFY cachedChanged)
    Q_PROPERTY(int blockCount READ blockCount NOTIFY blockCountChanged)
    /// The owner's HoverHandler whose area covers the body, one for all its texts (a reply's
    /// covers the reply): each text makes its selectable layer when the pointer comes over it.
    /// Without one the texts are never selectable.
    Q_PROPERTY(QObject* hover READ hover WRITE setHover NOTIFY hoverChanged)

public:
    explicit MarkdownBody(QQuickItem* parent = nullptr);

    const QString& text() const { return model_.text(); }
    void setText(const QString& text) { model_.setText(text); }
    const QString& style() const { return model_.style(); }
    void setStyle(const QString& style) { model_.setStyle(style); }
    bool cached() const { return model_.cached(); }
    void setCached(bool cached) { model_.setCached(cached); }
    int blockCount() const { return model_.count(); }
    QObject* hover() const { return hover_; }
    void setHover(QObject* hover);

    Q_INVOKABLE void openLink(const QString& link) { MarkdownBlocksModel::openLink(link); }
    Q_INVOKABLE int headingSize(int level) const { return qRound(MarkdownBlocksModel::headingSize(style(), level)); }

signals:
    void textChanged();
    void styleChanged();
    void cachedChanged();
    void blockCountChanged();
    void hoverChanged();

protected:
    void componentComplete() override;
    void updatePolish() override;

private:
    /// A block's item, or a list's items.
    struct Drawn {
        std::vector<QQuickItem*> items;
    };
    void insert(int first, int last);
    void remove(int first, int last);
    void change(int row);
    Drawn draw(int row);
    /// The parts of the body's engine (MarkdownParts), made by the first body that needs one.
    QObject* parts();
    /// A part of a block of `kind` made as a child, its values set before its bindings first run.
    QQuickItem* make(MarkdownBlocks::Block::Kind kind, const char* part, const QVariantMap& values);
    void drop(QQuickItem* item);
    QVariantMap entryValues(const MarkdownBlocksModel::Entry& entry);
    void layout();

    MarkdownBlocksModel model_;
    std::vector<Drawn> drawn_;
    QPointer<QObject> hover_;
    QPointer<QObject> parts_;
};

}  // namespace pevra

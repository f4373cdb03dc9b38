#pragma once
#include "editor/Completion.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace pevra {
class AppTimer;
}

namespace pevra::editor {

class CodeEditorController;

/// The rows of the completion list: the label with its matched letters in bold, the detail and
/// the badge.
class CompletionModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int selected READ selected NOTIFY selectedChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { LabelRole = Qt::UserRole + 1, DetailRole, BadgeRole, BadgeColorRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<RankedCompletion> rows);
    const std::vector<RankedCompletion>& rows() const { return rows_; }
    int selected() const { return selected_; }
    void move(int by);
    std::optional<CompletionItem> selectedItem() const;
    void setDark(bool dark) { dark_ = dark; }

    /// The label as rich text, matched units in bold.
    static QString labelMarkup(const RankedCompletion& row);

signals:
    void selectedChanged();
    void countChanged();

private:
    std::vector<RankedCompletion> rows_;
    int selected_ = -1;
    bool dark_ = false;
};

/// Completion for one editor: local words at once, the language server's list 0.04 s after the
/// last key (asked in the background), stale answers dropped by token, the last answer cached
/// by word start and prefix.
class CompletionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(CompletionModel* model READ model CONSTANT)
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
public:
    struct Wiring {
        std::function<bool(const std::string& path)> covers;
        /// Blocking: runs in the background; empty on any failure.
        std::function<std::vector<CompletionItem>(const std::string& path, const std::string& text, int64_t caret)> fetch;
        /// Takes a step off the GUI thread (tests run it their own way); empty: the pool.
        std::function<void(std::function<void()>)> background;
    };
    static Wiring realWiring();

    explicit CompletionController(QObject* parent = nullptr);
    CompletionController(Wiring wiring, QObject* parent = nullptr);
    ~CompletionController() override;

    /// Follows the editor's keys and edits.
    Q_INVOKABLE void attach(pevra::editor::CodeEditorController* editor);
    CompletionModel* model() { return &model_; }
    bool isOpen() const { return open_; }
    int token() const { return token_; }

    Q_INVOKABLE void request(bool manual);
    Q_INVOKABLE void close();
    Q_INVOKABLE void acceptSelected();
    Q_INVOKABLE void acceptRow(int row);
    /// The list's frame in the editor's coordinates for an anchor rectangle (the word's start).
    Q_INVOKABLE QRectF place(const QRectF& anchor, const QRectF& content) const;

signals:
    void openChanged();
    /// Where the list should be anchored: the word's start offset.
    void anchorChanged(int start);

private:
    struct Cache {
        int start = 0;
        QString prefix;
        std::vector<CompletionItem> items;
    };
    void edited();
    void show(const std::vector<CompletionItem>& items, int start, bool provisional);
    void fetch(int start, const QString& prefix, int caret);
    void answer(int token, int start, const QString& prefix, std::vector<CompletionItem> items);
    const std::vector<CompletionItem>& local();
    void setOpen(bool open);
    void accept(const CompletionItem& item);
    bool serves() const;

    Wiring wiring_;
    QPointer<CodeEditorController> editor_;
    CompletionModel model_;
    bool open_ = false;
    bool accepting_ = false;
    int token_ = 0;
    std::optional<Cache> cache_;
    std::optional<std::pair<int, std::vector<CompletionItem>>> localCache_;
    std::shared_ptr<AppTimer> work_;
};

}  // namespace pevra::editor

/*
 * Connects an editor to its completion list. Edits and keys arrive as editor signals; request
 * shows cached or local words at once and, for Swift paths that the wiring covers, starts a
 * delayed fetch whose result comes back through answer. Lists pass through show, which ranks them
 * against the live text and fills the model before opening. The cache, the token and the pending
 * timer tie these steps together, so a late result cannot replace a newer one. Accepting closes
 * the list first and then edits the document.
 */
#include "editor/CompletionController.h"

#include "shell/AppTimer.h"
#include "editor/CodeEditorController.h"
#include "shell/GuiPost.h"
#include "editor/LSPHub.h"

#include "shell/SetIfChanged.h"
#include "support/SerialQueue.h"

#include <QTimer>

namespace pevra::editor {

namespace {
QColor tintColour(BadgeTint tint, bool dark) {
    switch (tint) {
    case BadgeTint::attribute: return syntaxColour(SyntaxRole::attribute, dark);
    case BadgeTint::number: return syntaxColour(SyntaxRole::number, dark);
    case BadgeTint::type: return syntaxColour(SyntaxRole::type, dark);
    case BadgeTint::keyword: return syntaxColour(SyntaxRole::keyword, dark);
    case BadgeTint::secondary: return dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128);
    case BadgeTint::tertiary: break;
    }
    return markColour(MarkColour::note, dark);
}

// The edit hook's word test: letters, marks and numbers; the underscore does not count.
bool wordBefore(const QString& text, int caret) {
    if (caret < 1 || caret > text.size()) return false;
    const QChar c = text[caret - 1];
    return !c.isSurrogate() && (c.isLetterOrNumber() || c.isMark());
}
}  // namespace

QVariant CompletionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const auto& row = rows_[size_t(index.row())];
    switch (role) {
    case LabelRole: return labelMarkup(row);
    case DetailRole: return QString::fromStdString(row.item.detail);
    case BadgeRole: return badgeFor(row.item.kind).text;
    case BadgeColorRole: return tintColour(badgeFor(row.item.kind).tint, dark_);
    default: return {};
    }
}

QHash<int, QByteArray> CompletionModel::roleNames() const {
    return {{LabelRole, "label"}, {DetailRole, "detail"}, {BadgeRole, "badge"}, {BadgeColorRole, "badgeColor"}};
}

// Escapes one unit at a time so that the indices still fit the label: in "a&b" with index 2 just
// the b is bold, although the & has grown to five characters.
QString CompletionModel::labelMarkup(const RankedCompletion& row) {
    const QString label = QString::fromStdString(row.item.label);
    QString out;
    for (int i = 0; i < label.size(); ++i) {
        const bool bold = std::find(row.indices.begin(), row.indices.end(), i) != row.indices.end();
        const QString unit = QString(label[i]).toHtmlEscaped();
        out += bold ? "<b>" + unit + "</b>" : unit;
    }
    return out;
}

void CompletionModel::setRows(std::vector<RankedCompletion> rows) {
    const bool countChanges = rows.size() != rows_.size();
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    selected_ = rows_.empty() ? -1 : 0;
    // Sent even when the number stays 0, because another item may now stand at that row.
    emit selectedChanged();
    if (countChanges) emit countChanged();
}

void CompletionModel::move(int by) {
    // std::clamp needs a lower bound no greater than the upper one, and with no rows the upper one
    // would be -1.
    if (rows_.empty()) return;
    const int next = std::clamp(selected_ + by, 0, int(rows_.size()) - 1);
    setIfChanged(selected_, next, this, &CompletionModel::selectedChanged);
}

std::optional<CompletionItem> CompletionModel::selectedItem() const {
    if (selected_ < 0 || selected_ >= int(rows_.size())) return std::nullopt;
    return rows_[size_t(selected_)].item;
}

CompletionController::Wiring CompletionController::realWiring() {
    Wiring w;
    w.covers = [](const std::string& path) { return LSPHub::shared()->covers(path); };
    w.fetch = [](const std::string& path, const std::string& text, int64_t caret) {
        std::vector<CompletionItem> out;
        auto server = LSPHub::shared()->client(path);
        if (!server) return out;
        for (auto& c : server->complete(LSPHub::resolvedPath(path), text, caret, 2))
            out.push_back({c.label, c.insert, c.detail, c.kind, c.filterText, c.isSnippet, false});
        return out;
    };
    return w;
}

CompletionController::CompletionController(QObject* parent) : CompletionController(realWiring(), parent) {}
CompletionController::CompletionController(Wiring wiring, QObject* parent)
    : QObject(parent), wiring_(std::move(wiring)) {}

CompletionController::~CompletionController() {
    if (work_) work_->cancel();
}

void CompletionController::attach(CodeEditorController* editor) {
    if (editor_) disconnect(editor_, nullptr, this, nullptr);
    editor_ = editor;
    if (!editor) return;
    connect(editor, &CodeEditorController::completionRequested, this, &CompletionController::request);
    connect(editor, &CodeEditorController::completionMove, this, [this](int by) { model_.move(by); });
    connect(editor, &CodeEditorController::completionAccept, this, &CompletionController::acceptSelected);
    connect(editor, &CodeEditorController::completionClose, this, &CompletionController::close);
    connect(editor, &CodeEditorController::textEdited, this, &CompletionController::edited);
    connect(this, &CompletionController::openChanged, editor, [this] { if (editor_) editor_->setCompletionOpen(open_); });
}

bool CompletionController::serves() const {
    return editor_ && editor_->languageKind() == Language::swift && !editor_->path().isEmpty() && wiring_.covers &&
           wiring_.covers(editor_->path().toStdString());
}

void CompletionController::edited() {
    // The edit that accept makes itself must not start a new request.
    if (!editor_ || accepting_) return;
    const QString text = editor_->text();
    const int caret = editor_->selection().first;
    const bool word = wordBefore(text, caret);
    if (open_) {
        // An open list is refreshed without the three-unit minimum below, and closes once the
        // caret follows something else, such as a space or a dot.
        if (word) request(false);
        else close();
        return;
    }
    // The list opens by itself from three units on: word start 5 with caret 7 does nothing, caret
    // 8 goes on.
    if (!word || caret - wordStart(text, caret) < 3) return;
    const int revision = editor_->revision();
    QPointer<CompletionController> self(this);
    // Waits for the event loop and then asks only if the revision is still the same, so edits made
    // in one burst lead to a request for the last of them.
    QTimer::singleShot(0, this, [self, revision] {
        if (self && self->editor_ && self->editor_->revision() == revision && self->editor_->hasFocus())
            self->request(false);
    });
}

// The reference points into localCache_ and holds until a call at another revision replaces the
// list; the text is scanned again only when the revision differs.
const std::vector<CompletionItem>& CompletionController::local() {
    const int revision = editor_ ? editor_->revision() : 0;
    if (!localCache_ || localCache_->first != revision)
        localCache_ = std::pair{revision, localCompletions(editor_ ? editor_->text() : QString())};
    return localCache_->second;
}

void CompletionController::request(bool manual) {
    if (!editor_) return;
    const auto [selStart, selEnd] = editor_->selection();
    if (selStart != selEnd || !editor_->hasFocus()) return;
    const QString text = editor_->text();
    const int start = wordStart(text, selStart);
    const QString prefix = text.mid(start, selStart - start);
    if (cache_ && cache_->start == start && cache_->prefix == prefix) {
        show(cache_->items, start, false);
        return;
    }
    if (serves()) {
        if (cache_ && cache_->start == start) {
            show(cache_->items, start, true);
        } else if (!prefix.isEmpty() || manual) {
            show(local(), start, true);
        }
        // Cancelling restarts the delay: keys at 0 and 0.02 s lead to one fetch, at about 0.06 s.
        if (work_) work_->cancel();
        QPointer<CompletionController> self(this);
        const int caret = selStart;
        work_ = AppTimer::after(0.04, this, [self, start, prefix, caret] {
            if (self) self->fetch(start, prefix, caret);
        });
        return;
    }
    const auto items = local();
    cache_ = Cache{start, prefix, items};
    show(items, start, false);
}

void CompletionController::fetch(int start, const QString& prefix, int caret) {
    if (!editor_ || editor_->path().isEmpty()) return;
    const int token = ++token_;
    // Path and text are copied here so that the background step need not touch the editor. The
    // text becomes UTF-8 while caret remains a count of UTF-16 units, so wiring_.fetch has to read
    // it that way.
    const std::string path = editor_->path().toStdString(), text = editor_->text().toStdString();
    auto fetch = wiring_.fetch;
    GuiPost::of(this, wiring_.background)
        ->run([fetch, path, text, caret] { return fetch(path, text, caret); },
              [this, token, start, prefix](auto items) { answer(token, start, prefix, std::move(items)); });
}

void CompletionController::answer(int token, int start, const QString& prefix, std::vector<CompletionItem> items) {
    if (token != token_ || !editor_) return;  // a newer request, or the list was closed
    if (items.empty()) items = local();
    // Stored before the checks below, so the answer can serve a later request at this start and
    // prefix even when it is not shown now.
    cache_ = Cache{start, prefix, items};
    const auto [selStart, selEnd] = editor_->selection();
    const QString text = editor_->text();
    if (wordStart(text, selStart) != start || selStart != selEnd || !editor_->hasFocus()) return;
    // Asked for "pri" and now at "prin", the items are still of use but provisional; a shorter or
    // different word shows nothing.
    const QString word = text.mid(start, selStart - start);
    if (word == prefix) show(items, start, false);
    else if (word.startsWith(prefix)) show(items, start, true);
}

void CompletionController::show(const std::vector<CompletionItem>& items, int start, bool provisional) {
    if (!editor_) return;
    const int caret = editor_->selection().first;
    if (caret < start) {
        close();
        return;
    }
    // The items may be a reference into cache_ or localCache_, so neither may be reset before the
    // ranking is done.
    auto ranked = rankCompletions(items, QStringView(editor_->text()).mid(start, caret - start));
    if (ranked.empty()) {
        // A provisional list that matches nothing leaves the popup as it was, because a fuller
        // answer may follow.
        if (!provisional) close();
        return;
    }
    // setDark sends no signal; it is the reset in setRows that makes a view read the badge colours
    // again, so the theme has to be set first.
    model_.setDark(editor_->dark());
    model_.setRows(std::move(ranked));
    emit anchorChanged(start);
    setOpen(true);
}

void CompletionController::setOpen(bool open) {
    setIfChanged(open_, open, this, &CompletionController::openChanged);
}

void CompletionController::close() {
    setOpen(false);
    if (work_) work_->cancel();
    work_.reset();
    // Makes a fetch that is already running stale, while cancelling the timer deals with one not
    // yet begun. The cache is kept, so reopening at the same word and prefix needs no new fetch.
    ++token_;
}

void CompletionController::acceptSelected() {
    if (auto item = model_.selectedItem()) accept(*item);
    else close();
}

void CompletionController::acceptRow(int row) {
    if (row >= 0 && row < int(model_.rows().size())) accept(model_.rows()[size_t(row)].item);
}

// The item may be a row inside model_, as acceptRow passes one, so nothing here, close included,
// may clear the rows before acceptCompletion has read it.
void CompletionController::accept(const CompletionItem& item) {
    close();
    cache_.reset();
    if (!editor_) return;
    const auto a = acceptCompletion(editor_->text(), editor_->selection().first, item);
    accepting_ = true;
    editor_->apply(a.edit);
    accepting_ = false;
    editor_->select(a.selectionStart, a.selectionEnd);
    editor_->setStops(a.stops);
}

QRectF CompletionController::place(const QRectF& anchor, const QRectF& content) const {
    return popupPlacement(anchor, content, model_.rowCount());
}

}  // namespace pevra::editor

/*
 * Stands between a QML text editor and its highlighter, turning key presses into edits or signals
 * and document changes into notifications. Setting the document or language goes through `attach`,
 * which builds the highlighter and subscribes to the document. Edits made by `apply`, by typing or
 * by undo then all come back through `contentsChanged`, which drops the cached text, moves the
 * snippet stops, announces the edit and restarts the recolour delay. Text put in by `replaceText`
 * takes the same path but stops after the cache is dropped.
 */
#include "editor/CodeEditorController.h"

#include "shell/AppTimer.h"
#include "editor/CodeHighlighter.h"
#include "editor/CompletionController.h"
#include "editor/DecorationView.h"
#include "editor/DiagnosticsController.h"
#include "editor/Diagnostics.h"
#include "Theme/Modal.h"
#include "shell/SetIfChanged.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace pevra::editor {

CodeEditorController::CodeEditorController(QObject* parent) : QObject(parent) {}

CodeEditorController::~CodeEditorController() {
    if (recolour_) recolour_->cancel();
}

void CodeEditorController::setDocument(QQuickTextDocument* document) {
    if (document == document_) return;
    document_ = document;
    attach();
    emit documentChanged();
}

void CodeEditorController::setTextEdit(QQuickItem* item) {
    setIfChanged(textEdit_, item, this, &CodeEditorController::textEditChanged);
}

void CodeEditorController::setLanguage(const QString& name) {
    const Language l = languageNamed(name);
    if (l == language_) return;
    language_ = l;
    attach();
    emit languageChanged();
}

void CodeEditorController::setPath(const QString& path) {
    setIfChanged(path_, path, this, &CodeEditorController::pathChanged);
}

void CodeEditorController::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    if (highlighter_) highlighter_->setDark(dark);
    emit darkChanged();
}

void CodeEditorController::setCompletionOpen(bool open) {
    setIfChanged(completionOpen_, open, this, &CodeEditorController::completionOpenChanged);
}

// A new highlighter per document or language; it is attached before the host's text goes in.
void CodeEditorController::attach() {
    // The pointer is cleared before the early return, so without a document the other methods find
    // null and skip the highlighter.
    delete highlighter_;
    highlighter_ = nullptr;
    if (!document_ || !document_->textDocument()) return;
    QTextDocument* doc = document_->textDocument();
    highlighter_ = new CodeHighlighter(doc, language_, dark_);
    highlighter_->setVisibleLines(shownLines_.first, shownLines_.second);
    // A language change attaches to the same document again. Without this disconnect each edit
    // would then reach `contentsChanged` twice and raise the revision by two.
    disconnect(doc, &QTextDocument::contentsChange, this, nullptr);
    connect(doc, &QTextDocument::contentsChange, this, &CodeEditorController::contentsChanged);
    textCached_ = false;
}

QString CodeEditorController::text() const {
    if (!document_ || !document_->textDocument()) return {};
    if (!textCached_) {
        textCache_ = document_->textDocument()->toPlainText();
        textCached_ = true;
    }
    return textCache_;
}

void CodeEditorController::replaceText(const QString& text) {
    if (!textEdit_ || text == this->text()) return;
    // The document reports the change while `setProperty` is still running, so the flag covers
    // exactly that call. The host therefore gets no `textEdited` for a text it supplied itself.
    replacing_ = true;
    textEdit_->setProperty("text", text);
    replacing_ = false;
}

void CodeEditorController::contentsChanged(int position, int removed, int added) {
    // Colouring reports itself as a change too; only a change of characters drops the text.
    if (removed != added || !highlighter_ || !highlighter_->formatting()) textCached_ = false;
    if (replacing_ || (highlighter_ && highlighter_->formatting())) return;
    shiftStops(snippetStops_, position, added - removed);
    // The count rises before the signals go out, so a listener that reads `revision` in its
    // handler sees the number that belongs to this edit.
    ++revision_;
    emit revisionChanged();
    emit edited(position, removed, added);
    emit textEdited(text());
    scheduleRecolour();
}

// Bursts of edits recolour once, 0.08 s after the last.
void CodeEditorController::scheduleRecolour() {
    if (recolour_) recolour_->cancel();
    QPointer<CodeEditorController> self(this);
    recolour_ = AppTimer::after(0.08, this, [self] {
        if (!self || !self->highlighter_) return;
        // The selection is read when the timer fires, not when the edit happened, so the window
        // follows a caret that moved meanwhile.
        const auto [s, e] = self->selection();
        emit self->recoloured(self->highlighter_->recolourWindow(s, e));
    });
}

std::pair<int, int> CodeEditorController::selection() const {
    if (!textEdit_) return {0, 0};
    return {textEdit_->property("selectionStart").toInt(), textEdit_->property("selectionEnd").toInt()};
}

bool CodeEditorController::hasFocus() const { return textEdit_ && textEdit_->hasActiveFocus(); }

void CodeEditorController::select(int start, int end) {
    if (textEdit_) QMetaObject::invokeMethod(textEdit_, "select", Q_ARG(int, start), Q_ARG(int, end));
}

// One undoable edit block, like typing.
void CodeEditorController::apply(const TextReplace& edit) {
    if (!document_ || !document_->textDocument()) return;
    QTextCursor cursor(document_->textDocument());
    cursor.setPosition(edit.start);
    // Keeping the anchor selects the old range, which `insertText` then replaces. With length 0
    // nothing is selected and the text is purely inserted.
    cursor.setPosition(edit.start + edit.length, QTextCursor::KeepAnchor);
    cursor.beginEditBlock();
    cursor.insertText(edit.insert);
    cursor.endEditBlock();
    // The caret offset counts in the text after the edit, so it can be set only once the block has
    // ended.
    select(edit.caret, edit.caret);
}

void CodeEditorController::setSnippetStops(const QVariantList& stops) {
    snippetStops_.clear();
    for (const auto& v : stops) {
        const auto pair = v.toList();
        if (pair.size() == 2) snippetStops_.emplace_back(pair[0].toInt(), pair[1].toInt());
    }
}

QPoint CodeEditorController::lineRange(int line) const {
    const auto [start, length] = editor::lineRange(text(), line);
    return {start, length};
}

void CodeEditorController::showLines(int first, int last) {
    // Kept here as well as in the highlighter, since `attach` hands the range to each new one.
    shownLines_ = {first, last};
    if (highlighter_) highlighter_->setVisibleLines(first, last);
}

void CodeEditorController::clicked() {
    snippetStops_.clear();
    if (completionOpen_) emit completionClose();
}

int CodeEditorController::wordStartAtCaret() const { return wordStart(text(), selection().first); }

// False means the list has no use for the key. `keyPressed` then treats it as if the list were
// closed, and the list stays open.
bool CodeEditorController::completionKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab: emit completionAccept(); return true;
    case Qt::Key_Escape: emit completionClose(); return true;
    case Qt::Key_PageUp: emit completionMove(-8); return true;
    case Qt::Key_PageDown: emit completionMove(8); return true;
    case Qt::Key_Up: emit completionMove(-1); return true;
    case Qt::Key_Down: emit completionMove(1); return true;
    default: return false;
    }
}

bool CodeEditorController::keyPressed(int key, int modifiers, const QString& text) {
    const auto mods = Qt::KeyboardModifiers(modifiers);
    if ((mods & Qt::ControlModifier) && key == Qt::Key_S) {
        // Shift turns the key into "S": not save.
        if (mods & Qt::ShiftModifier) return false;
        // A save ends the typing: the list goes, and an answer still on its way stays away.
        emit completionClose();
        emit saveRequested();
        return true;
    }
    if ((mods & Qt::ControlModifier) && key == Qt::Key_Space) {
        emit completionRequested(true);
        return true;
    }
    // An open list comes before the editor's own keys: Tab accepts the entry instead of jumping to
    // a snippet stop, and Escape closes the list before it can clear stops or dismiss anything.
    if (completionOpen_ && completionKey(key)) return true;
    const auto [start, end] = selection();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on the number pad carries the keypad modifier, so it must be let through. Control
        // or Alt with Enter is left unconsumed.
        if (mods & ~(Qt::KeypadModifier | Qt::ShiftModifier)) return false;
        apply(newlineEdit(this->text(), start, end));
        return true;
    case Qt::Key_Tab:
        if (mods & ~Qt::KeypadModifier) return false;
        if (!snippetStops_.empty()) {
            const auto [s, l] = snippetStops_.front();
            // Each stop is used once, in order. With stops (10, 3) and (20, 0), the first Tab
            // selects 10 to 13, the second puts the caret at 20, and a third indents.
            snippetStops_.erase(snippetStops_.begin());
            select(s, s + l);
        } else {
            apply({start, end - start, indentUnit.toString(), start + int(indentUnit.size())});
        }
        return true;
    case Qt::Key_Escape:
        // Escape works in steps: the first press only forgets the stops, the next one asks for the
        // dismissal.
        if (!snippetStops_.empty()) {
            snippetStops_.clear();
        } else {
            ModalGuard::shared().postDismiss();
        }
        return true;
    default: break;
    }
    if (text == u"." && language_ == Language::swift && !path_.isEmpty()) {
        // The TextEdit inserts the dot after this returns; look at it on the next turn.
        QPointer<CodeEditorController> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            const int caret = self->selection().first;
            // By now the caret stands after the dot, so `caret - 1` is the dot's own position.
            if (dotAsksMembers(self->text(), caret - 1)) emit self->completionRequested(false);
        });
    }
    return false;
}

}  // namespace pevra::editor

#pragma once
#include "editor/Colouring.h"
#include "editor/EditKeys.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QVariantList>

#include <memory>
#include <vector>

namespace pevra {
class AppTimer;
}

namespace pevra::editor {

class CodeHighlighter;

/// The editor's brain behind CodeEditor.qml: colours the TextEdit's document, decides the
/// editing keys (Command is Control here), counts changes and recolours the caret's window
/// 0.08 s after the last edit.
class CodeEditorController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QQuickItem* textEdit READ textEdit WRITE setTextEdit NOTIFY textEditChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool completionOpen READ completionOpen WRITE setCompletionOpen NOTIFY completionOpenChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    explicit CodeEditorController(QObject* parent = nullptr);
    ~CodeEditorController() override;

    QQuickTextDocument* document() const { return document_; }
    void setDocument(QQuickTextDocument* document);
    QQuickItem* textEdit() const { return textEdit_; }
    void setTextEdit(QQuickItem* item);
    QString language() const { return languageName(language_); }
    void setLanguage(const QString& name);
    QString path() const { return path_; }
    void setPath(const QString& path);
    bool dark() const { return dark_; }
    void setDark(bool dark);
    bool completionOpen() const { return completionOpen_; }
    void setCompletionOpen(bool open);
    int revision() const { return revision_; }
    CodeHighlighter* highlighter() const { return highlighter_; }

    /// Decides one key press; true when the editor consumed it.
    Q_INVOKABLE bool keyPressed(int key, int modifiers, const QString& text);
    /// Puts a text in from outside (the host's binding); equal text changes nothing.
    Q_INVOKABLE void replaceText(const QString& text);
    /// Stops of an accepted snippet, as [start, length] pairs in visiting order.
    Q_INVOKABLE void setSnippetStops(const QVariantList& stops);
    Q_INVOKABLE int snippetStopCount() const { return int(snippetStops_.size()); }
    Q_INVOKABLE QString text() const;
    Q_INVOKABLE int wordStartAtCaret() const;
    /// [start, length] of a 1-based line.
    Q_INVOKABLE QPoint lineRange(int line) const;
    /// A click in the text: the list closes and snippet stops are forgotten.
    Q_INVOKABLE void clicked();
    /// The lines (0-based) the view shows; lines near them are coloured, the rest as they come
    /// into view.
    Q_INVOKABLE void showLines(int first, int last);

    std::pair<int, int> selection() const;
    void select(int start, int end);
    /// One undoable edit, like typing; the caret goes where the edit says.
    void apply(const TextReplace& edit);
    void setStops(std::vector<std::pair<int, int>> stops) { snippetStops_ = std::move(stops); }
    bool hasFocus() const;
    Language languageKind() const { return language_; }

signals:
    void documentChanged();
    void textEditChanged();
    void languageChanged();
    void pathChanged();
    void darkChanged();
    void completionOpenChanged();
    void revisionChanged();
    void saveRequested();
    void completionRequested(bool manual);
    void completionMove(int rows);
    void completionAccept();
    void completionClose();
    /// A change made in the editor (typing, keys, undo), with the whole text.
    void textEdited(const QString& text);
    /// The same edit as a change of the text: at `position`, `removed` units became `added`.
    void edited(int position, int removed, int added);
    /// The window around the caret was recoloured; `blocks` changed colours.
    void recoloured(int blocks);

private:
    void attach();
    void contentsChanged(int position, int removed, int added);
    void scheduleRecolour();
    bool completionKey(int key);

    QPointer<QQuickTextDocument> document_;
    QPointer<QQuickItem> textEdit_;
    CodeHighlighter* highlighter_ = nullptr;
    Language language_ = Language::plain;
    QString path_;
    bool dark_ = false;
    bool completionOpen_ = false;
    bool replacing_ = false;
    int revision_ = 0;
    // The document's text as last asked for: completion, diagnostics and the hover ask often.
    mutable QString textCache_;
    mutable bool textCached_ = false;
    std::pair<int, int> shownLines_{0, 0};
    std::vector<std::pair<int, int>> snippetStops_;
    std::shared_ptr<AppTimer> recolour_;
};

}  // namespace pevra::editor

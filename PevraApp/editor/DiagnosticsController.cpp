/*
 * Keeps one editor's diagnostics up to date from two sources. Edits shift the stored ranges at
 * once and restart a timer, whose end asks the server in the background for the current text.
 * Pushed lists come through a single receiver shared by the process, which finds the controller by
 * resolved path. Both ways end in apply on the GUI thread, which converts the list and signals a
 * difference. An editor must be attached first, as scheduling does nothing without one.
 */
#include "editor/DiagnosticsController.h"

#include "shell/AppTimer.h"
#include "editor/CodeEditorController.h"
#include "shell/GuiPost.h"
#include "editor/LSPHub.h"

#include "shell/SetIfChanged.h"
#include "support/SerialQueue.h"

#include <QHash>

namespace pevra::editor {

namespace {
// The editor showing each file (by resolved path), for pushed lists; GUI thread only.
QHash<QString, QPointer<DiagnosticsController>>& openEditors() {
    // The guarded pointers turn null when a controller is destroyed, so a stale entry is skipped
    // at lookup.
    static QHash<QString, QPointer<DiagnosticsController>> open;
    return open;
}
}  // namespace

DiagnosticsController::Wiring DiagnosticsController::realWiring() {
    Wiring w;
    w.covers = [](const std::string& path) { return LSPHub::shared()->covers(path); };
    w.pull = [](const std::string& path, const std::string& text) -> std::optional<std::vector<SourceKitLSP::Diagnostic>> {
        // No client means no answer, which differs from an empty list: an empty list clears the
        // marks, none leaves them.
        auto server = LSPHub::shared()->client(path);
        if (!server) return std::nullopt;
        return server->diagnostics(LSPHub::resolvedPath(path), text, 4);
    };
    w.installPush = [](Pushed pushed) { LSPHub::shared()->setOnDiagnostics(std::move(pushed)); };
    return w;
}

DiagnosticsController::DiagnosticsController(QObject* parent) : DiagnosticsController(realWiring(), parent) {}
DiagnosticsController::DiagnosticsController(Wiring wiring, QObject* parent)
    : QObject(parent), wiring_(std::move(wiring)) {}

DiagnosticsController::~DiagnosticsController() {
    if (work_) work_->cancel();
}

void DiagnosticsController::attach(CodeEditorController* editor) {
    // Drops the former editor's signals, so that its edits cannot shift the ranges of the new one.
    if (editor_) disconnect(editor_, nullptr, this, nullptr);
    editor_ = editor;
    if (!editor) return;
    connect(editor, &CodeEditorController::edited, this, [this](int position, int removed, int added) {
        shiftDiagnostics(diagnostics_, position, added - removed);
        schedule(0.4);
    });
    schedule(0.3);
}

// Leaves without effect for other languages, for a text without a path and for files outside the
// hub's roots.
void DiagnosticsController::schedule(double seconds) {
    if (!editor_ || editor_->languageKind() != Language::swift || editor_->path().isEmpty()) return;
    const std::string path = editor_->path().toStdString();
    if (!wiring_.covers || !wiring_.covers(path)) return;
    // Inserting replaces an earlier entry, so pushes for a file go to the controller that
    // scheduled last.
    openEditors().insert(QString::fromStdString(LSPHub::resolvedPath(path)), this);
    // One receiver serves every editor; it only hops to the GUI thread.
    static bool pushInstalled = false;
    if (!pushInstalled && wiring_.installPush) {
        pushInstalled = true;
        auto* app = QCoreApplication::instance();
        wiring_.installPush([app](const std::string& path, const std::vector<SourceKitLSP::Diagnostic>& list) {
            // The path and list are captured by value because the references may not outlive the
            // call, while the queued step runs later.
            GuiPost::queue(app, [path, list] {
                if (auto target = openEditors().value(QString::fromStdString(path))) target->apply(list);
            });
        });
    }
    // Restarting the wait joins a burst of edits into one request: edits at 0, 0.2 and 0.3 s lead
    // to one pull at about 0.7 s.
    if (work_) work_->cancel();
    QPointer<DiagnosticsController> self(this);
    work_ = AppTimer::after(seconds, this, [self] {
        if (self) self->pull();
    });
}

void DiagnosticsController::pull() {
    if (!editor_ || editor_->path().isEmpty()) return;
    const int revision = editor_->revision();
    if (revision == revisionAsked_) return;
    // Noted before the answer arrives, so another timer for the same revision asks nothing, even
    // while the first request is still running.
    revisionAsked_ = revision;
    const QString text = editor_->text();
    const std::string path = editor_->path().toStdString();
    // The background step gets its own copy of the function and touches no member of this object.
    auto pull = wiring_.pull;
    GuiPost::of(this, wiring_.background)->run([pull, path, text] { return pull(path, text.toStdString()); },
                                               [this, text, revision](auto list) {
                                                   // An answer for a text that has changed since is dropped.
                                                   if (list && editor_ && editor_->revision() == revision)
                                                       apply(*list, text);
                                               });
}

// A pull passes the text it was asked for, while a push has none and is measured against the
// editor's current text. Without an editor that text is empty.
void DiagnosticsController::apply(const std::vector<SourceKitLSP::Diagnostic>& server, const std::optional<QString>& text) {
    auto converted = convertDiagnostics(text ? *text : (editor_ ? editor_->text() : QString()), server);
    setIfChanged(diagnostics_, std::move(converted), this, &DiagnosticsController::diagnosticsChanged);
}

// The range's end is exclusive: location 5 with length 3 answers for 5, 6 and 7. Ranges reaching
// past the current text are passed over.
QString DiagnosticsController::messageAt(int position) const {
    const int length = editor_ ? int(editor_->text().size()) : 0;
    for (const auto& d : diagnostics_)
        if (d.location + d.length <= length && position >= d.location && position < d.location + d.length)
            return d.message;
    return {};
}

QVariantList DiagnosticsController::list() const {
    QVariantList out;
    for (const auto& d : diagnostics_)
        out << QVariantMap{{"location", d.location}, {"length", d.length}, {"severity", d.severity},
                           {"message", d.message}, {"line", d.line}};
    return out;
}

}  // namespace pevra::editor

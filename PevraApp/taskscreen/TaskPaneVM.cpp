/*
 * Holds what the pieces of one task card share and routes outside events to them. Column widths
 * and the tree's visibility live in AppDefaults, so a change is written there and comes back
 * through its changed signal as layoutChanged. Window commands, transcript requests and the app's
 * viewed file take effect only while front() holds. The file tree is made on the first read that
 * needs it, while the viewer is replaced whenever the viewed file or the front state calls for
 * another path.
 */
#include "taskscreen/TaskPaneVM.h"

#include "shell/AppDefaults.h"
#include "model/AppModel.h"
#include "shell/AppTimer.h"
#include "shell/RelativeClock.h"
#include "chat/ChatVM.h"
#include "shell/SetIfChanged.h"
#include "taskscreen/ComposerVM.h"
#include "taskscreen/ConversationModel.h"
#include "taskscreen/DoneWords.h"
#include "files/FileBrowserVM.h"
#include "shell/GuiPost.h"
#include "files/FileViewerVM.h"
#include "taskscreen/Draft.h"
#include "shell/PevraCommand.h"
#include "tasks/ProjectStore.h"
#include "project/ProjectVM.h"
#include "tasks/ProjectVMRunner.h"
#include "project/RowLists.h"
#include "chat/TaskChat.h"
#include "taskscreen/TaskDeckModel.h"
#include "tasks/TaskVM.h"
#include "support/LocaleTime.h"

namespace pevra {

namespace {
// Panes on the same defaults share these values, so a drag in one card resizes the others too.
// Renaming a key would orphan the values stored under the old name.
constexpr const char* phoneKey = "phoneColumnWidth";
constexpr const char* filesKey = "fileTreeWidth";
constexpr const char* showFilesKey = "showFiles";

// A missing value and one that is not a number both give none, which leaves the width to
// PaneLayout::compute.
std::optional<double> storedNumber(const AppDefaults& d, const char* key) {
    auto v = d.value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// None when the task's runner is of another kind. statusOf and activityOf pass that on, and the
// header and the tray both accept it.
ProjectVM* runOf(TaskVM& task) {
    auto* r = dynamic_cast<ProjectVMRunner*>(&task.runner());
    return r ? &r->vm() : nullptr;
}

RunStatus* statusOf(TaskVM& task) {
    auto* run = runOf(task);
    return run ? run->status() : nullptr;
}

RunActivity* activityOf(TaskVM& task) {
    auto* run = runOf(task);
    return run ? run->activity() : nullptr;
}
}  // namespace

// The header and the tray are built in the initializer list, before run_ is set in the body, so
// they get their parts of the run from the task directly. wire() comes last because it connects to
// composer_ and reads front().
TaskPaneVM::TaskPaneVM(TaskVM& task, ProjectStore* project, DeckCard* card, AppModel* app, QObject* parent,
                       AppDefaults* defaults)
    : QObject(parent), task_(&task), project_(project), card_(card), app_(app),
      defaults_(defaults ? defaults : &AppDefaults::shared()),
      header_(task, project, statusOf(task), this), tray_(activityOf(task), this) {
    run_ = runOf(task);
    conversation_ = new ConversationModel(&task, this);
    composer_ = new ComposerVM(task, this);
    wire();
}

Draft& TaskPaneVM::draft() const { return composer_->draft(); }

void TaskPaneVM::wire() {
    if (card_) connect(card_, &DeckCard::frontChanged, this, &TaskPaneVM::frontChanged);
    // The drag methods and setShowFiles emit nothing themselves; this is the only place that sends
    // layoutChanged, whichever pane wrote the value.
    connect(defaults_, &AppDefaults::changed, this, [this](const QString& key) {
        if (key == phoneKey || key == filesKey || key == showFilesKey) emit layoutChanged();
    });
    connect(composer_, &ComposerVM::sent, this, [this] {
        if (awayFromLatest_) jump();
    });
    // The window's commands come through a receiver that hears them only while the card is in front.
    receiver_ = new CommandReceiver(this);
    // frontChanged reports later changes only, so the receiver needs the present state once by
    // hand.
    receiver_->setFront(front());
    if (card_) connect(card_, &DeckCard::frontChanged, receiver_, [this] { receiver_->setFront(front()); });
    connect(receiver_, &CommandReceiver::files, this, [this] { command(PevraCommands::rawValue(PevraCommand::files)); });
    connect(receiver_, &CommandReceiver::composer, this,
            [this] { command(PevraCommands::rawValue(PevraCommand::composer)); });
    if (app_) {
        connect(&app_->control(), &ControlHandlers::transcriptScroll, this, &TaskPaneVM::transcriptScroll);
        connect(&app_->viewer(), &ViewedFile::fileChanged, this, &TaskPaneVM::followViewingFile);
        // The shown file opened again at a line: the same viewer goes there.
        connect(&app_->viewer(), &ViewedFile::lineChanged, this, [this] {
            // The path is compared because this pane's viewer may be absent or on another file,
            // for instance while the card is behind; the line then belongs to a different text.
            const auto& line = app_->viewer().line();
            const auto& file = app_->viewer().file();
            if (line && file && viewer_ && viewer_->path() == QString::fromStdString(*file)) viewer_->revealLine(*line);
        });
        if (card_) connect(card_, &DeckCard::frontChanged, this, &TaskPaneVM::followViewingFile);
        // A file may already be open in the app when the card is made, and no signal would tell of
        // it.
        followViewingFile();
    }
}

// Without a card the pane always acts as the front one, so commands reach it and it shows the
// viewed file.
bool TaskPaneVM::front() const { return !card_ || card_->front(); }

PaneLayout TaskPaneVM::layoutFor(double width) const {
    return PaneLayout::compute(width, showFiles(), storedNumber(*defaults_, phoneKey), storedNumber(*defaults_, filesKey));
}

QVariantMap TaskPaneVM::layout(double width) const {
    const auto l = layoutFor(width);
    return {{"files", l.files}, {"phone", l.phone}, {"conversation", l.conversation}, {"handles", l.handles}};
}

void TaskPaneVM::dragPhone(double width, double dx) {
    // Each call starts from the layout with the last stored width, so the result of one drag step
    // is the base of the next.
    defaults_->set(phoneKey, JSONValue(PaneLayout::draggedPhone(layoutFor(width), dx)));
}

void TaskPaneVM::dragFiles(double width, double dx) {
    defaults_->set(filesKey, JSONValue(PaneLayout::draggedFiles(layoutFor(width), dx)));
}

bool TaskPaneVM::showFiles() const { return defaults_->boolean(showFilesKey, false); }

void TaskPaneVM::setShowFiles(bool on) { defaults_->set(showFilesKey, JSONValue(on)); }

void TaskPaneVM::setAwayFromLatest(bool away) {
    setIfChanged(awayFromLatest_, away, this, &TaskPaneVM::awayFromLatestChanged);
}

void TaskPaneVM::jump() {
    // A counter instead of a flag: two requests in a row go 1, 2, so a view bound to the value
    // sees each one and nobody has to reset it.
    ++jumpToLatest_;
    emit jumpToLatestChanged();
}

void TaskPaneVM::command(const QString& raw) {
    if (!front()) return;
    const auto c = PevraCommands::fromRaw(raw);
    if (c == PevraCommand::files) {
        setShowFiles(!showFiles());
    } else if (c == PevraCommand::composer) {
        if (app_ && app_->viewer().file()) app_->viewer().setFile(std::nullopt);
        draft().requestFocus();
    }
}

void TaskPaneVM::transcriptScroll(const QString& what) {
    if (front() && what == "latest") jump();
}

TaskVM* TaskPaneVM::task() const { return task_.data(); }
QObject* TaskPaneVM::taskObject() const { return task_.data(); }
QObject* TaskPaneVM::runObject() const { return run_.data(); }
QObject* TaskPaneVM::chatObject() const { return composer_->chat(); }
QObject* TaskPaneVM::cardObject() const { return card_.data(); }
QObject* TaskPaneVM::conversationObject() const { return conversation_; }
QObject* TaskPaneVM::composerObject() const { return composer_; }
QObject* TaskPaneVM::draftObject() const { return &composer_->draft(); }

QObject* TaskPaneVM::filesObject() {
    // Stays null until the tree is to be shown, which saves reading folders for cards that never
    // show it. Once made it is kept, and returned even after showFiles goes off.
    if (!files_ && task_ && showFiles()) {
        files_ = new FileBrowserVM(QString::fromStdString(task_->folder()), *defaults_, this);
        // A file opened from the tree becomes the app's shown file, unless a dirty viewer holds on.
        files_->mayReplaceViewer = [this](const QString& path) {
            return !app_ || app_->viewer().mayReplace(path.toStdString());
        };
        connect(files_, &FileBrowserVM::viewFile, this, [this](const QString& path) {
            if (app_) app_->viewer().open(path.toStdString(), std::nullopt);
        });
        // Made while a binding reads it: the others are told on the next turn, else the reading
        // binding would run again inside itself (a binding loop).
        GuiPost::of(this)->post([this] { emit filesChanged(); });
    }
    return files_;
}

QObject* TaskPaneVM::viewerObject() const { return viewer_; }

void TaskPaneVM::followViewingFile() {
    // Only the card at the front shows the app's file; another file replaces the viewer.
    const auto& file = app_ ? app_->viewer().file() : std::nullopt;
    // An empty path stands for both "no file" and "not in front". A card that goes behind
    // therefore drops its viewer and builds a new one on its return.
    const QString path = file && front() ? QString::fromStdString(*file) : QString();
    // The same path keeps the present viewer and its state; only a real change goes on to replace
    // it.
    if (viewer_ && viewer_->path() == path) return;
    // Deletion waits for the event loop because this can run inside the viewer's own dismiss
    // signal, which clears the app's file and so leads back here.
    if (viewer_) viewer_->deleteLater();
    viewer_ = nullptr;
    if (!path.isEmpty()) {
        viewer_ = new FileViewerVM(path, true, this);
        if (const auto& line = app_->viewer().line()) viewer_->revealLine(*line);
        // A saved Swift file reloads into this task's running app.
        viewer_->reloadTarget = [run = run_]() -> FileViewerVM::ReloadTarget {
            if (!run || !run->session()) return {};
            return {run->session(), run->status()->state() == Session::State::ready};
        };
        viewer_->preview()->ready = [run = run_] {
            // A preview also counts as ready during a reload, unlike the reload target above.
            return run && (run->status()->state() == Session::State::ready || run->status()->state() == Session::State::reloading);
        };
        viewer_->preview()->show = [run = run_](const QString& file) {
            if (run) run->previews()->showPreview(file, 0);
        };
        // The preview is the receiver, so the connection ends with it and replaced viewers leave
        // none behind on the run.
        if (run_) connect(run_->status(), &RunStatus::stateChanged, viewer_->preview(), &FilePreviewVM::changed);
        connect(viewer_, &FileViewerVM::dismiss, this, [this] {
            if (app_) app_->viewer().setFile(std::nullopt);
        });
        // Loading starts after the callbacks and connections are in place, so nothing it triggers
        // can miss them.
        viewer_->load();
    }
    // Sent last, when viewer_ already holds the new viewer or null, as bindings read it at once.
    emit viewerChanged();
}

}  // namespace pevra

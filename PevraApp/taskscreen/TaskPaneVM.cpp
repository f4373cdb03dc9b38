#include "TaskPaneVM.h"

#include "AppDefaults.h"
#include "AppModel.h"
#include "AppTimer.h"
#include "RelativeClock.h"
#include "ChatVM.h"
#include "ComposerVM.h"
#include "ConversationModel.h"
#include "DoneWords.h"
#include "FileBrowserVM.h"
#include "GuiPost.h"
#include "FileViewerVM.h"
#include "Draft.h"
#include "PevraCommand.h"
#include "ProjectStore.h"
#include "ProjectVM.h"
#include "ProjectVMRunner.h"
#include "RowLists.h"
#include "TaskChat.h"
#include "TaskDeckModel.h"
#include "TaskVM.h"
#include "support/LocaleTime.h"

namespace pevra {

namespace {
constexpr const char* phoneKey = "phoneColumnWidth";
constexpr const char* filesKey = "fileTreeWidth";
constexpr const char* showFilesKey = "showFiles";
constexpr double flashSeconds = 2.6;

std::optional<double> storedNumber(const AppDefaults& d, const char* key) {
    auto v = d.value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}
}  // namespace

TaskPaneVM::TaskPaneVM(TaskVM& task, ProjectStore* project, DeckCard* card, AppModel* app, QObject* parent,
                       AppDefaults* defaults)
    : QObject(parent), task_(&task), project_(project), card_(card), app_(app),
      defaults_(defaults ? defaults : &AppDefaults::shared()) {
    if (auto* r = dynamic_cast<ProjectVMRunner*>(&task.runner())) run_ = &r->vm();
    conversation_ = new ConversationModel(&task, this);
    composer_ = new ComposerVM(task, this);
    wire();
}

TaskPaneVM::~TaskPaneVM() {
    if (flashTimer_) flashTimer_->cancel();
}

Draft& TaskPaneVM::draft() const { return composer_->draft(); }

void TaskPaneVM::wire() {
    connect(task_, &TaskVM::recordChanged, this, &TaskPaneVM::headerChanged);
    if (project_) {
        connect(project_, &ProjectStore::descriptionChanged, this, &TaskPaneVM::headerChanged);
        connect(project_, &ProjectStore::repositoryChanged, this, &TaskPaneVM::headerChanged);
    }
    if (card_) connect(card_, &DeckCard::frontChanged, this, &TaskPaneVM::frontChanged);
    connect(defaults_, &AppDefaults::changed, this, [this](const QString& key) {
        if (key == phoneKey || key == filesKey || key == showFilesKey) emit layoutChanged();
    });
    connect(composer_, &ComposerVM::sent, this, [this] {
        if (awayFromLatest_) jump();
    });
    // The window's commands come through a receiver that hears them only while the card is in front.
    receiver_ = new CommandReceiver(this);
    receiver_->setFront(front());
    if (card_) connect(card_, &DeckCard::frontChanged, receiver_, [this] { receiver_->setFront(front()); });
    connect(receiver_, &CommandReceiver::files, this, [this] { command(PevraCommands::rawValue(PevraCommand::files)); });
    connect(receiver_, &CommandReceiver::composer, this,
            [this] { command(PevraCommands::rawValue(PevraCommand::composer)); });
    if (app_) {
        connect(app_, &AppModel::transcriptScroll, this, &TaskPaneVM::transcriptScroll);
        connect(app_, &AppModel::viewingFileChanged, this, &TaskPaneVM::followViewingFile);
        // The shown file opened again at a line: the same viewer goes there.
        connect(app_, &AppModel::viewingLineChanged, this, [this] {
            const auto& line = app_->viewingLine();
            const auto& file = app_->viewingFile();
            if (line && file && viewer_ && viewer_->path() == QString::fromStdString(*file)) viewer_->revealLine(*line);
        });
        if (card_) connect(card_, &DeckCard::frontChanged, this, &TaskPaneVM::followViewingFile);
        followViewingFile();
    }
    timeWords_ = {created(), mergedFresh()};
    connect(&RelativeClock::shared(), &RelativeClock::ticked, this, [this] {
        std::pair<QString, bool> now{created(), mergedFresh()};
        if (now == timeWords_) return;
        timeWords_ = now;
        emit headerChanged();
    });
    if (!run_) return;
    for (auto sig : {&RunStatus::stateChanged, &RunStatus::runChanged, &RunStatus::preparingChanged,
                     &RunStatus::progressChanged, &RunStatus::prepareErrorChanged})
        connect(run_->status(), sig, this, &TaskPaneVM::headerChanged);
    // The watchers act on changes only, not on what the run shows when the card opens.
    hadPendingRebuild_ = run_->activity()->pendingRebuild().has_value();
    if (run_->activity()->history().size()) lastRecord_ = run_->activity()->history().rows().back().id;
    if (run_->activity()->held()) heldFiles_ = run_->activity()->held()->files.size();
    connect(run_->activity(), &RunActivity::pendingRebuildChanged, this, &TaskPaneVM::pendingRebuildChanged);
    connect(&run_->activity()->history(), &QAbstractItemModel::rowsInserted, this, &TaskPaneVM::historyChanged);
    connect(&run_->activity()->history(), &QAbstractItemModel::modelReset, this, &TaskPaneVM::historyChanged);
    connect(run_->activity(), &RunActivity::heldChanged, this, &TaskPaneVM::heldChanged);
}

void TaskPaneVM::pendingRebuildChanged() {
    const bool pending = run_->activity()->pendingRebuild().has_value();
    if (pending && !hadPendingRebuild_) setRebuildWaited(true);
    hadPendingRebuild_ = pending;
}

void TaskPaneVM::historyChanged() {
    std::optional<int64_t> last;
    if (run_->activity()->history().size()) last = run_->activity()->history().rows().back().id;
    if (last == lastRecord_) return;
    lastRecord_ = last;
    if (!last || !rebuildWaited_) return;
    const auto& record = run_->activity()->history().rows().back();
    using O = Session::ReloadRecord::Outcome;
    if (record.outcome != O::rebuilt && record.outcome != O::failed) return;
    setRebuildWaited(false);
    if (record.outcome == O::rebuilt) flashDone(QString::fromStdString(PaneWords::rebuiltFlash(record.durationMs)));
}

void TaskPaneVM::heldChanged() {
    const auto& held = run_->activity()->held();
    const std::optional<size_t> now = held ? std::optional<size_t>(held->files.size()) : std::nullopt;
    const auto before = heldFiles_;
    heldFiles_ = now;
    if (before && !now) flashDone(QString::fromStdString(PaneWords::heldFlash(*before)));
}

void TaskPaneVM::setRebuildWaited(bool on) {
    if (rebuildWaited_ == on) return;
    rebuildWaited_ = on;
    emit rebuildWaitedChanged();
}

void TaskPaneVM::flashDone(const QString& words) {
    if (flashTimer_) flashTimer_->cancel();
    if (trayDone_ != words) {
        trayDone_ = words;
        emit trayDoneChanged();
    }
    QPointer<TaskPaneVM> self(this);
    flashTimer_ = AppTimer::after(flashSeconds, this, [self] {
        if (!self || self->trayDone_.isEmpty()) return;
        self->trayDone_.clear();
        emit self->trayDoneChanged();
    });
}

QString TaskPaneVM::title() const {
    if (!task_) return {};
    if (task_->record().isBase && project_) return QString::fromStdString(project_->title());
    return QString::fromStdString(task_->record().title);
}

bool TaskPaneVM::canRename() const { return task_ && !task_->record().isBase; }

QString TaskPaneVM::statusLine() const {
    if (!task_) return {};
    PaneWords::StatusFacts f;
    f.prepareError = run_ && run_->status()->prepareError().has_value();
    f.isBase = task_->record().isBase;
    f.status = task_->record().status;
    f.state = task_->runner().state();
    return QString::fromStdString(PaneWords::statusLine(f, task_->record()));
}

QString TaskPaneVM::statusName() const { return task_ ? QString::fromStdString(toString(task_->record().status)) : QString(); }

QString TaskPaneVM::stateChip() const {
    if (!task_) return {};
    if (run_ && run_->status()->preparing()) return "Reading the project";
    if (task_->runner().isRunning() && task_->runner().state() != Session::State::ready)
        return QString::fromStdString(stateWord(task_->runner().state()));
    return {};
}

QString TaskPaneVM::progress() const {
    // While the project is read the chip says so alone; the words beside it follow a running
    // session's steps.
    if (!run_ || run_->status()->preparing()) return {};
    const QString words = QString::fromStdString(run_->status()->progress());
    // Words that only repeat the chip ("Reading the project…" beside "Reading the project") go.
    QString bare = words.trimmed();
    while (bare.endsWith(QChar(0x2026)) || bare.endsWith('.')) bare.chop(1);
    if (bare.compare(stateChip(), Qt::CaseInsensitive) == 0) return {};
    return words;
}

QString TaskPaneVM::branch() const {
    return task_ ? QString::fromStdString(task_->record().branch.value_or("")) : QString();
}

QString TaskPaneVM::created() const {
    if (!task_) return {};
    return QString::fromStdString(LocaleTime::relative(task_->record().created, RelativeClock::now()));
}

bool TaskPaneVM::live() const { return task_ && task_->runner().isRunning(); }

bool TaskPaneVM::done() const { return task_ && task_->record().status == TaskRecord::Status::done; }

bool TaskPaneVM::mergedMark() const {
    if (!done()) return false;
    const std::string o = task_->record().outcome.value_or("");
    return o == "merged" || o == "pr merged" || o.empty();
}

bool TaskPaneVM::mergedFresh() const {
    if (!task_ || !task_->record().merged) return false;
    return RelativeClock::now() - *task_->record().merged < std::chrono::seconds(6);
}

QString TaskPaneVM::doneSentenceText() const {
    if (!task_) return {};
    return QString::fromStdString(doneSentence(task_->record(), project_ ? project_->branch() : std::string()));
}

bool TaskPaneVM::front() const { return !card_ || card_->front(); }

PaneLayout TaskPaneVM::layoutFor(double width) const {
    return PaneLayout::compute(width, showFiles(), storedNumber(*defaults_, phoneKey), storedNumber(*defaults_, filesKey));
}

QVariantMap TaskPaneVM::layout(double width) const {
    const auto l = layoutFor(width);
    return {{"files", l.files}, {"phone", l.phone}, {"conversation", l.conversation}, {"handles", l.handles}};
}

void TaskPaneVM::dragPhone(double width, double dx) {
    defaults_->set(phoneKey, JSONValue(PaneLayout::draggedPhone(layoutFor(width), dx)));
}

void TaskPaneVM::dragFiles(double width, double dx) {
    defaults_->set(filesKey, JSONValue(PaneLayout::draggedFiles(layoutFor(width), dx)));
}

bool TaskPaneVM::showFiles() const { return defaults_->boolean(showFilesKey, false); }

void TaskPaneVM::setShowFiles(bool on) { defaults_->set(showFilesKey, JSONValue(on)); }

void TaskPaneVM::setAwayFromLatest(bool away) {
    if (awayFromLatest_ == away) return;
    awayFromLatest_ = away;
    emit awayFromLatestChanged();
}

void TaskPaneVM::jump() {
    ++jumpToLatest_;
    emit jumpToLatestChanged();
}

void TaskPaneVM::rename(const QString& name) {
    if (task_) task_->rename(name.toStdString());
}

void TaskPaneVM::command(const QString& raw) {
    if (!front()) return;
    const auto c = PevraCommands::fromRaw(raw);
    if (c == PevraCommand::files) {
        setShowFiles(!showFiles());
    } else if (c == PevraCommand::composer) {
        if (app_ && app_->viewingFile()) app_->setViewingFile(std::nullopt);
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
    if (!files_ && task_ && showFiles()) {
        files_ = new FileBrowserVM(QString::fromStdString(task_->folder()), *defaults_, this);
        // A file opened from the tree becomes the app's shown file, unless a dirty viewer holds on.
        files_->mayReplaceViewer = [this](const QString& path) {
            return !app_ || app_->mayReplaceViewer(path.toStdString());
        };
        connect(files_, &FileBrowserVM::viewFile, this, [this](const QString& path) {
            if (app_) app_->open(path.toStdString(), std::nullopt);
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
    const auto& file = app_ ? app_->viewingFile() : std::nullopt;
    const QString path = file && front() ? QString::fromStdString(*file) : QString();
    if (viewer_ && viewer_->path() == path) return;
    if (viewer_) viewer_->deleteLater();
    viewer_ = nullptr;
    if (!path.isEmpty()) {
        viewer_ = new FileViewerVM(path, true, this);
        if (const auto& line = app_->viewingLine()) viewer_->revealLine(*line);
        // A saved Swift file reloads into this task's running app.
        viewer_->reloadTarget = [run = run_]() -> FileViewerVM::ReloadTarget {
            if (!run || !run->session()) return {};
            return {run->session(), run->status()->state() == Session::State::ready};
        };
        viewer_->previewReady = [run = run_] {
            return run && (run->status()->state() == Session::State::ready || run->status()->state() == Session::State::reloading);
        };
        viewer_->preview = [run = run_](const QString& file) {
            if (run) run->previews()->showPreview(file, 0);
        };
        if (run_) connect(run_->status(), &RunStatus::stateChanged, viewer_, &FileViewerVM::previewStateChanged);
        connect(viewer_, &FileViewerVM::dismiss, this, [this] {
            if (app_) app_->setViewingFile(std::nullopt);
        });
        viewer_->load();
    }
    emit viewerChanged();
}

}  // namespace pevra

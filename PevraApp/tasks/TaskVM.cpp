#include "tasks/TaskVM.h"

#include "shell/AppTimer.h"
#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"
#include "tasks/SimulatorList.h"
#include "support/SerialQueue.h"
#include "support/Text.h"
#include "xcode/BuildIssue.h"

namespace pevra {

TaskVM::TaskVM(TaskRecord record, ProjectStore& project)
    : record_(std::move(record)), project_(&project), id_(record_.id) {
    const auto& services = project.services();
    runner_ = services.makeRunner(folder());
    runner_->setDeviceName(record_.device);
    runner_->setDisplayName(record_.title);
    chat_ = services.makeConversation(*runner_);
    chat_->setTitle(record_.title);
    chat_->setSessionID(record_.sessionID);
    chat_->setTranscriptPath(TasksFile::transcriptsDir(false) + "/" +
                             record_.id.toString(QUuid::WithoutBraces).toUpper().toStdString() + ".json");
    wire();
}

TaskVM::~TaskVM() {
    if (filesRefresh_) filesRefresh_->cancel();
}

void TaskVM::wire() {
    QPointer<TaskVM> self(this);
    chat_->onTurnDone = [self](double cost, bool interrupted, bool moreQueued) {
        if (!self) return;
        self->turnDone(cost);
        // Saves held during the turn wait for the next one while a message is queued; an
        // interrupted turn applies them without the rebuild that may be waiting.
        if (!moreQueued) self->runner_->settle(!interrupted);
    };
    chat_->onSessionID = [self](const std::string& id) {
        if (!self) return;
        TaskRecord r = self->record_;
        r.sessionID = id.empty() ? std::nullopt : std::optional<std::string>(id);
        self->setRecord(r);
        self->project_->save();
    };
    runner_->onReload = [self] {
        if (!self) return;
        if (self->filesRefresh_) self->filesRefresh_->cancel();
        self->filesRefresh_ = AppTimer::after(0.6, self, [self] {
            if (self) self->refreshFiles();
        });
    };
    // A task made before the simulators were listed takes the device its run's preparation picks.
    runner_->onDevicePicked = [self](const std::string& name) {
        if (!self || !self->record_.device.empty() || self->record_.status == TaskRecord::Status::done) return;
        TaskRecord r = self->record_;
        r.device = name;
        self->setRecord(r);
        self->project_->save();
    };
    runner_->onStateChange = [self, previous = Session::State::idle](Session::State state) mutable {
        if (!self) return;
        const Session::State was = std::exchange(previous, state);
        self->refreshStatus();
        if (state == Session::State::failed) self->showFailure();
        // A run that reached its app has booted its simulator: the footer counts it now, not at the
        // next look at the simulators. The end of a hot reload booted nothing.
        if (state == Session::State::ready && was != Session::State::reloading) {
            SimulatorList::invalidate();
            self->project_->refreshState();
        }
    };
    // Which apps run, and how, is part of the groups (their count, the rows' state lines), whether
    // or not the status moved with it: a stop leaves an idle task idle.
    runner_->onRunChange = [self] {
        if (self) emit self->project_->groups().groupsChanged();
    };
}

void TaskVM::setRecord(const TaskRecord& record) {
    setIfChanged(record_, record, this, &TaskVM::recordChanged);
}

std::string TaskVM::folder() const {
    if (record_.worktree) {
        if (record_.projectSubpath.empty()) return *record_.worktree;
        return *record_.worktree + "/" + record_.projectSubpath;
    }
    return project_->folder();
}

bool TaskVM::shippable() const {
    return !files_.empty() && !chat_->busy() && record_.status != TaskRecord::Status::done && !record_.isBase &&
           record_.worktree.has_value();
}

void TaskVM::start(const std::optional<std::string>& initialPrompt, const std::optional<std::string>& shown,
                   const std::vector<TaskConversation::Attached>& attachments) {
    // One simulator runs one task at a time.
    for (TaskVM* other : project_->tasks())
        if (other != this && other->record_.device == record_.device && other->runner_->isRunning())
            other->runner_->stop(false);
    runner_->setDeviceName(record_.device);
    if (!project_->settings().scheme.empty()) {
        runner_->setScheme(project_->settings().scheme);
        project_->services().app->setDefault("schemeUser:" + folder(), JSONValue(true));
    }
    runner_->setAutoRebuild(project_->settings().rebuildAutomatically);
    runner_->startWhenPrepared();
    TaskRecord r = record_;
    r.status = TaskRecord::Status::working;
    setRecord(r);
    project_->save();
    if (!initialPrompt) return;
    QPointer<TaskVM> self(this);
    std::string prompt = *initialPrompt;
    waitForReady([self, prompt, shown, attachments] {
        if (self) self->chat_->send(prompt, true, shown, attachments);
    });
}

void TaskVM::waitForReady(std::function<void()> action) {
    auto state = runner_->state();
    // An exited app was ready first: one that quits at once leaves ready between two looks, and
    // nothing brings it back until someone edits, so the prompt goes now rather than never.
    if (state == Session::State::ready || state == Session::State::appExited) {
        action();
        return;
    }
    if (state == Session::State::failed || state == Session::State::stopped) {
        setLastError(runner_->lastError());
        refreshStatus();
        return;
    }
    QPointer<TaskVM> self(this);
    AppTimer::after(1.0, this, [self, action] {
        if (self) self->waitForReady(action);
    });
}

void TaskVM::turnDone(double cost) {
    TaskRecord r = record_;
    r.cost = cost;
    refreshFiles();
    refreshStatus();
    r.status = record_.status;
    r.lastSummary.clear();
    const auto& messages = chat_->messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->kind == TaskConversation::Message::Kind::assistant) {
            r.lastSummary = Text::prefixCharacters(it->text, 140);
            break;
        }
    setRecord(r);
    project_->save();
}

void TaskVM::refreshStatus() {
    if (record_.status == TaskRecord::Status::done) return;
    using S = Session::State;
    auto state = runner_->state();
    TaskRecord::Status next;
    if (chat_->busy() || state == S::preparing || state == S::building || state == S::launching || state == S::rebuilding)
        next = TaskRecord::Status::working;
    else if (record_.isBase)
        next = TaskRecord::Status::idle;
    else
        next = files_.empty() ? TaskRecord::Status::idle : TaskRecord::Status::needsReview;
    if (next == record_.status) return;
    TaskRecord r = record_;
    r.status = next;
    setRecord(r);
    project_->bumpVersion();
}

void TaskVM::refreshFiles() {
    // Listings land in the order they were asked for: an older one finishing after a newer one
    // would put back files since committed or written, and the task's status with them.
    const uint64_t generation = ++filesAsked_;
    auto root = project_->root();
    if (!root) {
        filesLanded_ = generation;
        setFiles({});
        return;
    }
    std::string worktree = record_.worktree.value_or(*root);
    std::string branch = record_.branch.value_or("");
    bool base = record_.isBase;
    QPointer<TaskVM> self(this);
    GuiPost::of(this)->run([self, generation, root = *root, worktree, branch, base] {
        std::vector<Worktrees::DiffFile> files;
        int ahead = 0;
        try {
            // A worktree deleted under the task lists nothing rather than failing.
            files = Worktrees::changedFiles(root, worktree, branch);
            if (base) ahead = Worktrees::aheadOfOrigin(root);
        } catch (const std::exception&) {
        }
        GuiPost::toGui(self, [self, generation, files = std::move(files), ahead]() mutable {
            if (generation < self->filesLanded_) return;
            self->filesLanded_ = generation;
            self->setFiles(std::move(files));
            self->setAhead(ahead);
            self->refreshStatus();
        });
    });
}

void TaskVM::setFiles(std::vector<Worktrees::DiffFile> files) {
    setIfChanged(files_, std::move(files), this, &TaskVM::filesChanged);
}

void TaskVM::setLastError(std::optional<std::string> error) {
    setIfChanged(lastError_, std::move(error), this, &TaskVM::lastErrorChanged);
}

void TaskVM::showFailure() {
    Toast t;
    t.title = "Build failed";
    if (auto words = runner_->failureWords()) {
        t.title = QString::fromStdString(words->title);
        t.subtitle = QString::fromStdString(words->detail);
    } else if (auto error = runner_->lastError()) {
        if (auto issue = BuildIssue::first(*error)) {
            auto where = issue->location();
            t.subtitle = QString::fromStdString(where ? *where + ": " + issue->message : issue->message);
        } else {
            for (auto& line : Text::split(*error, '\n'))
                if (!Text::trim(line).empty()) {
                    t.subtitle = QString::fromStdString(line);
                    break;
                }
        }
    }
    t.icon = "hammer";
    t.tint = "review";
    t.duration = 5;
    project_->services().toast(t);
}

void TaskVM::switchDevice(const std::string& name) {
    Toast t;
    t.title = QString::fromStdString("Moving to " + name);
    t.subtitle = QStringLiteral("Rebuilding there");
    t.icon = Text::startsWith(name, "iPad") ? "ipad" : "iphone";
    t.tint = "text2";
    t.duration = 2.6;
    project_->services().toast(t);
    if (name == record_.device) return;
    runner_->stop(false);
    TaskRecord r = record_;
    r.device = name;
    setRecord(r);
    runner_->setDeviceName(name);
    project_->save();
    QPointer<TaskVM> self(this);
    AppTimer::after(0.3, this, [self] {
        if (self && self->project_->task(self->id_) == self) self->start();
    });
}

}  // namespace pevra

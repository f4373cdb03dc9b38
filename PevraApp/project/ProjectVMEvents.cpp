#include "project/ProjectVM.h"

#include "shell/GuiPost.h"
#include "Theme/Toasts.h"
#include "platform/Shell.h"

namespace pevra {

Session::EventHandler ProjectVM::sinkFor(const std::shared_ptr<SessionPort>& port) {
    std::weak_ptr<SessionPort> weak = port;
    return [this, gui = gui_, weak, line = console_->sinkFor(port)](const Session::Event& event) {
        // `this` is touched only in work posted to the GUI thread, which runs only while it lives.
        if (!gui->alive()) return;
        if (event.kind == Session::Event::Kind::appConsole) return line(event.text);
        gui->post([this, weak, event] {
            auto port = weak.lock();
            if (port && port == session_) handle(event);
        });
    };
}

std::function<void(Toast)>& ProjectVM::showToast() {
    static std::function<void(Toast)> show = [](Toast t) { Toasts::shared().show(std::move(t)); };
    return show;
}

void ProjectVM::schemeNotice(const std::string& title, const std::string& subtitle, double duration) {
    Toast t;
    t.title = QString::fromStdString(title);
    t.subtitle = QString::fromStdString(subtitle);
    t.icon = "target";
    t.tint = "ink";
    t.duration = duration;
    t.action = [] {
        if (auto& open = openProjectSettings()) open();
    };
    showToast()(std::move(t));
}

// Each part takes the events it shows; the run's own are handled here.
void ProjectVM::handle(const Session::Event& event) {
    using K = Session::Event::Kind;
    if (activity_->take(event) || screen_->take(event) || commands_->take(event)) return;
    switch (event.kind) {
        case K::reload:
            if (event.record) handleReload(*event.record);
            break;
        case K::state: handleState(event.state); break;
        case K::progress: status_->setProgress(event.text); break;
        case K::schemeChanged:
            setup_->setScheme(event.text);
            schemeNotice("Building with the " + event.text + " scheme instead",
                         "The first guess didn't build an app. Change it in project settings.", 7);
            break;
        default: break;
    }
}

void ProjectVM::handleReload(const Session::ReloadRecord& record) {
    using O = Session::ReloadRecord::Outcome;
    activity_->history().append(record);
    if (onReload) onReload(record);
    // The audited screen is gone with the new code.
    if (record.outcome == O::hot || record.outcome == O::rebuilt || record.outcome == O::relaunched) audit_->clearAudit();
    activity_->takeReload(record);
    if (screen_->showsStills()) screen_->takeScreenshot();
}

// ---- States ----

void ProjectVM::handleState(State state) {
    // A hot reload ends where it began, in the same app on the same device: what a launch's ready
    // reads again (appearance, screen size, a still, the language server) has not moved, and doing
    // it at every save took processors from the frame the save was for.
    const bool reloadEnded = state == State::ready && status_->state() == State::reloading;
    status_->setState(state);
    activity_->stateReached(state);
    // A start's failure comes as the engine's failed state before its error is back from the
    // worker: the owners hear of it once the error is there to read (`startFailed`).
    if (state == State::failed && startPending_) failureHeld_ = true;
    else if (onStateChange) onStateChange(state);
    status_->readSession();
    if (state == State::stopped || state == State::failed) {
        screen_->stopTimer();
    } else if (state == State::ready && !reloadEnded) {
        readySteps();
    }
    switch (state) {
        case State::building:
        case State::rebuilding:
        case State::launching:
        case State::failed:
        case State::appExited:
        case State::stopped:
            activity_->append(LogEntry::Kind::state, QString::fromUtf8(SessionTypes::rawValue(state)));
            break;
        default: break;
    }
}

void ProjectVM::readySteps() {
    commands_->readAppearance();
    screen_->takeScreenshot();
    screen_->startTimer();
    screen_->refreshScreenSize();
    if (!session_ || !languageServerHook()) return;
    // Finding the developer folder reads files and may ask xcode-select: done on a worker.
    gui_->run([gui = gui_, factory = factory_, root = folder_, modules = session_->modules()] {
        std::optional<std::string> developer = Shell::developerDir();
        if (!developer)
            if (auto xcode = factory->activeXcode()) developer = xcode->path + "/Contents/Developer";
        gui->post([root, modules, developer] {
            if (auto& hook = languageServerHook()) hook(root, modules, developer);
        });
    });
}

}  // namespace pevra

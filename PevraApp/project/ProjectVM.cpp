#include "project/ProjectVM.h"

#include "shell/AppDefaults.h"
#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "support/SerialQueue.h"

namespace pevra {

namespace {

std::shared_future<void> readyFuture() {
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
}

}  // namespace

ProjectVM::LanguageServerHook& ProjectVM::languageServerHook() {
    static LanguageServerHook hook;
    return hook;
}

std::function<void()>& ProjectVM::openProjectSettings() {
    static std::function<void()> action;
    return action;
}

ProjectVM::ProjectVM(std::string folder, SessionRegistry& registry, std::shared_ptr<SessionFactory> factory,
                     AppDefaults* defaults, QObject* parent)
    : QObject(parent),
      folder_(std::move(folder)),
      registry_(registry),
      factory_(std::move(factory)),
      gui_(GuiPost::of(this)),
      status_(new RunStatus(session_, this)),
      activity_(new RunActivity(session_, gui_, this)),
      console_(new RunConsole(session_, gui_, this)),
      setup_(new ProjectSetup(folder_, factory_, defaults ? *defaults : AppDefaults::shared(), session_, gui_, *status_,
                              *activity_, this)),
      screen_(new PhoneScreen(id_, session_, gui_, *status_, this)),
      commands_(new DeviceCommands(folder_, registry_, session_, gui_, *activity_, *screen_, this)),
      picks_(new ElementPicks(session_, gui_, this)),
      audit_(new AccessibilityAudit(*commands_, *screen_, *activity_, this)),
      previews_(new AppPreviews(*commands_, *screen_, *activity_, this)),
      stopping_(readyFuture()) {
    connect(setup_, &ProjectSetup::schemeNotice, this, &ProjectVM::schemeNotice);
    setup_->prepare();
}

// Releasing the model leaves a running session running; the owner stops it first. Work on its
// way back from workers and the session's threads is dropped from here on.
ProjectVM::~ProjectVM() { gui_->clear(); }

void ProjectVM::setDisplayName(std::optional<std::string> name) {
    setIfChanged(displayName_, std::move(name), this, &ProjectVM::displayNameChanged);
}

// ---- Starting ----

void ProjectVM::startWhenPrepared() {
    if (!status_->canStart()) return;
    if (setup_->ready()) {
        start();
        return;
    }
    status_->setPendingStart(true);
    poll();
}

void ProjectVM::poll() {
    pollTimer_ = AppTimer::after(pollInterval, this, [this] {
        if (status_->prepareError()) {
            status_->setPendingStart(false);
        } else if (setup_->ready()) {
            status_->setPendingStart(false);
            start();
        } else {
            poll();
        }
    });
}

void ProjectVM::start() {
    if (!status_->canStart()) return;
    if (cleaning) {
        startAfterClean = true;
        return;
    }
    auto dylib = factory_->runtimeDylib();
    if (!dylib) {
        activity_->append(LogEntry::Kind::error,
                          QString("Pevra's runtime library is missing from the app, so nothing can hot reload. "
                                  "Reinstall Pevra from ") +
                              productAddress + ".");
        return;
    }
    const Session::Config config = setup_->startConfig(*dylib);
    if (session_) retire(std::exchange(session_, nullptr), false);

    auto port = factory_->make(config);
    session_ = port;
    status_->setLastError(std::nullopt);
    activity_->restart(port->stateDir() + "/build.log");
    console_->lines().clear();
    if (auto engine = port->engine()) registry_.add(engine);
    port->setOnEvent(sinkFor(port));
    status_->setState(State::building);
    emit status_->runChanged();

    // The start blocks until the app is ready; the worker keeps the session alive until then.
    startPending_ = true;
    failureHeld_ = false;
    auto started = std::make_shared<std::promise<void>>();
    starting_ = started->get_future().share();
    gui_->run([this, gui = gui_, port, started] {
        struct Returned {
            std::shared_ptr<std::promise<void>> promise;
            ~Returned() { promise->set_value(); }
        } returned{started};
        try {
            port->start();
            gui->post([this, port] {
                if (port == session_) startPending_ = false;
            });
        } catch (const std::exception& e) {
            gui->post([this, port, error = std::string(e.what())] { startFailed(port, error); });
        }
    });
}

void ProjectVM::startFailed(const std::shared_ptr<SessionPort>& port, const std::string& error) {
    // A start that was replaced or stopped meanwhile speaks for no run the window shows.
    if (port != session_) return;
    startPending_ = false;
    status_->setLastError(error);
    activity_->append(LogEntry::Kind::error, QString::fromStdString(error));
    // Without a failed or stopped event first, the run would look busy forever and never start again.
    const State state = status_->state();
    if (state != State::failed && state != State::stopped) handleState(State::failed);
    else if (std::exchange(failureHeld_, false) && state == State::failed && onStateChange) onStateChange(State::failed);
}

// ---- Stopping ----

void ProjectVM::retire(std::shared_ptr<SessionPort> old, bool waitForApp) {
    old->setOnEvent(nullptr);
    if (auto engine = old->engine()) registry_.remove(engine);
    // The engine's stop releases locks and ends the app: never on the GUI thread.
    // `stopping()` covers every stop so far: this one is done only once the one before is too.
    auto done = std::make_shared<std::promise<void>>();
    auto before = std::exchange(stopping_, done->get_future().share());
    // The stop makes a start still under way give up; it is over once that start has returned.
    auto started = std::exchange(starting_, {});
    GuiPost::detach([old = std::move(old), waitForApp, done, before, started] {
        try {
            old->stop(waitForApp);
        } catch (const std::exception&) {
            // A stop that fails has nothing left to stop; the run is over for the model either way.
        }
        if (started.valid()) started.wait();
        if (before.valid()) before.wait();
        done->set_value();
    });
}

void ProjectVM::stop(bool quitting) {
    if (session_) retire(std::exchange(session_, nullptr), quitting);
    startPending_ = failureHeld_ = false;
    status_->setState(State::stopped);
    screen_->stopTimer();
    emit status_->runChanged();
}

void ProjectVM::cleanBuildFolder() {
    stop(false);
    if (cleaning) return;
    cleaning = true;
    gui_->run([this, gui = gui_, factory = factory_, folder = folder_] {
        factory->cleanBuildFolder(folder);
        gui->post([this] {
            cleaning = false;
            activity_->append(LogEntry::Kind::info, "Cleaned build folder; Start will do a full build");
            if (startAfterClean) {
                startAfterClean = false;
                start();
            }
        });
    });
}

}  // namespace pevra

// The answers run their bodies on the GUI thread through one gate; the request threads only wait.
#include "model/ControlHandlers.h"

#include "model/AgentStatics.h"
#include "model/AppModel.h"
#include "shell/AppTimer.h"
#include "shell/GuiPost.h"
#include "model/ProjectList.h"
#include "tasks/ProjectStore.h"
#include "tasks/ProjectVMRunner.h"
#include "model/SelfView.h"
#include "chat/TaskChat.h"
#include "tasks/TaskVM.h"
#include "model/ViewedFile.h"
#include "control/ControlServer.h"
#include "control/ControlWire.h"
#include "control/SessionRegistry.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

namespace pevra {

namespace {

// Shared by the paths that give up because the gate is closing.
constexpr const char* closingText = "app is closing";

// Decides whether a request's body runs in place or is queued: a GUI thread waiting for work
// queued to itself would never get to it.
bool onGuiThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

using ControlWire::failure;

// Converts fractional seconds to the steady clock's own ticks, cutting off what is finer than one
// tick.
std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

/// Where a later completion leaves its answer for the waiting request thread (under the gate's lock).
template <class T>
struct Cell {
    T value{};
    // Kept apart from the value because an empty optional is itself an answer: it means success.
    bool answered = false;
};

// The first answer wins and later ones are dropped, so the value cannot change once a waiter may
// read it. The lock is released before notifying, so a woken thread need not wait for it. One
// condition variable serves all requests, hence notify_all(): each waiter looks at its own cell.
template <class T>
void answer(ControlHandlers::Gate& gate, Cell<T>& cell, T value) {
    {
        std::lock_guard<std::mutex> hold(gate.m);
        if (cell.answered) return;
        cell.value = std::move(value);
        cell.answered = true;
    }
    gate.cv.notify_all();
}

// Closing and running out of time are told apart because awaitAnswer() has a different text for
// each.
enum class Waited { answered, closing, timedOut };

/// Waits for the cell's answer, at most `limit` seconds, or until the app is closing.
template <class T>
Waited waitFor(ControlHandlers::Gate& gate, Cell<T>& cell, double limit) {
    std::unique_lock<std::mutex> hold(gate.m);
    // The predicate covers spurious wake-ups and those meant for other requests' cells. wait_for()
    // returns its last result, so false means that time ran out with neither an answer nor a
    // closing app.
    const bool done = gate.cv.wait_for(hold, seconds(limit), [&] { return cell.answered || gate.closing; });
    // Tested before closing, so work that finished just as the app began to close is still
    // reported.
    if (cell.answered) return Waited::answered;
    return done ? Waited::closing : Waited::timedOut;
}

/// A request's answer after its work was handed to the GUI thread: on the GUI thread itself only
/// what is there already; elsewhere what comes within `limit` seconds, else `late`.
std::optional<std::string> awaitAnswer(ControlHandlers::Gate& gate, Cell<std::optional<std::string>>& cell, double limit,
                                       const char* late) {
    // Blocking here would stop the very thread that must produce the answer. Work still under way
    // gives nullopt, which callers read as no error.
    if (onGuiThread()) {
        std::lock_guard<std::mutex> hold(gate.m);
        return cell.answered ? cell.value : std::nullopt;
    }
    switch (waitFor(gate, cell, limit)) {
    case Waited::answered: return cell.value;
    case Waited::closing: return closingText;
    case Waited::timedOut: return late;
    }
    return std::nullopt;
}

// "/a/App.xcodeproj" gives "/a", "/App.xcodeproj" gives "/", and a bare "App.xcodeproj" gives the
// current folder ".".
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

const char* kindName(TaskConversation::Message::Kind kind) {
    using K = TaskConversation::Message::Kind;
    switch (kind) {
    case K::user: return "user";
    case K::assistant: return "assistant";
    case K::tool: return "tool";
    case K::info: return "info";
    case K::error: return "error";
    }
    return "info";
}

// Counts Unicode code points and not bytes, so the cut never falls inside a UTF-8 sequence. A text
// of exactly `count` points comes back whole.
std::string firstCharacters(const std::string& text, int count) {
    const auto points = QString::fromStdString(text).toUcs4();
    if (points.size() <= count) return text;
    // toUcs4() yields unsigned integers and fromUcs4() takes char32_t; both are 32 bits wide, so
    // the cast only changes the type.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), count).toStdString();
}

}  // namespace

namespace {

// Runs `fn` on the GUI thread and waits for it; false, at once, when the app is closing.
bool runOnGui(const std::shared_ptr<ControlHandlers::Gate>& gate, const std::function<void()>& fn) {
    // Queuing and waiting would deadlock here, so the body runs in place. This path does not ask
    // the gate and runs even while the app is closing.
    if (onGuiThread()) {
        fn();
        return true;
    }
    // Shared with the queued body, because the waiter can leave on closing while the body is still
    // in the queue.
    auto ran = std::make_shared<Cell<bool>>();
    {
        std::lock_guard<std::mutex> hold(gate->m);
        if (gate->closing) return false;
    }
    GuiPost::queue(QCoreApplication::instance(),
        [gate, ran, fn] {
            {
                // Asked again on the GUI thread, since the gate may have closed while the body sat
                // in the queue.
                std::lock_guard<std::mutex> hold(gate->m);
                if (gate->closing) return;
            }
            // Runs without the gate's lock: a body may call answer(), which takes the same
            // non-recursive mutex.
            fn();
            answer(*gate, *ran, true);
        });
    std::unique_lock<std::mutex> hold(gate->m);
    // No time limit: only the finished body or a closing app ends the wait. If closing begins
    // while the body runs, this returns false although the body still completes, so bodies keep
    // their results in shared cells and not on the caller's stack.
    gate->cv.wait(hold, [&] { return ran->answered || gate->closing; });
    return ran->answered;
}

}  // namespace

ControlHandlers::ControlHandlers(std::shared_ptr<SessionRegistry> registry, ProjectList& projects, ViewedFile& viewer,
                                 Options options, QObject* parent)
    : QObject(parent),
      registry_(std::move(registry)),
      projects_(projects),
      viewer_(viewer),
      options_(std::move(options)),
      gate_(std::make_shared<Gate>()) {
    // The handlers copy gate_, so it has to exist before they are installed.
    install();
}

// close() may run more than once: it only sets the flag again and wakes whoever still waits.
ControlHandlers::~ControlHandlers() { close(); }

void ControlHandlers::close() {
    {
        // Set under the lock so that a thread between testing its predicate and going to sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> hold(gate_->m);
        gate_->closing = true;
    }
    gate_->cv.notify_all();
}

bool ControlHandlers::closing() const {
    std::lock_guard<std::mutex> hold(gate_->m);
    return gate_->closing;
}

void ControlHandlers::stopServer() {
    // There is no server before settle() has delivered one, or when the options switch it off.
    if (server_) server_->stop();
}

bool ControlHandlers::runOnMain(const std::function<void()>& fn) const { return runOnGui(gate_, fn); }

namespace {
/// A server on its way to its handlers: stopped when they are gone before it arrives, so no
/// listener is left behind by a window closed during its start.
class Listening {
public:
    explicit Listening(std::shared_ptr<ControlServer> server) : server_(std::move(server)) {}
    // Moving leaves the source's pointer null, so of all the objects a server passes through only
    // the last holder would stop it.
    Listening(Listening&& other) noexcept = default;
    Listening& operator=(Listening&&) = delete;
    ~Listening() {
        if (server_) server_->stop();
    }
    // Empties the pointer, so the destructor no longer stops the server; whoever claims it takes
    // over that duty.
    std::shared_ptr<ControlServer> claim() { return std::move(server_); }

    // Stays 0 when the start throws, because it is read only after the start has returned.
    uint16_t port = 0;
    std::optional<std::string> error;

private:
    std::shared_ptr<ControlServer> server_;
};
}  // namespace

// `settled` is called with a running server, without one and after a failed start alike. The model
// restores its projects from it, so a path that skipped it would leave them closed.
void ControlHandlers::start(std::function<void()> settled) {
    settled_ = std::move(settled);
    // With the server off everything settles before this call returns.
    if (!options_.controlServer) return settle(nullptr, 0, std::nullopt);
    // Starting waits for the listener (up to 5 s): on a worker, never on the GUI thread.
    auto server = ControlServer::create(registry_);
    // The app's own actions are answered here, on the GUI thread, without a worker waiting for it.
    // Once the app is closing they are left to the pool, whose wait says so.
    server->setMainThread([gate = gate_](std::function<void()> work) {
        {
            std::lock_guard<std::mutex> hold(gate->m);
            if (gate->closing) return false;
        }
        GuiPost::queue(QCoreApplication::instance(), [gate, work = std::move(work)] {
            {
                // The gate can close between queuing and running; the work is then dropped, since
                // the parts it would use may be going away.
                std::lock_guard<std::mutex> hold(gate->m);
                if (gate->closing) return;
            }
            work();
        });
        return true;
    });
    auto start = options_.startControl;
    // The first lambda runs on a worker, so it takes the server and the hook but not this. The
    // second gets the result back and may use this. A result nobody claims stops its server as it
    // is destroyed.
    GuiPost::of(this)->run(
        [server, start] {
            Listening listening(server);
            try {
                if (start) start(*server);
                else server->start();
                listening.port = server->port();
            } catch (const std::exception& e) {
                // Carried back as text, because an exception must not leave the worker; settle()
                // stores it.
                listening.error = e.what();
            }
            return listening;
        },
        [this](Listening listening) {
            auto error = listening.error;
            const uint16_t port = listening.port;
            settle(listening.claim(), port, std::move(error));
        });
}

void ControlHandlers::settle(std::shared_ptr<ControlServer> server, uint16_t port, std::optional<std::string> error) {
    server_ = std::move(server);
    port_ = error ? 0 : port;
    error_ = std::move(error);
    started_ = true;
    // Must come before settled_(): its callback restores projects, and the agents started from
    // there need the port already set.
    if (!error_ && port_) AgentStatics::setControlPort(port_);
    emit changed();
    if (settled_) settled_();
}

void ControlHandlers::install() {
    auto& r = *registry_;
    QPointer<ControlHandlers> weak(this);
    auto gate = gate_;
    // Each handler reaches the app through `weak`, and only inside a body on the GUI thread. The
    // request thread touches only the gate and these copies, never the app itself.
    const double newTaskWait = options_.newTaskWait, taskActionWait = options_.taskActionWait;
    // True says that the wait ended with the body run, not that the handlers still existed: with
    // `weak` null the inner call does nothing. Bodies therefore report through a result that the
    // caller prepares.
    auto hop = [weak, gate](const std::function<void(ControlHandlers&)>& body) -> bool {
        return runOnGui(gate, [weak, body] {
            if (weak) body(*weak);
        });
    };

    r.chatHandler = [hop](const SessionRegistry::SessionPtr& session,
                          const std::string& text) -> std::optional<std::string> {
        // Begins as the error and is emptied only after the text was sent, so a task that is not
        // found needs no branch of its own.
        auto result = std::make_shared<std::optional<std::string>>("task not found");
        if (!hop([=](ControlHandlers& m) {
                if (auto* task = m.projects_.taskOf(session)) {
                    task->chat().send(text, true, std::nullopt, {});
                    result->reset();
                }
            }))
            return closingText;
        return *result;
    };

    r.stopHandler = [weak](const SessionRegistry::SessionPtr& session) {
        // Nobody waits for this: the request returns at once, and a task or handlers that have
        // gone by then are skipped.
        GuiPost::queue(QCoreApplication::instance(),
            [weak, session] {
                if (!weak) return;
                if (auto* task = weak->projects_.taskOf(session)) task->runner().stop(false);
            });
    };

    // Waits twice: hop() until the GUI thread has taken the request, then awaitAnswer() until
    // `done` has filled the cell, for at most newTaskWait seconds, 600 by default. An empty result
    // means that the task was created.
    r.taskHandler = [hop, gate, newTaskWait](const std::string& folder, const std::string& prompt,
                                      const std::optional<std::string>& device,
                                      bool onCheckout) -> std::optional<std::string> {
        // Read here, on the request's own thread, and copied into the body, which runs on another.
        const bool quiet = SessionRegistry::quiet();
        auto cell = std::make_shared<Cell<std::optional<std::string>>>();
        const bool ran = hop([=](ControlHandlers& m) {
            // The store is fetched as the selected project right afterwards, so the folder has to
            // be opened first.
            m.projects_.open(folder);
            auto* store = m.projects_.selectedProject();
            if (!store) return answer(*gate, *cell, std::optional<std::string>("could not open"));
            // The load may finish after the project was closed or the handlers destroyed; the
            // guards turn that into an answer and not a dangling pointer.
            QPointer<ProjectStore> guard(store);
            QPointer<ControlHandlers> model(&m);
            // A store still loading gets its task once it has loaded: never a second base task.
            store->whenLoaded([=] {
                if (!guard || !model) return answer(*gate, *cell, std::optional<std::string>(closingText));
                const bool hasRoot = guard->root().has_value();
                // An empty prompt makes a blank task only in a project with a root. Without a root
                // the same request goes to the checkout: blank is false and the maker gets true
                // for onCheckout.
                const bool blank = prompt.empty() && !onCheckout && hasRoot;
                auto done = [gate, cell](TaskVM* task, std::optional<std::string> error) {
                    // A task means success, stored as an empty optional; an error without a text
                    // gets a general one.
                    if (task) return answer(*gate, *cell, std::optional<std::string>());
                    answer(*gate, *cell, std::optional<std::string>(error.value_or("could not create the task")));
                };
                if (!model->options_.makeTask)
                    return done(nullptr, std::string("creating tasks is not available in this build"));
                model->options_.makeTask(*guard, prompt, device, onCheckout || !hasRoot, blank, done);
            });
            // Asked for as soon as the load is under way, so the app can come forward before the
            // task exists.
            if (!quiet && m.options_.bringToFront) m.options_.bringToFront();
        });
        if (!ran) return closingText;
        return awaitAnswer(*gate, *cell, newTaskWait, "timed out waiting for the task to be created");
    };

    r.openHandler = [hop, gate, newTaskWait](const std::string& folder, const std::optional<std::string>& scheme,
                                const std::optional<std::string>& device) -> std::optional<std::string> {
        const bool quiet = SessionRegistry::quiet();
        auto cell = std::make_shared<Cell<std::optional<std::string>>>();
        const bool ran = hop([=](ControlHandlers& m) {
            std::string path = folder;
            // A bundle stands for the folder that holds it: "/a/App.xcodeproj" opens "/a".
            if (Text::endsWith(path, ".xcodeproj") || Text::endsWith(path, ".xcworkspace")) path = parentOf(path);
            std::error_code ec;
            // With the error_code overload a path that cannot be examined counts as missing and
            // does not throw on the GUI thread.
            if (!std::filesystem::exists(path, ec))
                return answer(*gate, *cell, std::optional<std::string>("no such folder " + path));
            m.projects_.open(path);
            auto* store = m.projects_.selectedProject();
            if (!store) return answer(*gate, *cell, std::optional<std::string>("could not open"));
            QPointer<ProjectStore> guard(store);
            store->whenLoaded([=] {
                if (!guard) return answer(*gate, *cell, std::optional<std::string>(closingText));
                auto& base = guard->base();
                // An empty device counts as none given. The record is changed as a copy, put back
                // and saved only when the device differs, so opening a project again with the same
                // device writes nothing.
                if (device && !device->empty() && base.record().device != *device) {
                    auto record = base.record();
                    record.device = *device;
                    base.setRecord(record);
                    guard->save();
                }
                guard->select(base.id());
                // The selection is read back after select(), and the scheme goes to the runner of
                // the task found there; with none selected it is skipped.
                if (scheme && !scheme->empty() && guard->selectedTaskID())
                    if (auto* selected = guard->task(*guard->selectedTaskID())) selected->runner().setScheme(*scheme);
                answer(*gate, *cell, std::optional<std::string>());
            });
            if (!quiet && m.options_.bringToFront) m.options_.bringToFront();
        });
        if (!ran) return closingText;
        return awaitAnswer(*gate, *cell, newTaskWait, "timed out waiting for the project to load");
    };

    // The app looking at itself. "diag" is read on the GUI thread even with the model gone.
    r.diagHandler = [gate]() -> JSONValue {
        // An empty object is the reply when the app closes before the body runs. shared() is
        // called inside the body because the model may be looked up only on the GUI thread.
        auto reply = std::make_shared<JSONValue>(JSONValue::object());
        runOnGui(gate, [reply] { *reply = SelfView::diagnostics(AppModel::shared()); });
        return *reply;
    };
    r.selfSnapshotHandler = [gate](const std::string& path) -> std::optional<std::string> {
        // The grab needs the GUI thread; the encoding and the write run here, off it.
        auto picture = std::make_shared<SelfView::Picture>();
        // Three outcomes follow: the app was closing, the grab reported its own error, or the
        // write's result is returned.
        if (!runOnGui(gate, [picture, path] { *picture = SelfView::grab(path); })) return closingText;
        if (picture->error) return picture->error;
        return SelfView::writePng(picture->image, path);
    };
    // The recorder hops to the GUI thread itself and holds this request thread until the movie ends.
    r.selfRecordHandler = [](const std::string& path, double seconds, double fps, double scale,
                             bool shots) -> std::optional<std::string> {
        return SelfView::record(path, seconds, fps, scale, shots);
    };

    r.appActionHandler = [weak, hop](const std::string& op, const JSONValue& request) -> JSONValue {
        constexpr const char* noProject = "no open project at that folder";
        // The server hands these to the GUI thread: answered in place, with nothing copied for a hop.
        if (onGuiThread()) {
            JSONValue reply;
            if (weak) weak->appAction(op, request, reply);
            // A reply left null is appAction()'s sign that no project matched the folder.
            return reply.is_null() ? failure(noProject) : reply;
        }
        auto reply = std::make_shared<JSONValue>();
        // The reply is shared because this thread may leave on closing while the body still writes
        // to it.
        if (!hop([=](ControlHandlers& m) { m.appAction(op, request, *reply); })) return failure(closingText);
        return reply->is_null() ? failure(noProject) : *reply;
    };

    r.taskActionHandler = [weak, gate, taskActionWait](const SessionRegistry::SessionPtr& session,
                                                       const std::string& action) -> JSONValue {
        // Not done through hop(), because the answer can come long after the body returns, as with
        // a merge. The body is queued, and the cell is what this thread waits for, up to
        // taskActionWait seconds.
        auto cell = std::make_shared<Cell<JSONValue>>();
        {
            std::lock_guard<std::mutex> hold(gate->m);
            if (gate->closing) return failure(closingText);
        }
        auto body = [weak, gate, cell, session, action] {
            // Owns copies of the gate and the cell, so an answer that arrives after the time limit
            // still has somewhere to go.
            auto reply = [gate, cell](JSONValue value) { answer(*gate, *cell, std::move(value)); };
            if (!weak) return reply(failure("task not found"));
            auto* task = weak->projects_.taskOf(session);
            if (!task) return reply(failure("task not found"));
            weak->taskAction(*task, action, reply);
        };
        // Waiting is not possible on this thread, as later answers arrive on it too; only one
        // given during the call can be returned.
        if (onGuiThread()) {
            body();
            std::lock_guard<std::mutex> hold(gate->m);
            return cell->answered ? cell->value : failure("task not found");
        }
        GuiPost::queue(QCoreApplication::instance(), body);
        switch (waitFor(*gate, *cell, taskActionWait)) {
        case Waited::answered: return cell->value;
        case Waited::closing: return failure(closingText);
        case Waited::timedOut: return failure("task not found");
        }
        return failure("task not found");
    };
}

// ---- App actions ----

void ControlHandlers::appAction(const std::string& op, const JSONValue& request, JSONValue& reply) {
    // Leaves `reply` null when no open project matches the folder, which appActionHandler turns
    // into its error. Opening a file needs no project.
    if (op == ControlWire::verb::openFile) {
        const auto file = ControlWire::OpenFileRequest::from(request);
        std::error_code ec;
        if (!file->path || !std::filesystem::exists(*file->path, ec)) {
            reply = failure("no such file");
            return;
        }
        viewer_.open(*file->path, file->line);
        reply = {{"ok", true}, {"docked", projects_.task() != nullptr}};
        return;
    }
    if (op == ControlWire::verb::close) {
        auto* project = projects_.projectAt(ControlWire::CloseRequest::from(request)->folder);
        if (!project) return;
        projects_.remove(*project);
        reply = {{"ok", true}, {"projects", projects_.stores().size()}};
        return;
    }
    // Any op other than the two above is read as a select request.
    const auto select = ControlWire::SelectRequest::from(request);
    auto* project = projects_.projectAt(select->folder);
    if (!project) return;
    // The project is selected whatever else is asked. After that the first field present decides,
    // transcript before page before task, so a request that names a page never changes the
    // selected task.
    projects_.setSelectedProjectID(project->folder());
    if (select->transcript) {
        emit transcriptScroll(QString::fromStdString(*select->transcript));
        reply = {{"ok", true}};
        return;
    }
    if (const auto& page = select->page) {
        // "ok" is false both for a page that showPage() does not know and when no hook was given.
        reply = {{"ok", options_.showPage && options_.showPage(*page)}, {"page", *page}};
        return;
    }
    if (options_.closeSettings) options_.closeSettings();
    selectTaskOf(*project, *select);
    std::string title;
    // Read back after selecting, so the reply tells what is selected now and not what was asked
    // for: after "home" the title is empty, and an index out of range gives the title of the task
    // still selected.
    if (project->selectedTaskID())
        if (auto* t = project->task(*project->selectedTaskID())) title = t->record().title;
    size_t open = 0;
    // Adds a bool, 1 for each task that is not done: three tasks with one done give 2.
    for (auto* t : project->tasks()) open += t->record().status != TaskRecord::Status::done;
    reply = {{"ok", true}, {"task", title}, {"tasks", open}};
}

// Index and words look only at tasks that are not done, in the store's order. An index wins over a
// word.
void ControlHandlers::selectTaskOf(ProjectStore& project, const ControlWire::SelectRequest& request) {
    std::vector<TaskVM*> open;
    for (auto* t : project.tasks())
        if (t->record().status != TaskRecord::Status::done) open.push_back(t);
    if (auto index = request.taskIndex) {
        // With three open tasks 0 to 2 are valid; -1 or 3 leaves the selection as it was.
        if (*index >= 0 && *index < (long long)open.size()) project.select(open[size_t(*index)]->id());
        return;
    }
    const auto& word = request.taskWord;
    if (!word) return;
    // Clears the task selection and keeps the project. Tested before the titles, so a task named
    // "home" cannot be selected by that word.
    if (*word == "home") return project.select(std::nullopt);
    if (*word == "next") {
        // Wraps round: from the last of three open tasks (2 + 1) % 3 = 0 selects the first. When
        // no open task is selected nothing matches here, and the word goes on to the search by
        // title.
        for (size_t i = 0; i < open.size(); ++i)
            if (project.selectedTaskID() == open[i]->id()) return project.select(open[(i + 1) % open.size()]->id());
    }
    // Titles must match exactly; of several equal ones the first open task is taken.
    for (auto* t : open)
        if (t->record().title == *word) return project.select(t->id());
}

// ---- Task actions ----

ControlHandlers::TaskMaker ControlHandlers::storeTaskMaker() {
    return [](ProjectStore& store, const std::string& prompt, const std::optional<std::string>& device,
              bool onCheckout, bool blank, std::function<void(TaskVM*, std::optional<std::string>)> done) {
        // Blank wins: prompt, device and onCheckout are not used then. Otherwise the prompt also
        // supplies the title.
        if (blank) return store.newBlankTask(std::move(done));
        store.newTask(deriveTitle(prompt), prompt, device, onCheckout, std::move(done));
    };
}

// An action answers in one of two ways: the returned value is the answer now, or nullopt says that
// `answer` will be called later. taskAction() depends on the difference.
ControlHandlers::TaskActionExtra ControlHandlers::storeTaskAction() {
    return [](TaskVM& task, const std::string& action, std::function<void(JSONValue)> answer) -> std::optional<JSONValue> {
        if (action == "merge") {
            // The task may be gone when the merge reports; the guard notices, and its status then
            // reads "done".
            QPointer<TaskVM> self(&task);
            task.merge([self, answer](std::optional<std::string> error) {
                if (error) return answer(failure(*error));
                answer({{"ok", true}, {"status", self ? toString(self->record().status) : std::string("done")}});
            });
            return std::nullopt;
        }
        if (action == "pr") {
            // The reply says only that the request was made; it does not wait for the pull
            // request.
            task.openPR(task.project().settings().draftPRs);
            return JSONValue{{"ok", true}};
        }
        if (action == "discard") {
            task.discard();  // the task may be gone after this
            return JSONValue{{"ok", true}};
        }
        if (action == "retry") {
            // The newest failed message that can be tried again.
            auto* talk = dynamic_cast<TaskChat*>(&task.chat());
            if (!talk) return failure("nothing to try again");
            const auto& messages = talk->chat().conversation().messages();
            for (auto it = messages.rbegin(); it != messages.rend(); ++it)
                if (it->kind == ChatMessage::Kind::error && it->retry) {
                    // Leaves the loop right after this, because a retry may change the list being
                    // walked.
                    talk->chat().retry(*it);
                    return JSONValue{{"ok", true}};
                }
            return failure("nothing to try again");
        }
        auto* run = dynamic_cast<ProjectVMRunner*>(&task.runner());
        if (!run) return failure(action + " is not available in this build");
        return runnerAction(run->vm(), action, std::move(answer));
    };
}

// Keeps storeTaskAction()'s contract: a value answers now, nullopt leaves it to a later call of
// `answer`.
std::optional<JSONValue> ControlHandlers::runnerAction(ProjectVM& vm, const std::string& action,
                                                       std::function<void(JSONValue)> answer) {
    const JSONValue ok = {{"ok", true}};
    if (action == "audit" || action == "audit:large") {
        QPointer<ProjectVM> self(&vm);
        vm.accessibility()->runAudit(action == "audit:large", [self, answer] {
            // False when the view model has gone or holds no audit; the reply then says ok false
            // with 0 issues.
            const bool held = self && self->accessibility()->audit();
            answer({{"ok", held}, {"issues", held ? self->accessibility()->audit()->issues.size() : 0}});
        });
        return std::nullopt;
    }
    if (action == "audit:clear") {
        vm.accessibility()->clearAudit();
        return ok;
    }
    if (action == "previews") {
        vm.previews()->loadPreviews();
        vm.previews()->setPreviewsPickerShown(true);
        return ok;
    }
    if (action == "previews:close") {
        vm.previews()->setPreviewsPickerShown(false);
        return ok;
    }
    // Splits at colons and commas alike, so "a11y:name:on" and "pick:10.5,20" both give three
    // pieces, with the prefix as the first.
    const auto pieces = QString::fromStdString(action).split(QRegularExpression("[:,]"), Qt::SkipEmptyParts);
    if (action.rfind("a11y:", 0) == 0 && pieces.size() == 3) {
        // Only "on" switches the setting on; any other third piece switches it off.
        vm.accessibility()->setAccessibility(pieces[1], pieces[2] == "on");
        return ok;
    }
    if (action.rfind("pick:", 0) == 0 && pieces.size() == 3) {
        // Pick mode first, then the pick a moment later, as a person's click would come.
        const QPointF point(pieces[1].toDouble(), pieces[2].toDouble());
        vm.picks()->setPickMode(true);
        QPointer<ProjectVM> self(&vm);
        AppTimer::after(pickDelaySeconds, &vm, [self, point, answer] {
            if (!self) return answer({{"ok", false}});
            const bool picked = self->picks()->pick(point);
            // A pick that hits nothing must not leave the app in the pick mode that was switched
            // on for it.
            if (!picked) self->picks()->setPickMode(false);
            answer({{"ok", picked}});
        });
        return std::nullopt;
    }
    return failure(action + " is not available in this build");
}


// Checks an action's form and the task's state, answers what it can itself and passes the others
// to options_.taskAction through `extra`. `reply` may be called during this call or later.
void ControlHandlers::taskAction(TaskVM& task, const std::string& action, std::function<void(JSONValue)> reply) {
    const JSONValue ok = {{"ok", true}};
    // Refers into the task, so it must not be read after an action that can destroy it, such as
    // discard.
    const auto& record = task.record();
    // What only later members do (merge, pull requests, audits, previews, picking, discarding,
    // accessibility): the app's extra answers, else a plain refusal.
    auto extra = [&](const std::string& name, std::optional<JSONValue> otherwise = std::nullopt) {
        if (!options_.taskAction) return reply(otherwise.value_or(failure(name + " is not available in this build")));
        // nullopt means that the hook took its copy of `reply` and answers later; replying here as
        // well would get in before the real answer.
        if (auto now = options_.taskAction(task, name, reply)) reply(*now);
    };
    if (action == "files") {
        JSONValue files = JSONValue::array();
        for (const auto& f : task.files())
            files.push_back({{"path", f.path}, {"added", f.added}, {"removed", f.removed}});
        return reply({{"ok", true},
                      {"title", record.title},
                      {"branch", record.branch.value_or("")},
                      {"status", toString(record.status)},
                      {"files", files}});
    }
    if (action == "merge" || action == "pr") return extra(action);
    if (action == "start") {
        task.start();
        return reply(ok);
    }
    if (action == "select") {
        if (auto* project = projects_.selectedProject()) project->select(task.id());
        return reply(ok);
    }
    if (action == "audit" || action == "audit:large" || action == "audit:clear" || action == "previews" ||
        action == "previews:close")
        return extra(action);
    if (action == "setupgit") {
        task.project().setUpGit();
        return reply(ok);
    }
    if (action.rfind("a11y:", 0) == 0) {
        const auto pieces = QString::fromStdString(action).split(':', Qt::SkipEmptyParts);
        // "a11y:name:on" has three pieces and is passed on unchanged; "a11y:name" has two and gets
        // the expected form back as the error.
        if (pieces.size() != 3) return reply(failure("a11y:setting:on|off"));
        return extra(action);
    }
    if (action.rfind("pick:", 0) == 0) {
        static const QRegularExpression decimal(R"(^\s*[+-]?(\d+(\.\d*)?|\.\d+)\s*$)");
        std::vector<double> numbers;
        // The 5 skips "pick:". Pieces that are not finite plain decimals are left out, and the
        // count below decides: "10,20" passes, "10" alone does not.
        for (const auto& piece : QString::fromStdString(action.substr(5)).split(',', Qt::SkipEmptyParts))
            if (decimal.match(piece).hasMatch())
                if (double d = piece.trimmed().toDouble(); std::isfinite(d)) numbers.push_back(d);
        if (numbers.size() != 2) return reply(failure("pick:x,y"));
        // Built anew from the parsed numbers, so the hook gets one fixed form: "pick: 10,.5"
        // becomes "pick:10.000000,0.500000".
        return extra("pick:" + std::to_string(numbers[0]) + "," + std::to_string(numbers[1]));
    }
    if (action == "discard") {
        // Refused before the hook is asked, because the base task works in the project's own
        // folder.
        if (record.isBase) return reply(failure("that's the project's checkout, not a task"));
        return extra(action);
    }
    if (action == "retry") return extra(action, failure("nothing to try again"));
    if (action == "chat") {
        const auto& messages = task.chat().messages();
        JSONValue list = JSONValue::array();
        // Only the last six are sent: ten messages start at index 4. Comparing first keeps the
        // unsigned subtraction from wrapping round when there are fewer than six.
        const size_t from = messages.size() > 6 ? messages.size() - 6 : 0;
        // Only the real conversation keeps retry texts.
        auto* talk = dynamic_cast<TaskChat*>(&task.chat());
        const auto* kept = talk ? &talk->chat().conversation().messages() : nullptr;
        // Retry texts are looked up by the same index in this second list, so it is used only when
        // both lists are equally long; otherwise each message reports no retry.
        const auto* full = kept && kept->size() == messages.size() ? kept : nullptr;
        for (size_t i = from; i < messages.size(); ++i)
            list.push_back({{"kind", kindName(messages[i].kind)},
                            {"text", firstCharacters(messages[i].text, 200)},
                            {"retry", full && (*full)[i].retry.has_value()}});
        return reply({{"ok", true}, {"busy", task.chat().busy()}, {"messages", list}});
    }
    reply(failure("unknown action"));
}

}  // namespace pevra

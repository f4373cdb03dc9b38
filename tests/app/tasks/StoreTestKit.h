#pragma once
#include "tasks/ProjectStore.h"
#include "tasks/SimulatorList.h"
#include "TestKit.h"
#include "agents/DevEnvironment.h"
#include "control/SessionRegistry.h"
#include "platform/Shell.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/SerialQueue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include <unistd.h>

namespace pevra::tasktest {

/// A run whose state the test sets; it notes what was asked of it.
class ScriptedRunner : public TaskRunner {
public:
    Session::State state() const override { return state_; }
    bool canStart() const override { return startable; }
    bool isRunning() const override {
        return state_ != Session::State::idle && state_ != Session::State::failed && state_ != Session::State::stopped;
    }
    bool agentDriving() const override { return driving; }
    std::optional<std::string> lastError() const override { return error; }
    std::optional<StartFailure::Words> failureWords() const override { return words; }
    void startWhenPrepared() override { calls.push_back("start"); }
    // As the app's run: a stop is no event of the session, only a change of the run.
    void stop(bool quitting) override {
        calls.push_back(quitting ? "stop quitting" : "stop");
        state_ = Session::State::stopped;
        if (onRunChange) onRunChange();
    }
    void setDeviceName(const std::string& name) override { device = name; }
    void setDisplayName(const std::string&) override {}
    void setScheme(const std::string& s) override {
        scheme = s;
        if (onSchemes) onSchemes();
    }
    std::vector<std::string> schemeNames() const override { return schemeList; }
    std::string currentScheme() const override { return scheme; }
    void setAutoRebuild(bool on) override { autoRebuild = on; }
    void settle(bool rebuild) override { calls.push_back(rebuild ? "settle rebuild" : "settle"); }
    void note(const std::string& text) override { notes.push_back(text); }
    Facts facts() const override { return facts_; }
    std::function<void(const std::string&, int)> screenshotter() const override { return shot; }

    void setState(Session::State s) {
        state_ = s;
        if (onStateChange) onStateChange(s);
        if (onRunChange) onRunChange();
    }
    void setDriving(bool on) {
        driving = on;
        if (onRunChange) onRunChange();
    }

    Session::State state_ = Session::State::idle;
    bool startable = true;
    bool driving = false;
    bool autoRebuild = false;
    std::optional<std::string> error;
    std::optional<StartFailure::Words> words;
    std::string device, scheme;
    std::vector<std::string> schemeList;
    std::vector<std::string> calls;
    std::vector<std::string> notes;
    Facts facts_;
    std::function<void(const std::string&, int)> shot;  // none: a run without a simulator
};

class ScriptedConversation : public TaskConversation {
public:
    const std::vector<Message>& messages() const override { return messages_; }
    bool busy() const override { return busy_; }
    void setTitle(const std::string&) override {}
    void setSessionID(const std::optional<std::string>&) override {}
    void setTranscriptPath(const std::string&) override {}
    void send(const std::string& text, bool, const std::optional<std::string>&,
              const std::vector<Attached>& attachments) override {
        sent.push_back(text);
        sentAttachments.push_back(attachments);
    }
    void interrupt() override {}
    void stop() override {
        ++stops;
        running = false;
    }
    bool agentRunning() const override { return running; }
    bool hasQueued() const override { return queued; }
    std::optional<std::chrono::steady_clock::time_point> lastTurn() const override { return last; }
    void warm() override { ++warms; }
    void freeze() override { frozen = true; }
    std::vector<std::string> trace() const override { return traceRows; }

    std::vector<Message> messages_;
    bool busy_ = false;
    bool running = false, queued = false, frozen = false;
    std::optional<std::chrono::steady_clock::time_point> last;
    int warms = 0;
    std::vector<std::string> traceRows;
    std::vector<std::string> sent;
    std::vector<std::vector<Attached>> sentAttachments;
    int stops = 0;
};

class FakeApp : public AppContext {
public:
    std::optional<std::string> selectedProjectID() const override { return selected; }
    bool appActive() const override { return active; }
    bool anyWindowVisible() const override { return visible; }
    void setDefault(const std::string& key, const std::optional<JSONValue>& value) override {
        if (value)
            defaults[key] = value->is_string() ? value->get<std::string>() : value->dump();
        else
            defaults.erase(key);
    }

    std::optional<std::string> settingsPage() const override { return page; }
    void setSettingsPage(const std::optional<std::string>& p) override { page = p; }

    std::optional<std::string> selected, page;
    bool active = true, visible = true;
    std::map<std::string, std::string> defaults;
};

/// Waits, handling the GUI thread's events, until the condition holds (bounded).
template <class F>
bool pump(F condition, double limit = testkit::waitSeconds(20)) {
    return testkit::eventually(
        [&] {
            QCoreApplication::processEvents();
            return condition();
        },
        limit);
}

/// The scripted parts a harness's tasks run with.
inline ScriptedRunner& runnerOf(TaskVM* t) { return static_cast<ScriptedRunner&>(t->runner()); }
inline ScriptedConversation& chatOf(TaskVM* t) { return static_cast<ScriptedConversation&>(t->chat()); }

/// A manual clock for the test's lifetime; advancing it lets the GUI thread's timers fire.
struct ManualTime {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualTime() { Clock::setCurrent(clock); }
    ~ManualTime() { Clock::setCurrent(nullptr); }
    void advance(double seconds) {
        clock->advance(seconds);
        pump([] { return false; }, 0.05);
    }
};

/// Makes a task on a worktree of its own, as the new-task sheet does, and waits for it (bounded
/// by `limit`); none when the store did not make one in time.
inline TaskVM* newTaskOn(ProjectStore& store, const std::string& title, double limit = testkit::waitSeconds(20)) {
    TaskVM* made = nullptr;
    bool answered = false;
    store.newTask(title, "", std::nullopt, false, [&](TaskVM* t, std::optional<std::string>) {
        made = t;
        answered = true;
    });
    EXPECT_TRUE(pump([&] { return answered; }, limit)) << "no answer for the task " << title;
    return made;
}

/// Lets the work the store handed to the pool (file listings, refreshes) land: a listing that lands
/// later recomputes a task's status, undoing one a test set by hand.
inline bool settle(double limit = testkit::waitSeconds(20)) {
    for (int round = 0; round < 3; ++round) {
        if (!GlobalPool::waitIdle(limit)) return false;
        QCoreApplication::processEvents();
    }
    return true;
}

/// The task's changed paths, sorted.
inline std::vector<std::string> paths(const TaskVM& task) {
    std::vector<std::string> out;
    for (const auto& f : task.files()) out.push_back(f.path);
    std::sort(out.begin(), out.end());
    return out;
}

/// Lists the task's files until they are `want` (sorted). A list asked for earlier may land after
/// a newer one, so the list is asked for again every half second (bounded).
inline bool listed(TaskVM& task, std::vector<std::string> want) {
    std::sort(want.begin(), want.end());
    auto asked = std::chrono::steady_clock::now();
    task.refreshFiles();
    return pump([&] {
        if (paths(task) == want) return true;
        if (std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(500)) {
            asked = std::chrono::steady_clock::now();
            task.refreshFiles();
        }
        return false;
    });
}

/// Runs git in a folder; the test fails when git does.
inline void git(const std::string& folder, std::vector<std::string> args) {
    Shell::Options o;
    o.cwd = folder;
    o.timeout = 60;
    std::vector<std::string> all = {"-c", "user.name=t", "-c", "user.email=t@e"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = Shell::run("/usr/bin/git", all, o);
    EXPECT_TRUE(r.ok()) << r.err;
}

/// A simulator listing for the whole process: one iPhone 17 Pro and an iPhone 16e.
inline std::vector<SimDevice> phones() {
    return Simulator::parseListing(R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-26-0": [
        {"udid": "P1", "name": "iPhone 16e", "state": "Shutdown"},
        {"udid": "P2", "name": "iPhone 17 Pro", "state": "Shutdown"}]}})");
}

/// A private home, a project folder, the fakes, and the writes and toasts the store made.
struct Harness {
    struct Write {
        std::string path, bytes, what;
    };

    testkit::StandinHome home;
    testkit::TempDir dir;
    SessionRegistry registry;
    FakeApp app;
    std::vector<Write> writes;
    std::vector<Toast> toasts;
    std::vector<QString> withdrawn;  // the toast keys taken down
    std::map<std::string, ScriptedRunner*> runners;  // by task folder, the latest made
    std::vector<ScriptedConversation*> chats;
    std::vector<std::string> forgotten;
    /// Repositories a merge asked the person about, the answer it waits for, and what each merge
    /// after a "yes" told the question.
    std::vector<std::string> identityAsked;
    std::function<void(bool)> identityAnswer;
    std::vector<std::optional<std::string>> identityHeard;
    std::function<std::vector<SimDevice>()> listing = phones;

    Harness() {
        SimulatorList::Backend b;
        b.list = [this] { return listing(); };
        b.ownedIfExists = [](const std::string&) { return std::nullopt; };
        b.shutdown = [](const SimDevice&) {};
        SimulatorList::setBackend(b);
    }
    ~Harness() { SimulatorList::setBackend(std::nullopt); }

    std::string project() const { return dir / "My App"; }

    TaskStoreServices services() {
        TaskStoreServices s;
        s.app = &app;
        s.makeRunner = [this](const std::string& folder) {
            auto r = std::make_unique<ScriptedRunner>();
            runners[folder] = r.get();
            return r;
        };
        s.makeConversation = [this](TaskRunner&) {
            auto c = std::make_unique<ScriptedConversation>();
            chats.push_back(c.get());
            return c;
        };
        // Written at once, so a store opened next reads what this one saved.
        s.write = [this](const std::string& bytes, const std::string& path, const std::string& what) {
            writes.push_back({path, bytes, what});
            Files::writeAtomically(path, bytes);
        };
        s.toast = [this](Toast t) { toasts.push_back(std::move(t)); };
        s.withdrawToast = [this](const QString& key) { withdrawn.push_back(key); };
        s.forgetLanguageServers = [this](const std::string& f) { forgotten.push_back(f); };
        s.displayName = [](const std::string&) { return std::nullopt; };
        s.signable = [](const std::string&) { return false; };
        s.askGitIdentity = [this](const std::string& root, std::function<void(bool, TaskStoreServices::MergeOutcome)> then) {
            identityAsked.push_back(root);
            identityAnswer = [this, then](bool set) {
                then(set, [this](const std::optional<std::string>& refusal) { identityHeard.push_back(refusal); });
            };
        };
        return s;
    }

    std::unique_ptr<ProjectStore> open(const std::string& folder) {
        auto store = std::make_unique<ProjectStore>(folder, registry, services());
        EXPECT_TRUE(pump([&] { return store->loaded(); })) << "the store did not load";
        return store;
    }
    std::unique_ptr<ProjectStore> open() { return open(project()); }

    std::vector<Write> writesTo(const std::string& path) const {
        std::vector<Write> out;
        for (const auto& w : writes)
            if (w.path == path) out.push_back(w);
        return out;
    }

    /// The project as a git repository with one commit.
    void makeRepository(const std::string& folder) {
        Files::createDirectories(folder);
        Files::writeAtomically(folder + "/README.md", "hello\n");
        git(folder, {"init", "-q", "-b", "main"});
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-qm", "first"});
    }
};

/// The stand-in Claude Code program where the person's installer puts it.
inline void installClaude(const std::string& home) {
    Files::createDirectories(home + "/.local/bin");
    ASSERT_EQ(::symlink((testkit::binaryDir() + "/standin/agents/claude").c_str(), (home + "/.local/bin/claude").c_str()), 0);
    DevEnvironment::resetCaches();  // an earlier look may have found none
}

inline TaskRecord record(const std::string& title, TaskRecord::Status status = TaskRecord::Status::idle) {
    TaskRecord r;
    r.id = QUuid::createUuid();
    r.title = title;
    r.slug = title;
    r.device = "iPhone 17 Pro";
    r.status = status;
    r.created = std::chrono::system_clock::now();
    return r;
}

}  // namespace pevra::tasktest

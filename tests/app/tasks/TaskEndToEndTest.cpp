// A task's whole life on the real programs: a git copy of the sample app whose origin is the fake
// GitHub, the engine's session with the real compiler and the stand-in simulator, the stand-in
// agent through the engine's chat, sign-in through the stand-in GitHub client. Every wait is bounded.
#include "agents/AgentChat.h"  // before Qt, whose "emit" it would otherwise meet

#include "shell/AppDefaults.h"
#include "FakeGitHub.h"
#include "LiveFactory.h"
#include "PrivateKeyring.h"
#include "tasks/ProjectVMRunner.h"
#include "SimTestKit.h"
#include "StoreTestKit.h"
#include "git/GitHub.h"
#include "platform/Defaults.h"
#include "support/Text.h"

#include <QPointer>

#include <filesystem>

using namespace pevra;
using namespace pevra::tasktest;
using State = Session::State;
using Status = TaskRecord::Status;

namespace {

using apptest::LiveFactory;

/// The task's conversation over the engine's agent chat, events brought to the GUI thread.
class EngineConversation : public QObject, public TaskConversation {
public:
    explicit EngineConversation(std::string folder) : folder_(std::move(folder)) {}
    // The agent is stopped before the members go. Events already queued find the QPointer empty
    // and are dropped.
    ~EngineConversation() override { stop(); }
    const std::vector<Message>& messages() const override { return messages_; }
    bool busy() const override { return busy_; }
    void setTitle(const std::string&) override {}
    // The id is used when a chat is made, so it has no effect on one that is already running until
    // stop() and another send.
    void setSessionID(const std::optional<std::string>& id) override { session_ = id; }
    void setTranscriptPath(const std::string&) override {}
    // The chat is made at the first send, so a session id set after construction still reaches it.
    // The attachments and the other unnamed arguments are ignored here.
    void send(const std::string& text, bool, const std::optional<std::string>&, const std::vector<Attached>&) override {
        if (!chat_) {
            chat_ = AgentChat::make(AgentChat::Backend::claude, std::nullopt, AgentChat::Permission::edits, folder_,
                                    AgentChat::systemPrompt("SampleTodos", folder_), session_);
            // The event is posted to the application object, which outlives this one, and self is
            // tested when the call runs on the GUI thread. Posting to a bare this could reach a
            // conversation that is already gone.
            QPointer<EngineConversation> self(this);
            chat_->setOnEvent([self](const AgentChat::Event& e) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [self, e] { if (self) self->handle(e); }, Qt::QueuedConnection);
            });
            chat_->start();
        }
        messages_.push_back({Message::Kind::user, text});
        busy_ = true;
        chat_->send(text);
    }
    // busy_ stays set until the agent reports the end of the turn.
    void interrupt() override {
        if (chat_) chat_->interrupt();
    }
    // Dropping the chat makes the next send start a new one, with the session id held at that
    // time.
    void stop() override {
        if (chat_) chat_->stop();
        chat_.reset();
    }

private:
    void handle(const AgentChat::Event& e) {
        if (auto* ready = std::get_if<AgentChat::Ready>(&e)) {
            // The id is passed on and not kept: session_ changes through setSessionID alone.
            if (onSessionID) onSessionID(ready->sessionID);
        } else if (auto* text = std::get_if<AgentChat::AssistantText>(&e)) {
            messages_.push_back({Message::Kind::assistant, text->text});
        } else if (auto* tool = std::get_if<AgentChat::ToolUse>(&e)) {
            messages_.push_back({Message::Kind::tool, tool->name});
        } else if (auto* done = std::get_if<AgentChat::TurnDone>(&e)) {
            // Cleared before the callback, so that whoever handles the turn's end already finds
            // the conversation free.
            busy_ = false;
            // A turn without a reported cost counts as 0. It is also reported as neither
            // interrupted nor followed by a queued message.
            if (onTurnDone) onTurnDone(done->costUSD.value_or(0), false, false);
        }
    }

    std::string folder_;
    std::optional<std::string> session_;
    std::shared_ptr<AgentChat> chat_;
    std::vector<Message> messages_;
    bool busy_ = false;
};

// Returns the oldest toast with this title, or null. The pointer leads into the vector, so it must
// not be kept across a wait in which another toast may be added.
const Toast* findToast(const std::vector<Toast>& toasts, const std::string& title) {
    for (const auto& t : toasts)
        if (t.title.toStdString() == title) return &t;
    return nullptr;
}

}  // namespace

TEST(TaskEndToEnd, ATaskIsMadeRunEditedShippedMergedAndAnotherMergedAndDiscarded) {
    Harness h;
    std::string why;
    ASSERT_TRUE(gittest::usePrivateKeyring(&why)) << why;
    SimulatorList::setBackend(SimulatorList::systemBackend());
    testkit::DeviceSet devices;
    devices.add("iPhone 16 Pro", testkit::kIPhone16Pro);
    // Declared before the store because the runs hold a pointer to it and must be gone first.
    AppDefaults defaults(Defaults::standardDomain);
    ProjectVM::showToast() = [](Toast) {};
    gittest::FakeGitHub github;
    github.configureClient();
    github.gitRoot = h.dir / "served";
    // Starts signed out, so that adopting the client's token below is what signs in.
    GitHub::disconnect();

    // The person's copy of the sample app, its origin on the fake.
    const std::string root = h.dir / "SampleTodos";
    std::filesystem::copy(testkit::sourceDir() + "/Examples/SampleTodos", root, std::filesystem::copy_options::recursive);
    git(root, {"init", "-q", "-b", "main"});
    // The identity goes into the repository's own configuration, which its worktrees share, so
    // commits there do not depend on the machine's git settings.
    git(root, {"config", "user.name", "Person"});
    git(root, {"config", "user.email", "person@example.com"});
    // Keeps .pevra.json out of commits and change lists without touching a tracked file; git
    // applies this list in the worktrees too. It must be written before "add -A", which would
    // otherwise take such a file in.
    Files::writeAtomically(root + "/.git/info/exclude", ".pevra.json\n");
    git(root, {"add", "-A"});
    git(root, {"commit", "-qm", "sample"});
    // The first push goes straight to the served repository. After it, origin can point to the
    // fake's address, and the fetch creates origin/main, which the upstream setting needs.
    git(root, {"push", "-q", github.repository("octo", "app"), "main"});
    git(root, {"remote", "add", "origin", github.base() + "/octo/app.git"});
    git(root, {"fetch", "-q", "origin"});
    git(root, {"branch", "-q", "-u", "origin/main"});
    // The GitHub command-line client keeps its sign-in in this file. It holds the token the fake
    // accepts, and must be there before adoptCLIToken looks for it.
    Files::writeAtomically(h.home.home() + "/.config/gh/hosts.yml",
                           "github.com:\n    oauth_token: " + github.validToken + "\n    user: octo\n");
    ASSERT_TRUE(GitHub::adoptCLIToken());

    // The agent's one turn: it makes the title bigger and says so.
    const std::string view = "SampleTodos/ContentView.swift";
    testkit::ScopedEnv env;
    std::string scenario = h.dir / "scenario.json";
    env.set("PEVRA_STANDIN_SCENARIO", scenario);
    installClaude(h.home.home());
    // The edit names its file by full path, so the scenario can be written only once the task's
    // worktree is known.
    auto writeScenario = [&](const std::string& folder) {
        Files::writeAtomically(scenario, JSONValue{{"turns", {{{"steps", {
            {{"tool", {{"id", "t1"}, {"name", "Edit"}, {"input", {{"file_path", folder + "/" + view},
                {"old_string", ".navigationTitle(\"To-dos\")"}, {"new_string", ".navigationTitle(\"My To-dos\")"}}}}}},
            {{"text", "I made the title bigger: the list is now called My To-dos."}},
            {{"result", {{"total_cost_usd", 0.25}}}}}}}}}}.dump());
    };

    // Plain pointers, as the tasks own their runs; the newest one is read just after it is made.
    std::vector<ProjectVMRunner*> runs;
    std::vector<QPointer<ProjectVM>> vms;  // the runs that may outlive their tasks' removal
    auto services = h.services();
    services.makeRunner = [&](const std::string& folder) {
        auto r = std::make_unique<ProjectVMRunner>(folder, h.registry, std::make_shared<LiveFactory>(), &defaults);
        runs.push_back(r.get());
        vms.push_back(&r->vm());
        return r;
    };
    services.makeConversation = [&](TaskRunner&) -> std::unique_ptr<TaskConversation> {
        // The folder is the newest run's.
        return std::make_unique<EngineConversation>(runs.back()->vm().folder());
    };
    auto store = std::make_unique<ProjectStore>(root, h.registry, services);
    // The remote is awaited as well as the tasks, because the pull request further down needs to
    // know its repository.
    ASSERT_TRUE(pump([&] { return store->loaded() && store->remote().has_value(); }, testkit::waitSeconds(60)));

    TaskVM* task = nullptr;
    std::optional<std::string> refusal;
    // Set by the callback whether or not a task was made, which tells a refusal from an answer
    // that has not come yet.
    bool answered = false;
    store->newTask("Make the title bigger", "Make the title bigger", std::nullopt, false,
                   [&](TaskVM* t, std::optional<std::string> m) {
                       task = t;
                       refusal = m;
                       answered = true;
                   });
    ASSERT_TRUE(pump([&] { return answered; }, testkit::waitSeconds(60)));
    ASSERT_TRUE(task) << refusal.value_or("");
    // The branch name is made from the title: "Make the title bigger" becomes
    // "make-the-title-bigger" after the prefix.
    EXPECT_EQ(task->record().branch, std::optional<std::string>("pevra/make-the-title-bigger"));
    // A copy, since the path is still needed after the task has finished and its worktree is
    // removed.
    std::string worktree = *task->record().worktree;
    // In time for the agent, which is started by the first send, and the prompt waits until the
    // run is ready.
    writeScenario(worktree);
    // The cast holds because makeRunner above makes no other kind of runner.
    auto& vm = static_cast<ProjectVMRunner&>(task->runner()).vm();
    struct StopAtEnd {
        ProjectVM& vm;
        ~StopAtEnd() {
            if (!vm.session()) return;
            vm.stop(false);
            vm.stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120)));
        }
    } stopAtEnd{vm};

    // Ready on its own clone, then the prompt goes; the turn's end records and applies.
    ASSERT_TRUE(pump([&] { return vm.status()->state() == State::ready || vm.status()->state() == State::failed; }, testkit::waitSeconds(420)))
        << SessionTypes::rawValue(vm.status()->state());
    ASSERT_EQ(vm.status()->state(), State::ready) << vm.status()->lastError().value_or("");
    // The cost arrives with the end of the turn, so a value above 0 shows that the agent has
    // finished; the summary can be checked from here on.
    ASSERT_TRUE(pump([&] { return task->record().cost > 0; }, testkit::waitSeconds(120)));
    EXPECT_DOUBLE_EQ(task->record().cost, 0.25);
    EXPECT_EQ(task->record().lastSummary, "I made the title bigger: the list is now called My To-dos.");
    EXPECT_TRUE(Text::contains(*Files::read(worktree + "/" + view), "My To-dos"));
    ASSERT_TRUE(pump([&] { return task->record().status == Status::needsReview; }, testkit::waitSeconds(60)));
    ASSERT_EQ(task->files().size(), 1u);
    EXPECT_EQ(task->files()[0].path, view);
    // The edit may reach the app by hot reload or by a rebuild, and either will do. The log is
    // searched because the state may have moved on between two looks.
    ASSERT_TRUE(pump([&] {
        for (const auto& e : vm.activity()->log().rows())
            if (e.kind == LogEntry::Kind::hot || e.kind == LogEntry::Kind::rebuilt) return true;
        return false;
    }, testkit::waitSeconds(240)));

    // The pull request: pushed through the fake, with the summary and the simulator's picture.
    task->openPR(false);
    // Waits for success or failure, so that a refused opening shows the task's error below instead
    // of a bare timeout.
    ASSERT_TRUE(pump([&] { return findToast(h.toasts, "PR #1 opened") || findToast(h.toasts, "Couldn't open the PR"); },
                     testkit::waitSeconds(120)));
    const Toast* opened = findToast(h.toasts, "PR #1 opened");
    ASSERT_TRUE(opened) << task->lastError().value_or("");
    EXPECT_EQ(opened->subtitle, QString("octo/app"));
    auto* pull = github.pull(1);
    ASSERT_TRUE(pull);
    EXPECT_TRUE(Text::startsWith(pull->body, task->record().lastSummary + "\n\n\xE2\x80\x94\nOpened from Pevra."));
    EXPECT_TRUE(Text::contains(pull->body, "## In the simulator\n\n![The simulator after this change]("));

    // GitHub merges it; the next check finishes the task and brings the checkout up to date.
    ASSERT_TRUE(github.mergePull(1, &why)) << why;
    // Asks now rather than waiting for the project's periodic look.
    task->pollPR();
    ASSERT_TRUE(pump([&] { return findToast(h.toasts, "PR #1 merged") != nullptr; }, testkit::waitSeconds(120)));
    EXPECT_EQ(findToast(h.toasts, "PR #1 merged")->subtitle, QString("main is up to date"));
    EXPECT_EQ(task->record().status, Status::done);
    EXPECT_EQ(task->record().outcome, std::optional<std::string>("pr merged"));
    EXPECT_TRUE(Text::contains(*Files::read(root + "/" + view), "My To-dos"));
    // The worktree and its branch may go after the toast, so their removal is awaited separately.
    ASSERT_TRUE(pump([&] {
        return !Files::exists(worktree) && Worktrees::git({"branch", "--list", "pevra/make-the-title-bigger"}, root).empty();
    }, testkit::waitSeconds(60)));

    // A second task merges locally; a dirty checkout refuses first.
    TaskVM* second = newTaskOn(*store, "Rename the footer", testkit::waitSeconds(60));
    ASSERT_TRUE(second);
    // Left uncommitted on purpose: the file arrives in the main checkout below, so merging has to
    // commit the task's work first.
    Files::writeAtomically(*second->record().worktree + "/NOTES.md", "footer\n");
    Files::writeAtomically(root + "/README.md", "dirty\n");
    second->mergeAndSay();
    ASSERT_TRUE(pump([&] { return findToast(h.toasts, "Couldn't merge") != nullptr; }, testkit::waitSeconds(60)));
    EXPECT_EQ(findToast(h.toasts, "Couldn't merge")->subtitle,
              QString("Your checkout on main has uncommitted changes. Commit or stash them, then merge."));
    // Restores the tracked file, which makes the checkout clean. The same call then succeeds,
    // showing that the refusal cost the task nothing.
    git(root, {"checkout", "--", "README.md"});
    second->mergeAndSay();
    ASSERT_TRUE(pump([&] { return findToast(h.toasts, "Merged into main") != nullptr; }, testkit::waitSeconds(60)));
    EXPECT_EQ(Files::read(root + "/NOTES.md"), std::optional<std::string>("footer\n"));

    // A third is thrown away: its branch goes although the setting keeps merged branches.
    ProjectSettings settings = store->settings();
    settings.deleteBranchAfterMerge = false;
    store->setSettings(settings);
    TaskVM* third = newTaskOn(*store, "Try something", testkit::waitSeconds(60));
    ASSERT_TRUE(third);
    // Taken before discard(), after which the task may be deleted and third must not be used.
    QUuid thirdID = third->id();
    QPointer<TaskVM> thrown(third);
    third->discard();
    // The store forgets the task at once, while the object itself goes later, when its deferred
    // deletion is delivered.
    EXPECT_EQ(store->task(thirdID), nullptr);
    ASSERT_TRUE(pump([&] {  // its run goes before the defaults it reads
        // Delivers pending deletions by hand, so the wait does not depend on the event loop doing
        // it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return thrown.isNull();
    }));
    ASSERT_TRUE(pump([&] { return Worktrees::git({"branch", "--list", "pevra/try-something"}, root).empty(); },
                     testkit::waitSeconds(60)));
    // Runs deleted with their tasks read as null and are skipped. The others are stopped and
    // waited for one by one before the store closes; a stop that exceeds its limit does not fail
    // the test.
    for (auto& vm : vms) {
        if (!vm) continue;
        vm->stop(false);
        vm->stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120)));
    }
    store->close();
    // Closing hands the tasks to the event loop; they go before the defaults their runs read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The answers to control requests over real stores in temporary repositories, asked on request
// threads as the control server asks them.
#include "AppModelKit.h"

#include "control/ControlServer.h"
#include "support/Files.h"
#include "LineSocket.h"
#include "support/PevraError.h"

#include <QSignalSpy>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

using namespace pevra;
using namespace pevra::modeltest;
using Status = TaskRecord::Status;

// ---- Creation ----

TEST(ControlHandlers, OpenChatStopAndNewTask) {
    ModelHarness h;
    std::vector<std::string> made;
    // Holds the completion of the "later" prompt, so the test can call it once the request is
    // already waiting.
    std::function<void(TaskVM*, std::optional<std::string>)> pending;
    auto o = h.options();
    // The prompt "never" gets no completion, so its request runs out this wait; it is kept small
    // so the test doesn't linger.
    o.newTaskWait = 0.5;
    // The prompt picks how the creation ends: a null task without a message, no completion at all,
    // a completion kept for later, or success at once. Each call is recorded first as folder,
    // prompt and mode joined by bars, so an empty prompt on a repository gives a + "||blank".
    o.makeTask = [&](ProjectStore& store, const std::string& prompt, const std::optional<std::string>&,
                     bool onCheckout, bool blank, std::function<void(TaskVM*, std::optional<std::string>)> done) {
        made.push_back(store.folder() + "|" + prompt + "|" + (onCheckout ? "checkout" : "") + (blank ? "blank" : ""));
        if (prompt == "fail") return done(nullptr, std::nullopt);
        if (prompt == "never") return;
        if (prompt == "later") {
            pending = done;
            return;
        }
        // The store's base task stands in for a new one; a task that isn't null, with no message,
        // is what makes the reply ok.
        done(&store.base(), std::nullopt);
    };
    auto& m = h.make(std::move(o));
    std::string a = h.project("a");
    std::string plain = h.dir / "plain";
    Files::createDirectories(plain);
    // Opening the workspace inside the folder has to open the folder itself, which the check of
    // the open folders below proves.
    Files::createDirectories(a + "/App.xcworkspace");

    EXPECT_EQ(h.ask({{"op", "open"}, {"folder", "/nope"}}), (JSONValue{{"ok", false}, {"error", "no such folder /nope"}}));
    // A refused folder must not leave a store behind.
    EXPECT_TRUE(m.projects().stores().empty());

    // Opened, the request waits for the folder's session (none runs here: it times out on the clock).
    auto opened = std::async(std::launch::async, [&] {
        // handle() blocks until it has an answer, so it runs on a thread of its own while this one
        // keeps pumping the events it depends on.
        return m.registry().handle({{"op", "open"}, {"folder", a + "/App.xcworkspace"}, {"device", "iPhone 16e"},
                                    {"scheme", "App"}, {"timeout", 1}});
    });
    // Each pass moves the harness clock on by half a second, so the one second timeout is soon
    // reached without a real wait. The zero wait only polls the future; a longer one would hold up
    // the event loop.
    ASSERT_TRUE(pump([&] {
        h.clock->advance(0.5);
        return opened.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(opened.get(), (JSONValue{{"ok", false}, {"error", "timed out waiting for the project to start"}}));
    // The timeout ends only the request: the project stays open, with its base task selected.
    ASSERT_TRUE(m.projects().task());
    TaskVM& base = *m.projects().task();
    EXPECT_TRUE(base.record().isBase);
    EXPECT_EQ(base.record().device, "iPhone 16e");
    // The request's two choices land in different places, the device in the task's record and the
    // scheme in its run.
    EXPECT_EQ(h.runs[a]->scheme, "App");
    h.live(base);
    EXPECT_EQ(folders(m), std::vector<std::string>{a});

    // Chat and stop reach the task whose run holds the session; others find none.
    EXPECT_EQ(h.ask({{"op", "chat"}, {"cwd", a}}), (JSONValue{{"ok", true}}));
    // A chat request without a text still reaches the conversation, as an empty message.
    EXPECT_EQ(h.chats.back()->sent, std::vector<std::string>{""});
    // This session is registered but no task's run holds it, so the registry knows the folder
    // while the search for a task comes up empty.
    auto stranger = Session::create(Session::Config(plain, std::nullopt, std::nullopt, ""));
    m.registry().add(stranger);
    EXPECT_EQ(h.ask({{"op", "chat"}, {"cwd", plain}, {"text", "hi"}}),
              (JSONValue{{"ok", false}, {"error", "task not found"}}));
    // Stop answers ok even for a session without a task. The reply therefore says nothing about
    // the run, and the recorded calls are checked for the one that has a task.
    EXPECT_EQ(h.ask({{"op", "stop"}, {"cwd", plain}}), (JSONValue{{"ok", true}}));
    EXPECT_EQ(h.ask({{"op", "stop"}, {"cwd", a}}), (JSONValue{{"ok", true}}));
    EXPECT_TRUE(pump([&] { return !h.runs[a]->calls.empty() && h.runs[a]->calls.back() == "stop"; }));

    // New tasks: a relative folder is the caller's; a folder without a repository works on its checkout.
    EXPECT_EQ(h.ask({{"op", "newtask"}, {"folder", "plain"}, {"cwd", h.dir.path()}, {"prompt", "Add login"}}),
              (JSONValue{{"ok", true}}));
    // Creating a task also opens the folder as a project and selects it.
    EXPECT_EQ(m.projects().selectedProjectID(), plain);
    // An empty prompt asks for a blank task, unless onCheckout is set: the next request has no
    // prompt either, yet is recorded as "checkout" alone.
    EXPECT_EQ(h.ask({{"op", "newtask"}, {"folder", a}}), (JSONValue{{"ok", true}}));
    EXPECT_EQ(h.ask({{"op", "newtask"}, {"folder", a}, {"onCheckout", true}}), (JSONValue{{"ok", true}}));
    // A null task without a message gets the general error; the "later" case further down shows a
    // message passed on word for word.
    EXPECT_EQ(h.ask({{"op", "newtask"}, {"folder", a}, {"prompt", "fail"}}),
              (JSONValue{{"ok", false}, {"error", "could not create the task"}}));
    EXPECT_EQ(h.ask({{"op", "newtask"}, {"folder", a}, {"prompt", "never"}}),
              (JSONValue{{"ok", false}, {"error", "timed out waiting for the task to be created"}}));
    // Failed and unanswered requests are listed too, since the call is recorded before its outcome
    // is chosen. Only the plain folder was moved to its checkout without asking for it.
    EXPECT_EQ(made, (std::vector<std::string>{plain + "|Add login|checkout", a + "||blank", a + "||checkout",
                                              a + "|fail|", a + "|never|"}));

    // A completion that comes later, from another thread, answers the waiting request.
    auto later = std::async(std::launch::async, [&] {
        return m.registry().handle({{"op", "newtask"}, {"folder", a}, {"prompt", "later"}});
    });
    ASSERT_TRUE(pump([&] { return bool(pending); }));
    // The join holds up this thread until the completion returns, so the completion must not wait
    // for the GUI thread; the answer is picked up by the pump after it.
    std::thread([&] { pending(nullptr, std::string("This folder isn't a git repository")); }).join();
    ASSERT_TRUE(pump([&] { return later.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(later.get(), (JSONValue{{"ok", false}, {"error", "This folder isn't a git repository"}}));
}

TEST(ControlHandlers, SelectCloseAndOpenFile) {
    ModelHarness h;
    auto& m = h.make();
    auto one = record("One"), two = record("Two", Status::working), gone = record("Gone", Status::done),
         three = record("Three");
    // The finished task sits second in the file but isn't listed, so positions count One, Two,
    // Three: position 2 is Three, and the replies report three tasks.
    std::string a = h.project("a", {one, gone, two, three});
    // A request that names the project through this link must find the store opened under the real
    // path.
    std::filesystem::create_directory_symlink(a, h.dir / "link");
    const double nan = std::numeric_limits<double>::quiet_NaN();

    EXPECT_EQ(h.ask({{"op", "select"}}), (JSONValue{{"ok", false}, {"error", "no open project at that folder"}}));
    m.projects().open(a);
    ASSERT_TRUE(h.loaded());
    // The first case starts with One selected and a settings page open, so it can show that
    // selecting a task closes the page.
    m.projects().selectedProject()->select(one.id);
    m.setPage(SettingsPage::of(SettingsPage::Kind::agents));

    struct Case {
        JSONValue request;
        JSONValue reply;
        std::string selected;
    };
    // Each case starts from the selection the one before it left, so their order matters.
    // Positions count from 0 and lose their fraction: 2.9 becomes 2, which is Three. Position 3 is
    // past the end and changes nothing, while "next" wraps from Three round to One. An unlisted
    // title, NaN, 1e300 and the largest 64-bit number all leave Two selected. "home" clears the
    // selection, and a folder that isn't open is an error even with a valid position.
    const std::vector<Case> cases = {
        {{{"task", 0}, {"folder", h.dir / "link"}}, {{"ok", true}, {"task", "One"}, {"tasks", 3}}, "One"},
        {{{"task", 2.9}}, {{"ok", true}, {"task", "Three"}, {"tasks", 3}}, "Three"},
        {{{"task", 3}}, {{"ok", true}, {"task", "Three"}, {"tasks", 3}}, "Three"},
        {{{"task", "next"}}, {{"ok", true}, {"task", "One"}, {"tasks", 3}}, "One"},
        {{{"task", "Two"}}, {{"ok", true}, {"task", "Two"}, {"tasks", 3}}, "Two"},
        {{{"task", "Gone"}}, {{"ok", true}, {"task", "Two"}, {"tasks", 3}}, "Two"},
        {{{"task", nan}}, {{"ok", true}, {"task", "Two"}, {"tasks", 3}}, "Two"},
        {{{"task", 1e300}}, {{"ok", true}, {"task", "Two"}, {"tasks", 3}}, "Two"},
        {{{"task", 18446744073709551615ull}}, {{"ok", true}, {"task", "Two"}, {"tasks", 3}}, "Two"},
        {{{"task", "home"}}, {{"ok", true}, {"task", ""}, {"tasks", 3}}, ""},
        {{{"folder", "/elsewhere"}, {"task", 0}}, {{"ok", false}, {"error", "no open project at that folder"}}, ""},
    };
    for (const auto& c : cases) {
        JSONValue request = c.request;
        request["op"] = "select";
        EXPECT_EQ(h.ask(request), c.reply) << c.request.dump();
        EXPECT_EQ(selectedTitle(m), c.selected) << c.request.dump();
        EXPECT_FALSE(m.page()) << "a task selection closes the settings";
    }

    // Each row is the page asked for, whether it is accepted, and the page then shown. A project
    // page without a section, or with an unknown one, falls back to general. "sideways" is refused
    // and leaves no page shown, although "agents" was open just before.
    const std::vector<std::tuple<std::string, bool, std::string>> pages = {
        {"project:signing", true, "project:signing"}, {"project", true, "project:general"},
        {"project:nothing", true, "project:general"}, {"agents", true, "agents"}, {"sideways", false, ""}};
    for (const auto& [page, ok, shown] : pages) {
        EXPECT_EQ(h.ask({{"op", "select"}, {"page", page}}), (JSONValue{{"ok", ok}, {"page", page}}));
        EXPECT_EQ(m.settingsPage().value_or(""), shown) << page;
    }
    EXPECT_EQ(h.ask({{"op", "select"}, {"page", "onboarding"}})["ok"], true);
    EXPECT_TRUE(m.onboardingShown());
    EXPECT_EQ(h.ask({{"op", "select"}, {"page", "changes"}})["ok"], true);
    // The changes view opens without closing the onboarding; it takes "none" to clear them both.
    EXPECT_TRUE(m.changesShown() && m.onboardingShown());
    EXPECT_EQ(h.ask({{"op", "select"}, {"page", "none"}})["ok"], true);
    EXPECT_FALSE(m.changesShown() || m.onboardingShown() || m.newProjectShown());

    QSignalSpy scroll(&m.control(), &ControlHandlers::transcriptScroll);
    m.setPage(SettingsPage::of(SettingsPage::Kind::advanced));
    // A transcript request only emits the scroll signal. The task position sent with it is
    // ignored, so the settings page stays open and the selection stays empty, as "home" left it.
    EXPECT_EQ(h.ask({{"op", "select"}, {"transcript", "up"}, {"task", 0}}), (JSONValue{{"ok", true}}));
    EXPECT_EQ(scroll.count(), 1);
    EXPECT_EQ(m.settingsPage(), "advanced");
    EXPECT_EQ(selectedTitle(m), "");

    const std::string file = a + "/README.md";
    EXPECT_EQ(h.ask({{"op", "open_file"}, {"path", a + "/nothing.swift"}}),
              (JSONValue{{"ok", false}, {"error", "no such file"}}));
    EXPECT_EQ(h.ask({{"op", "open_file"}, {"path", file}, {"line", 12}}), (JSONValue{{"ok", true}, {"docked", false}}));
    EXPECT_EQ(m.viewer().line(), 12);
    // A line of the wrong kind is refused by the operation's argument check (the selection stays),
    // or reaches the model as absent: either way no such line is selected and nothing breaks.
    for (const JSONValue& line : {JSONValue(12.7), JSONValue(nan), JSONValue(-1e300), JSONValue("twelve")}) {
        JSONValue reply = h.ask({{"op", "open_file"}, {"path", file}, {"line", line}});
        if (reply["ok"] == false) {
            EXPECT_NE(reply["error"].get<std::string>().find("line"), std::string::npos) << reply.dump();
            EXPECT_EQ(m.viewer().line(), 12) << line.dump();
        } else {
            EXPECT_FALSE(m.viewer().line()) << line.dump();
        }
    }
    EXPECT_EQ(h.ask({{"op", "open_file"}, {"path", a}})["ok"], true);  // a folder exists too

    // Without a folder, close takes the selected project; the count in the reply is of the
    // projects still open.
    EXPECT_EQ(h.ask({{"op", "close"}}), (JSONValue{{"ok", true}, {"projects", 0}}));
    EXPECT_TRUE(m.projects().stores().empty());
}

TEST(ControlHandlers, TaskActions) {
    ModelHarness h;
    std::vector<std::string> extras;
    // Keeps the answer callback of "merge", so the test decides when the waiting request gets its
    // reply.
    std::function<void(JSONValue)> held;
    auto o = h.options();
    // Bounds the wait for "audit", whose callback is never called.
    o.taskActionWait = 0.5;
    // A returned value is the reply at once; nullopt means that the reply comes through the
    // callback, or that the wait runs out.
    o.taskAction = [&](TaskVM&, const std::string& action, std::function<void(JSONValue)> answer) -> std::optional<JSONValue> {
        extras.push_back(action);
        if (action == "merge") {
            held = answer;  // answers later
            return std::nullopt;
        }
        if (action == "audit") return std::nullopt;  // never answers
        return JSONValue{{"ok", true}};
    };
    auto& m = h.make(std::move(o));
    auto task = record("Login screen", Status::needsReview);
    task.branch = "pevra/login";
    std::string a = h.project("a", {task});
    m.projects().open(a);
    ASSERT_TRUE(h.loaded());
    TaskVM& base = m.projects().selectedProject()->base();
    TaskVM& login = *m.projects().selectedProject()->task(task.id);
    h.live(base);
    // The task's session has a folder of its own, different from the base task's, so the cwd of a
    // request decides which of the two it reaches.
    auto loginSession = Session::create(Session::Config(a + "/wt", std::nullopt, std::nullopt, ""));
    // The casts here and below rely on the harness giving each task its scripted runner and
    // conversation.
    static_cast<SessionRunner&>(login.runner()).held = loginSession;
    m.registry().add(loginSession);
    auto& chat = static_cast<ScriptedConversation&>(login.chat());
    // The second message is longer than the reply allows, and the third is an error, whose entry
    // carries a retry flag as well.
    chat.messages_ = {{TaskConversation::Message::Kind::user, "hi"},
                      {TaskConversation::Message::Kind::assistant, std::string(300, 'x')},
                      {TaskConversation::Message::Kind::error, "failed"}};

    // Without an action the key is left out altogether, which is not the same as sending an empty
    // one.
    auto act = [&](const std::string& cwd, std::optional<std::string> action) {
        JSONValue r = {{"op", "task"}, {"cwd", cwd}};
        if (action) r["action"] = *action;
        return h.ask(r);
    };
    auto files = act(a, std::nullopt);  // no action: the files
    EXPECT_EQ(files["ok"], true);
    EXPECT_EQ(files["branch"], "");
    EXPECT_EQ(files["files"], JSONValue::array());
    // The base task is refused before the action hook runs: the hook's list below holds a single
    // "discard", the one sent for the login task.
    EXPECT_EQ(act(a, "discard"), (JSONValue{{"ok", false}, {"error", "that's the project's checkout, not a task"}}));

    struct Case {
        std::string action;
        JSONValue reply;
    };
    const JSONValue ok = {{"ok", true}};
    // The pick cases show how coordinates are read: parts that aren't finite numbers are dropped,
    // and two must remain. "10,abc,20" gives 10 and 20, "1e999,2,3" overflows in its first part
    // and gives 2 and 3, while "nan,1,inf" keeps only the 1 and is refused.
    const std::vector<Case> cases = {
        {"files", {{"ok", true}, {"title", "Login screen"}, {"branch", "pevra/login"}, {"status", toString(login.record().status)},
                   {"files", JSONValue::array()}}},
        {"a11y:voiceover", {{"ok", false}, {"error", "a11y:setting:on|off"}}},
        {"a11y:", {{"ok", false}, {"error", "a11y:setting:on|off"}}},
        {"a11y:voiceover:on", ok},
        {"pick:10,abc,20", ok},
        {"pick:10", {{"ok", false}, {"error", "pick:x,y"}}},
        {"pick:nan,1,inf", {{"ok", false}, {"error", "pick:x,y"}}},
        {"pick:1e999,2,3", ok},
        {"discard", ok},
        {"select", ok},
        {"retry", ok},
        {"audit", {{"ok", false}, {"error", "task not found"}}},  // nothing answered in time
        {"dance", {{"ok", false}, {"error", "unknown action"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(act(a + "/wt", c.action), c.reply) << c.action;
    // Only well-formed actions reach the hook, with coordinates rewritten to six decimals. "files"
    // and "select" are answered before it, and malformed or unknown actions are turned down before
    // it.
    EXPECT_EQ(extras, (std::vector<std::string>{"a11y:voiceover:on", "pick:10.000000,20.000000", "pick:2.000000,3.000000",
                                                "discard", "retry", "audit"}));
    EXPECT_EQ(selectedTitle(m), "Login screen");

    auto chatReply = act(a + "/wt", "chat");
    ASSERT_EQ(chatReply["messages"].size(), 3u);
    // The 300 characters of the assistant's message are cut to 200 in the reply.
    EXPECT_EQ(chatReply["messages"][1]["text"].get<std::string>().size(), 200u);
    EXPECT_EQ(chatReply["messages"][2], (JSONValue{{"kind", "error"}, {"text", "failed"}, {"retry", false}}));

    // An answer from a completion that comes later.
    auto merged = std::async(std::launch::async, [&] {
        return m.registry().handle({{"op", "task"}, {"cwd", a + "/wt"}, {"action", "merge"}});
    });
    ASSERT_TRUE(pump([&] { return bool(held); }));
    // The value given to the callback becomes the reply unchanged, even though the hook returned
    // long before.
    held({{"ok", true}, {"status", "done"}});
    ASSERT_TRUE(pump([&] { return merged.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(merged.get(), (JSONValue{{"ok", true}, {"status", "done"}}));
}

TEST(ControlHandlers, ByDefaultTheStoreMakesTasksAndShipsThem) {
    ModelHarness h;
    // With no hooks set, the requests go through the store's own creation of tasks and its own
    // actions.
    auto& m = h.make();
    std::string a = h.project("a");
    m.projects().open(a);
    ASSERT_TRUE(h.loaded());
    h.live(m.projects().selectedProject()->base());
    struct Case {
        JSONValue request;
        JSONValue reply;
    };
    // All but the last row address the base task, which works on the checkout: a merge is refused
    // with a reason, and "pr" answers ok.
    const std::vector<Case> cases = {
        {{{"op", "task"}, {"cwd", a}, {"action", "retry"}}, {{"ok", false}, {"error", "nothing to try again"}}},
        {{{"op", "task"}, {"cwd", a}, {"action", "merge"}},
         {{"ok", false}, {"error", "This task works on the checkout directly; there is nothing to merge."}}},
        {{{"op", "task"}, {"cwd", a}, {"action", "pr"}}, {{"ok", true}}},
        {{{"op", "task"}, {"cwd", a}, {"action", "audit"}}, {{"ok", false}, {"error", "audit is not available in this build"}}},
        {{{"op", "newtask"}, {"folder", a}, {"prompt", "Add a login button"}, {"onCheckout", true}}, {{"ok", true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(h.ask(c.request), c.reply) << c.request.dump();
    std::vector<std::string> titles;
    // The new task is looked up by title, which here is the prompt itself.
    for (auto* t : m.projects().selectedProject()->tasks()) titles.push_back(t->record().title);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Add a login button"), titles.end());

    // A task of its own: "pr" without a remote does nothing yet answers; "discard" takes it away.
    auto task = record("Login screen", Status::needsReview);
    task.branch = "pevra/login";
    std::string b = h.project("b", {task});
    m.projects().open(b);
    ASSERT_TRUE(h.loaded());
    TaskVM& login = *m.projects().selectedProject()->task(task.id);
    auto session = Session::create(Session::Config(b + "/wt", std::nullopt, std::nullopt, ""));
    // Without a session held by its run, the task couldn't be found from the cwd of the two
    // requests below.
    static_cast<SessionRunner&>(login.runner()).held = session;
    m.registry().add(session);
    EXPECT_EQ(h.ask({{"op", "task"}, {"cwd", b + "/wt"}, {"action", "pr"}}), (JSONValue{{"ok", true}}));
    EXPECT_EQ(h.ask({{"op", "task"}, {"cwd", b + "/wt"}, {"action", "discard"}}), (JSONValue{{"ok", true}}));
    // Checked without pumping: by the time the reply is there, the task has already left the
    // project.
    EXPECT_EQ(m.projects().selectedProject()->task(task.id), nullptr);

    // A task on its own worktree merges into the checkout, and the request answers once it has.
    std::string c = h.project("c");
    // Git won't commit without an author. Set in the repository, the identity also holds for its
    // worktrees, which share that configuration.
    git(c, {"config", "user.name", "t"});
    git(c, {"config", "user.email", "t@e"});
    ASSERT_EQ(h.ask({{"op", "newtask"}, {"folder", c}, {"prompt", "Add a title"}}), (JSONValue{{"ok", true}}));
    TaskVM* made = nullptr;
    for (auto* t : m.projects().selectedProject()->tasks())
        if (t->record().title == "Add a title") made = t;
    ASSERT_NE(made, nullptr);
    // Neither a blank task nor one on the checkout was asked for, so the task must have got a
    // worktree of its own.
    ASSERT_TRUE(made->record().worktree);
    // The file is written but not committed, so the merge has to pick up uncommitted work for it
    // to turn up in the checkout.
    Files::writeAtomically(*made->record().worktree + "/Title.swift", "let title = \"Todos\"\n");
    // The merge request names the task by its folder, and that is found through a live session.
    h.live(*made);
    EXPECT_EQ(h.ask({{"op", "task"}, {"cwd", made->folder()}, {"action", "merge"}}),
              (JSONValue{{"ok", true}, {"status", "done"}}));
    EXPECT_TRUE(Files::exists(c + "/Title.swift"));

    // The menu's merge ships the selected task the same way.
    ASSERT_EQ(h.ask({{"op", "newtask"}, {"folder", c}, {"prompt", "Add a footer"}}), (JSONValue{{"ok", true}}));
    // merge() takes no argument and acts on the selected task, so the new task has to be the
    // selected one.
    ASSERT_EQ(selectedTitle(m), "Add a footer");
    Files::writeAtomically(*m.projects().task()->record().worktree + "/Footer.swift", "let footer = 1\n");
    // The menu's merge gives no reply to wait for; the file's arrival in the checkout is the sign
    // that it is through.
    m.merge();
    EXPECT_TRUE(pump([&] { return Files::exists(c + "/Footer.swift"); }));
}

// ---- The GUI thread busy, and quitting ----

TEST(ControlHandlers, ARequestWaitsForABusyGuiThreadButNotForAQuit) {
    ModelHarness h;
    auto& m = h.make();
    std::string a = h.project("a");
    m.projects().open(a);
    ASSERT_TRUE(h.loaded());

    // Busy: the request's body runs after the work ahead of it.
    std::atomic<bool> busyDone{false};
    // Queued, the work runs only once the pump below turns the event loop. A direct call would
    // sleep right here and be over before the request was even sent.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        busyDone = true;
    }, Qt::QueuedConnection);
    std::atomic<bool> answeredAfter{false};
    auto reply = std::async(std::launch::async, [&] {
        auto r = m.registry().handle({{"op", "select"}, {"page", "agents"}});
        // Read on the request's own thread as soon as handle() returns: it is true only if the
        // request's body waited its turn behind the queued work.
        answeredAfter = busyDone.load();
        return r;
    });
    ASSERT_TRUE(pump([&] { return reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(reply.get()["ok"], true);
    EXPECT_TRUE(answeredAfter);

    // Quitting: a request waiting for the GUI thread answers at once, and later ones too.
    auto waiting = std::async(std::launch::async, [&] { return m.registry().handle({{"op", "select"}}); });
    // Nothing pumps events here, so the request stays stuck waiting for the GUI thread; the pause
    // gives it time to get that far before the shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m.shutdown();
    // Waiting on the future turns no event loop, so this passes only if the shutdown itself
    // releases the request, without the GUI thread running its body.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), (JSONValue{{"ok", false}, {"error", "app is closing"}}));
    auto after = std::async(std::launch::async, [&] {
        return m.registry().handle({{"op", "newtask"}, {"folder", a}});
    });
    ASSERT_EQ(after.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(after.get(), (JSONValue{{"ok", false}, {"error", "app is closing"}}));
}

// Over the wire, the app's own actions are answered on the GUI thread with the same replies as
// from a request thread; once the app is closing they go through the pool and say so.
TEST(ControlHandlers, TheAppsOwnActionsOverTheWireAreAnsweredOnTheGuiThread) {
    ModelHarness h;
    auto o = h.options();
    o.controlServer = true;
    auto& m = h.make(std::move(o));
    ASSERT_GT(m.control().port(), 0) << m.control().error().value_or("");
    std::string a = h.project("a");
    m.projects().open(a);
    ASSERT_TRUE(h.loaded());
    std::vector<bool> onGui;  // of each app action answered, in order
    // The real handler is copied before it is replaced, so the wrapper notes the thread and still
    // gives the real replies.
    auto inner = m.registry().appActionHandler;
    m.registry().appActionHandler = [&](const std::string& op, const JSONValue& request) {
        onGui.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        return inner(op, request);
    };
    // Requests over the socket have to carry the token kept in the control file. A file that can't
    // be read or parsed gives an empty token here instead of an exception.
    const std::string token =
        Json::parse(Files::read(ControlServer::controlFile()).value_or("")).value_or(JSONValue()).value("token", "");
    auto client = testkit::LineSocket::loopback(m.control().port());
    ASSERT_TRUE(client.isOpen());
    auto overTheWire = [&](JSONValue request) {
        request["token"] = token;
        client.sendAll(Json::dump(request) + "\n");
        // The line is read on another thread because the reply is made on this one: a blocking
        // read here would wait for an answer that only this thread's event loop can produce.
        auto line = std::async(std::launch::async, [&] { return client.line(testkit::waitSeconds(20)); });
        EXPECT_TRUE(pump([&] { return line.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
        return Json::parse(line.get().value_or("")).value_or(JSONValue());
    };

    // Each request is sent twice, over the wire and then from a request thread, so these are
    // chosen to give the same reply the second time: one selects a page, three fail, and one opens
    // an existing file.
    const JSONValue requests[] = {
        {{"op", "select"}, {"page", "agents"}},
        {{"op", "select"}, {"folder", a + "/elsewhere"}},
        {{"op", "close"}, {"folder", a + "/elsewhere"}},
        {{"op", "open_file"}, {"path", a + "/missing.swift"}},
        {{"op", "open_file"}, {"path", a + "/.git/HEAD"}},
    };
    for (const auto& request : requests) {
        const JSONValue wire = overTheWire(request);
        EXPECT_EQ(wire, h.ask(request)) << request.dump();
        // The order is that of the two calls just above: the wire request ran on the GUI thread,
        // the one from h.ask did not.
        EXPECT_EQ(onGui, (std::vector<bool>{true, false})) << request.dump();
        onGui.clear();
    }

    // The client's connection from before still carries a request after the close, and that
    // request is refused with a proper reply, not a dropped line.
    m.control().close();
    EXPECT_EQ(overTheWire({{"op", "select"}}), (JSONValue{{"ok", false}, {"error", "app is closing"}}));
    EXPECT_EQ(onGui, std::vector<bool>{false});
}

TEST(ControlHandlers, OnlyARequestThatIsNotQuietBringsTheAppToTheFront) {
    ModelHarness h;
    int fronts = 0;
    auto o = h.options();
    o.bringToFront = [&] { ++fronts; };
    auto& m = h.make(std::move(o));
    std::string a = h.project("a");
    auto open = [&](bool quiet) {
        auto reply = std::async(std::launch::async, [&, quiet] {
            // Quiet is set on the very thread that then calls handle(), before the call. The reply
            // itself doesn't matter here, so a timeout of 0 is enough.
            SessionRegistry::setQuiet(quiet);
            return m.registry().handle({{"op", "open"}, {"folder", a}, {"timeout", 0}});
        });
        EXPECT_TRUE(pump([&] { return reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    };
    open(true);
    EXPECT_EQ(fronts, 0);
    // The folder is already open from the quiet request, and opening it again still brings the app
    // forward.
    open(false);
    EXPECT_EQ(fronts, 1);
}

// ---- Start ----

// A window closed while its control server still starts leaves no listener behind: the server
// that arrives for handlers already gone is stopped.
TEST(ControlHandlers, AServerThatStartsForHandlersGoneMeanwhileStopsListening) {
    ModelHarness h;
    auto& m = h.make();
    // Guards the two flags, which both threads use. The port is atomic instead, since it is read
    // without the lock.
    std::mutex lock;
    std::condition_variable cv;
    bool listening = false, released = false;
    std::atomic<int> port{0};
    ControlHandlers::Options o;
    // Starts a real listener and then parks, so the test can destroy the handlers between the
    // server starting to listen and its being handed over. The wait has a limit, so a test that
    // fails early doesn't leave the thread parked for good.
    o.startControl = [&](ControlServer& server) {
        server.start();
        port = server.port();
        std::unique_lock hold(lock);
        listening = true;
        cv.notify_all();
        cv.wait_for(hold, std::chrono::duration<double>(testkit::waitSeconds(20)), [&] { return released; });
    };
    // These handlers are separate from the model's own and have their own registry, so they can be
    // destroyed while the model lives on.
    auto handlers = std::make_unique<ControlHandlers>(std::make_shared<SessionRegistry>(), m.projects(), m.viewer(), o);
    bool settled = false;
    handlers->start([&] { settled = true; });
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(cv.wait_for(hold, std::chrono::duration<double>(testkit::waitSeconds(20)), [&] { return listening; }));
    }
    // Probes with a plain TCP connection. The system completes it for any listening socket, so
    // this tells whether the port is being listened on, not whether requests are answered.
    auto accepts = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port.load()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    };
    ASSERT_GT(port.load(), 0);
    EXPECT_TRUE(accepts());
    // The start is still parked and is released only afterwards, so the destructor must not wait
    // for it.
    handlers.reset();
    {
        std::lock_guard hold(lock);
        released = true;
    }
    cv.notify_all();
    // The server is stopped some time after the release, so the probe is repeated while events are
    // handled.
    EXPECT_TRUE(pump([&] { return !accepts(); }));
    // The callback given to start() must not run for handlers that are gone.
    EXPECT_FALSE(settled);
}

// The app model headless: creation and restoring, selection and the file viewer, the project
// list and shutdown, over real stores in temporary repositories.
#include "AppModelKit.h"

#include "Theme/Toasts.h"
#include "control/ControlServer.h"
#include "support/PevraError.h"

#include <QSignalSpy>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

using namespace pevra;
using namespace pevra::modeltest;
using Status = TaskRecord::Status;

// ---- Creation ----

TEST(AppModelCreation, RestoresOpenProjectsAndTheSelectedTask) {
    // One start of the app: what an earlier one left in the defaults and on disk, and what must be
    // open and selected afterwards. The folder names stand for paths that exist only once the
    // harness has made its temporary directory.
    struct Case {
        const char* name;
        bool savedList, secondMissing;
        std::string selectedProject;  // "" none; "a", "b" or "other"
        std::string selectedTask;     // a title, "junk" or ""
        std::vector<std::string> open;
        std::string expectProject, expectTask;
    };
    // Where no usable task is saved the expected one is Two, both the first record not done and
    // the only one working. A saved project that is not open gives way to the first open one,
    // whose own saved task still counts: "/other" leads to a, and there to One.
    const std::vector<Case> cases = {
        {"no list", false, false, "", "", {}, "", ""},
        {"all missing", true, true, "", "", {"a"}, "a", "Two"},
        {"saved project, done task saved", true, false, "b", "Done", {"a", "b"}, "b", "Two"},
        {"project not open: the first", true, false, "other", "One", {"a", "b"}, "a", "One"},
        {"not a UUID", true, false, "a", "junk", {"a", "b"}, "a", "Two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        auto one = record("One"), two = record("Two", Status::working), done = record("Done", Status::done);
        // Done comes first in the file, so a restore that simply took the first record would fail.
        std::string a = h.project("a", {done, two, one});
        std::string b = h.project("b", {done, two, one});
        // Folder c is in every saved list but never on disk, so each case with a list also checks
        // that a missing folder is dropped.
        std::filesystem::remove_all(h.dir / "c");
        if (c.savedList) {
            JSONValue list = {a, h.dir / "c", b};
            // Here only a is left, and it is not first in the list: the missing c comes before it
            // and the deleted b after it.
            if (c.secondMissing) {
                std::filesystem::remove_all(b);
                list = {h.dir / "c", a, b};
            }
            h.defaults->set("recentProjects", list);
        }
        if (!c.selectedProject.empty())
            h.defaults->set("selectedProject", c.selectedProject == "a" ? a : c.selectedProject == "b" ? b : "/other");
        // The selected task is remembered per project, under a key ending in the folder, so both
        // projects get the same saved choice.
        for (const auto& f : {a, b}) {
            std::string id = c.selectedTask == "junk" ? "not-a-uuid"
                           : c.selectedTask == "Done" ? done.id.toString(QUuid::WithoutBraces).toStdString()
                           : c.selectedTask == "One"  ? one.id.toString(QUuid::WithoutBraces).toStdString()
                                                      : "";
            if (!id.empty()) h.defaults->set("selectedTask:" + f, id);
        }
        // The defaults must be complete by now, as the model reads them while it starts.
        auto& m = h.make();
        ASSERT_TRUE(h.loaded());
        std::vector<std::string> expected;
        for (const auto& name : c.open) expected.push_back(name == "a" ? a : b);
        EXPECT_EQ(folders(m), expected);
        EXPECT_EQ(m.projects().selectedProjectID().value_or(""), c.expectProject.empty() ? "" : c.expectProject == "a" ? a : b);
        // The task can be selected only once the records are read, so this waits for it instead of
        // checking at once.
        EXPECT_TRUE(pump([&] { return selectedTitle(m) == c.expectTask; })) << selectedTitle(m);
    }
}

// A choice made while the tasks are still being read (New Task's home at once) is not undone
// by the restore once they are in.
TEST(AppModelCreation, AChoiceMadeWhileTheTasksAreReadStands) {
    ModelHarness h;
    auto one = record("One"), two = record("Two", Status::working);
    std::string a = h.project("a", {two, one});
    h.defaults->set("recentProjects", JSONValue{a});
    h.defaults->set("selectedTask:" + a, one.id.toString(QUuid::WithoutBraces).toStdString());
    // Built directly and not with make(), which pumps events until the control part has started
    // and could let the tasks load before the choice is made.
    h.model = std::make_unique<AppModel>(h.options());
    AppModel& m = *h.model;
    ASSERT_TRUE(m.projects().selectedProject());
    ASSERT_FALSE(m.projects().selectedProject()->loaded()) << "the tasks were read before a choice could be made";
    // Selecting nothing is a choice too, and must not be taken for "not chosen yet", which would
    // let the saved One come back.
    m.projects().selectedProject()->select(std::nullopt);
    ASSERT_TRUE(h.loaded());
    // The predicate is never true, so events are handled for the whole 0.3 s; a late restore would
    // show up in that time.
    pump([] { return false; }, 0.3);  // what the load queued has run
    EXPECT_EQ(selectedTitle(m), "");
}

TEST(AppModelCreation, HousekeepingRunsOnTheClockAndAPortFailureIsKept) {
    ModelHarness h;
    auto o = h.options();
    o.controlServer = true;
    // Stands for a port that cannot be opened. The error must end up in control().error() with
    // port 0, and must not escape from the model's creation.
    o.startControl = [](ControlServer&) { throw PevraError("could not open control port"); };
    std::string a = h.project("a");
    h.defaults->set("recentProjects", JSONValue{a});
    auto& m = h.make(std::move(o));
    EXPECT_EQ(m.control().error(), "could not open control port");
    EXPECT_EQ(m.control().port(), 0);
    EXPECT_EQ(folders(m), std::vector<std::string>{a});  // creation goes on

    // Moves the manual clock and then handles events twice, so that work queued by the first pass
    // is run as well before the checks.
    auto at = [&](double seconds) {
        h.clock->advance(seconds);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    at(2.5);
    at(1);  // 3.5 s
    EXPECT_EQ(h.housekeeping, (std::vector<std::string>{"environment", "visibility"}));
    h.housekeeping.clear();
    at(17);  // 20.5 s
    EXPECT_EQ(h.housekeeping, std::vector<std::string>{"sweep"});
    at(70);  // 90.5 s
    at(30);  // 120.5 s
    at(60);  // 180.5 s
    // The list was last cleared before the 20.5 s step, so its first sweep is the one already
    // checked above; the three later steps add the other five entries.
    EXPECT_EQ(h.housekeeping, (std::vector<std::string>{"sweep", "sweep", "rest", "prune", "sweep", "rest"}));
}

TEST(AppModelState, EqualAssignmentsAreSilentAndPagesCompareByKindAndTab) {
    ModelHarness h;
    auto& m = h.make();
    QSignalSpy page(&m, &AppModel::settingsPageChanged), changes(&m, &AppModel::showChangesChanged);
    m.setPage(SettingsPage::project(SettingsPage::Tab::signing));
    m.setPage(SettingsPage::project(SettingsPage::Tab::signing));
    m.setPage(SettingsPage::project(SettingsPage::Tab::github));
    m.setShowChanges(true);
    m.setShowChanges(true);
    // Three assignments, two signals: the repeated signing page is silent, while github counts
    // although it is also a project page, since the tab differs.
    EXPECT_EQ(page.count(), 2);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(m.settingsPage(), "project:github");
}

// ---- Selection and the file viewer ----

TEST(AppModelSelection, MovesAmongTasksThatAreNotDone) {
    struct Case {
        std::vector<Status> statuses;
        int selected;  // -1 none
        int offset;
        int expected;  // -1 none
    };
    // Positions count only the tasks not done and wrap at both ends. With idle, done, idle the
    // positions are 0 and 2; a selected done task, or none, counts as position 0, so an offset of
    // 1 lands on record 2. From no selection among three idle tasks, -1 wraps to the last.
    const std::vector<Case> cases = {
        {{Status::idle, Status::idle, Status::idle}, 2, 1, 0},
        {{Status::idle, Status::idle, Status::idle}, 0, -1, 2},
        {{Status::idle}, 0, 1, 0},
        {{Status::working, Status::done, Status::idle}, 0, 1, 2},
        {{Status::idle, Status::done, Status::idle}, 1, 1, 2},  // selected done: from position 0
        {{Status::done, Status::idle}, 0, 1, 1},
        {{Status::idle, Status::idle, Status::idle}, -1, 1, 1},
        {{Status::idle, Status::idle, Status::idle}, -1, -1, 2},
        {{Status::done}, 0, 1, 0},  // nothing to move to: unchanged
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        ModelHarness h;
        std::vector<TaskRecord> records;
        for (size_t k = 0; k < c.statuses.size(); ++k) records.push_back(record("T" + std::to_string(k), c.statuses[k]));
        std::string a = h.project("a", records);
        auto& m = h.make();
        m.projects().open(a);
        ASSERT_TRUE(h.loaded());
        auto* store = m.projects().selectedProject();
        // Replaces whatever the store selected by itself on loading, so each case starts from its
        // own selection.
        store->select(c.selected < 0 ? std::nullopt : std::optional(records[size_t(c.selected)].id));
        m.selectTask(c.offset);
        EXPECT_EQ(selectedTitle(m), c.expected < 0 ? "" : records[size_t(c.expected)].title);
    }
}

// File > New Task: a blank task on its own branch, or a toast saying why there is none.
TEST(AppModelNewTask, ABlankTaskThatCannotBeMadeSaysWhy) {
    for (bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "a repository with a commit" : "a repository without one");
        ModelHarness h;
        std::string folder = h.dir / "a";
        if (committed) {
            h.project("a");
        } else {
            // Only git init, without a commit: the repository is real but has nothing a new branch
            // could start from.
            std::filesystem::create_directories(folder);
            git(folder, {"init", "-q", "-b", "main"});
        }
        auto& m = h.make();
        m.projects().open(folder);
        ASSERT_TRUE(h.loaded());
        auto* store = m.projects().selectedProject();
        // The root is found in the background; waiting for it makes the missing commit the reason
        // for the refusal, not a repository still unknown.
        ASSERT_TRUE(pump([&] { return store->repository().root().has_value(); }));
        size_t before = store->tasks().size();
        m.newBlankTask();
        // Either outcome ends the wait, so a wrong one fails in the checks below and not by
        // running out of time.
        ASSERT_TRUE(pump([&] { return !h.toasts.empty() || store->tasks().size() > before; }));
        if (committed) {
            EXPECT_TRUE(h.toasts.empty());
            continue;
        }
        // A refused task must leave no entry behind in the store.
        EXPECT_EQ(store->tasks().size(), before);
        const Toast& t = h.toasts.back();
        EXPECT_EQ(t.title, "Couldn't start a task");
        EXPECT_TRUE(t.subtitle.value_or("").contains("at least one commit")) << t.subtitle.value_or("").toStdString();
        EXPECT_EQ(t.icon, "exclamationmark.triangle");
        EXPECT_EQ(t.tint, "review");
        EXPECT_EQ(t.duration, 5);
    }
}

TEST(AppModelViewer, ALineSurvivesOnlyItsOwnFileAndAHeldViewerStays) {
    ModelHarness h;
    bool hold = false;
    auto o = h.options();
    // Captures the flag by reference, so flipping hold later changes the answer of a model already
    // made.
    o.viewerHoldsOpen = [&] { return hold; };
    auto& m = h.make(std::move(o));
    m.viewer().open("/src/a.swift", 10);
    EXPECT_EQ(m.viewer().file(), "/src/a.swift");
    EXPECT_EQ(m.viewer().line(), 10);
    hold = true;
    m.viewer().open("/src/a.swift", 20);  // the file shown: no question asked
    EXPECT_EQ(m.viewer().line(), 20);
    m.viewer().open("/src/b.swift", 5);  // unsaved edits: nothing changes
    EXPECT_EQ(m.viewer().file(), "/src/a.swift");
    EXPECT_EQ(m.viewer().line(), 20);
    m.viewer().setFile(std::string("/src/a.swift"));  // the same file again keeps its line
    EXPECT_EQ(m.viewer().line(), 20);
    hold = false;
    m.viewer().open("/src/b.swift", std::nullopt);
    EXPECT_EQ(m.viewer().file(), "/src/b.swift");
    EXPECT_FALSE(m.viewer().line());
    m.viewer().open("/src/b.swift", 7);
    m.viewer().setFile(std::string("/src/c.swift"));
    EXPECT_FALSE(m.viewer().line());
    m.viewer().open("/src/c.swift", 3);
    m.viewer().setFile(std::nullopt);
    EXPECT_FALSE(m.viewer().file());
    EXPECT_FALSE(m.viewer().line());
}

// ---- The project list ----

TEST(AppModelProjects, OpenStandardizesKeepsLinksAndSavesTheList) {
    ModelHarness h;
    auto& m = h.make();
    std::string a = h.project("a"), b = h.project("b");
    std::filesystem::create_directory_symlink(a, h.dir / "link");
    // The path is cleaned up as text: "/./sub/../" falls away and the project is stored as a
    // itself.
    m.projects().open(a + "/./sub/../");
    // The link keeps its own path instead of being resolved, so it is a second project beside a
    // although both lead to one folder.
    m.projects().open(h.dir / "link");
    m.projects().open(b);
    m.projects().open(a);  // open already: selected again, no second store
    EXPECT_EQ(folders(m), (std::vector<std::string>{a, h.dir / "link", b}));
    EXPECT_EQ(m.projects().selectedProjectID(), a);
    // Opening a again changed the selection but not its place: the saved order is that of first
    // opening.
    EXPECT_EQ(*h.defaults->value("recentProjects"), (JSONValue{a, h.dir / "link", b}));
    EXPECT_EQ(h.defaults->string("selectedProject"), a);

    // A selection made without saving the list (a control request) is stored as it changes.
    m.projects().setSelectedProjectID(b);
    EXPECT_EQ(h.defaults->string("selectedProject"), b);
    // Selects a again, so that the removal below takes away the selected project.
    m.projects().setSelectedProjectID(a);

    m.projects().remove(*m.projects().stores()[0]);  // the selected one: the first left is selected
    EXPECT_EQ(m.projects().selectedProjectID(), h.dir / "link");
    // The stores are now the link and b, so index 1 is b; the link, then alone, goes next.
    m.projects().remove(*m.projects().stores()[1]);
    m.projects().remove(*m.projects().stores()[0]);
    EXPECT_FALSE(m.projects().selectedProjectID());
    // With no project left the saved selection is removed altogether, while the list stays as an
    // empty array.
    EXPECT_FALSE(h.defaults->value("selectedProject"));
    EXPECT_EQ(*h.defaults->value("recentProjects"), JSONValue::array());

    m.projects().projectPanelChose(QUrl());  // cancelled
    EXPECT_TRUE(m.projects().stores().empty());
    // Choosing an Xcode project opens the folder that holds it.
    m.projects().projectPanelChose(QUrl::fromLocalFile(QString::fromStdString(b + "/App.xcodeproj")));
    EXPECT_EQ(folders(m), std::vector<std::string>{b});
    h.loaded();
}

// The sidebar's New task asks for a blank task; only an answer carrying a message shows a toast.
TEST(AppModelProjects, ANewBlankTaskThatFailsSaysSo) {
    struct Case {
        const char* name;
        bool withTask;
        std::optional<std::string> error;
    } cases[] = {
        {"refused", false, "Couldn't make a worktree for the task: disk full"},
        {"made", true, std::nullopt},
        {"neither", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        std::vector<std::string> asked;
        auto o = h.options();
        // Takes the place of the real task making: it notes the request and answers at once with
        // the case's task and error.
        o.makeTask = [&](ProjectStore& store, const std::string& prompt, const std::optional<std::string>&, bool,
                         bool blank, std::function<void(TaskVM*, std::optional<std::string>)> done) {
            asked.push_back(prompt + (blank ? "|blank" : ""));
            done(c.withTask ? &store.base() : nullptr, c.error);
        };
        auto& m = h.make(std::move(o));
        // Leaves no trace in asked, which is why exactly one entry is expected after the second
        // call.
        m.newBlankTask();  // no project yet: nothing asked
        m.projects().open(h.project("a"));
        ASSERT_TRUE(h.loaded());
        m.newBlankTask();
        EXPECT_EQ(asked, std::vector<std::string>{"|blank"});
        QCoreApplication::processEvents();
        const std::optional<Toast> shown = h.toasts.empty() ? std::nullopt : std::optional<Toast>(h.toasts.back());
        // The toast follows the message alone: an answer with neither task nor error stays silent.
        ASSERT_EQ(shown.has_value(), c.error.has_value());
        if (!shown) continue;
        EXPECT_EQ(shown->title, "Couldn't start a task");
        EXPECT_EQ(shown->subtitle, QString::fromStdString(*c.error));
        EXPECT_EQ(shown->icon, "exclamationmark.triangle");
        EXPECT_EQ(shown->tint, "review");
        EXPECT_EQ(shown->duration, 5);
    }
}

// ---- Control handlers ----

TEST(AppModelShutdown, StopsAgentsAndRunsForQuittingBoundedThenTheControlServer) {
    ModelHarness h;
    auto o = h.options();
    o.controlServer = true;
    // The bound on waiting for sessions to stop, kept short because one of them below never does.
    o.sessionsStopWait = 0.3;
    auto& m = h.make(std::move(o));
    ASSERT_GT(m.control().port(), 0) << m.control().error().value_or("");
    // Checked here so that the file's absence after shutdown proves that it was removed.
    ASSERT_TRUE(Files::exists(ControlServer::controlFile()));
    std::string a = h.project("a", {record("One"), record("Two")});
    m.projects().open(a);
    ASSERT_TRUE(h.loaded());
    // Its future stays unready through the whole shutdown, so the call below can return only by
    // giving up the wait.
    std::promise<void> never;  // a session whose stop never ends does not hold the quit
    h.runs[a]->stops = never.get_future().share();

    m.shutdown();
    // The last call matters, not just some call: each run must have been told to stop for
    // quitting, with nothing asked of it afterwards.
    for (auto* t : m.projects().selectedProject()->tasks())
        EXPECT_EQ(static_cast<ScriptedRunner&>(t->runner()).calls.back(), "stop quitting");
    for (auto* c : h.chats) EXPECT_EQ(c->stops, 1);
    EXPECT_FALSE(Files::exists(ControlServer::controlFile()));
    // Fulfilled before the promise is destroyed, which would otherwise leave a broken promise
    // error in the shared future.
    never.set_value();
}

// The quiet flag belongs to the request's thread: read there, before the hop.

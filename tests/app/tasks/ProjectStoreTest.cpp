/*
 * Drives a ProjectStore through its life on temporary projects: opening, saving, selecting and
 * removing tasks, setting up git, refreshing and closing. A store starts empty and loads in the
 * background, so tests pump the event loop until it reports loaded before they rely on the file's
 * tasks. The harness records what the store writes, and most checks on saving compare those
 * records with a count taken earlier. Chats, runners and the list of simulators are scripted.
 * Tests that replace the process-wide clock must put it back before they end.
 */
#include "StoreTestKit.h"

#include "shell/MainWatchdog.h"
#include "shell/SwitchTimer.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <filesystem>
#include <gmock/gmock.h>
#include <limits>

using namespace pevra;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;

namespace {

std::string tasksFileOf(const std::string& folder) { return TasksFile::path(folder); }

// Writes to disk around the store, so `h.writesTo` does not count it and the tests see only the
// store's own saves. The records must be encodable, since the result is dereferenced unchecked.
void writeTasks(const std::string& folder, const std::vector<TaskRecord>& records) {
    Files::writeAtomically(tasksFileOf(folder), *TasksFile::encode(records));
}

std::vector<std::string> titles(const std::vector<TaskVM*>& tasks) {
    std::vector<std::string> out;
    for (auto* t : tasks) out.push_back(t->record().title);
    return out;
}

}  // namespace

// Opening applies the saved records, recovers unclaimed worktrees, and saves once.
TEST(ProjectStoreOpening, AppliesRecordsAndAdoptsOrphansThenSavesOnce) {
    Harness h;
    std::string root = h.project();
    h.makeRepository(root);
    std::string wt = root + "/.pevra/worktrees";
    // Plain folders are enough to count as worktrees here. They were not added through git and
    // have no branch of their own, which is why the adopted task below reports "main".
    for (const char* name : {"working", "login", "add-login-screen"}) Files::createDirectories(wt + "/" + name);
    Files::writeAtomically(wt + "/notes.txt", "a plain file is no worktree");

    auto working = record("Working", Status::working);
    working.worktree = wt + "/working";
    auto gone = record("Gone", Status::needsReview);
    gone.worktree = wt + "/gone";
    auto doneGone = record("Done gone", Status::done);
    doneGone.worktree = wt + "/old";
    // The record names the earlier folder while the directory lies under .pevra: the path has to
    // be rewritten before orphans are looked for, or "login" would be adopted a second time.
    auto legacy = record("Legacy");
    legacy.worktree = root + "/.vimble/worktrees/login";
    writeTasks(root, {working, gone, doneGone, legacy});

    int continuations = 0;
    auto store = std::make_unique<ProjectStore>(root, h.registry, h.services());
    // Construction only begins the loading; its results are applied when the event loop runs, so
    // the store is still unloaded here.
    EXPECT_FALSE(store->loaded());
    store->whenLoaded([&] {
        ++continuations;
        EXPECT_EQ(store->tasks().size(), 5u);  // applied before continuations run
    });
    ASSERT_TRUE(pump([&] { return store->loaded(); }));
    EXPECT_EQ(continuations, 1);
    store->whenLoaded([&] { ++continuations; });  // already loaded: at once
    EXPECT_EQ(continuations, 2);

    const auto& tasks = store->tasks();
    ASSERT_EQ(tasks.size(), 5u);
    EXPECT_EQ(tasks[0]->record().status, Status::idle);  // working loads as idle
    EXPECT_EQ(tasks[1]->record().status, Status::done);  // its worktree is gone
    EXPECT_FALSE(tasks[1]->record().worktree);
    EXPECT_EQ(tasks[2]->record().status, Status::done);  // done stays as it was
    EXPECT_EQ(tasks[2]->record().worktree, wt + "/old");
    EXPECT_EQ(tasks[3]->record().worktree, wt + "/login");  // rewritten, and claimed
    const auto& adopted = tasks[4]->record();
    EXPECT_EQ(adopted.title, "Add login screen");
    EXPECT_EQ(adopted.slug, "add-login-screen");
    EXPECT_EQ(adopted.lastSummary, "Recovered worktree");
    EXPECT_EQ(adopted.status, Status::idle);
    EXPECT_EQ(adopted.worktree, wt + "/add-login-screen");
    EXPECT_EQ(adopted.branch, "main");
    EXPECT_EQ(adopted.projectSubpath, "");
    EXPECT_EQ(adopted.device, "iPhone 17 Pro");
    EXPECT_FALSE(adopted.isBase);

    // Four changed or kept records and one adoption end in a single save, made after all of them:
    // the saved bytes already hold five tasks and the rewritten path.
    auto saved = h.writesTo(tasksFileOf(root));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].what, "your tasks");
    auto back = TasksFile::decode(saved[0].bytes);
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[3].worktree, wt + "/login");

    // Opened again, nothing is adopted twice, also when a record names its worktree through a link.
    store.reset();
    std::filesystem::create_directory_symlink(root, h.dir / "link");
    auto records = TasksFile::decode(*Files::read(tasksFileOf(root)));
    // This is the same folder reached by another path. Comparing the paths as text would leave
    // "working" unclaimed and adopt it as a sixth task.
    records[0].worktree = h.dir / "link/.pevra/worktrees/working";
    writeTasks(root, records);
    auto again = h.open(root);
    EXPECT_EQ(again->tasks().size(), 5u);
}

// A plain file stands where the worktrees folder belongs, so listing it fails. That counts as
// finding no orphans, and the opening still saves, writing an empty list.
TEST(ProjectStoreOpening, AWorktreesFolderThatCannotBeListedAdoptsNothingButSaves) {
    Harness h;
    h.makeRepository(h.project());
    Files::writeAtomically(h.project() + "/.pevra/worktrees", "not a folder");
    auto store = h.open();
    EXPECT_TRUE(store->tasks().empty());
    auto saved = h.writesTo(tasksFileOf(h.project()));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].bytes, "[]");
}

TEST(ProjectStoreOpening, DescriptionComesFromWorkers) {
    Harness h;
    auto services = h.services();
    services.displayName = [](const std::string&) { return std::optional<std::string>("Todos"); };
    services.signable = [](const std::string&) { return true; };
    services.icon = [](const std::string&) -> std::optional<QImage> {
        QImage icon(4, 4, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        return icon;
    };
    ProjectStore store(h.project(), h.registry, services);
    // The name, the icon and the tasks may land at different times, so the wait covers each of
    // them; being loaded does not imply that the others are there.
    ASSERT_TRUE(pump([&] { return store.repository().displayName() && !store.repository().icon().isNull() && store.loaded(); }));
    EXPECT_EQ(store.title(), "Todos");
    EXPECT_TRUE(store.repository().signable());
    EXPECT_FALSE(store.remote());
    EXPECT_GE(store.version(), 2);
    EXPECT_EQ(store.repository().icon().size(), QSize(4, 4));
    // Without an icon of its own the project shows a letter tile.
    ProjectStore plain(h.project(), h.registry, h.services());
    ASSERT_TRUE(pump([&] { return !plain.repository().icon().isNull(); }));
    // The size tells the two apart: 4 by 4 is the icon the service gave, 256 by 256 the tile drawn
    // in its place.
    EXPECT_EQ(plain.repository().icon().size(), QSize(256, 256));
}

// Without a repository the saved tasks still load, but the stray folder is not adopted and the
// opening's save is left out, so a folder that is merely looked at stays unchanged.
TEST(ProjectStoreOpening, AFolderOutsideGitAdoptsNothingAndWritesNothing) {
    Harness h;
    Files::createDirectories(h.project() + "/.pevra/worktrees/stray");
    writeTasks(h.project(), {record("One", Status::working)});
    auto store = h.open();
    EXPECT_FALSE(store->root());
    ASSERT_EQ(store->tasks().size(), 1u);
    EXPECT_TRUE(h.writesTo(tasksFileOf(h.project())).empty());
    EXPECT_TRUE(pump([&] { return !store->devices().known().empty(); }));
    // With no git to ask, the branch reads "main" and the checkout clean.
    EXPECT_EQ(store->repository().branch(), "main");
    EXPECT_TRUE(store->repository().clean());
}

// What cannot be decoded is kept beside the file before anything saves over it.
TEST(ProjectStoreOpening, AnUnreadableTasksFileIsKeptAside) {
    Harness h;
    h.makeRepository(h.project());
    std::string file = tasksFileOf(h.project());
    std::string text = *TasksFile::encode({record("Mine")});
    // The file stays valid JSON but holds a status the decoder does not know, and that one word
    // makes the whole file undecodable. The 6 is the length of "idle" with its quotes.
    text.replace(text.find("\"idle\""), 6, "\"paused\"");
    Files::writeAtomically(file, text);

    auto store = h.open();
    EXPECT_TRUE(store->tasks().empty());
    // Cuts the five characters of ".json". The copy is named from this stem, and the 12 further
    // down is the length of ".unreadable-".
    std::string stem = file.substr(0, file.size() - 5);
    std::vector<std::string> aside;
    auto names = Files::list(Files::deletingLastComponent(file)).value_or(std::vector<std::string>{});
    for (auto& n : names)
        if (n.find(".unreadable-") != std::string::npos) aside.push_back(n);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_THAT(aside[0], testing::MatchesRegex(".*\\.unreadable-[0-9]{8}-[0-9]{6}\\.json"));
    // The copy must match the original byte for byte, as the save that follows replaces the
    // original.
    EXPECT_EQ(Files::read(Files::deletingLastComponent(file) + "/" + aside[0]), text);
    EXPECT_EQ(Files::lastComponent(stem) + ".unreadable-", aside[0].substr(0, Files::lastComponent(stem).size() + 12));
    ASSERT_EQ(h.toasts.size(), 1u);
    EXPECT_TRUE(h.toasts[0].subtitle->contains(QString::fromStdString(aside[0])));
    EXPECT_EQ(h.writesTo(file).size(), 1u);  // the adoption's save starts afresh
}

// A file that cannot be read differs from one that cannot be decoded: there is no content to keep
// aside, so the store refuses to write for as long as it is open. Neither making a base task nor
// an explicit save gets past that, and the three occasions together show one toast.
TEST(ProjectStoreOpening, ATasksFileThatCannotBeReadIsNeverWritten) {
    Harness h;
    h.makeRepository(h.project());
    Files::createDirectories(tasksFileOf(h.project()));  // a folder where the file should be
    auto store = h.open();
    store->base();
    store->save();
    EXPECT_TRUE(h.writesTo(tasksFileOf(h.project())).empty());
    EXPECT_EQ(h.toasts.size(), 1u);  // said once
}

TEST(ProjectStoreOpening, ExtraKeysAreReadAndDroppedAtTheNextSave) {
    Harness h;
    h.makeRepository(h.project());
    std::string text = *TasksFile::encode({record("Mine")});
    // Puts an unknown key in front of "cost" inside the record. Tasks drop such a key at the next
    // save, whereas project settings carry theirs along.
    text.replace(text.find("\"cost\""), 6, "\"later\": [1, 2], \"cost\"");
    Files::writeAtomically(tasksFileOf(h.project()), text);
    auto store = h.open();
    ASSERT_EQ(store->tasks().size(), 1u);
    auto saved = h.writesTo(tasksFileOf(h.project()));
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back().bytes.find("later"), std::string::npos);
}

TEST(ProjectStoreSave, FrozenWritesNothingAndAFailedEncodingStillCounts) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    auto& t = store->append(record("Costly"));
    TaskRecord r = t.record();
    // JSON has no infinity, so encoding the list fails. The save then writes nothing but still
    // raises the version.
    r.cost = std::numeric_limits<double>::infinity();
    t.setRecord(r);
    size_t writes = h.writes.size();
    int version = store->version();
    store->save();
    EXPECT_EQ(h.writes.size(), writes);
    EXPECT_EQ(store->version(), version + 1);

    // The cost is made finite again so that the missing write below can only come from the store
    // being frozen, not from a failed encoding.
    r.cost = 1;
    t.setRecord(r);
    // Closing empties the list and freezes the store. The freeze matters: a later save would
    // otherwise write the emptied list over the user's tasks. Unlike a failed encoding, a frozen
    // save leaves the version alone.
    store->close();
    EXPECT_TRUE(store->frozen());
    EXPECT_TRUE(store->tasks().empty());
    version = store->version();
    store->save();
    EXPECT_EQ(h.writes.size(), writes);
    EXPECT_EQ(store->version(), version);
    // Settings changed after a plain close are still written.
    ProjectSettings s = store->settings();
    s.scheme = "App";
    store->setSettings(s);
    EXPECT_EQ(h.writesTo(h.project() + "/.pevra.json").size(), 1u);
}

TEST(ProjectStoreSave, AfterDeletingDataNeitherFileIsWritten) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    size_t writes = h.writes.size();
    // This goes further than close(), after which settings are still written: here a changed
    // setting and a new base task both stay in memory, so deleted files do not come back.
    store->beginDeletingData();
    ProjectSettings s = store->settings();
    s.scheme = "App";
    store->setSettings(s);
    store->base();
    EXPECT_EQ(h.writes.size(), writes);
}

TEST(ProjectStoreTasks, ListsTitleAndBase) {
    Harness h;
    h.makeRepository(h.project());
    auto now = std::chrono::system_clock::now();
    auto lastWeek = record("Last week", Status::done);
    lastWeek.merged = now - std::chrono::hours(24 * 7);
    auto yesterday = record("Yesterday", Status::done);
    yesterday.merged = now - std::chrono::hours(24);
    auto undated = record("Undated", Status::done);
    auto review = record("Review", Status::needsReview);
    auto idle = record("Idle");
    auto base = record("Base");
    base.isBase = true;
    // The order in the file is mixed on purpose. The done group sorts by merge time, newest first,
    // and puts a task without a date last; the working group leaves out the base task and the one
    // waiting for review.
    writeTasks(h.project(), {undated, lastWeek, review, base, yesterday, idle});
    auto store = h.open();
    EXPECT_EQ(titles(store->groups().done()), (std::vector<std::string>{"Yesterday", "Last week", "Undated"}));
    EXPECT_EQ(titles(store->groups().working()), (std::vector<std::string>{"Idle"}));

    // running: the base task counts while its app runs; a done task never does.
    EXPECT_EQ(store->groups().running(), 0);
    // Both a done task and the base task are made ready, so the count of 1 below shows that only
    // the base is taken.
    for (auto* t : store->tasks())
        if (t->record().title == "Undated" || t->record().isBase)
            static_cast<ScriptedRunner&>(t->runner()).state_ = Session::State::ready;
    EXPECT_EQ(store->groups().running(), 1);

    // title: the settings' title, else the display name, else the folder's name.
    EXPECT_EQ(store->title(), "My App");
    ProjectSettings s = store->settings();
    s.title = "Todos";
    store->setSettings(s);
    EXPECT_EQ(store->title(), "Todos");

    // The file's base task is the base; none is made.
    EXPECT_EQ(&store->base(), store->tasks()[3]);
    EXPECT_EQ(store->tasks().size(), 6u);
}

TEST(ProjectStoreTasks, BaseIsMadeOnceAtTheEndAndSaved) {
    Harness h;
    h.makeRepository(h.project());
    writeTasks(h.project(), {record("First")});
    auto store = h.open();
    int changes = 0;
    QObject::connect(store.get(), &ProjectStore::tasksChanged, [&] { ++changes; });
    // Opening has already saved, so later writes are counted from here.
    size_t saves = h.writesTo(tasksFileOf(h.project())).size();
    TaskVM& base = store->base();
    EXPECT_EQ(&store->base(), &base);
    EXPECT_EQ(store->tasks().back(), &base);
    EXPECT_EQ(store->tasks().size(), 2u);
    EXPECT_EQ(base.record().title, "My App");
    EXPECT_EQ(base.record().slug, "main");
    EXPECT_FALSE(base.record().worktree);
    EXPECT_EQ(base.folder(), h.project());
    EXPECT_EQ(base.record().device, "iPhone 17 Pro");
    EXPECT_EQ(h.writesTo(tasksFileOf(h.project())).size(), saves + 1);
    // Told on the next turn, once: a view's binding that reads the base does not run again inside.
    EXPECT_EQ(changes, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    auto* model = store->taskModel();
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(1), TaskListModel::TitleRole).toString(), "My App");
    int rowChanges = 0;
    // The handler checks the row as well: a change to the base must be reported for row 1 alone,
    // not for the whole list.
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex&) {
        EXPECT_EQ(from.row(), 1);
        ++rowChanges;
    });
    TaskRecord renamed = base.record();
    renamed.title = "Renamed";
    base.setRecord(renamed);
    base.setRecord(renamed);  // equal: nobody told
    EXPECT_EQ(rowChanges, 1);
    EXPECT_EQ(model->data(model->index(1), TaskListModel::TitleRole).toString(), "Renamed");
}

// A base task asked for before the list of simulators came back gets its device when it does.
TEST(ProjectStoreTasks, ABaseMadeBeforeLoadingGetsItsDeviceWhenTheListLands) {
    Harness h;
    // Holds the listing of simulators back while the test goes on. It is atomic because the
    // listing runs on another thread than the one that sets it.
    std::atomic<bool> release{false};
    h.listing = [&] {
        testkit::eventually([&] { return release.load(); }, 20);
        return phones();
    };
    auto store = std::make_unique<ProjectStore>(h.project(), h.registry, h.services());
    TaskVM& base = store->base();
    EXPECT_EQ(base.record().device, "");
    EXPECT_TRUE(h.writes.empty());  // nothing saves before the old file is read
    TaskVM& other = store->append(record("Other"));
    // An empty device marks the task as still waiting for one, the same state the early base is
    // in.
    TaskRecord pending = other.record();
    pending.device = "";
    other.setRecord(pending);
    // The runner's callback writes the picked device into the task's record, with no need for the
    // list to have come back.
    other.runner().onDevicePicked("iPhone 16e");  // its run's preparation picked one meanwhile
    EXPECT_EQ(other.record().device, "iPhone 16e");
    release = true;
    ASSERT_TRUE(pump([&] { return store->loaded(); }));
    EXPECT_EQ(base.record().device, "iPhone 17 Pro");
    ASSERT_FALSE(h.writesTo(tasksFileOf(h.project())).empty());
    // The device must reach the file too, so the last save has to come after the list was applied.
    // The base is the first record because it was made before "Other".
    EXPECT_EQ(TasksFile::decode(h.writesTo(tasksFileOf(h.project())).back().bytes).at(0).device, "iPhone 17 Pro");
}

TEST(ProjectStoreTasks, SelectAndRemove) {
    Harness h;
    h.makeRepository(h.project());
    auto a = record("Settings screen with a long title"), b = record("Second"), c = record("Finished", Status::done);
    writeTasks(h.project(), {a, b, c});
    auto store = h.open();
    // The clock, the watchdog's switch and the switch timer are process-wide. All three are set
    // back further down, or later tests would run on a clock that stands still.
    auto clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    MainWatchdog::setSwitchedOnByDefaults(true);
    SwitchTimer::reset();
    std::vector<QString> labels;
    // Plays one turn of the event loop by hand: the selection begins a switch, and the loop going
    // to sleep and waking again around 0.1 s of manual time completes it. Only then is its label
    // in recent(), so the order of the calls matters.
    auto select = [&](const std::optional<QUuid>& id) {
        store->select(id);
        SwitchTimer::aboutToBlock();
        clock->advance(0.1);
        SwitchTimer::awake();
        labels.push_back(SwitchTimer::recent().empty() ? QString() : SwitchTimer::recent().back().label);
    };
    TaskVM* first = store->task(a.id);
    TaskVM* done = store->task(c.id);
    h.chats[0]->messages_.resize(3);

    select(a.id);
    EXPECT_EQ(store->selectedTaskID(), a.id);
    // The selection is stored per project folder, as the id in upper case without braces.
    EXPECT_EQ(h.app.defaults["selectedTask:" + h.project()], a.id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    // Selecting an idle task starts its runner and turns its status to working.
    EXPECT_EQ(static_cast<ScriptedRunner&>(first->runner()).calls, std::vector<std::string>{"start"});
    EXPECT_EQ(first->record().status, Status::working);

    select(c.id);  // shown, not started
    EXPECT_TRUE(static_cast<ScriptedRunner&>(done->runner()).calls.empty());
    select(std::nullopt);
    EXPECT_FALSE(store->selectedTaskID());
    // Going home removes the key instead of storing an empty value. Using count() matters, as
    // reading through [] would create the entry.
    EXPECT_EQ(h.app.defaults.count("selectedTask:" + h.project()), 0u);
    // The label cuts the title to 24 characters, so "Settings screen with a long title" ends in
    // "with a l". The escapes are a middle dot in UTF-8, and going home has a label without a
    // message count.
    EXPECT_EQ(labels, (std::vector<QString>{QString::fromUtf8("Settings screen with a l \xC2\xB7 3 messages"),
                                            QString::fromUtf8("Finished \xC2\xB7 0 messages"), "home"}));
    MainWatchdog::setSwitchedOnByDefaults(false);
    SwitchTimer::reset();
    Clock::setCurrent(nullptr);

    // A new task is selected at once, and stored as the selection: a launch after a crash comes
    // back on it, not on the task selected before.
    auto stored = [&] { return h.app.defaults["selectedTask:" + h.project()]; };
    auto upper = [](const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); };
    store->select(a.id);
    TaskVM* made = newTaskOn(*store, "Bigger title");
    ASSERT_TRUE(made);
    EXPECT_EQ(store->selectedTaskID(), made->id());
    EXPECT_EQ(stored(), upper(made->id()));

    // Removing the selected task selects the first remaining one without starting it, and stores it.
    store->remove(*made);
    store->select(b.id);
    auto* second = store->task(b.id);
    auto& secondRunner = static_cast<ScriptedRunner&>(second->runner());
    // Selecting started this runner once already, so the calls are counted before the removal; an
    // unchanged count afterwards shows that falling back to the task did not start it again.
    size_t firstCalls = static_cast<ScriptedRunner&>(first->runner()).calls.size();
    store->remove(*second);
    // Removing a task stops its runner. The reference to it was taken beforehand, since the store
    // no longer lists the task.
    EXPECT_EQ(secondRunner.calls.back(), "stop");
    EXPECT_EQ(store->selectedTaskID(), a.id);
    EXPECT_EQ(stored(), upper(a.id));
    EXPECT_EQ(static_cast<ScriptedRunner&>(first->runner()).calls.size(), firstCalls);
    EXPECT_EQ(titles(store->tasks()), (std::vector<std::string>{"Settings screen with a long title", "Finished"}));
    store->remove(*store->task(a.id));
    store->remove(*store->task(c.id));
    EXPECT_FALSE(store->selectedTaskID());
    // Removing the last task still saves, so the file holds an empty list and the tasks do not
    // return at the next opening.
    EXPECT_TRUE(TasksFile::decode(h.writesTo(tasksFileOf(h.project())).back().bytes).empty());
}

TEST(ProjectStoreGit, SetUpGitMakesARepositoryOnceAndSaysSo) {
    Harness h;
    Files::createDirectories(h.project());
    Files::writeAtomically(h.project() + "/main.swift", "print(1)\n");
    auto store = h.open();
    ASSERT_FALSE(store->root());
    store->setUpGit();
    // The flag is up as soon as the call returns, before git has finished, and that is what turns
    // the second call away. One toast at the end confirms that only one setup ran.
    EXPECT_TRUE(store->repository().settingUpGit());
    store->setUpGit();  // while one runs: nothing
    ASSERT_TRUE(pump([&] { return !store->repository().settingUpGit(); }));
    ASSERT_TRUE(store->root());
    ASSERT_EQ(h.toasts.size(), 1u);
    EXPECT_EQ(h.toasts[0].title, "Tasks now get their own branch");
    store->setUpGit();  // a repository now: nothing
    EXPECT_FALSE(store->repository().settingUpGit());
}

// The refresh timer: nothing while every window is hidden; an unwatched project at most every 30 s.
TEST(ProjectStoreRefresh, TimerFollowsVisibilityAndTheThirtySecondRule) {
    auto clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    {
        // The block ends the store and the harness before the real clock is put back, so the store
        // lives wholly on the manual one.
        Harness h;
        h.makeRepository(h.project());
        auto store = h.open();
        auto opened = store->refresh().lastRefresh();
        // Moves the manual clock and then runs the event loop for a short real time so that the
        // timer can fire. The condition is never true, so the pump always runs its full 0.05.
        auto tick = [&](double seconds) {
            clock->advance(seconds);
            pump([] { return false; }, 0.05);
        };
        h.app.visible = false;
        // Times add up from the opening: two ticks while hidden make 12 s, two more while visible
        // but unwatched make 24 s. The fifth reaches 30 s and refreshes. Once the project is
        // active and selected, the next tick refreshes after only 6 s, at 36 s.
        tick(6);
        tick(6);
        EXPECT_EQ(store->refresh().lastRefresh(), opened);
        h.app.visible = true;
        h.app.active = false;  // not the watched project
        tick(6);
        tick(6);
        EXPECT_EQ(store->refresh().lastRefresh(), opened);  // 24 s since the last refresh
        tick(6);
        EXPECT_EQ(store->refresh().lastRefresh(), opened + Clock::seconds(30));
        h.app.active = true;
        h.app.selected = h.project();
        tick(6);
        EXPECT_EQ(store->refresh().lastRefresh(), opened + Clock::seconds(36));
        // Even a minute later a closed store does not refresh again.
        store->close();
        tick(60);
        EXPECT_EQ(store->refresh().lastRefresh(), opened + Clock::seconds(36));
    }
    Clock::setCurrent(nullptr);
}

// A view asking for the checkout task before the file is read gets a base task the file's own
// replaces; the list model forgets it without touching it (it is gone by then).
TEST(ProjectStoreOpening, ABaseTaskAskedForBeforeLoadingGivesWayToTheFilesOwn) {
    Harness h;
    h.makeRepository(h.project());
    auto base = record("My App");
    base.isBase = true;
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({base, record("Other")}));
    ProjectStore store(h.project(), h.registry, h.services());
    // The id is copied, not the task kept by reference, because loading replaces this early base.
    const QUuid early = store.base().id();
    ASSERT_TRUE(pump([&] { return store.loaded(); }));
    EXPECT_NE(early, base.id);
    EXPECT_EQ(store.base().id(), base.id);
    // Two rows are the file's base and "Other"; a third would mean that the early base had stayed
    // in the model.
    EXPECT_EQ(store.taskModel()->rowCount(), 2);
}

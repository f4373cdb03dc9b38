// A task's worktree borrowing the checkout's recorded build: what counts as borrowable, how the
// checkout's paths are rewritten to the worktree, a reborrow wait that ends without a stamp, a
// change merged after the checkout's build reaching the next task's phone whole, and one in a value
// the app reads as it starts making the next task build its own copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "BuildTestKit.h"
#include "CatalogProject.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Text.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

struct Worktree {
    StandinHome home;
    std::string checkout = home.home() + "/r/App";
    std::string folder = checkout + "/.pevra/worktrees/t1";
    std::shared_ptr<Session> s;
    std::string checkoutState;

    Worktree() {
        Files::createDirectories(folder);
        Session::Limits limits;
        limits.reborrow = 0.5;
        limits.reborrowPoll = 0.05;
        s = Session::create(Session::Config(folder, std::nullopt, std::nullopt, "/r.so"), limits);
        checkoutState = SessionBasics::stateDirFor(checkout);
        std::string derived = s->stateDir() + "/DerivedData";
        s->builder().setXcodeBuild(XcodeBuild(XcodeContainer{XcodeContainer::Kind::project, folder + "/App.xcodeproj"}, "App",
                                   derived, "platform=iOS Simulator,id=x"));
        s->setSettings(AppBuildSettings{"com.example.app", derived + "/Build/Products/Debug-iphonesimulator/App.app",
                                        "App", "App", "App"});
        std::string product = checkoutState + "/DerivedData/Build/Products/Debug-iphonesimulator/App.app";
        Files::writeAtomically(product + "/Info.plist", RecordedProject::infoPlist("com.example.app", "App"));
        Files::writeAtomically(product + "/App", "ELF");
        Files::writeAtomically(checkoutState + "/build-stamp", "2000\n");
        Files::writeAtomically(checkoutState + "/links-recorded", "");
        ModuleCompileInfo m;
        m.moduleName = "App";
        m.arch = "arm64";
        m.workingDirectory = checkout;
        m.sourceFiles = {checkout + "/Sources/A.swift", home.home() + "/r/AppKit/B.swift"};
        m.driverArgs = {"-I" + checkout, "-I" + home.home() + "/r/AppKit"};
        Files::writeAtomically(checkoutState + "/modules.json", ModuleCompileInfo::encodeList({m}));
    }
    ~Worktree() { s->stop(false); }
    std::optional<BuildSupport::Borrowable> borrowable() {
        return s->workQueue->sync([&] { return s->builder().borrowableCheckoutBuild(); });
    }
};

}  // namespace

TEST(SessionBorrow, WhatCanBeBorrowedTable) {
    struct Case {
        const char* name;
        std::function<void(Worktree&)> change;
        bool borrowable;
    };
    for (const Case& c : std::vector<Case>{
             {"a recorded checkout build", [](Worktree&) {}, true},
             {"a garbage stamp", [](Worktree& w) { Files::writeAtomically(w.checkoutState + "/build-stamp", "soon"); }, false},
             {"no recorded links", [](Worktree& w) { Files::removeAll(w.checkoutState + "/links-recorded"); }, false},
             {"another bundle id",
              [](Worktree& w) {
                  w.s->setSettings(AppBuildSettings{"com.example.other", w.s->settings()->productPath, "App", "App", "App"});
              },
              false},
             {"modules that do not decode", [](Worktree& w) { Files::writeAtomically(w.checkoutState + "/modules.json", "[{}]"); },
              false},
         }) {
        SCOPED_TRACE(c.name);
        Worktree w;
        c.change(w);
        EXPECT_EQ(w.borrowable().has_value(), c.borrowable);
    }
}

TEST(SessionBorrow, PathsMoveToTheWorktreeOnlyAtAComponentEnd) {
    Worktree w;
    auto b = w.borrowable();
    ASSERT_TRUE(b);
    ASSERT_EQ(b->modules.size(), 1u);
    const auto& m = b->modules[0];
    EXPECT_EQ(m.workingDirectory, w.folder);
    EXPECT_EQ(m.sourceFiles, (std::vector<std::string>{w.folder + "/Sources/A.swift", w.home.home() + "/r/AppKit/B.swift"}));
    EXPECT_EQ(m.driverArgs, (std::vector<std::string>{"-I" + w.folder, "-I" + w.home.home() + "/r/AppKit"}));
    EXPECT_EQ(b->stamp, "2000\n");
    // What the driver reads from the checkout's file lists moves too.
    EXPECT_EQ(m.mapped(w.checkout + "/Sources/A.swift"), w.folder + "/Sources/A.swift");
    EXPECT_EQ(m.mapped(w.home.home() + "/r/AppKit/B.swift"), w.home.home() + "/r/AppKit/B.swift");
}

TEST(SessionBorrow, AReborrowWaitWithoutAStampKeepsTheBorrowedBuild) {
    Worktree w;
    std::vector<std::string> warnings;
    w.s->setOnEvent([&](const Session::Event& e) {
        if (e.kind == Session::Event::Kind::warning) warnings.push_back(e.text);
    });
    auto b = w.borrowable();
    ASSERT_TRUE(b);
    w.s->workQueue->sync([&] { w.s->builder().loadBorrowedBuild(*b, false); });
    Files::removeAll(w.checkoutState + "/build-stamp");
    EXPECT_TRUE(w.s->workQueue->sync([&] { return w.s->builder().borrowedBuildChanged(); }));
    Session::ReloadRecord record;
    EXPECT_FALSE(w.s->workQueue->sync([&] { return w.s->launcher().reborrowLocked(record); }));
    EXPECT_EQ(warnings, std::vector<std::string>{"the checkout's build didn't finish; this task stays on its earlier build"});
    EXPECT_TRUE(w.s->builder().borrowed());
    EXPECT_EQ(w.s->settings()->productPath, b->product);
    // No more waits for every batch of saves until the checkout has a stamp again.
    EXPECT_FALSE(w.s->workQueue->sync([&] { return w.s->builder().borrowedBuildChanged(); }));
    Files::writeAtomically(w.checkoutState + "/build-stamp", "3000\n");
    EXPECT_TRUE(w.s->workQueue->sync([&] { return w.s->builder().borrowedBuildChanged(); }));
    w.s->setOnEvent(nullptr);
}

namespace {

bool git(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", "user.name=t", "-c", "user.email=t@e"};
    all.insert(all.end(), args.begin(), args.end());
    Shell::Options o;
    o.cwd = folder;
    o.timeout = 60;
    return Shell::run("/usr/bin/git", all, o).ok();
}

void replace(const std::string& path, const std::string& from, const std::string& to) {
    auto text = Files::read(path);
    ASSERT_TRUE(text && Text::contains(*text, from)) << path << ": " << from;
    Files::writeAtomically(path, Text::replacingAll(*text, from, to));
}

const std::string catalogModel = "/UIKitCatalog/Model.swift";

/// The project's checkout with `added` committed at the end of its model, built and running; it
/// stays on that build (no reloads), as a checkout whose later merges are not reloaded there.
std::shared_ptr<Session> builtCheckout(const CatalogProject& p, const std::string& added) {
    Files::writeAtomically(p.folder + catalogModel, *Files::read(p.folder + catalogModel) + added);
    EXPECT_TRUE(git(p.folder, {"commit", "-qam", "added"}));
    Session::Config own(p.folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY));
    own.autoReload = false;
    auto checkout = Session::create(own);
    checkout->start();
    return checkout;
}

}  // namespace

// The checkout builds once; a first task's change is merged into it; the next task's worktree
// borrows the checkout's build, so the merged file differs from it and is compiled whole, and so is
// that task's own edit. The compiler learns the module's files from the checkout's file list, which
// names the checkout's copies: they must count as the worktree's own.
TEST(SessionBorrow, AMergedChangeAndTheNextTasksEditReloadWholeInItsWorktree) {
    CatalogProject p;
    const std::string& model = catalogModel;
    // A stored property's first value: a change to it is only taken over by compiling the whole
    // file. (A value the app reads as it starts would make the next task build its own copy.)
    auto checkout = builtCheckout(p, "\nstruct Tagline {\n    var text = \"Fresh\"\n}\n");
    ASSERT_EQ(checkout->state(), Session::State::ready);

    const std::string first = p.folder + "/.pevra/worktrees/t1";
    ASSERT_TRUE(git(p.folder, {"worktree", "add", "-q", "-b", "t1", first}));
    replace(first + model, "\"Fresh\"", "\"Crisp\"");
    ASSERT_TRUE(git(first, {"commit", "-qam", "crisp"}));
    ASSERT_TRUE(git(p.folder, {"merge", "-q", "t1"}));
    ASSERT_TRUE(git(p.folder, {"worktree", "remove", first}));

    const std::string second = p.folder + "/.pevra/worktrees/t2";
    ASSERT_TRUE(git(p.folder, {"worktree", "add", "-q", "-b", "t2", second}));
    auto task = Session::create(Session::Config(second, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY)));
    task->start();
    ASSERT_TRUE(task->builder().borrowed());
    const auto recordAfter = [&](size_t before) -> std::optional<Session::ReloadRecord> {
        if (!eventually([&] { return task->history().size() > before; }, waitSeconds(120))) return std::nullopt;
        task->waitForHandled(waitSeconds(120));
        return task->history()[before];
    };
    const auto wholeFile = [](const Session::ReloadRecord& r) {
        return std::any_of(r.reasons.begin(), r.reasons.end(),
                           [](const std::string& why) { return Text::contains(why, "initial value of text in Tagline"); });
    };
    // The merged file's reload may already be under way when the start returns.
    auto merged = recordAfter(0);
    ASSERT_TRUE(merged);
    EXPECT_EQ(task->state(), Session::State::ready);
    EXPECT_EQ(merged->outcome, Session::ReloadRecord::Outcome::hot) << merged->detail << "\n" << merged->diagnostics.value_or("");
    EXPECT_TRUE(wholeFile(*merged)) << Text::joined(merged->reasons, "\n");

    const size_t before = task->history().size();
    replace(second + model, "\"Crisp\"", "\"Ripe\"");
    auto edited = recordAfter(before);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->outcome, Session::ReloadRecord::Outcome::hot) << edited->detail << "\n" << edited->diagnostics.value_or("");
    EXPECT_TRUE(wholeFile(*edited)) << Text::joined(edited->reasons, "\n");
    task->stop(false);
    checkout->stop(false);
}

// A change merged after the checkout's build in a value the app reads as it starts (a global's): a
// task started on that build would run with the old value however its files reload, so the next
// task builds its own copy before it runs, and no relaunch is left for it to ask for. The checkout
// rebuilt with the change, a later task borrows again.
TEST(SessionBorrow, ATaskWhoseStartValuesDifferFromTheCheckoutsBuildBuildsItsOwnFirst) {
    CatalogProject p;
    const std::string& model = catalogModel;
    auto checkout = builtCheckout(p, "\nlet tagline = \"Fresh\"\n");
    ASSERT_EQ(checkout->state(), Session::State::ready);
    replace(p.folder + model, "\"Fresh\"", "\"Crisp\"");
    ASSERT_TRUE(git(p.folder, {"commit", "-qam", "crisp"}));

    const auto startTask = [&](const std::string& name, std::vector<std::string>& events) {
        const std::string folder = p.folder + "/.pevra/worktrees/" + name;
        EXPECT_TRUE(git(p.folder, {"worktree", "add", "-q", "-b", name, folder}));
        auto task = Session::create(Session::Config(folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY)));
        auto lock = std::make_shared<std::mutex>();
        task->setOnEvent([&events, lock](const Session::Event& e) {
            using K = Session::Event::Kind;
            std::lock_guard g(*lock);
            if (e.kind == K::info) events.push_back(e.text);
            if (e.kind == K::state) events.push_back("state " + std::string(SessionTypes::rawValue(e.state)));
            if (e.kind == K::relaunchApplies && e.files) events.push_back("relaunch applies");
        });
        task->start();
        task->waitForQuiet(waitSeconds(120));
        task->setOnEvent(nullptr);
        return task;
    };
    const auto has = [](const std::vector<std::string>& events, const std::string& text) {
        return std::find(events.begin(), events.end(), text) != events.end();
    };

    std::vector<std::string> events;
    auto task = startTask("t1", events);
    EXPECT_EQ(task->state(), Session::State::ready);
    EXPECT_FALSE(task->builder().borrowed());
    EXPECT_TRUE(Text::startsWith(task->settings()->productPath, task->stateDir() + "/")) << task->settings()->productPath;
    EXPECT_TRUE(has(events, "building: Model.swift here changes tagline, which the app reads as it starts: the checkout's "
                            "build would start with the old value"))
        << Text::joined(events, "\n");
    EXPECT_FALSE(has(events, "relaunch applies")) << Text::joined(events, "\n");
    const auto built = std::find_if(events.begin(), events.end(), [](const std::string& e) { return Text::startsWith(e, "build ok in"); });
    EXPECT_LT(built - events.begin(), std::find(events.begin(), events.end(), "state ready") - events.begin()) << Text::joined(events, "\n");
    task->stop(false);

    // The checkout built with the change: the next task starts from that build again.
    checkout->workQueue->sync([&] { checkout->builder().buildLocked(false, false); });
    checkout->snapshots().wait();  // the stamp is written before the snapshots of its build
    std::vector<std::string> later;
    auto next = startTask("t2", later);
    EXPECT_TRUE(next->builder().borrowed()) << Text::joined(later, "\n");
    next->stop(false);
    checkout->stop(false);
}

// A task's worktree borrowing the checkout's recorded build: what counts as borrowable, how the
// checkout's paths are rewritten to the worktree, and a reborrow wait that ends without a stamp.
#include <gtest/gtest.h>

#include "BuildTestKit.h"
#include "support/Files.h"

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

// Real builds of the Greeter fixture through the stand-in xcodebuild and the real Swift driver: the
// first build and its records, the currency that follows, the forced recompile of an up-to-date
// build, the one-time recording build, a failing build, and a real driver run whose interface is
// copied to the build's places. One build is shared: builds are slow on a loaded machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>

#include "../simulator/SimTestKit.h"
#include "BuildTestKit.h"
#include "support/LocaleTime.h"
#include "xcode/XcodeDerivedData.h"
#include "compile/FileInjection.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "TestKit.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

struct Recorded {
    std::mutex lock;
    std::vector<Session::Event> events;
    void attach(Session& s) {
        s.setOnEvent([this](const Session::Event& e) {
            std::lock_guard g(lock);
            events.push_back(e);
        });
    }
    std::vector<std::string> texts(Session::Event::Kind kind) {
        std::lock_guard g(lock);
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.kind == kind) out.push_back(e.text);
        return out;
    }
    bool has(Session::Event::Kind kind, const std::string& text) {
        auto list = texts(kind);
        return std::find(list.begin(), list.end(), text) != list.end();
    }
    void clear() {
        std::lock_guard g(lock);
        events.clear();
    }
};

/// A session on a copy of Greeter, set up as a start leaves it before the first build.
struct GreeterSession {
    TestSession t{"Greeter"};
    Recorded events;
    GreeterSession() {
        std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/Greeter", t.folder,
                              std::filesystem::copy_options::recursive);
        XcodeContainer container{XcodeContainer::Kind::project, t.folder + "/Greeter.xcodeproj"};
        t->setContainer(container);
        XcodeBuild build(container, "Greeter", t->stateDir() + "/DerivedData",
                         "platform=iOS Simulator,id=11111111-2222-3333-4444-555555555555");
        t->setSettings(build.settings());
        t->builder().setXcodeBuild(build);
        events.attach(*t);
    }
    void build(bool initial, bool record) {
        t->workQueue->sync([&] { t->builder().buildLocked(initial, record); });
    }
    std::string state(const std::string& name) { return t->stateDir() + "/" + name; }
    std::string verdict() {
        std::optional<std::string> reason;
        EXPECT_TRUE(t->builder().digestsWriting->wait(120));
        auto date = t->workQueue->sync([&] { return t->builder().currentBuild(reason); });
        return date ? "current" : reason.value_or("?");
    }
};

}  // namespace

TEST(SessionBuild, GreeterBuildsRecordsAndStaysCurrent) {
    GreeterSession g;
    g.build(true, false);
    using K = Session::Event::Kind;
    const auto app = *g.t->settings();
    EXPECT_TRUE(g.events.has(K::info, "building " + app.targetName + " \u2192 " + app.bundleIdentifier));
    EXPECT_TRUE(g.events.has(K::info, "modules: Greeter (2 files), GreeterKit (1 files)"))
        << Text::joined(g.events.texts(K::info), "\n");
    EXPECT_EQ(g.t->state(), Session::State::building);
    auto modules = ModuleCompileInfo::decodeList(*Files::read(g.state("modules.json")));
    ASSERT_TRUE(modules);
    ASSERT_EQ(modules->size(), 2u);
    EXPECT_EQ(BuildLog::LinkStep::decodeList(*Files::read(g.state("links.json")))->size(), 2u);
    EXPECT_TRUE(Files::exists(g.state("links-recorded")));
    EXPECT_FALSE(g.events.has(K::progress, "Recording the build once, so later rebuilds can skip xcodebuild\u2026"));
    EXPECT_FALSE(g.t->records().moduleCopies.empty());
    EXPECT_TRUE(Files::exists(g.t->buildLogPath()));
    // The stamp is the start of the recorded run, and the build time of the snapshots.
    ASSERT_TRUE(g.t->builder().buildStarted());
    EXPECT_EQ(Files::read(g.state("build-stamp")), fmt::format("{}", BuildSupport::secondsSince1970(*g.t->builder().buildStarted())));
    EXPECT_EQ(g.verdict(), "current");
    EXPECT_TRUE(g.t->snapshots().snapshot(g.t.folder + "/GreeterKit/Greeter.swift"));

    // An up-to-date build logs no compiles: without its record the sources are touched and built again.
    Files::removeAll(g.state("modules.json"));
    g.events.clear();
    g.build(false, false);
    EXPECT_TRUE(g.events.has(K::info, "no compile commands recorded yet; forcing a recompile"));
    EXPECT_EQ(ModuleCompileInfo::decodeList(*Files::read(g.state("modules.json")))->size(), 2u);
    EXPECT_EQ(g.verdict(), "current");
    EXPECT_TRUE(g.t->builder().editsSinceBuild().empty());  // touched before the recorded run

    // Without link records the first build of a session records them once, then never again; a
    // rebuild that does not ask for it never does.
    const std::string recording = "Recording the build once, so later rebuilds can skip xcodebuild\u2026";
    Files::removeAll(g.state("links.json"));
    Files::removeAll(g.state("links-recorded"));
    g.events.clear();
    g.build(false, false);
    EXPECT_FALSE(g.events.has(K::progress, recording));
    EXPECT_TRUE(Files::exists(g.state("links-recorded")));
    Files::removeAll(g.state("links.json"));
    Files::removeAll(g.state("links-recorded"));
    g.events.clear();
    g.build(true, false);
    EXPECT_TRUE(g.events.has(K::progress, recording));
    EXPECT_EQ(BuildLog::LinkStep::decodeList(*Files::read(g.state("links.json")))->size(), 2u);
    EXPECT_TRUE(Files::exists(g.state("links-recorded")));
    Files::removeAll(g.state("links.json"));
    g.events.clear();
    g.build(true, true);
    EXPECT_FALSE(g.events.has(K::progress, recording));
    EXPECT_EQ(g.verdict(), "current");

    // A real driver run of GreeterKit after an interface change: settling copies the new module
    // file to every place the build copied it to.
    const auto kit = *std::find_if(modules->begin(), modules->end(), [](const auto& m) { return m.moduleName == "GreeterKit"; });
    const std::string source = g.t.folder + "/GreeterKit/Greeter.swift";
    Files::writeAtomically(source, *Files::read(source) + "\npublic func addedLater() -> Int { 1 }\n");
    std::string modulePath;
    for (size_t i = 0; i + 1 < kit.driverArgs.size(); ++i)
        if (kit.driverArgs[i] == "-emit-module-path") modulePath = kit.driverArgs[i + 1];
    ASSERT_FALSE(modulePath.empty());
    auto copies = g.t->records().moduleCopies.find(modulePath);
    ASSERT_NE(copies, g.t->records().moduleCopies.end());
    std::vector<std::string> args = {"swiftc"};
    args.insert(args.end(), kit.driverArgs.begin(), kit.driverArgs.end());
    PendingDriver pending;
    pending.run = std::make_shared<DriverRun>("/usr/bin/xcrun", args, FileInjection::workingFolder(kit), Shell::environment());
    pending.module = "GreeterKit";
    pending.modulePath = modulePath;
    pending.moduleBefore = Files::read(modulePath);
    pending.run->start();
    g.t->drivers().pending = {pending};
    g.t->drivers().stamp = BuildSupport::dateFrom1970(4321);
    EXPECT_EQ(g.t->workQueue->sync([&] { return g.t->drivers().settle(false); }), std::nullopt);
    const auto emitted = Files::read(modulePath);
    ASSERT_TRUE(emitted);
    EXPECT_NE(emitted, pending.moduleBefore);
    for (const auto& place : copies->second) EXPECT_EQ(Files::read(place), emitted) << place;
    EXPECT_EQ(Files::read(g.state("build-stamp")), "4321");

    // A failing build: the first 20 of its 30 error lines, the streamed log, no stamp.
    std::string broken;
    for (int i = 0; i < 30; ++i) broken += "let broken" + std::to_string(i) + ": Int = \"text\"\n";
    Files::writeAtomically(source, *Files::read(source) + broken);
    g.events.clear();
    EXPECT_THROW(g.build(false, false), PevraError);
    auto errors = g.events.texts(K::error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "build failed");
    EXPECT_EQ(errors.size(), 21u) << Text::joined(errors, "\n");
    EXPECT_TRUE(g.t->lastBuildDiagnostics());
    EXPECT_TRUE(g.t->builder().lastIssue());
    EXPECT_FALSE(Files::exists(g.state("build-stamp")));
    EXPECT_TRUE(Text::contains(*Files::read(g.t->buildLogPath()), "error:"));
    EXPECT_EQ(g.verdict(), "no build of this project recorded yet");
}

TEST(SessionBuild, AnEarlierXcodeBuildGoesOnTheDeviceMeanwhile) {
    GreeterSession g;
    g.build(true, false);
    // The app as Xcode itself would have built it earlier.
    const auto app = *g.t->settings();
    const std::string xcodeApp = XcodeDerivedData::root() + "/Greeter-" +
                                 XcodeDerivedData::folderHash(g.t.folder + "/Greeter.xcodeproj") +
                                 "/Build/Products/Debug-iphonesimulator/" + Files::lastComponent(app.productPath);
    std::filesystem::create_directories(Files::deletingLastComponent(xcodeApp));
    std::filesystem::copy(app.productPath, xcodeApp, std::filesystem::copy_options::recursive);
    setTime(xcodeApp, 1700000000);

    DeviceSet devices;
    g.t->setDevice(devices.addBooted());
    g.t->builder().buildLimits.previewDelay = 0;
    LocaleTime::setDefaults("en_US", "UTC");
    g.events.clear();
    auto booting = std::make_shared<WaitGroup>();
    g.t->installer().showXcodeBuild(booting);
    ASSERT_TRUE(g.t->installer().previewing.wait(240));
    using K = Session::Event::Kind;
    EXPECT_TRUE(g.events.has(K::info, "Xcode's build is from Nov 14, 2023, 10:13\u202fPM; if this build takes a while, "
                                      "that one goes on the phone meanwhile"))
        << Text::joined(g.events.texts(K::info), "\n");
    auto shown = g.events.texts(K::xcodeBuildShown);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Xcode's build");
    EXPECT_TRUE(g.t->installer().previewInstalled);
    Shell::xcrun({"simctl", "terminate", g.t->device()->udid, app.bundleIdentifier});
}

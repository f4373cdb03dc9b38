// A whole session start, the way a person's first `pevra` run makes one: the UIKit fixture in a git
// repository under a private home, built by the stand-in xcodebuild, launched on a stand-in
// simulator with the real runtime library, whose hello ends the launch. Then a stop, and a second
// start that finds the build current.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "../simulator/SimTestKit.h"
#include "TestSession.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "support/Shell.h"
#include "support/Text.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

struct Log {
    std::mutex lock;
    std::vector<std::string> lines;
    void attach(Session& s) {
        s.setOnEvent([this](const Session::Event& e) {
            using K = Session::Event::Kind;
            std::string line;
            switch (e.kind) {
                case K::info: line = "info " + e.text; break;
                case K::warning: line = "warning " + e.text; break;
                case K::error: line = "error " + e.text; break;
                case K::state: line = "state " + std::string(Session::rawValue(e.state)); break;
                case K::progress: line = "progress " + e.text; break;
                case K::relaunchApplies: line = "relaunchApplies"; break;
                default: return;  // console lines and build progress depend on the machine
            }
            std::lock_guard g(lock);
            lines.push_back(line);
        });
    }
    // Dates, pids, timings, paths and build chatter masked, so the list reads the same on every run.
    std::vector<std::string> masked(const std::string& folder, const std::string& home) {
        std::lock_guard g(lock);
        std::vector<std::string> out;
        for (auto line : lines) {
            // Boot lines and the snapshot count come from other threads at any point; so does the
            // wait for the boot.
            if ((Text::startsWith(line, "progress ") && !Text::startsWith(line, "progress Reading")) ||
                Text::startsWith(line, "info simulator: ") || Text::startsWith(line, "info snapshotted "))
                continue;
            if (Text::startsWith(line, "info build ok in")) line = "info build ok in <s>";
            line = std::regex_replace(line, std::regex("pid [0-9]+"), "pid <pid>");
            line = std::regex_replace(line, std::regex("the build from .* is current"), "the build from <date> is current");
            line = Text::replacingAll(line, folder, "<project>");
            line = Text::replacingAll(line, home, "<home>");
            out.push_back(line);
        }
        return out;
    }
};

struct CatalogProject {
    StandinHome home;
    DeviceSet devices;
    std::string folder = home.home() + "/UIKitCatalog";
    CatalogProject() {
        std::filesystem::copy(std::string(PEVRA_FIXTURES) + "/projects/UIKitCatalog", folder,
                              std::filesystem::copy_options::recursive);
        Shell::Options o;
        o.cwd = folder;
        o.timeout = 60;
        for (auto args : std::vector<std::vector<std::string>>{
                 {"init", "-q"}, {"add", "-A"}, {"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-qm", "fixture"}})
            EXPECT_TRUE(Shell::run("/usr/bin/git", args, o).ok());
        devices.add("iPhone 16");
    }
    std::shared_ptr<Session> session() {
        return Session::create(Session::Config(folder, std::nullopt, std::nullopt, PEVRA_RUNTIME_LIBRARY));
    }
};

}  // namespace

TEST(SessionStart, CatalogStartsStopsAndStartsAgainFromItsBuild) {
    LocaleTime::setDefaults("en_US", "UTC");
    CatalogProject p;
    std::string lockFile;
    std::optional<SimDevice> device;
    {
        auto s = p.session();
        Log log;
        log.attach(*s);
        s->start();
        EXPECT_EQ(s->state(), Session::State::ready);
        device = s->device();
        ASSERT_TRUE(device);
        EXPECT_EQ(Simulator::holder(*device), std::optional<pid_t>(::getpid()));
        lockFile = s->stateDir() + "/session.lock";
        std::vector<std::string> golden = {
            "state preparing",
            "progress Reading the project…",
            "info project <project>/UIKitCatalog.xcodeproj  scheme UIKitCatalog",
            "info simulator iPhone 16 · Pevra (iOS-18-5)",
            "progress Reading build settings for UIKitCatalog…",
            "info building: no build of this project recorded yet",
            "state building",
            "info building UIKitCatalog → com.example.UIKitCatalog",
            "info build ok in <s>",
            "info modules: UIKitCatalog (6 files)",
            "state launching",
            "info launching com.example.UIKitCatalog",
            "relaunchApplies",
            "info app runtime connected (pid <pid>)",
            "info watching 1 folder(s)",
            "state ready",
        };
        auto got = log.masked(p.folder, p.home.home());
        EXPECT_EQ(got, golden) << Text::joined(got, "\n");
        s->setOnEvent(nullptr);
        s->stop(false);
        EXPECT_EQ(s->state(), Session::State::stopped);
        EXPECT_FALSE(Simulator::holder(*device));
        EXPECT_FALSE(Files::exists(lockFile));
    }
    {
        auto s = p.session();
        std::string logPath = s->buildLogPath();
        auto before = Files::read(logPath);
        auto beforeTime = Files::modificationTime(logPath);
        Log log;
        log.attach(*s);
        s->start();
        EXPECT_EQ(s->state(), Session::State::ready);
        auto got = log.masked(p.folder, p.home.home());
        EXPECT_NE(std::find(got.begin(), got.end(), "info the build from <date> is current; launching it"), got.end())
            << Text::joined(got, "\n");
        EXPECT_NE(std::find(got.begin(), got.end(), "info app runtime connected (pid <pid>)"), got.end());
        EXPECT_EQ(Files::read(logPath), before);
        EXPECT_EQ(Files::modificationTime(logPath), beforeTime);
        s->setOnEvent(nullptr);
        s->stop(false);
    }
}

TEST(SessionStart, PrepareTable) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& home)> folder;  // makes the folder, gives its path
        std::string error;                                            // empty: prepared
        Session::State state;
    };
    auto catalog = [](const std::string& home) {
        std::string folder = home + "/UIKitCatalog";
        std::filesystem::copy(std::string(PEVRA_FIXTURES) + "/projects/UIKitCatalog", folder,
                              std::filesystem::copy_options::recursive);
        return folder;
    };
    std::vector<Case> cases = {
        {"a project", catalog, "", Session::State::idle},
        {"a project without its project file",
         [&](const std::string& home) {
             auto folder = catalog(home);
             std::filesystem::remove(folder + "/UIKitCatalog.xcodeproj/project.pbxproj");
             return folder;
         },
         "UIKitCatalog.xcodeproj is missing its project.pbxproj file, so there's nothing to build. Restore it from "
         "version control, or open the project from where it is now.",
         Session::State::failed},
        {"a folder without a project",
         [](const std::string& home) {
             Files::createDirectories(home + "/Empty");
             return home + "/Empty";
         },
         "no .xcodeproj or .xcworkspace in <folder>", Session::State::failed},
        {"a folder that is gone", [](const std::string& home) { return home + "/Gone"; },
         "The project folder isn't at <folder> any more. Open it from where it is now.", Session::State::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandinHome home;
        DeviceSet devices;
        devices.add("iPhone 16");
        std::string folder = c.folder(home.home());
        auto s = Session::create(Session::Config(folder, std::nullopt, std::nullopt, "/r.so"));
        std::string error;
        try {
            auto prepared = s->prepare();
            EXPECT_EQ(prepared.schemes, std::vector<std::string>{"UIKitCatalog"});
            EXPECT_EQ(prepared.devices.size(), 1u);
        } catch (const std::exception& e) {
            error = Text::replacingAll(e.what(), folder, "<folder>");
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s->state(), c.state);
        s->stop(false);
    }
}

TEST(SessionStart, AStopDuringTheBuildLeavesStoppedAndReleasesEverything) {
    CatalogProject p;
    auto s = p.session();
    std::exception_ptr error;
    std::thread starter([&] {
        try {
            s->start();
        } catch (...) {
            error = std::current_exception();
        }
    });
    bool building = eventually([&] { return s->state() == Session::State::building; }, 120);
    s->stop(false);
    starter.join();
    ASSERT_TRUE(building);
    EXPECT_TRUE(error);
    EXPECT_EQ(s->state(), Session::State::stopped);
    EXPECT_FALSE(Files::exists(s->stateDir() + "/session.lock"));
    auto device = s->device();
    ASSERT_TRUE(device);
    EXPECT_FALSE(Simulator::holder(*device));
}

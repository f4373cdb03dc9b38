// The app's previews end to end: a SwiftUI app with `#Preview` blocks in three files (two in one, a
// UIView, a view controller, a multi-preview and a throwing one written by hand), built by the stand-in
// xcodebuild, run on the stand-in simulator with the runtime inserted and asked over the link.
#include "../simulator/SimTestKit.h"
#include "LinkPeer.h"
#include "TestKit.h"
#include "simulator/ScreenshotDiff.h"
#include "xcode/ProjectTemplate.h"

#include <filesystem>
#include <thread>

using namespace pevra;
using linkpeer::Listener;
using linkpeer::waitLimit;
using nlohmann::json;
using testkit::DeviceSet;
using testkit::StandinHome;
using testkit::TempDir;

namespace {

const std::string fixtures = pevra::testkit::fixturesDir() + "/runtime/PreviewApp/";

struct App {
    std::string bundle;  // the built .app
    std::string module;  // the folder of the app's own module, for patches
};

App buildPreviewApp(const TempDir& work) {
    namespace PT = ProjectTemplate;
    std::string folder = PT::create(PT::Options("Previews", "com.example", PT::Interface::swiftUI), work.path());
    for (const char* file : {"ContentView.swift", "Badge.swift", "Odd.swift"})
        std::filesystem::copy_file(fixtures + file, folder + "/Previews/" + file,
                                   std::filesystem::copy_options::overwrite_existing);
    Shell::Options o;
    o.cwd = folder;
    o.timeout = double(waitLimit().count()) / 1000 * 4;
    auto r = Shell::xcrun({"xcodebuild", "build", "-project", folder + "/Previews.xcodeproj", "-scheme", "Previews",
                           "-destination", "platform=iOS Simulator,name=iPhone 16", "-derivedDataPath", work / "dd",
                           "OTHER_LDFLAGS=-Xlinker --export-dynamic"},
                          o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    App app{work / "dd" + "/Build/Products/Debug-iphonesimulator/Previews.app", ""};
    for (const auto& e : std::filesystem::recursive_directory_iterator(work / "dd"))
        if (e.path().filename() == "Previews.swiftmodule" && !e.is_directory()) app.module = e.path().parent_path().string();
    return app;
}

/// A newer ContentView.swift compiled into an image of the app's module, as a reload would bring it.
std::string patch(const TempDir& work, const App& app, const std::string& source, const std::string& name) {
    const std::string dir = work / name;
    Files::createDirectories(dir);
    std::filesystem::copy_file(fixtures + source, dir + "/ContentView.swift");
    std::string sdk = Shell::xcrun({"--sdk", "iphonesimulator", "--show-sdk-path"}).out;
    while (!sdk.empty() && sdk.back() == '\n') sdk.pop_back();
    // Injection images go by this name, which is how the catalogue tells them from other libraries.
    const std::string out = dir + "/PevraInject" + name + ".so";
    Shell::Options o;
    o.cwd = dir;
    o.timeout = double(waitLimit().count()) / 1000 * 4;
    auto r = Shell::xcrun({"swiftc", "-emit-library", "-parse-as-library", "-module-name", "Previews", "-I", app.module,
                           "-I", sdk + "/usr/lib/swift", "-L", sdk + "/usr/lib", "-plugin-path",
                           sdk + "/usr/lib/swift/host/plugins", "-o", out, "ContentView.swift"},
                          o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return out;
}

/// The device's screen matches the checked-in picture once drawn (PEVRA_UPDATE_GOLDENS=1 rewrites it).
void expectScreen(const std::string& udid, const std::string& name) {
    TempDir shots;
    const std::string shot = shots / (name + ".png");
    const std::string golden = pevra::testkit::fixturesDir() + "/runtime/" + name + ".png";
    if (std::getenv("PEVRA_UPDATE_GOLDENS")) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_TRUE(Shell::xcrun({"simctl", "io", udid, "screenshot", golden}).ok());
        return;
    }
    // The reply may come before the next frame is drawn: look again until it matches or the limit passes.
    double different = 100;
    const auto end = std::chrono::steady_clock::now() + waitLimit();
    do {
        ASSERT_TRUE(Shell::xcrun({"simctl", "io", udid, "screenshot", shot}).ok());
        different = ScreenshotDiff::compare(golden, shot, 24, shots / "diff.png").differentPercent;
        if (different <= 0.5) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << name << " differs by " << different << "%; see " << shots / "diff.png";
}

}  // namespace

TEST(PreviewApp, ListShowCloseAndRemakeAfterAReload) {
    StandinHome home;
    TempDir work, state;
    DeviceSet devices;
    App app = buildPreviewApp(work);
    ASSERT_FALSE(app.module.empty());
    const std::string fewer = patch(state, app, "ContentViewOne.swift", "One");
    auto device = devices.addBooted();
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app.bundle}).ok());

    Listener listener;
    Shell::Options o = linkpeer::linkedLaunch(listener, state.path());
    auto launched = Shell::xcrun({"simctl", "launch", device.udid, "com.example.Previews"}, o);
    ASSERT_TRUE(launched.ok()) << launched.err;
    ASSERT_TRUE(listener.accept());
    ASSERT_EQ(listener.next()["type"], "hello");
    auto ask = [&](json request) {
        request["tree"] = false;
        return listener.ask(std::move(request));
    };

    json listed = ask({{"cmd", "preview"}});
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    EXPECT_EQ(listed["detail"],
              "6 previews in 3 files\n"
              "Previews/Badge.swift:3 [UIView]\n"
              "Previews/ContentView.swift:12 \"Greeting\" [SwiftUI] index 0\n"
              "Previews/ContentView.swift:16 \"Big Greeting\" [SwiftUI] index 1\n"
              "Previews/Odd.swift:10 \"Both\" [unknown] index 0\n"
              "Previews/Odd.swift:20 [?] index 1\n"
              "Previews/Odd.swift:21 \"Screen\" [view controller] index 2");
    ASSERT_EQ(listed["previews"].size(), 6u);
    EXPECT_EQ(listed["previews"][4], (json{{"fileID", "Previews/Odd.swift"}, {"file", "Odd.swift"}, {"module", "Previews"},
                                           {"line", 20}, {"index", 1}}));
    EXPECT_EQ(ask({{"cmd", "preview"}, {"action", "list"}, {"file", "nothing"}})["detail"],
              "no #Preview in a file matching \"nothing\" (6 previews in the app)");

    // Request to reply: the refusals change nothing.
    const std::pair<json, std::string> refusals[] = {
        {{{"action", "show"}}, "\"\" matches 3 files: Previews/Badge.swift, Previews/ContentView.swift, Previews/Odd.swift; name one"},
        {{{"file", "nothing"}}, "no #Preview in a file matching \"nothing\"; pevra_preview with action list shows them"},
        {{{"file", "Odd"}, {"index", 0}}, "this preview isn't a single body (a multi-preview), which Pevra can't show yet"},
        {{{"file", "Odd.swift"}, {"index", 1}}, "the preview threw: no sample data"},
    };
    for (const auto& [args, text] : refusals) {
        json request = args;
        request["cmd"] = "preview";
        json reply = ask(request);
        EXPECT_EQ(reply["ok"], false) << args.dump();
        EXPECT_EQ(reply["error"], text) << args.dump();
    }

    // Shown by name over the app: the cover's button is on screen.
    json shown = ask({{"cmd", "preview"}, {"file", "ContentView"}, {"index", 0}, {"name", "big"}});
    EXPECT_EQ(shown["ok"], true) << shown.dump();
    EXPECT_EQ(shown["detail"], "showing Previews/ContentView.swift:16 \"Big Greeting\" (2 of 2 in the file) over the app; "
                               "edits reload into it; action close returns to the app");
    EXPECT_EQ(shown["index"], 1);
    EXPECT_EQ(shown["line"], 16);
    EXPECT_EQ(ask({{"cmd", "preview"}, {"file", "Badge.swift"}, {"index", -3}})["detail"],
              "showing Previews/Badge.swift:3 \"Badge.swift:3\" over the app; edits reload into it; action close "
              "returns to the app");
    expectScreen(device.udid, "PreviewBadge");
    EXPECT_EQ(ask({{"cmd", "preview"}, {"file", "Previews/Odd.swift"}, {"index", 99}})["index"], 2);
    // A failed show leaves the shown one.
    EXPECT_EQ(ask({{"cmd", "preview"}, {"file", "Odd.swift"}, {"index", 1}})["ok"], false);
    ASSERT_EQ(ask({{"cmd", "preview"}, {"file", "ContentView.swift"}, {"index", 1}})["ok"], true);

    // A reload of the shown file with one preview fewer makes it again at the last position left.
    json injected = ask({{"cmd", "inject"}, {"path", fewer}});
    EXPECT_EQ(injected["ok"], true) << injected.dump();
    EXPECT_NE(injected.value("detail", "").find("preview re-made"), std::string::npos) << injected.dump();
    EXPECT_EQ(ask({{"cmd", "preview"}, {"action", "list"}, {"file", "ContentView"}})["detail"],
              "1 preview\nPreviews/ContentView.swift:3 \"Greeting again\" [SwiftUI]");

    for (const char* text : {"preview closed; the app is back", "no preview was showing"}) {
        json closed = ask({{"cmd", "preview"}, {"action", "close"}, {"file", "ignored"}});
        EXPECT_EQ(closed["ok"], true);
        EXPECT_EQ(closed["detail"], text);
    }
    EXPECT_EQ(ask({{"cmd", "rerender"}, {"types", json::array()}}).value("detail", "").find("preview"), std::string::npos);
    expectScreen(device.udid, "PreviewAppBack");
    // The cover's button closes it as well; a re-render afterwards has nothing to re-make.
    ASSERT_EQ(ask({{"cmd", "preview"}, {"file", "Badge"}})["ok"], true);
    // The cover is drawn on the app's next turn, which a loaded machine may delay.
    json cover = ask({{"cmd", "await"}, {"identifier", "pevra.preview.close"}, {"timeoutMs", 20000}, {"tree", false}});
    EXPECT_EQ(cover["ok"], true) << cover.dump();
    json tapped = ask({{"cmd", "tap"}, {"identifier", "pevra.preview.close"}});
    EXPECT_EQ(tapped["ok"], true) << tapped.dump();
    EXPECT_EQ(ask({{"cmd", "preview"}, {"action", "close"}})["detail"], "no preview was showing");
    Shell::xcrun({"simctl", "terminate", device.udid, "com.example.Previews"});

    // On an iOS 16 device the command refuses before anything is loaded.
    const std::string old = devices.add("iPhone 16 on iOS 16", testkit::kIPhone16, "com.apple.CoreSimulator.SimRuntime.iOS-16-4");
    ASSERT_TRUE(Shell::xcrun({"simctl", "boot", old}).ok());
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", old, app.bundle}).ok());
    Listener second;
    o.env["SIMCTL_CHILD_PEVRA_PORT"] = std::to_string(second.port());
    ASSERT_TRUE(Shell::xcrun({"simctl", "launch", old, "com.example.Previews"}, o).ok());
    ASSERT_TRUE(second.accept());
    ASSERT_EQ(second.next()["type"], "hello");
    second.write(json{{"id", 1}, {"cmd", "preview"}, {"tree", false}}.dump() + "\n");
    EXPECT_EQ(second.next(), (json{{"id", 1}, {"ok", false}, {"error", "#Preview needs iOS 17 or later on the simulator"}}));
    Shell::xcrun({"simctl", "terminate", old, "com.example.Previews"});
}

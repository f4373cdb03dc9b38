// The stand-in SwiftUI end to end: a project from the SwiftUI template, built unchanged by the
// stand-in xcodebuild, run on a booted stand-in simulator, compared with its checked-in screenshot
// and pressed through the daemon's app channel.
#include "../simulator/SimTestKit.h"
#include "DeviceChannel.h"
#include "TestKit.h"
#include "simulator/ScreenshotDiff.h"
#include "xcode/ProjectTemplate.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace pevra;
using testkit::appWaitLimit;
using testkit::DeviceSet;
using testkit::frameCounter;
using testkit::waitForApp;
using testkit::StandinHome;
using testkit::TempDir;

namespace {

// An input peer that finds and taps elements by what the accessibility side reports.
class Channel : public testkit::DeviceChannel {
public:
    using DeviceChannel::DeviceChannel;

    /// Taps the middle of an element's frame (screen points); with `dx`, drags that far instead.
    void tap(const nlohmann::json& element, const nlohmann::json& screen, double dx = 0) {
        auto f = element["frame"];
        double x = f[0].get<double>() + f[2].get<double>() / 2, y = f[1].get<double>() + f[3].get<double>() / 2;
        double w = screen[2].get<double>(), h = screen[3].get<double>();
        touch("began", x / w, y / h);
        for (int i = 1; dx != 0 && i <= 4; i++) touch("moved", (x + dx * i / 4) / w, y / h);
        touch("ended", (x + dx) / w, y / h);
    }

    /// Waits until `find` sees something on screen (or, with `gone`, no longer does).
    bool see(const std::function<nlohmann::json(const nlohmann::json&)>& find, bool gone = false) {
        return waitForApp([&] { return find(frontmost()).is_null() == gone; });
    }
    bool seeLabel(const std::string& label, bool gone = false);
    /// Taps the first element `find` sees, once it is there.
    bool tapFound(const std::function<nlohmann::json(const nlohmann::json&)>& find, double dx = 0) {
        nlohmann::json screen, found;
        if (!waitForApp([&] { screen = frontmost(); found = find(screen); return !found.is_null(); })) return false;
        tap(found, screen["frame"], dx);
        return true;
    }
    bool tapLabel(const std::string& label, double dx = 0);
};

nlohmann::json findLabel(const nlohmann::json& e, const std::string& label) {
    // The application's own element (id 0) carries the app's name, which a control may share.
    if (e.is_object() && e.value("label", "") == label && e.value("id", -1) != 0) return e;
    if (e.is_object() && e.contains("children"))
        for (const auto& c : e["children"])
            if (auto f = findLabel(c, label); !f.is_null()) return f;
    return nullptr;
}

nlohmann::json findValue(const nlohmann::json& e, const std::string& label, const std::string& value) {
    if (e.is_object() && e.value("label", "") == label && e.value("value", "") == value) return e;
    if (e.is_object() && e.contains("children"))
        for (const auto& c : e["children"])
            if (auto f = findValue(c, label, value); !f.is_null()) return f;
    return nullptr;
}

bool Channel::seeLabel(const std::string& label, bool gone) {
    return see([&](const nlohmann::json& s) { return findLabel(s, label); }, gone);
}
bool Channel::tapLabel(const std::string& label, double dx) {
    return tapFound([&](const nlohmann::json& s) { return findLabel(s, label); }, dx);
}

/// Installs and launches a built app on a booted device; the channel is ready once it drew.
void launch(const SimDevice& device, const std::string& app, const std::string& bundle) {
    std::string folder = Paths::simulatorDevices() + "/" + device.udid;
    uint64_t before = frameCounter(folder + "/framebuffer");
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app}).ok());
    auto launched = Shell::xcrun({"simctl", "launch", device.udid, bundle});
    ASSERT_TRUE(launched.ok()) << launched.err;
    ASSERT_TRUE(waitForApp([&] { return frameCounter(folder + "/framebuffer") > before; })) << "the app never drew";
}

std::string xcodebuild(const TempDir& work, const std::string& project, const std::string& scheme) {
    Shell::Options o;
    o.cwd = Files::deletingLastComponent(project);
    o.timeout = appWaitLimit() * 4;
    auto r = Shell::xcrun({"xcodebuild", "build", "-project", project, "-scheme", scheme, "-destination",
                           "platform=iOS Simulator,name=iPhone 16", "-derivedDataPath", work / "dd"},
                          o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return work / "dd" + "/Build/Products/Debug-iphonesimulator/" + scheme + ".app";
}

void compareScreen(const std::string& udid, const std::string& name) {
    TempDir shots;
    std::string shot = shots / (name + ".png");
    ASSERT_TRUE(Shell::xcrun({"simctl", "io", udid, "screenshot", shot}).ok());
    std::string golden = testkit::sourceDir() + "/tests/fixtures/swiftui/" + name + ".png";
    if (std::getenv("PEVRA_UPDATE_GOLDENS"))
        std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
    auto diff = ScreenshotDiff::compare(golden, shot, 24, shots / "diff.png");
    EXPECT_LE(diff.differentPercent, 0.5) << "see " << shots / "diff.png";
}

}  // namespace

TEST(SwiftUIApp, TemplateAppBuildsUnchangedDrawsAndCounts) {
    StandinHome home;
    TempDir work;
    DeviceSet devices;
    namespace PT = ProjectTemplate;
    std::string folder = PT::create(PT::Options("Hello App", "com.example", PT::Interface::swiftUI), work.path());
    std::string app = xcodebuild(work, folder + "/HelloApp.xcodeproj", "HelloApp");
    ASSERT_TRUE(Files::exists(app + "/HelloApp")) << app;

    auto device = devices.addBooted();
    std::string deviceFolder = Paths::simulatorDevices() + "/" + device.udid;
    uint64_t before = frameCounter(deviceFolder + "/framebuffer");
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app}).ok());
    auto launched = Shell::xcrun({"simctl", "launch", device.udid, "com.example.HelloApp"});
    ASSERT_TRUE(launched.ok()) << launched.err;
    ASSERT_TRUE(waitForApp([&] { return frameCounter(deviceFolder + "/framebuffer") > before; })) << "the app never drew";

    Channel channel(deviceFolder + "/sim.sock");
    ASSERT_TRUE(channel.connected());
    auto front = channel.frontmost();
    ASSERT_FALSE(findLabel(front, "Hello App").is_null()) << front.dump();
    compareScreen(device.udid, "TemplateApp");

    // The counter button is one element with the button trait; pressing it re-evaluates the view.
    auto button = findLabel(front, "Tapped 0 times");
    ASSERT_FALSE(button.is_null()) << front.dump();
    EXPECT_EQ(button["traits"].get<uint64_t>() & 1, 1u);
    channel.tap(button, front["frame"]);
    nlohmann::json pressed;
    ASSERT_TRUE(waitForApp([&] {
        pressed = findLabel(channel.frontmost(), "Tapped 1 times");
        return !pressed.is_null();
    }));
}

TEST(SwiftUIApp, SampleTodosBuildsUnchangedAndIsDrivenThroughTheDaemon) {
    StandinHome home;
    TempDir work;
    DeviceSet devices;
    std::string project = work / "SampleTodos";
    std::filesystem::copy(testkit::sourceDir() + "/Examples/SampleTodos", project, std::filesystem::copy_options::recursive);
    std::string app = xcodebuild(work, project + "/SampleTodos.xcodeproj", "SampleTodos");
    ASSERT_TRUE(Files::exists(app + "/SampleTodos")) << app;
    // ContentView's #Preview is a registry type conforming to PreviewRegistry in the app's binary.
    auto symbols = Shell::xcrun({"nm", app + "/SampleTodos"});
    ASSERT_TRUE(symbols.ok()) << symbols.err;
    bool conforms = false;
    for (const auto& line : Text::split(symbols.out, '\n'))
        conforms = conforms || (Text::contains(line, "ContentViewswift") && Text::contains(line, "PreviewRegistryfMu_") &&
                                Text::contains(line, "21DeveloperToolsSupport") && Text::endsWith(line, "RegistryAAMc"));
    EXPECT_TRUE(conforms) << symbols.out.substr(0, 4000);
    auto device = devices.addBooted();
    launch(device, app, "dev.pevra.examples.SampleTodos");
    Channel run(Paths::simulatorDevices() + "/" + device.udid + "/sim.sock");
    ASSERT_TRUE(run.connected());
    ASSERT_TRUE(run.seeLabel("Buy oat milk")) << run.frontmost().dump();
    compareScreen(device.udid, "SampleTodos");

    // Typing a title and pressing Add makes a row; the footer counts it.
    ASSERT_TRUE(run.seeLabel("2 things left to do"));
    ASSERT_TRUE(run.tapLabel("New to-do"));
    for (const char* key : {"t", "e", "a"}) ASSERT_TRUE(run.tapLabel(key)) << key;
    ASSERT_TRUE(run.tapLabel("Add"));
    ASSERT_TRUE(run.seeLabel("tea"));
    ASSERT_TRUE(run.seeLabel("3 things left to do"));

    // Toggling a row's circle finishes it; hiding finished ones drops it from the list.
    ASSERT_TRUE(run.tapLabel("circle"));
    ASSERT_TRUE(run.seeLabel("2 things left to do"));
    ASSERT_TRUE(run.tapLabel("Hide finished"));
    ASSERT_TRUE(run.seeLabel("Buy oat milk", true));
    ASSERT_TRUE(run.tapLabel("Hide finished"));
    ASSERT_TRUE(run.seeLabel("Buy oat milk"));

    // A row opens its detail; the edited title shows in the list after going back.
    ASSERT_TRUE(run.tapLabel("Water the plants"));
    ASSERT_TRUE(run.see([](const nlohmann::json& s) { return findLabel(s, "Title"); }));
    ASSERT_TRUE(run.tapLabel("Title"));
    for (const char* key : {"s"}) ASSERT_TRUE(run.tapLabel(key));
    ASSERT_TRUE(run.tapLabel("Return"));
    ASSERT_TRUE(run.tapLabel("To-dos"));  // the back button, named by the title it shows
    ASSERT_TRUE(run.seeLabel("Water the plantss"));

    // Swiping a row left shows Delete; deleting it updates the footer.
    ASSERT_TRUE(run.tapLabel("tea", -120));
    ASSERT_TRUE(run.tapLabel("Delete"));
    ASSERT_TRUE(run.seeLabel("tea", true));
    ASSERT_TRUE(run.seeLabel("1 thing left to do")) << run.frontmost().dump();
}

// New code for a view's body, loaded into the running app, shows once every host is re-evaluated;
// the view's state (the typed draft) stays.
TEST(SwiftUIApp, ReplacedBodyShowsAfterInvalidationAndStateStays) {
    StandinHome home;
    TempDir work;
    DeviceSet devices;
    namespace PT = ProjectTemplate;
    std::string folder = PT::create(PT::Options("Reload", "com.example", PT::Interface::swiftUI), work.path());
    std::string fixtures = testkit::sourceDir() + "/tests/fixtures/swiftui/Reload";
    std::filesystem::copy_file(fixtures + "/ContentView.swift", folder + "/Reload/ContentView.swift",
                               std::filesystem::copy_options::overwrite_existing);
    Shell::Options o;
    o.cwd = folder;
    o.timeout = appWaitLimit() * 4;
    auto built = Shell::xcrun({"xcodebuild", "build", "-project", folder + "/Reload.xcodeproj", "-scheme", "Reload", "-destination",
                               "platform=iOS Simulator,name=iPhone 16", "-derivedDataPath", work / "dd",
                               "OTHER_SWIFT_FLAGS=-Xfrontend -enable-implicit-dynamic", "OTHER_LDFLAGS=-Xlinker --export-dynamic"},
                              o);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    std::string app = work / "dd" + "/Build/Products/Debug-iphonesimulator/Reload.app";

    // The patch is compiled against the app's own module, the way a reload compiles a changed file.
    std::string module;
    for (const auto& e : std::filesystem::recursive_directory_iterator(work / "dd"))
        if (e.path().filename() == "Reload.swiftmodule" && !e.is_directory()) module = e.path().parent_path().string();
    ASSERT_FALSE(module.empty());
    std::string sdk = Shell::xcrun({"--sdk", "iphonesimulator", "--show-sdk-path"}).out;
    while (!sdk.empty() && sdk.back() == '\n') sdk.pop_back();
    std::string patch = work / "libReloadPatch.so";
    auto compiled = Shell::xcrun({"swiftc", "-emit-library", "-module-name", "ReloadPatch", "-Xfrontend", "-enable-implicit-dynamic", "-Onone",
                                  "-I", module, "-I", sdk + "/usr/lib/swift", "-L", sdk + "/usr/lib", "-plugin-path",
                                  sdk + "/usr/lib/swift/host/plugins", "-o", patch, fixtures + "/Patch.swift"},
                                 o);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;

    auto device = devices.addBooted();
    ::setenv("SIMCTL_CHILD_RELOAD_PATCH", patch.c_str(), 1);
    launch(device, app, "com.example.Reload");
    ::unsetenv("SIMCTL_CHILD_RELOAD_PATCH");
    Channel run(Paths::simulatorDevices() + "/" + device.udid + "/sim.sock");
    ASSERT_TRUE(run.connected());
    ASSERT_TRUE(run.seeLabel("Version 1"));
    ASSERT_TRUE(run.tapLabel("Draft"));
    for (const char* key : {"h", "i"}) ASSERT_TRUE(run.tapLabel(key));
    ASSERT_TRUE(run.tapLabel("Return"));
    ASSERT_TRUE(run.see([](const nlohmann::json& s) { return findValue(s, "Draft", "hi"); }));

    ASSERT_TRUE(run.tapLabel("Reload"));
    ASSERT_TRUE(run.seeLabel("Version 2")) << run.frontmost().dump();
    EXPECT_FALSE(findValue(run.frontmost(), "Draft", "hi").is_null()) << run.frontmost().dump();
}

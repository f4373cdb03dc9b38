// The stand-in UIKit end to end: a project from the UIKit template, built by the stand-in
// xcodebuild, run on a booted stand-in simulator, seen through screenshots and driven through the
// daemon's app channel (accessibility answers, touches, rotation).
#include "../simulator/SimTestKit.h"
#include "TestKit.h"
#include "simulator/ScreenshotDiff.h"
#include "xcode/ProjectTemplate.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace pevra;
using testkit::DeviceSet;
using testkit::StandinHome;
using testkit::TempDir;

namespace {

// Every wait is bounded; PEVRA_TEST_WAIT (seconds) stretches them on slow machines.
std::chrono::milliseconds waitLimit() {
    const char* v = std::getenv("PEVRA_TEST_WAIT");
    int seconds = v ? std::atoi(v) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 90);
}

bool waitFor(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + waitLimit();
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

uint64_t frameCounter(const std::string& framebuffer) {
    auto bytes = Files::read(framebuffer);
    if (!bytes || bytes->size() < 32) return 0;
    uint64_t frame;
    std::memcpy(&frame, bytes->data() + 24, sizeof frame);
    return frame;
}

// An input peer on the device's app channel.
class Channel {
public:
    explicit Channel(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Temporary folders make long paths: connect through the folder's descriptor.
        int folder = ::open(path.substr(0, path.rfind('/')).c_str(), O_PATH | O_CLOEXEC);
        std::string where = "/proc/self/fd/" + std::to_string(folder) + path.substr(path.rfind('/'));
        std::strncpy(addr.sun_path, where.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(folder);
        if (connected_) send({{"type", "hello"}, {"role", "input"}});
    }
    ~Channel() { ::close(fd_); }
    bool connected() const { return connected_; }

    void send(const nlohmann::json& m) { sendRaw(m.dump() + "\n"); }
    void sendRaw(const std::string& text) {
        for (size_t off = 0; off < text.size();) {
            ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            off += size_t(n);
        }
    }

    /// The next message for which `match` holds, skipping others; null when none came in time.
    nlohmann::json next(const std::function<bool(const nlohmann::json&)>& match) {
        auto end = std::chrono::steady_clock::now() + waitLimit();
        for (;;) {
            size_t nl;
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                auto m = nlohmann::json::parse(buffer_.substr(0, nl), nullptr, false);
                buffer_.erase(0, nl + 1);
                if (m.is_object() && match(m)) return m;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) return nullptr;
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return nullptr;
            buffer_.append(chunk, size_t(n));
        }
    }

    nlohmann::json ax(const nlohmann::json& request) {
        nlohmann::json m = request;
        m["type"] = "ax";
        m["id"] = ++ids_;
        send(m);
        int id = ids_;
        return next([id](const nlohmann::json& r) { return r.value("type", "") == "ax" && r.value("id", -1) == id; });
    }

    void tap(double x, double y, double width, double height) {
        for (const char* phase : {"began", "ended"})
            send({{"type", "touch"}, {"phase", phase}, {"x", x / width}, {"y", y / height}, {"edge", 0}});
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
    int ids_ = 0;
};

nlohmann::json findLabel(const nlohmann::json& e, const std::string& label) {
    if (e.is_object() && e.value("label", "") == label) return e;
    if (e.is_object() && e.contains("children"))
        for (const auto& c : e["children"])
            if (auto f = findLabel(c, label); !f.is_null()) return f;
    return nullptr;
}

nlohmann::json findId(const nlohmann::json& e, const std::string& identifier) {
    if (e.is_object() && e.value("identifier", "") == identifier) return e;
    if (e.is_object() && e.contains("children"))
        for (const auto& c : e["children"])
            if (auto f = findId(c, identifier); !f.is_null()) return f;
    return nullptr;
}

std::string buildApp(const TempDir& work, const std::string& folder, const std::string& target) {
    Shell::Options o;
    o.cwd = folder;
    o.timeout = waitLimit().count() / 1000.0 * 4;
    auto r = Shell::xcrun({"xcodebuild", "build", "-project", folder + "/" + target + ".xcodeproj", "-scheme", target,
                           "-destination", "platform=iOS Simulator,name=iPhone 16", "-derivedDataPath", work / "dd"},
                          o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return work / "dd" + "/Build/Products/Debug-iphonesimulator/" + target + ".app";
}

std::string buildTemplateApp(const TempDir& work, const std::string& name) {
    namespace PT = ProjectTemplate;
    std::string folder = PT::create(PT::Options(name, "com.example", PT::Interface::uiKit), work.path());
    return buildApp(work, folder, PT::identifier(name));
}

// A booted device running an installed app, with a channel to its daemon.
struct Running {
    std::string folder;
    std::unique_ptr<Channel> channel;
    double width = 0, height = 0;

    Running(const SimDevice& device, const std::string& app, const std::string& bundle) {
        folder = Paths::simulatorDevices() + "/" + device.udid;
        std::string framebuffer = folder + "/framebuffer";
        uint64_t before = frameCounter(framebuffer);
        EXPECT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app}).ok());
        auto launched = Shell::xcrun({"simctl", "launch", device.udid, bundle});
        EXPECT_TRUE(launched.ok()) << launched.err;
        EXPECT_TRUE(waitFor([&] { return frameCounter(framebuffer) > before; })) << "the app never drew";
        channel = std::make_unique<Channel>(folder + "/sim.sock");
        auto front = screen();
        width = front["frame"][2].get<double>();
        height = front["frame"][3].get<double>();
    }

    nlohmann::json screen() { return channel->ax({{"op", "frontmost"}})["element"]; }

    /// Taps the middle of the element `find` picks from the screen; false if there is none.
    bool tap(const std::function<nlohmann::json(const nlohmann::json&)>& find) {
        auto e = find(screen());
        if (e.is_null()) return false;
        auto f = e["frame"];
        channel->tap(f[0].get<double>() + f[2].get<double>() / 2, f[1].get<double>() + f[3].get<double>() / 2, width, height);
        return true;
    }
    bool tapLabel(const std::string& label) { return tap([&](const nlohmann::json& s) { return findLabel(s, label); }); }
    bool tapId(const std::string& id) { return tap([&](const nlohmann::json& s) { return findId(s, id); }); }

    /// Waits until `find` sees something on screen (or, with `gone`, no longer does).
    bool see(const std::function<nlohmann::json(const nlohmann::json&)>& find, bool gone = false) {
        return waitFor([&] { return find(screen()).is_null() == gone; });
    }
    bool seeLabel(const std::string& label, bool gone = false) {
        return see([&](const nlohmann::json& s) { return findLabel(s, label); }, gone);
    }

    void screenshotMatches(const SimDevice& device, const std::string& name) {
        TempDir shots;
        std::string shot = shots / (name + ".png");
        ASSERT_TRUE(Shell::xcrun({"simctl", "io", device.udid, "screenshot", shot}).ok());
        std::string golden = testkit::sourceDir() + "/tests/fixtures/uikit/" + name + ".png";
        if (std::getenv("PEVRA_UPDATE_GOLDENS"))
            std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
        auto diff = ScreenshotDiff::compare(golden, shot, 24, shots / "diff.png");
        EXPECT_LE(diff.differentPercent, 0.5) << name;
    }
};

}  // namespace

TEST(UIKitApp, TemplateAppDrawsAndAnswersTouchesAndRotation) {
    StandinHome home;
    TempDir work;
    DeviceSet devices;
    std::string app = buildTemplateApp(work, "Hello App");
    ASSERT_TRUE(Files::exists(app + "/HelloApp")) << app;

    auto device = devices.addBooted();
    std::string folder = Paths::simulatorDevices() + "/" + device.udid;
    std::string framebuffer = folder + "/framebuffer";
    uint64_t before = frameCounter(framebuffer);
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app}).ok());
    auto launched = Shell::xcrun({"simctl", "launch", device.udid, "com.example.HelloApp"});
    ASSERT_TRUE(launched.ok()) << launched.err;
    ASSERT_TRUE(waitFor([&] { return frameCounter(framebuffer) > before; })) << "the app never drew";

    Channel channel(folder + "/sim.sock");
    ASSERT_TRUE(channel.connected());
    // The first answer comes once the app has laid out its first screen.
    auto front = channel.ax({{"op", "frontmost"}});
    ASSERT_TRUE(front.contains("element")) << front.dump();
    EXPECT_FALSE(findLabel(front["element"], "Hello App").is_null()) << front.dump();

    // The screen as the template shows it.
    TempDir shots;
    std::string shot = shots / "template.png";
    ASSERT_TRUE(Shell::xcrun({"simctl", "io", device.udid, "screenshot", shot}).ok());
    std::string golden = testkit::sourceDir() + "/tests/fixtures/uikit/TemplateApp.png";
    if (std::getenv("PEVRA_UPDATE_GOLDENS"))
        std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
    auto diff = ScreenshotDiff::compare(golden, shot, 24, shots / "diff.png");
    EXPECT_LE(diff.differentPercent, 0.5) << "see " << shots / "diff.png";

    // A touch at the button's frame, as accessibility reports it, presses it.
    auto button = findLabel(front["element"], "Tapped 0 times");
    ASSERT_FALSE(button.is_null()) << front.dump();
    EXPECT_EQ(button["traits"].get<uint64_t>() & 1, 1u);
    auto f = button["frame"], screen = front["element"]["frame"];
    channel.tap(f[0].get<double>() + f[2].get<double>() / 2, f[1].get<double>() + f[3].get<double>() / 2,
                screen[2].get<double>(), screen[3].get<double>());
    nlohmann::json pressed;
    ASSERT_TRUE(waitFor([&] {
        pressed = findLabel(channel.ax({{"op", "frontmost"}})["element"], "Tapped 1 times");
        return !pressed.is_null();
    }));

    // Turned to landscape, the screen lays out across: the button's frame in the portrait
    // screen's points is taller than wide.
    channel.send({{"type", "rotate"}, {"orientation", 3}});
    nlohmann::json turned;
    ASSERT_TRUE(waitFor([&] {
        turned = findLabel(channel.ax({{"op", "frontmost"}})["element"], "Tapped 1 times");
        return !turned.is_null() && turned["frame"][3].get<double>() > turned["frame"][2].get<double>();
    })) << turned.dump();
    auto hit = channel.ax({{"op", "hitTest"},
                           {"x", turned["frame"][0].get<double>() + turned["frame"][2].get<double>() / 2},
                           {"y", turned["frame"][1].get<double>() + turned["frame"][3].get<double>() / 2}});
    EXPECT_EQ(hit["element"].value("label", ""), "Tapped 1 times") << hit.dump();
}

TEST(UIKitApp, DaemonChannelDropsBadLinesAndAnswersWithoutAnApp) {
    StandinHome home;
    DeviceSet devices;
    auto device = devices.addBooted();
    std::string folder = Paths::simulatorDevices() + "/" + device.udid;
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/sim.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder + "/framebuffer").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Channel channel(folder + "/sim.sock");
    ASSERT_TRUE(channel.connected());
    // Not JSON, an array, and a line over 64 KiB are dropped; the connection still answers.
    channel.sendRaw("not json\n[1,2]\n" + std::string(70 * 1024, 'x') + "\n");
    channel.send({{"type", "touch"}, {"phase", "began"}, {"x", 0.5}, {"y", 0.5}, {"edge", 0}});
    auto answer = channel.ax({{"op", "frontmost"}});
    EXPECT_EQ(answer.value("error", ""), "no app") << answer.dump();
    auto log = Files::read(folder + "/daemon.log");
    ASSERT_TRUE(log);
    for (const char* line : {"dropped a line that is not JSON", "dropped a line that is not a JSON object",
                             "dropped a line over 64 KiB", "no app for a touch"})
        EXPECT_TRUE(Text::contains(*log, line)) << line << "\n" << *log;
}


TEST(UIKitApp, CatalogTabsNavigationTableEditingAndKeyboard) {
    StandinHome home;
    TempDir work;
    DeviceSet devices;
    std::string project = work / "UIKitCatalog";
    std::filesystem::copy(std::string(PEVRA_FIXTURES) + "/projects/UIKitCatalog", project,
                          std::filesystem::copy_options::recursive);
    std::string app = buildApp(work, project, "UIKitCatalog");
    auto device = devices.addBooted();
    Running run(device, app, "com.example.UIKitCatalog");
    ASSERT_TRUE(run.seeLabel("Apples"));
    run.screenshotMatches(device, "CatalogItems");

    // Controls: the counter counts; back on Items the list is as it was.
    ASSERT_TRUE(run.tapId("tab.controls"));
    ASSERT_TRUE(run.seeLabel("Tapped 0 times"));
    run.screenshotMatches(device, "CatalogControls");
    ASSERT_TRUE(run.tapLabel("Tapped 0 times"));
    ASSERT_TRUE(run.seeLabel("Tapped 1 times"));
    ASSERT_TRUE(run.tapId("tab.items"));
    ASSERT_TRUE(run.seeLabel("Bread"));

    // A row pushes its detail; Back pops it.
    ASSERT_TRUE(run.tapLabel("Bread"));
    ASSERT_TRUE(run.see([](const nlohmann::json& s) { return findId(s, "detail.text"); }));
    // The detail screen stays upright when the device turns.
    run.channel->send({{"type", "rotate"}, {"orientation", 3}});
    auto upright = findLabel(run.screen(), "Back");
    ASSERT_FALSE(upright.is_null());
    EXPECT_GT(upright["frame"][2].get<double>(), upright["frame"][3].get<double>()) << upright.dump();
    ASSERT_TRUE(run.tapLabel("Back"));
    ASSERT_TRUE(run.see([](const nlohmann::json& s) { return findId(s, "detail.text"); }, true));

    // Editing shows a Delete button per row; the first deletes Apples.
    ASSERT_TRUE(run.tapLabel("Edit"));
    ASSERT_TRUE(run.seeLabel("Delete"));
    ASSERT_TRUE(run.tapLabel("Delete"));
    ASSERT_TRUE(run.seeLabel("Apples", true));
    ASSERT_TRUE(run.tapLabel("Done"));

    // The composer refuses an empty title; typed on the keyboard, the title becomes a row.
    ASSERT_TRUE(run.tapLabel("Add"));
    ASSERT_TRUE(run.tapId("composer.title"));
    ASSERT_TRUE(run.seeLabel("Return"));
    ASSERT_TRUE(run.tapLabel("Return"));
    ASSERT_TRUE(run.seeLabel("New Item"));  // still there
    for (const char* key : {"t", "e", "a"}) ASSERT_TRUE(run.tapLabel(key));
    ASSERT_TRUE(run.see([](const nlohmann::json& s) {
        auto f = findId(s, "composer.title");
        return !f.is_null() && f.value("value", "") == "tea" ? f : nlohmann::json();
    }));
    ASSERT_TRUE(run.tapLabel("Return"));
    ASSERT_TRUE(run.seeLabel("tea"));
    ASSERT_TRUE(run.seeLabel("Return", true));
}

#include "TestKit.h"
#include "platform/Defaults.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <random>
#include <unistd.h>
#include <sstream>

using namespace pevra;

namespace {

/// Waits for `condition`, asking every 100 ms (each ask may start an xdotool), for at most `limit`.
template <class F>
bool within(double limit, F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

/// An X server of the test's own, where the real `Pevra` runs and xdotool plays the person.
class XServer {
public:
    XServer() {
        for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) start();
    }
    /// A display number of our own, picked at random far above the ones xvfb-run -a and
    /// -displayfd start from: a server that fails to start on a taken number can remove the
    /// socket of the one that holds it. The server answering there must be ours: a screen of our
    /// own odd size.
    void start() {
        if (xvfb_.state() != QProcess::NotRunning) {
            xvfb_.kill();
            xvfb_.waitForFinished(5000);
        }
        const int number = 400 + int(std::random_device{}() % 2000);
        if (QFileInfo::exists(QString("/tmp/.X%1-lock").arg(number))) return;
        const std::string name = ":" + std::to_string(number);
        xvfb_.start("/usr/bin/Xvfb", {QString::fromStdString(name), "-screen", "0", "1616x1010x24", "-nolisten", "tcp"});
        if (!xvfb_.waitForStarted(5000)) return;
        bool ours = false;
        within(testkit::waitSeconds(20), [&] {
            if (xvfb_.state() != QProcess::Running) return true;
            xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
            if (!xcb_connection_has_error(c)) {
                const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
                ours = screen && screen->width_in_pixels == 1616 && screen->height_in_pixels == 1010;
            }
            xcb_disconnect(c);
            return ours;
        });
        if (ours && xvfb_.state() == QProcess::Running) display_ = name;
    }
    ~XServer() {
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(5000)) xvfb_.kill();
    }
    const std::string& display() const { return display_; }
    std::string report() {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        const int error = xcb_connection_has_error(c);
        xcb_disconnect(c);
        return "X server " + display_ + " state " + std::to_string(int(xvfb_.state())) + " connect error " +
               std::to_string(error) + " socket " +
               std::to_string(QFileInfo::exists(QString::fromStdString("/tmp/.X11-unix/X" + display_.substr(1)))) +
               ": " + xvfb_.readAllStandardError().toStdString();
    }

    std::string xdotool(const std::vector<std::string>& args) const {
        Shell::Options options;
        options.env = {{"DISPLAY", display_}};
        options.timeout = testkit::waitSeconds(20);
        auto result = Shell::run("/usr/bin/xdotool", args, options);
        return result.status == 0 ? result.out : std::string();
    }
    /// The visible window named exactly `name`; empty when there is none.
    std::string window(const std::string& name) const {
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}));
        std::string id;
        ids >> id;
        return id;
    }
    /// The window's _NET_WM_ICON as xprop prints it (width, height, then ARGB pixels, comma
    /// separated); empty when the window has no icon.
    std::string icon(const std::string& id) const {
        Shell::Options options;
        options.env = {{"DISPLAY", display_}};
        options.timeout = testkit::waitSeconds(20);
        auto result = Shell::run("/usr/bin/xprop", {"-len", "16000000", "-id", id, "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\n", "_NET_WM_ICON"}, options);
        if (result.status != 0) return {};
        auto eq = result.out.find(" = ");
        return eq == std::string::npos ? std::string() : std::string(Text::trim(result.out.substr(eq + 3)));
    }
    QRect geometry(const std::string& id) const {
        // "Window 123\n  Position: 10,20 (screen: 0)\n  Geometry: 1280x800\n"
        const std::string text = xdotool({"getwindowgeometry", id});
        int x = -1, y = -1, w = 0, h = 0;
        if (auto p = text.find("Position: "); p != std::string::npos) std::sscanf(text.c_str() + p, "Position: %d,%d", &x, &y);
        if (auto g = text.find("Geometry: "); g != std::string::npos) std::sscanf(text.c_str() + g, "Geometry: %dx%d", &w, &h);
        return QRect(x, y, w, h);
    }
    /// The window's pixels in `area` (window coordinates) as the X server holds them; empty when
    /// they cannot be read.
    std::vector<uint8_t> pixels(const std::string& id, const QRect& area) const {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        std::vector<uint8_t> out;
        if (!xcb_connection_has_error(c)) {
            auto* reply = xcb_get_image_reply(
                c,
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(std::stoul(id)), int16_t(area.x()),
                              int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
                nullptr);
            if (reply) {
                const uint8_t* data = xcb_get_image_data(reply);
                out.assign(data, data + xcb_get_image_data_length(reply));
                free(reply);
            }
        }
        xcb_disconnect(c);
        return out;
    }
    /// What a window manager sends when the person clicks the close button.
    void requestClose(const std::string& id) const {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        auto atom = [c](const char* name) {
            auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
            xcb_atom_t a = reply ? reply->atom : 0;
            free(reply);
            return a;
        };
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xcb_window_t(std::stoul(id));
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c);
        xcb_disconnect(c);
    }

private:
    QProcess xvfb_;
    std::string display_;
};

struct AppRun {
    QProcess process;
    AppRun(const XServer& x, const std::string& home, const std::string& tmp) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(x.display()));
        env.insert("HOME", QString::fromStdString(home));
        env.insert("TMPDIR", QString::fromStdString(tmp));
        env.insert("QT_QPA_PLATFORM", "xcb");
        // Links and documents leave through xdg-open: the stand-in records them.
        env.insert("PATH", QString::fromStdString(pevra::testkit::binaryDir() + "/standin/root/usr/bin:") + env.value("PATH"));
        env.remove("QT_QUICK_BACKEND");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A start that fails (a busy X server refusing a connection) ends at once, without a core.
        process.setChildProcessModifier([] {
            rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
        });
        process.start(QString::fromStdString(pevra::testkit::built(PEVRA_APP_BINARY)), {});
        process.waitForStarted(10000);
    }
    /// Waits for the app's window; a start that ended before showing one is tried again (twice).
    std::string window(const XServer& x, double limit) {
        std::string id;
        for (int attempt = 0; attempt < 3; ++attempt) {
            // QProcess learns of the end only inside one of its waits.
            within(limit, [&] { return !(id = x.window("Pevra")).empty() || process.waitForFinished(1); });
            if (!id.empty() || process.state() != QProcess::NotRunning) break;
            process.start(QString::fromStdString(pevra::testkit::built(PEVRA_APP_BINARY)), {});
            process.waitForStarted(10000);
        }
        return id;
    }
    ~AppRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    /// Where a stuck app's threads are, for the failure message.
    std::string stacks() {
        if (process.state() != QProcess::Running || !QFileInfo::exists("/usr/bin/gdb")) return {};
        Shell::Options options;
        options.timeout = 60;
        return Shell::run("/usr/bin/gdb", {"-p", std::to_string(process.processId()), "-batch", "-ex",
                                          "thread apply all bt 25"}, options).out;
    }
    bool ends(double limit = testkit::waitSeconds(20)) { return process.waitForFinished(int(limit * 1000)); }
};

std::optional<JSONValue> stored(const std::string& home, const std::string& key) {
    auto text = Files::read(home + "/Library/Preferences/" + Defaults::standardDomain + ".json");
    if (!text) return std::nullopt;
    auto all = Json::parse(*text);
    if (!all || !all->is_object() || !all->contains(key)) return std::nullopt;
    return (*all)[key];
}

}  // namespace

// The real program on a real X server, driven the way a person drives it.
TEST(ShellWindow, SizeFrameQuitRelaunchHandoverAndSidebarKey) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    XServer x;
    ASSERT_FALSE(x.display().empty());
    testkit::TempDir home, tmp;
    const double wait = testkit::waitSeconds(30);
    std::string id;

    auto first = std::make_unique<AppRun>(x, home.path(), tmp.path());
    ASSERT_FALSE((id = first->window(x, wait)).empty())
        << "app state " << first->process.state() << " exit " << first->process.exitCode() << "; windows: "
        << x.xdotool({"search", "--name", "."}) << x.report();
    EXPECT_EQ(x.geometry(id).size(), QSize(1280, 800));

    // The window shows the app's icon, a square picture of many colours, and another once the
    // appearance turns dark.
    const std::string lightIcon = x.icon(id);
    {
        const auto numbers = Text::split(lightIcon, ',');
        ASSERT_GT(numbers.size(), 2u) << lightIcon.substr(0, 200);
        const int width = std::stoi(numbers[0]), height = std::stoi(numbers[1]);
        EXPECT_EQ(width, height);
        EXPECT_GE(width, 64);
        EXPECT_GE(numbers.size(), size_t(2 + width * height));
        std::set<std::string> colours(numbers.begin() + 2, numbers.begin() + std::min(numbers.size(), size_t(2 + width * height)));
        EXPECT_GT(colours.size(), 8u) << "a blank icon";
    }
    {
        auto all = Json::parse(Files::read(home.path() + "/Library/Preferences/" + Defaults::standardDomain + ".json")
                                   .value_or("{}"))
                       .value_or(JSONValue::object());
        all["appearance"] = "Dark";
        Files::createDirectories(home.path() + "/Library/Preferences");
        Files::writeAtomically(home.path() + "/Library/Preferences/" + Defaults::standardDomain + ".json", all.dump());
    }
    EXPECT_TRUE(within(wait, [&] {
        const std::string now = x.icon(id);
        return !now.empty() && now != lightIcon;
    })) << "the icon stayed the light one";

    // Shrunk below the minimum, it stays at the minimum.
    x.xdotool({"windowsize", id, "600", "400"});
    EXPECT_TRUE(within(wait, [&] {
        const QSize size = x.geometry(id).size();
        return size.width() >= 1100 && size.height() >= 680;
    })) << x.geometry(id).width() << "x" << x.geometry(id).height();

    // Ctrl+Alt+S flips the sidebar in the defaults file.
    x.xdotool({"windowfocus", "--sync", id});
    x.xdotool({"key", "ctrl+alt+s"});
    EXPECT_TRUE(within(wait, [&] { return stored(home.path(), "sidebarPinned") == JSONValue(false); }));

    // Help ▸ Agent Rules Reference opens the shipped document with the desktop's opener.
    // The menu is drawn in the window: its keys are pressed once it shows below its title.
    const QRect underHelp(150, 40, 200, 60);
    const auto closed = x.pixels(id, underHelp);
    ASSERT_FALSE(closed.empty()) << "the window's pixels could not be read";
    x.xdotool({"mousemove", "--window", id, "175", "12", "click", "1"});
    EXPECT_TRUE(within(wait, [&] {
        const auto now = x.pixels(id, underHelp);
        return !now.empty() && now != closed;
    })) << "the Help menu did not show";
    // With the model in, "Welcome to Pevra…" above it is enabled too.
    x.xdotool({"key", "Down", "Down", "Return"});
    const std::string openLog = home / "Library/Logs/Pevra-standin/open.log";
    EXPECT_TRUE(within(wait, [&] {
        return Files::read(openLog).value_or("").find("docs/agent-rules.md") != std::string::npos;
    })) << Files::read(openLog).value_or("(nothing opened)");

    // Moved, then Ctrl+Q: the frame is kept and the app ends.
    x.xdotool({"windowsize", id, "1200", "720"});
    x.xdotool({"windowmove", id, "150", "90"});
    EXPECT_TRUE(within(wait, [&] { return x.geometry(id).topLeft() == QPoint(150, 90); }));
    x.xdotool({"windowfocus", "--sync", id});
    x.xdotool({"key", "ctrl+q"});
    ASSERT_TRUE(first->ends());
    EXPECT_EQ(first->process.exitCode(), 0);
    auto frame = stored(home.path(), "NSWindow Frame PevraMain");
    ASSERT_TRUE(frame && frame->is_string());
    EXPECT_EQ(frame->get<std::string>().rfind("150 90 1200 720 ", 0), 0u) << frame->get<std::string>();

    // Relaunched at that frame.
    auto again = std::make_unique<AppRun>(x, home.path(), tmp.path());
    ASSERT_FALSE((id = again->window(x, wait)).empty()) << x.report() << again->stacks();
    EXPECT_TRUE(within(wait, [&] { return x.geometry(id) == QRect(150, 90, 1200, 720); }))
        << x.geometry(id).x() << "," << x.geometry(id).y() << " " << x.geometry(id).width() << "x"
        << x.geometry(id).height();

    // Closing the window keeps the app.
    // Asked again while it shows: a message that reached the window before it was ready is lost.
    EXPECT_TRUE(within(wait, [&] {
        const std::string shown = x.window("Pevra");
        if (!shown.empty()) x.requestClose(shown);
        return shown.empty();
    })) << x.xdotool({"search", "--onlyvisible", "--name", "."});
    EXPECT_FALSE(again->ends(1.0));

    // A second launch hands over and ends; the first shows its window again.
    AppRun second(x, home.path(), tmp.path());
    ASSERT_TRUE(second.ends());
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(within(wait, [&] { return !x.window("Pevra").empty(); }));
    EXPECT_EQ(again->process.state(), QProcess::Running);

    again->process.terminate();  // SIGTERM ends it the way Quit does
    ASSERT_TRUE(again->ends());
    EXPECT_EQ(again->process.exitCode(), 0);
}

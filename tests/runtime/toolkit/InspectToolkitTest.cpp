// Inspection over the real toolkit in this process: a Swift screen drawn by the stand-in UIKit,
// described and audited from its own picture and shown text.
#include "InspectAudit.h"
#include "InspectPixels.h"
#include "Gestures.h"
#include "InspectToolkit.h"
#include "Rerender.h"
#include "Toolkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <unistd.h>
#include <vector>

using namespace pevra::runtime::inspect;
using Json = nlohmann::json;

namespace {

/// Each issue's detail under its label and kind.
std::map<std::string, std::string> byLabelAndKind(const Json& issues) {
    std::map<std::string, std::string> out;
    for (const auto& i : issues) out[i["label"].get<std::string>() + "|" + i["kind"].get<std::string>()] = i["detail"];
    return out;
}

/// A device framebuffer as the simulator daemon lays it out: "PVFB", version 1, width, height, stride,
/// format 1 (B G R A premultiplied), a frame counter, then the rows.
std::string makeFramebuffer(std::uint32_t width, std::uint32_t height) {
    char name[] = "/tmp/pevra-fb-XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    const std::uint32_t header[] = {1, width, height, width * 4, 1, 0, 0};
    std::ofstream out(name, std::ios::binary);
    out.write("PVFB", 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    const std::vector<char> rows(std::size_t(width) * 4 * height, 0);
    out.write(rows.data(), std::streamsize(rows.size()));
    return name;
}

/// The description's header for a screen size.
std::string screenHeader(double width, double height) {
    return "screen " + std::to_string(long(width)) + "x" + std::to_string(long(height)) + " pt";
}

}  // namespace

TEST(InspectToolkit, DescribesAndAuditsTheToolkitsScreen) {
    // The screen is drawn into a device framebuffer, which the audit's own picture must match.
    const std::string framebuffer = makeFramebuffer(390 * 3, 844 * 3);
    ::setenv("SIMULATOR_FRAMEBUFFER", framebuffer.c_str(), 1);
    ASSERT_TRUE(::dlopen(PEVRA_TEST_SCREEN, RTLD_NOW | RTLD_GLOBAL)) << ::dlerror();
    auto screen = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_screen"));
    auto present = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_present"));
    auto renderNow = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "uik_render_now"));
    ASSERT_TRUE(screen && present && renderNow);
    screen();
    renderNow();  // laid out as the run loop would before waiting
    auto tree = toolkitTree();
    ASSERT_TRUE(tree);
    Inspector inspector(*tree);

    auto picture = Pixels::make(*tree, tree->screenBounds());
    ASSERT_TRUE(picture);
    {
        std::ifstream in(framebuffer, std::ios::binary);
        std::vector<unsigned char> fb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto rgb = picture->rgb();
        ASSERT_EQ(fb.size(), 32 + rgb.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < rgb.size(); i += 4)
            differ += fb[32 + i + 2] != rgb[i] || fb[32 + i + 1] != rgb[i + 1] || fb[32 + i] != rgb[i + 2];
        EXPECT_EQ(differ, 0u);
    }
    ::unlink(framebuffer.c_str());

    const std::string described = inspector.describe(true);
    EXPECT_NE(described.find("button \"March\" [210,210 20\u00D720]"), std::string::npos) << described;

    Audit a = audit(inspector, *tree);
    auto issues = byLabelAndKind(a.issues);
    const std::string cut = issues["Loading everything you asked for|cut off"];
    EXPECT_EQ(cut.rfind("drawn as \"Loading", 0), 0u) << a.summary;
    EXPECT_NE(cut.find("\u2026\": let it wrap"), std::string::npos) << cut;
    EXPECT_EQ(issues["Continue|word split"].rfind("\"Continue\" broken mid-word", 0), 0u) << a.summary;
    // The element that is no view: its host is the chart, which is no system-sized control.
    EXPECT_EQ(issues["March|small target"].rfind("20\u00D720 pt to touch", 0), 0u) << a.summary;
    EXPECT_TRUE(issues.count("|no label")) << a.summary;
    auto endsWith = [](const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(endsWith(issues["Faint bold words|low contrast"], "; large text needs 3.0:1")) << a.summary;
    EXPECT_TRUE(endsWith(issues["Faint regular words|low contrast"], "; text needs 4.5:1")) << a.summary;

    // With a sheet over it, only the sheet is audited.
    present();
    renderNow();
    a = audit(inspector, *tree);
    ASSERT_EQ(a.issues.size(), 1u) << a.summary;
    EXPECT_EQ(a.issues[0]["kind"], "no label");
    EXPECT_EQ(a.issues[0]["frame"][0], 20);
}

TEST(InspectToolkit, TheAuditLeavesTheSystemKeyboardOutAndTheKeyboardGoesWithItsField) {
    ASSERT_TRUE(::dlopen(PEVRA_TEST_SCREEN, RTLD_NOW | RTLD_GLOBAL)) << ::dlerror();
    auto typing = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_typing_screen"));
    auto shown = reinterpret_cast<bool (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_keyboard_shown"));
    auto rebuild = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_typing_screen_rebuild"));
    auto leave = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_typing_screen_leave"));
    auto done = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_typing_screen_done"));
    auto renderNow = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "uik_render_now"));
    ASSERT_TRUE(typing && shown && rebuild && leave && done && renderNow);
    typing();
    renderNow();
    ASSERT_TRUE(shown());
    auto tree = toolkitTree();
    ASSERT_TRUE(tree);
    Inspector inspector(*tree);
    const Audit a = audit(inspector, *tree);
    // The keys are the system's, not the app's: none of them is a finding, whatever their size.
    const double keyboardTop = tree->screenBounds().height - 216;
    for (const auto& issue : a.issues)
        EXPECT_LT(issue["frame"][1].get<double>(), keyboardTop) << issue.dump() << "\n" << a.summary;
    // A field rebuilt in place keeps its keyboard; one whose screen went takes it along.
    rebuild();
    renderNow();
    EXPECT_TRUE(shown()) << "the keyboard went with a field rebuilt in place";
    leave();
    renderNow();
    EXPECT_FALSE(shown()) << "the keyboard stays up after its field went";
    done();
}

TEST(InspectToolkit, TurnedScreenKeepsFramesTouchesAndPicturesInOnePlace) {
    // Everything an agent reads and sends is in points of the screen as it shows, origin top left:
    // the toolkit keeps the device's upright size and turns only the interface.
    ASSERT_TRUE(::dlopen(PEVRA_TEST_SCREEN, RTLD_NOW | RTLD_GLOBAL)) << ::dlerror();
    auto screen = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_turning_screen"));
    auto done = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_turning_screen_done"));
    auto taps = reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_turn_taps"));
    auto renderNow = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "uik_render_now"));
    auto turn = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "uik_set_orientation"));
    ASSERT_TRUE(screen && done && taps && renderNow && turn);
    screen();
    auto tree = toolkitTree();
    ASSERT_TRUE(tree);
    Inspector inspector(*tree);
    struct Case {
        int orientation;
        double width, height;
    };
    for (const Case c : {Case{3, 844, 390}, Case{4, 844, 390}, Case{1, 390, 844}}) {
        SCOPED_TRACE(c.orientation);
        turn(c.orientation);
        renderNow();
        const pevra::runtime::Rect bounds = tree->screenBounds();
        EXPECT_EQ(bounds.width, c.width);
        EXPECT_EQ(bounds.height, c.height);
        const Json info = inspector.screenInfo();
        EXPECT_EQ(info["width"], c.width);
        EXPECT_EQ(info["orientation"], std::to_string(c.orientation));

        // Views and the element that is no view are listed where the window has them.
        const std::string described = inspector.describe(false);
        EXPECT_NE(described.find(screenHeader(c.width, c.height)), std::string::npos) << described;
        EXPECT_NE(described.find("button \"Turn\" [300,40 80\u00D744]"), std::string::npos) << described;
        EXPECT_NE(described.find("button \"Bar\" [110,50 20\u00D720]"), std::string::npos) << described;

        // Taps at the listed centre, as fractions of the shown screen, and by label all reach the button.
        const long before = taps();
        EXPECT_TRUE(inspector.tap({{"x", 340}, {"y", 62}}).ok);
        EXPECT_TRUE(inspector.tap({{"x", 340 / c.width}, {"y", 62 / c.height}, {"normalized", true}}).ok);
        EXPECT_EQ(inspector.tap({{"label", "Turn"}}).text, "tapped #1 button \"Turn\" at 340,62");
        // Taps that would run past a minute are refused before the first.
        EXPECT_EQ(inspector.tap({{"label", "Turn"}, {"count", 1000}}).text, "gesture too long (at most 60 s)");
        EXPECT_EQ(taps() - before, 3);

        EXPECT_NE(inspector.viewAtPoint({340, 62}).find("UIButton [300,40 80\u00D744]"), std::string::npos);
        const Json picked = inspector.pick({340, 62});
        EXPECT_EQ(picked["element"]["label"], "Turn");
        EXPECT_EQ(picked["element"]["frame"], (Json{300, 40, 80, 44}));
        EXPECT_EQ(inspector.pick({115, 55})["element"]["label"], "Bar");

        // The scroll view's own height bounds its offset, whichever way the screen is turned.
        EXPECT_EQ(inspector.scroll(300.0, 250.0, 0, 5000).text, "scrolled UIScrollView to 0,800");
        EXPECT_EQ(inspector.scroll(300.0, 250.0, 0, -5000).text, "scrolled UIScrollView to 0,0");

        // The picture and its text are turned the same way: the red button at its listed place.
        auto picture = tree->render(bounds, 1);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, long(c.width));
        EXPECT_EQ(picture->height, long(c.height));
        const auto rgb = Pixels::over(*picture, 1)->rgb();
        const std::uint8_t* red = &rgb[std::size_t(62 * picture->width + 303) * 4];
        EXPECT_EQ(int(red[0]), 255);
        EXPECT_EQ(int(red[1]), 0);
        const Json shown = tree->readText();
        bool found = false;
        for (const auto& line : shown)
            for (const auto& word : line.value("words", Json::array()))
                if (word.value("text", "") == "Turn") {
                    const auto& b = word["box"];
                    const double cx = (b[0].get<double>() + b[2].get<double>() / 2) * c.width;
                    const double cy = (1 - b[1].get<double>() - b[3].get<double>() / 2) * c.height;
                    EXPECT_TRUE(cx > 300 && cx < 380 && cy > 40 && cy < 84) << b.dump();
                    found = true;
                }
        EXPECT_TRUE(found) << shown.dump();
    }

    // An element placed in its container's space follows the container.
    auto moveChart = reinterpret_cast<void (*)(double, double)>(::dlsym(RTLD_DEFAULT, "pevra_test_move_chart"));
    ASSERT_TRUE(moveChart);
    moveChart(250, 60);
    renderNow();
    EXPECT_EQ(inspector.pick({265, 75})["element"]["frame"], (Json{260, 70, 20, 20}));
    moveChart(100, 40);

    // The rotate command names interface orientations: landscape left is the device turned right,
    // and the platform numbers both 4.
    auto gestures = pevra::runtime::makeToolkitGestures();
    ASSERT_TRUE(gestures);
    auto orientation = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "uik_orientation"));
    EXPECT_EQ(gestures->rotateTo("landscapeLeft").text, "rotated to landscapeLeft (interface orientation 4)");
    EXPECT_EQ(orientation(), 4);
    EXPECT_EQ(inspector.screenInfo()["orientation"], "4");
    EXPECT_EQ(gestures->rotateTo("landscapeRight").text, "rotated to landscapeRight (interface orientation 3)");
    EXPECT_EQ(orientation(), 3);
    EXPECT_TRUE(gestures->rotateTo("portrait").ok);
    // A shake nothing takes says so, rather than sounding like a feature to wait for.
    EXPECT_EQ(gestures->shake().text, "nothing in the app takes a shake: its window answers no motionBegan:withEvent:");
    done();
}

// A controller rebuilt in place unloads its view first, leaving its superview the last owner: the
// removal must not free the view while its own removal still runs.
TEST(RerenderToolkit, AViewOnlyItsSuperviewHoldsOutlivesItsRemoval) {
    ASSERT_TRUE(::dlopen(PEVRA_TEST_SCREEN, RTLD_NOW | RTLD_GLOBAL)) << ::dlerror();
    auto lone = reinterpret_cast<void* (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_lone_view"));
    auto moves = reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_lone_moves"));
    const auto* toolkit = pevra::runtime::Toolkit::find();
    ASSERT_TRUE(lone && moves && toolkit);
    auto tree = pevra::runtime::makeToolkitLiveTree(*toolkit);
    ASSERT_TRUE(tree);
    void* view = lone();
    const long before = moves();
    tree->removeFromSuperview(view);
    EXPECT_EQ(moves(), before + 1);
}

// The simulator seen from outside the app: its own accessibility tree, device taps, rotation,
// memory warnings and the framebuffer capture, on a booted stand-in device with a scripted app.
#include <gtest/gtest.h>

#include <sys/mman.h>


#include "PNGFile.h"
#include "../simbridge/BridgeTestKit.h"
#include "control/SessionOperations.h"
#include "control/SessionRegistry.h"
#include "support/Files.h"
#include "support/PropertyList.h"
#include "platform/Shell.h"
#include "support/Text.h"

using namespace pevra;
using Element = Session::SystemElement;

namespace {

// Builds one node of the tree with the common case as default: enabled, one level deep, without
// value or identifier. The frame is x, y, width, height in points.
Element element(std::string role, std::string label, Element::Rect frame, int64_t depth = 1, bool enabled = true,
                std::string value = "", std::string identifier = "") {
    Element e;
    e.role = std::move(role);
    e.label = std::move(label);
    e.value = std::move(value);
    e.identifier = std::move(identifier);
    e.frame = frame;
    e.enabled = enabled;
    e.depth = depth;
    return e;
}

}  // namespace

TEST(SystemUI, DescribeAndMatch) {
    // The fractions are there to show that frames are cut and not rounded: 120.7 prints as 120 and
    // 361.9 as 361. In the same way the value of 100 letters must come out with 80.
    const Element::Rect bar{16, 120.7, 361.9, 44};
    const std::string value100(100, 'v');
    std::vector<Element> tree = {
        element("Application", "  ", {0, 0, 402, 874}, 0),
        element("Button", "Allow Once", {16, 500, 361, 44}),
        element("StaticText", "Allow", {16, 560, 361, 20}),
        element("Button", "Off", {0, 0, 10, 10}, 1, false),
        element("StaticText", "Off", {0, 20, 10, 10}),
        element("Cell", "Wi-Fi", bar, 20, true, "Wi-Fi", "wifi"),
        element("Slider", "Volume", {1, 2, 3, 4}, 2, true, value100),
        element("Button", "Hidden", {5, 5, 0, 10}, 1, true, "", "hidden"),
        element("", "", {1, 1, 5, 5}, 3),  // nothing to say: left out
        element("", "", {2, 2, 6, 6}, 0),   // depth 0 is listed even then
    };
    const std::string described = DeviceSupport::describe(tree, std::nullopt);
    const std::string header =
        "on screen: a system alert or SpringBoard  (read from the simulator: system alerts, the keyboard and "
        "SpringBoard included; frames x,y w\u00d7h in points)";
    // Each level indents by two spaces, but only up to twelve levels: the cell at depth 20 gets 24
    // spaces, not 40. Its value is left out because it equals the label. The "Hidden" button has
    // no width and gets no line, and an empty role is written as "element".
    const std::vector<std::string> expected = {
        header,
        "application \u201c  \u201d  0,0 402\u00d7874",
        "  button \u201cAllow Once\u201d  16,500 361\u00d744",
        "  statictext \u201cAllow\u201d  16,560 361\u00d720",
        "  button \u201cOff\u201d (disabled)  0,0 10\u00d710",
        "  statictext \u201cOff\u201d  0,20 10\u00d710",
        std::string(24, ' ') + "cell \u201cWi-Fi\u201d #wifi  16,120 361\u00d744",
        "    slider \u201cVolume\u201d value=\u201c" + std::string(80, 'v') + "\u201d  1,2 3\u00d74",
        "element  2,2 6\u00d76",
    };
    // Comparing the split lines as a whole also catches an element that is listed although it
    // should be left out.
    EXPECT_EQ(Text::split(described, '\n'), expected) << described;
    EXPECT_EQ(Text::split(DeviceSupport::describe({}, "Settings"), '\n').at(0).substr(0, 21), "on screen: Settings  ");

    struct Case {
        const char* name;
        std::optional<std::string> label, identifier;
        std::optional<std::string> found;  // the label of the element found
    };
    // Label matching ignores case. For "allow" the static text "Allow" wins over the button "Allow
    // Once", since exact beats prefix; "allow o" fits only the button. An identifier that is found
    // wins over the label, as "wifi" does over "Allow", and one that is not found falls back to
    // it.
    for (const auto& c : std::vector<Case>{
             {"buttons first, but an exact label beats a prefix", "allow", std::nullopt, "Allow"},
             {"prefix", "allow o", std::nullopt, "Allow Once"},
             {"exact label", "Allow Once", std::nullopt, "Allow Once"},
             {"a disabled button is passed over", "Off", std::nullopt, "Off"},
             {"an unknown identifier lets the label decide", "Allow", "nope", "Allow"},
             {"identifier", "Allow", "wifi", "Wi-Fi"},
             {"zero width is never matched", std::nullopt, "hidden", std::nullopt},
             {"nothing asked", std::nullopt, std::nullopt, std::nullopt},
             {"no such label", "Cancel", "", std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        auto hit = DeviceSupport::match(tree, c.label, c.identifier);
        EXPECT_EQ(hit ? std::optional<std::string>(hit->label) : std::nullopt, c.found);
        // Two elements carry the label "Off", so the label alone cannot tell which was found;
        // being enabled marks the static text and not the button.
        if (hit && *c.found == "Off") {
            EXPECT_TRUE(hit->enabled);
        }
    }

    // The number 7 is no text, so the value stays empty as in the element expected below.
    auto from = Element::from(JSONValue::parse(
        R"({"role":"Button","label":"OK","frame":[1,2,3,4],"enabled":false,"depth":2,"value":7})"));
    EXPECT_EQ(from, element("Button", "OK", {1, 2, 3, 4}, 2, false));
    // A frame of three numbers and a depth of 1.5 are both dropped whole, which leaves an element
    // equal to a default one.
    EXPECT_EQ(Element::from(JSONValue::parse(R"({"frame":[1,2,3],"depth":1.5})")), Element());
}

namespace {

/// A session on a booted stand-in device with a scripted app "Catalog" in front, the session's
/// own app built as "My App", and the control operations installed.
struct DeviceFixture : testkit::BridgeTest {
    std::string folder;
    std::shared_ptr<Session> session;
    SessionRegistry registry;
    SimDevice device;
    std::unique_ptr<testkit::FakeApp> app;
    // Collects rotation events only, in the order the session sends them, over the whole test.
    std::vector<std::string> events;

    void SetUp() override {
        // The base class has to be set up first, because the devices and the home folder used
        // below come from it.
        BridgeTest::SetUp();
        Shell::setDeveloperDir(testkit::developerDir());
        device = devices_.addBooted("iPhone 16");
        app = std::make_unique<testkit::FakeApp>(device.udid, "Catalog");
        // The tests rely on Catalog being in front, so the session is not created before that is
        // so.
        waitForFrontmost(device.udid, "Catalog");
        folder = home_.home() + "/App";
        // The session's own app is called "My App" while "Catalog" is in front. That difference is
        // what sends taps by label to the simulator's tree instead of the app's runtime.
        Files::createDirectories(folder + "/build/My App.app");
        Files::writeAtomically(folder + "/build/My App.app/Info.plist",
                               PropertyList::xml({{"CFBundleName", "My App"}, {"CFBundleDisplayName", "My App"}}));
        session = Session::create(Session::Config(folder, std::nullopt, std::nullopt, "/r.so"));
        session->deviceControl().tapHold = 0;
        session->setOnEvent([this](const Session::Event& e) {
            if (e.kind == Session::Event::Kind::rotated) events.push_back("rotated " + e.text);
        });
        session->setDevice(device);
        AppBuildSettings s;
        s.bundleIdentifier = "com.example.app";
        s.productName = "My App";
        s.productPath = folder + "/build/My App.app";
        session->setSettings(s);
        registry.add(session);
        SessionOperations::Seams seams;
        // Pauses made through this seam return at once, so the operations do not slow the tests
        // down.
        seams.pause = [](double) {};
        SessionOperations::install(registry, seams);
    }
    void TearDown() override {
        // The callback captures this fixture, so it is cleared before the session stops; an event
        // sent while stopping then has nowhere to go. The app is released before the base class
        // tears down the device it runs on.
        session->setOnEvent(nullptr);
        session->stop(false);
        app.reset();
        BridgeTest::TearDown();
    }
    // Takes the request by value, so adding the project changes only this copy. The folder is how
    // the registry picks this session.
    JSONValue call(JSONValue request) {
        request["project"] = folder;
        return registry.handle(request);
    }
    // The count runs over the app's whole life and is not reset between taps, so the tests expect
    // 1, 2, 3 and so on.
    size_t pressed() const { return app->of("pressed").size(); }
};

TEST_F(DeviceFixture, SystemUIAndTapsOutsideTheApp) {
    auto shown = call({{"op", "system_ui"}});
    ASSERT_EQ(shown["ok"], true) << shown.dump();
    EXPECT_EQ(shown["front"], "Catalog");
    const std::string tree = shown["tree"];
    EXPECT_TRUE(Text::startsWith(tree, "on screen: Catalog  (read from the simulator")) << tree;
    EXPECT_TRUE(Text::contains(tree, "\n  button \u201cPress me\u201d #press  20,120 120\u00d744")) << tree;

    // Another app in front: the label is looked for in the simulator's tree and tapped there,
    // without asking the app's runtime (nothing is connected, and nothing is launched).
    auto tapped = call({{"op", "tap"}, {"label", "press ME"}, {"screenshot", false}});
    EXPECT_EQ(tapped, (JSONValue{{"ok", true},
                                 {"detail", "tapped button \u201cPress me\u201d in Catalog, outside the app, through "
                                            "the device"}}));
    // The tap reaches the app after the reply has been returned, so the count is polled and not
    // read once.
    ASSERT_TRUE(testkit::eventually([&] { return pressed() == 1; }));
    EXPECT_EQ(app->of("pressed").at(0)["id"], 2);

    // The runtime is down and the tap has a point: after the one relaunch and resend, the device takes it.
    auto atPoint = call({{"op", "tap"}, {"x", 80.9}, {"y", 142}, {"screenshot", false}});
    EXPECT_EQ(atPoint["detail"], "tapped at 80,142 through the device (the app's runtime is not connected)");
    ASSERT_TRUE(testkit::eventually([&] { return pressed() == 2; }));

    EXPECT_EQ(call({{"op", "memory_warning"}})["ok"], true);
    EXPECT_EQ(call({{"op", "render_debug"}, {"option", "misaligned"}, {"on", false}})["detail"],
              "misaligned layers back to normal");
    auto turned = call({{"op", "rotate"}, {"orientation", "landscapeRight"}, {"screenshot", false}});
    EXPECT_EQ(turned["detail"], "device rotated to landscapeRight");
    EXPECT_EQ(session->orientation(), "landscapeRight");
    // The list must hold exactly one entry: a rotation that sent its event twice would fail here.
    EXPECT_EQ(events, std::vector<std::string>{"rotated landscapeRight"});
    ASSERT_TRUE(testkit::eventually([&] {
        return !app->of("memoryWarning").empty() && !app->of("caDebug").empty() && !app->of("rotate").empty();
    }));
    // The orientation travels to the app as a number, 4 for landscapeRight, and the option
    // "misaligned" under a longer name.
    EXPECT_EQ(app->of("rotate").at(0)["orientation"], 4);
    EXPECT_EQ(app->of("caDebug").at(0)["option"], "debug_color_misaligned");

    // Turned, the runtime reports the screen as it shows; the simulator's tree and its input stay
    // upright. A tap by label and one at the point where the turned screen shows the button both land.
    session->noteScreen({{"width", 852}, {"height", 393}});
    EXPECT_EQ(call({{"op", "tap"}, {"label", "Press me"}, {"screenshot", false}})["ok"], true);
    ASSERT_TRUE(testkit::eventually([&] { return pressed() == 3; }));
    // The button's middle, 80,142 upright, shows at 852 - 142 = 710 across and 80 down. Turned
    // back, that is 80/393 of the width and 1 - 710/852 = 142/852 of the height, the same spot on
    // the digitizer.
    auto turnedTap = call({{"op", "tap"}, {"x", 852 - 142}, {"y", 80}, {"screenshot", false}});
    EXPECT_EQ(turnedTap["detail"], "tapped at 710,80 through the device (the app's runtime is not connected)");
    ASSERT_TRUE(testkit::eventually([&] { return pressed() == 4; }));
}

TEST(SystemUI, DeviceFractionsOfTheShownScreen) {
    // A point of the screen as shown, in points or fractions, as the upright digitizer takes it.
    struct Case {
        std::string orientation;
        double x, y;
        bool normalized;
        // The screen may be given in either order. For a landscape orientation the longer side is
        // taken as the width, so {402, 874} and {874, 402} give the same result.
        std::pair<double, double> screen, expected;
    } cases[] = {
        {"portrait", 201, 437, false, {402, 874}, {0.5, 0.5}},
        {"portrait", 0.25, 0.75, true, {402, 874}, {0.25, 0.75}},
        {"landscapeLeft", 218.5, 40.2, false, {402, 874}, {0.9, 0.25}},
        {"landscapeLeft", 218.5, 40.2, false, {874, 402}, {0.9, 0.25}},
        {"landscapeRight", 218.5, 40.2, false, {874, 402}, {0.1, 0.75}},
        {"landscapeRight", 0.25, 0.1, true, {874, 402}, {0.1, 0.75}},
        {"portraitUpsideDown", 0.25, 0.1, true, {402, 874}, {0.75, 0.9}},
        {"sideways", 201, 437, false, {402, 874}, {0.5, 0.5}},
    };
    // For 218.5,40.2 the shown fractions are 218.5/874 = 0.25 and 40.2/402 = 0.1. landscapeLeft
    // turns them into (1 - 0.1, 0.25) and landscapeRight into (0.1, 1 - 0.25); upside down mirrors
    // both axes. An unknown orientation such as "sideways" is treated as portrait.
    for (const auto& c : cases) {
        auto [fx, fy] = DeviceSupport::deviceFraction(c.x, c.y, c.normalized, c.screen, c.orientation);
        EXPECT_NEAR(fx, c.expected.first, 1e-9) << c.orientation << " " << c.x;
        EXPECT_NEAR(fy, c.expected.second, 1e-9) << c.orientation << " " << c.x;
    }
}

TEST_F(DeviceFixture, TheScreenshotIsTheFramebufferTurned) {
    // Paint the device's framebuffer with a pattern no two pixels share.
    auto display = PevraSimDisplay::forUDID(device.udid, testkit::developerDir());
    auto surface = display->surface();
    ASSERT_TRUE(surface);
    // The pixels start at an offset within the file, so the mapping has to cover that offset as
    // well as all rows.
    const size_t length = size_t(surface->offset) + size_t(surface->bytesPerRow) * size_t(surface->height);
    // The mapping must be shared: with a private one the pattern would stay in this process and
    // the capture would never see it.
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, surface->fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* pixels = static_cast<uint8_t*>(mapped) + surface->offset;
    const int W = surface->width, H = surface->height;
    // Rows are stepped by bytesPerRow and not by the width times four, since a row may be padded
    // at its end.
    auto at = [&](int x, int y) { return pixels + size_t(y) * size_t(surface->bytesPerRow) + size_t(x) * 4; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = at(x, y);
            // The first two bytes hold the low bits of x and y, the third their high bits, four
            // for each. Pixel 300,600 becomes 44, 88 and 1 + 2 * 16 = 33. The pattern stays unique
            // as long as both sides are below 4096.
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t((x >> 8) | (y >> 8) << 4), p[3] = 255;
        }
    // The rgba of the framebuffer's pixel.
    auto expect = [&](int x, int y) { return std::vector<uint8_t>{at(x, y)[2], at(x, y)[1], at(x, y)[0], 255}; };

    const std::string path = home_.home() + "/shot.png";
    auto upright = call({{"op", "screenshot"}, {"path", path}});
    ASSERT_EQ(upright["ok"], true) << upright.dump();
    auto [w, h, png] = testkit::readPNG(path);
    ASSERT_EQ(std::make_pair(w, h), std::make_pair(W, H));
    // The corners catch a mirrored picture or one shifted by a row or column; the inner point
    // checks a spot away from the edges.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {W - 1, 0}, {17, 301}, {W - 1, H - 1}})
        EXPECT_EQ(std::vector<uint8_t>(&png[(size_t(y) * w + x) * 4], &png[(size_t(y) * w + x) * 4 + 4]), expect(x, y));

    ASSERT_EQ(call({{"op", "rotate"}, {"orientation", "landscapeLeft"}, {"screenshot", false}})["ok"], true);
    ASSERT_EQ(call({{"op", "screenshot"}, {"path", path}})["ok"], true);
    auto [lw, lh, turned] = testkit::readPNG(path);
    // Width and height change places. Picture pixel ox,oy comes from frame pixel W - 1 - oy,ox, so
    // 40,7 is read from column W - 8 of row 40. This is the same turn that deviceFraction makes
    // for landscapeLeft.
    ASSERT_EQ(std::make_pair(lw, lh), std::make_pair(H, W));
    // A quarter turn counter-clockwise: the frame's top right corner is the picture's top left.
    for (auto [ox, oy] : std::vector<std::pair<int, int>>{{0, 0}, {lw - 1, 0}, {40, 7}, {lw - 1, lh - 1}})
        EXPECT_EQ(std::vector<uint8_t>(&turned[(size_t(oy) * lw + ox) * 4], &turned[(size_t(oy) * lw + ox) * 4 + 4]),
                  expect(W - 1 - oy, ox));
    munmap(mapped, length);

    // The device is still turned, so the limit applies to the height of the landscape picture.
    ASSERT_EQ(call({{"op", "screenshot"}, {"path", path}, {"maxHeight", 700}})["ok"], true);
    EXPECT_EQ(std::get<1>(testkit::readPNG(path)), 700);
}

}  // namespace

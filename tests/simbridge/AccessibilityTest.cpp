#include "BridgeTestKit.h"

#include <future>

namespace pevra::testkit {
namespace {

class AccessibilityTest : public BridgeTest {};

// Gives the first match in list order, or a null value when no element has the label, so callers
// check is_object() or is_null() before they trust the fields.
JSONValue withLabel(const std::vector<JSONValue>& list, const std::string& label) {
    for (const auto& d : list)
        if (Json::string(d, "label") == label) return d;
    return nullptr;
}

TEST_F(AccessibilityTest, ReadsTheFrontmostAppsTree) {
    auto device = devices_.addBooted("iPhone 16");
    FakeApp app(device.udid, "Catalog");
    // FakeApp returns once its script is ready, which can be before the daemon has it in front; a
    // reading made too early could still describe the Home Screen.
    waitForFrontmost(device.udid, "Catalog");
    auto ax = PevraSimAccessibility::forUDID(device.udid, developerDir());
    EXPECT_EQ(ax->frontmostName(), "Catalog");

    SimBridgeError error;
    auto list = ax->elementsWithLimit(100, &error);
    ASSERT_TRUE(list);
    struct Row {
        std::string label;
        int depth;
        std::string role;
        bool enabled;
    };
    // Depth counts from the application at 0, so its direct children are at 1.
    for (const auto& row : std::vector<Row>{{"Catalog", 0, "Application", true},
                                            {"Press me", 1, "Button", true},
                                            {"Logo", 1, "Image", true},
                                            {"Off", 1, "Button", false},
                                            {"Floating", 1, "Button", true}}) {
        SCOPED_TRACE(row.label);
        auto d = withLabel(*list, row.label);
        ASSERT_TRUE(d.is_object());
        EXPECT_EQ(d["depth"], row.depth);
        EXPECT_EQ(d["role"], row.role);
        EXPECT_EQ(d["enabled"], row.enabled);
    }
    // A frame is x, y, width, height: this button covers x from 20 to 140 and y from 120 to 164,
    // the rectangle the probe check at the end keeps clear.
    EXPECT_EQ(withLabel(*list, "Press me")["frame"], JSONValue::parse("[20.0, 120.0, 120.0, 44.0]"));
    EXPECT_EQ(withLabel(*list, "Press me")["identifier"], "press");

    // The empty label gives no key; its value stays.
    int counted = 0;
    for (const auto& d : *list) {
        if (d.value("value", "") == "0") {
            EXPECT_FALSE(d.contains("label"));
            EXPECT_EQ(d["role"], "StaticText");
            ++counted;
        }
    }
    EXPECT_EQ(counted, 1);
    // Found by the tree and by probes, every element is described once.
    for (const char* label : {"Catalog", "Press me", "Logo", "Floating"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(std::count_if(list->begin(), list->end(), [&](const JSONValue& d) { return Json::string(d, "label") == label; }), 1);
    }
    // No probe inside a small leaf: the button's frame is never asked about.
    auto probes = app.of("hitTest");
    EXPECT_FALSE(probes.empty());
    for (const auto& p : probes) {
        double x = p["x"], y = p["y"];
        // The far edges are left out, since a point at x = 20 + 120 or y = 120 + 44 is already
        // outside the button.
        EXPECT_FALSE(x >= 20 && x < 140 && y >= 120 && y < 164) << x << "," << y;
    }
}

TEST_F(AccessibilityTest, LimitZeroDescribesNothingAndProbesNothing) {
    auto device = devices_.addBooted("iPhone 16");
    FakeApp app(device.udid, "Catalog");
    waitForFrontmost(device.udid, "Catalog");
    auto ax = PevraSimAccessibility::forUDID(device.udid, developerDir());
    auto list = ax->elementsWithLimit(0, nullptr);
    // Limit 0 is a successful reading with no elements, so the list is present but empty; a
    // missing list would mean an error.
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    // The record goes back to the app's start, so this also shows that waiting for the front app
    // sent it no hit test.
    EXPECT_TRUE(app.of("hitTest").empty());
    EXPECT_EQ(ax->elementsWithLimit(2, nullptr)->size(), 2u);
}

TEST_F(AccessibilityTest, HomeScreenAndAppsNotReadyYet) {
    auto device = devices_.addBooted("iPhone 16");
    auto ax = PevraSimAccessibility::forUDID(device.udid, developerDir());
    EXPECT_TRUE(eventually([&] { return ax->frontmostName() == "Home Screen"; }));
    auto list = ax->elementsWithLimit(10, nullptr);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["role"], "Application");

    // An app simctl launched that has not said hello: nothing in front yet.
    auto sleeper = spawn("/bin/sleep", {"30"});
    // A live process that never connects plays the app, and its pid file is all the device has of
    // it. The reading must fail with code 12 and not fall back to the Home Screen entry seen
    // above.
    Files::writeAtomically(deviceFolder(device.udid) + "/running/com.example.Slow.pid", std::to_string(sleeper->pid()));
    SimBridgeError error;
    EXPECT_FALSE(ax->elementsWithLimit(10, &error));
    EXPECT_EQ(error, (SimBridgeError{"Pevra", 12, "the simulator showed no application to read (still starting?)"}));
    sleeper->terminateThenKill(1.0);
}

TEST_F(AccessibilityTest, ErrorsWhenTheBridgeCannotBeMade) {
    auto device = devices_.addBooted("iPhone 16");
    struct Case {
        const char* absent;
        SimBridgeError expected;
    };
    // The knob can name a class or a selector: without the translator class the bridge reports 10,
    // without the request method 11.
    for (const auto& c : std::vector<Case>{
             {"AXPTranslator", {"Pevra", 10, "this Mac's accessibility translation framework isn't available"}},
             {"sendAccessibilityRequestAsync:completionQueue:completionHandler:",
              {"Pevra", 11, "this Xcode's simulator doesn't answer accessibility requests"}}}) {
        SCOPED_TRACE(c.absent);
        // Each case drops the frameworks of the one before, so they are loaded anew with its own
        // name absent.
        PevraForgetFrameworksForTesting();
        env_.set("PEVRA_SIMFW_ABSENT", c.absent);
        SimBridgeError error;
        EXPECT_FALSE(PevraSimAccessibility::accessibilityForUDID(device.udid, developerDir(), &error));
        EXPECT_EQ(error, c.expected);
    }
}

TEST_F(AccessibilityTest, SilentOrMalformedAnswersGiveEmptyResponses) {
    // Every case here runs into a missing or useless answer, so the 5 seconds from SetUp are cut
    // to keep the test short.
    PevraSimAccessibility::setWaitLimit(0.3);
    struct Case {
        const char* mode;
        const char* knob;
    };
    for (const auto& c : std::vector<Case>{{"silent", ""}, {"malformed", ""}, {"", "never"}, {"", "late:2000"}}) {
        SCOPED_TRACE(std::string(c.mode) + c.knob);
        env_.set("PEVRA_SIMFW_AX", c.knob);
        auto device = devices_.addBooted("iPhone 16");
        FakeApp app(device.udid, "Catalog", c.mode);
        // The daemon knows the app once a hit test reaches it.
        ASSERT_TRUE(eventually([&] {
            auto ax = PevraSimAccessibility::forUDID(device.udid, developerDir());
            return !ax->frontmostName() || *ax->frontmostName() != "Home Screen";
        }));
        auto ax = PevraSimAccessibility::forUDID(device.udid, developerDir());
        SimBridgeError error;
        EXPECT_FALSE(ax->elementsWithLimit(50, &error));
        EXPECT_EQ(error.code, 12);
        // Each round boots a device of its own, so this one is shut down first.
        ASSERT_TRUE(Shell::xcrun({"simctl", "shutdown", device.udid}).ok());
    }
}

TEST_F(AccessibilityTest, OneTimeOutEndsTheWaitingForTheRestOfTheReading) {
    PevraSimAccessibility::setWaitLimit(0.3);
    auto device = devices_.addBooted("iPhone 16");
    FakeApp app(device.udid, "Catalog", "silent-hits");
    waitForFrontmost(device.udid, "Catalog");
    auto ax = PevraSimAccessibility::forUDID(device.udid, developerDir());
    auto list = ax->elementsWithLimit(100, nullptr);
    ASSERT_TRUE(list);
    // The application comes from the tree, which still answers in this mode; only hit tests are
    // left silent.
    EXPECT_EQ(withLabel(*list, "Catalog")["depth"], 0);
    // Floating is found by probing alone, so it is lost when the probes end.
    EXPECT_TRUE(withLabel(*list, "Floating").is_null());
    // The first probe uses up its 0.3 seconds and no other is sent. Without that rule each further
    // probe would add another 0.3 seconds to the reading.
    EXPECT_EQ(app.of("hitTest").size(), 1u);
    // The next reading waits for the device again.
    ax->elementsWithLimit(100, nullptr);
    // The time-out is remembered for one reading only: the same bridge sends one new probe, which
    // takes the count from 1 to 2.
    EXPECT_EQ(app.of("hitTest").size(), 2u);
}

TEST_F(AccessibilityTest, TwoDevicesReadAtOnceEachGetTheirOwnTree) {
    auto first = devices_.addBooted("iPhone 16");
    auto second = devices_.addBooted("iPhone 16 B");
    FakeApp one(first.udid, "One");
    FakeApp two(second.udid, "Two");
    waitForFrontmost(first.udid, "One");
    waitForFrontmost(second.udid, "Two");
    // Each thread makes its own bridge and owns its copy of the udid. Five readings in a row give
    // the two threads a chance to overlap, so an answer sent to the wrong device would show as the
    // other app's name.
    auto read = [](std::string udid) {
        auto ax = PevraSimAccessibility::forUDID(udid, developerDir());
        std::vector<std::string> names;
        for (int i = 0; i < 5; ++i) {
            auto list = ax->elementsWithLimit(3, nullptr);
            // A failed or empty reading adds an empty name, so it shows up as a mismatch in the
            // comparison and the thread never reads a missing element.
            names.push_back(list && !list->empty() ? Json::string((*list)[0], "label") : "");
        }
        return names;
    };
    auto a = std::async(std::launch::async, read, first.udid);
    auto b = std::async(std::launch::async, read, second.udid);
    EXPECT_EQ(a.get(), std::vector<std::string>(5, "One"));
    EXPECT_EQ(b.get(), std::vector<std::string>(5, "Two"));
}

TEST(AccessibilityStrings, AsTheBridgeReportsThem) {
    struct Case {
        PvObject* object;
        std::optional<std::string> expected;
    };
    // Attributed strings give their plain text and numbers their decimal text. Empty strings and
    // null give no value, which is why an element with an empty label has no label key. Each
    // object is owned by its row and released in the loop, and the last row passes null to
    // PvRelease too.
    for (auto& c : std::vector<Case>{{PvStringCreate("OK"), "OK"},
                                     {PvStringCreate(""), std::nullopt},
                                     {PvStringCreateOfClass(&PvClass_NSAttributedString_, "Bold"), "Bold"},
                                     {PvStringCreateOfClass(&PvClass_NSAttributedString_, ""), std::nullopt},
                                     {PvNumberCreate(5), "5"},
                                     {nullptr, std::nullopt}}) {
        EXPECT_EQ(PevraAXString(c.object), c.expected);
        PvRelease(c.object);
    }
}

}  // namespace
}  // namespace pevra::testkit

// Inspection through the runtime link in the catalog app on the stand-in simulator: the test is the
// session's listener and asks as an agent would.
#include "../simulator/SimTestKit.h"
#include "CatalogApp.h"
#include "LinkPeer.h"
#include "PNGFile.h"
#include "TestKit.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

using namespace pevra;
using linkpeer::buildCatalog;
using linkpeer::Listener;
using linkpeer::waitLimit;
using nlohmann::json;
using testkit::DeviceSet;
using testkit::StandinHome;
using testkit::TempDir;

// Drives one linked app from launch to termination over a single connection, sending commands as
// JSON objects and checking the JSON replies. The steps share the app's state, so their order
// matters: they begin on the items tab, move to the controls tab for the audit and the counter,
// return, then open the composer and type into it. Waits stand before checks that need a new
// screen. An ASSERT guards what later steps build on and ends the whole test, while an EXPECT lets
// it run on.
TEST(InspectApp, DescribeElementsAndWaitsInTheCatalog) {
    StandinHome home;
    TempDir work, state;
    DeviceSet devices;
    std::string app = buildCatalog(work);
    auto device = devices.addBooted();
    ASSERT_TRUE(Shell::xcrun({"simctl", "install", device.udid, app}).ok());
    // The listener has to exist before the launch, because the launch options are made from it.
    Listener listener;
    Shell::Options o = linkpeer::linkedLaunch(listener, state.path());
    ASSERT_TRUE(Shell::xcrun({"simctl", "launch", device.udid, "com.example.UIKitCatalog"}, o).ok());
    ASSERT_TRUE(listener.accept());
    // The app speaks first: the hello is the first message read, before anything has been asked.
    EXPECT_EQ(listener.next()["type"], "hello");

    // The first screen may still be coming up: wait on it as an agent would.
    json seen = listener.ask({{"cmd", "await"}, {"label", "Apples"}, {"timeoutMs", 20000}, {"tree", false}});
    ASSERT_EQ(seen["ok"], true) << seen.dump();
    EXPECT_NE(seen["detail"].get<std::string>().find("\"Apples\" is visible"), std::string::npos) << seen.dump();

    json described = listener.ask({{"cmd", "describe"}});
    ASSERT_EQ(described["ok"], true) << described.dump();
    const std::string tree = described["tree"];
    // Searching backwards from position 0 can match only at position 0, so this is a "starts with"
    // test; the same idiom is used on the details below.
    EXPECT_EQ(tree.rfind("vc MainTabBarController selected=0\n  vc UINavigationController stack=[\"ItemsViewController\"]\n", 0), 0u)
        << tree;
    // Each expected line carries its newlines and indent, so a whole line at the right depth must
    // match. The n= values are the frame over the 393×852 screen: for Apples 36/393 = 0.09,
    // 162/852 = 0.19, 295/393 = 0.75 and 21/852 = 0.02.
    for (const char* line : {"\n#1 table id=\"items.table\" [0,0 393\u00D7852] n=[0.00,0.00 1.00\u00D71.00]\n",
                             "\n  #2 text \"Apples\" [36,162 295\u00D721] n=[0.09,0.19 0.75\u00D70.02]\n",
                             "\n#15 button \"Items\" id=\"tab.items\" [0,769 131\u00D749] n=[0.00,0.90 0.33\u00D70.06] selected\n"})
        EXPECT_NE(tree.find(line), std::string::npos) << line << tree;
    EXPECT_NE(tree.find("\nscreen 393x852 pt  (frames: x,y w\u00D7h in points; n= normalized 0\u20131)\n"),
              std::string::npos)
        << tree;
    EXPECT_NE(tree.find("\"Apples\""), std::string::npos) << tree;

    json elements = listener.ask({{"cmd", "elements"}});
    ASSERT_EQ(elements["ok"], true);
    ASSERT_FALSE(elements["elements"].empty());
    // Refs count from 1, as the #1 of the described tree does.
    EXPECT_EQ(elements["elements"][0]["ref"], 1);
    bool apples = false;
    for (const auto& e : elements["elements"]) {
        EXPECT_EQ(e["frame"].size(), 4u);
        apples = apples || e["label"] == "Apples";
    }
    EXPECT_TRUE(apples) << elements.dump();

    // An element that never existed is also gone, so the detail has to say that nothing ever
    // matched; otherwise a mistyped selector would look like success.
    json gone = listener.ask({{"cmd", "await"}, {"condition", "gone"}, {"label", "no such thing"}, {"tree", false}});
    EXPECT_EQ(gone["detail"], "no element ever matched label \"no such thing\" (check the selector)") << gone.dump();
    // With a limit of 0 ms the wait must give up at once, and the outcome comes in "error" instead
    // of "detail".
    json missing = listener.ask({{"cmd", "await"}, {"label", "no such thing"}, {"timeoutMs", 0}, {"tree", false}});
    EXPECT_EQ(missing["error"], "timed out after 0 ms waiting for visible label \"no such thing\"") << missing.dump();
    json idle = listener.ask({{"cmd", "await_idle"}, {"tree", false}});
    EXPECT_EQ(idle["detail"], "screen settled") << idle.dump();

    // On a still screen the audit draws what the device shows: its picture, taken inside the app by
    // code injected as a reload's would be, equals the daemon's screenshot pixel for pixel.
    {
        // The probe is copied into the temporary directory because its picture is read from beside
        // it, at the same path with ".picture" added.
        const std::string probe = state / "audit-picture.so";
        std::filesystem::copy_file(pevra::testkit::built(PEVRA_AUDIT_PICTURE_PROBE), probe);
        json injected = listener.ask({{"cmd", "inject"}, {"path", probe}});
        ASSERT_EQ(injected["ok"], true) << injected.dump();
        const std::string shot = state / "still.png";
        ASSERT_TRUE(Shell::xcrun({"simctl", "io", device.udid, "screenshot", shot}).ok());
        const auto [width, height, shown] = testkit::readPNG(shot);
        std::ifstream in(probe + ".picture", std::ios::binary);
        // The parentheses around the first iterator keep the line from being parsed as a function
        // declaration.
        const std::vector<unsigned char> drawn((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The layout is two 32-bit numbers, width and height, then four bytes a pixel, so fewer
        // than 8 bytes cannot hold even the header.
        ASSERT_GE(drawn.size(), 8u) << "the audit drew nothing";
        std::uint32_t size[2];
        std::memcpy(size, drawn.data(), sizeof size);
        ASSERT_EQ(size[0], std::uint32_t(width));
        ASSERT_EQ(size[1], std::uint32_t(height));
        // The loop below indexes the drawn bytes by the length of the screenshot, so the lengths
        // must agree before it runs.
        ASSERT_EQ(drawn.size(), 8 + shown.size());
        std::size_t differ = 0, first = 0;
        // Steps over whole pixels and compares three bytes of each, leaving the fourth out. The
        // first mismatch finds the count at 0 and stores its pixel index; later ones keep it.
        for (std::size_t i = 0; i < shown.size(); i += 4)
            if (drawn[8 + i] != shown[i] || drawn[8 + i + 1] != shown[i + 1] || drawn[8 + i + 2] != shown[i + 2])
                first = differ++ ? first : i / 4;
        // The index is turned back into a column and a row: on a picture 1000 pixels wide, index
        // 2500 is reported as 500,2.
        EXPECT_EQ(differ, 0u) << "first at " << first % std::size_t(width) << "," << first / std::size_t(width);
    }

    json screen = listener.ask({{"cmd", "screen"}});
    EXPECT_EQ(screen["orientation"], "1");
    EXPECT_EQ(screen["keyboardVisible"], false);

    // Both hit tests use one point, which lies on the Add button of the items screen, so they must
    // run before the tab changes.
    json viewAt = listener.ask({{"cmd", "view_at"}, {"x", 363}, {"y", 81}, {"tree", false}});
    EXPECT_EQ(viewAt["detail"].get<std::string>().rfind("hit test at 363,81:\n", 0), 0u) << viewAt.dump();
    EXPECT_NE(viewAt["detail"].get<std::string>().find("\"Add\""), std::string::npos) << viewAt.dump();
    json picked = listener.ask({{"cmd", "pick_at"}, {"x", 363}, {"y", 81}, {"tree", false}});
    EXPECT_EQ(picked["detail"], "picked") << picked.dump();
    EXPECT_EQ(picked["element"]["label"], "Add") << picked.dump();
    EXPECT_FALSE(picked["views"].empty()) << picked.dump();
    EXPECT_EQ(listener.ask({{"cmd", "pick_at"}, {"x", 3}})["error"], "need x and y");

    json scrolled = listener.ask({{"cmd", "scroll"}, {"dy", 40}, {"tree", false}});
    EXPECT_EQ(scrolled["ok"], true) << scrolled.dump();
    // Only the text up to the first comma is held to; the number after it is left open.
    EXPECT_EQ(scrolled["detail"].get<std::string>().rfind("scrolled UITableView to 0,", 0), 0u) << scrolled.dump();

    // On the controls tab: a tap counts, and the layout report answers.
    ASSERT_EQ(listener.ask({{"cmd", "tap"}, {"identifier", "tab.controls"}, {"tree", false}})["ok"], true);
    json counter = listener.ask({{"cmd", "await"}, {"identifier", "controls.counter"}, {"timeoutMs", 10000}, {"tree", false}});
    ASSERT_EQ(counter["ok"], true) << counter.dump();
    // The audit reads the screen the app draws: a small button, faint text and a label cut short.
    json audited = listener.ask({{"cmd", "accessibility_audit"}, {"tree", false}});
    ASSERT_EQ(audited["ok"], true) << audited.dump();
    // Issues are looked up by "label|kind", so their order is free. A key that is absent yields a
    // null value, whose fields are null too, and the comparison fails with the dump instead of
    // throwing.
    std::map<std::string, json> byLabel;
    for (const auto& issue : audited["issues"]) byLabel[issue["label"].get<std::string>() + "|" + issue["kind"].get<std::string>()] = issue;
    for (const auto& issue : audited["issues"]) EXPECT_NE(issue["role"], "segmented") << audited.dump(1);
    EXPECT_EQ(byLabel["Info|small target"]["detail"],
              "30\u00D730 pt to touch; 44\u00D744 is the minimum (a larger frame or .contentShape)")
        << audited.dump(1);
    EXPECT_EQ(byLabel["Hard to read|low contrast"]["foreground"], "#D9D9D9") << audited.dump(1);
    // The ratio is given to one decimal: #D9D9D9 has a linear value near 0.694, and over white
    // that makes 1.05 / 0.744 = 1.41.
    EXPECT_EQ(byLabel["Hard to read|low contrast"]["ratio"], 1.4) << audited.dump(1);
    // Reading a string out of a null value would throw, so a missing issue becomes an empty string
    // and fails the next two checks with a message.
    const std::string cutDetail =
        byLabel["This label is far too long to fit in the space it is given here|cut off"]["detail"].is_string()
            ? byLabel["This label is far too long to fit in the space it is given here|cut off"]["detail"].get<std::string>()
            : "";
    EXPECT_EQ(cutDetail.rfind("the text needs ", 0), 0u) << audited.dump(1);
    // The width and height the text needs are left unchecked; the width it has, 160 points, is
    // held to.
    EXPECT_NE(cutDetail.find(" pt but has 160\u00D7"), std::string::npos) << cutDetail;
    EXPECT_EQ(audited["detail"].get<std::string>().find('\n') != std::string::npos, true) << audited.dump();
    json issues = listener.ask({{"cmd", "layout_issues"}, {"tree", false}});
    EXPECT_EQ(issues["ok"], true) << issues.dump();
    EXPECT_TRUE(issues["detail"].is_string()) << issues.dump();
    json tapped = listener.ask({{"cmd", "tap"}, {"identifier", "controls.counter"}, {"tree", false}});
    EXPECT_EQ(tapped["detail"].get<std::string>().rfind("tapped #", 0), 0u) << tapped.dump();
    // The counter must show exactly one tap, which also proves that the audit and the layout
    // report before it pressed nothing.
    json counted = listener.ask({{"cmd", "await"}, {"label", "Tapped 1 times"}, {"timeoutMs", 5000}, {"tree", false}});
    EXPECT_EQ(counted["ok"], true) << counted.dump();
    // The Add button belongs to the items screen, so the test goes back and waits for that screen
    // before tapping it.
    ASSERT_EQ(listener.ask({{"cmd", "tap"}, {"identifier", "tab.items"}, {"tree", false}})["ok"], true);
    ASSERT_EQ(listener.ask({{"cmd", "await"}, {"label", "Apples"}, {"timeoutMs", 10000}, {"tree", false}})["ok"], true);

    // Add opens the composer; a tap on its field focuses it and typed text shows in it.
    json added = listener.ask({{"cmd", "tap"}, {"label", "Add"}, {"tree", false}});
    EXPECT_EQ(added["ok"], true) << added.dump();
    json composer = listener.ask({{"cmd", "await"}, {"identifier", "composer.title"}, {"timeoutMs", 10000}, {"tree", false}});
    ASSERT_EQ(composer["ok"], true) << composer.dump();
    // With the composer presented, the tab bar under it is no longer audited.
    json sheet = listener.ask({{"cmd", "accessibility_audit"}, {"tree", false}});
    ASSERT_EQ(sheet["ok"], true) << sheet.dump();
    for (const auto& issue : sheet["issues"]) EXPECT_NE(issue["label"], "Items") << sheet.dump(1);
    // This tap leaves the tree in its reply, because the field's line in it is checked below.
    // Tapping a text field answers "focused #", where the counter answered "tapped #".
    json focused = listener.ask({{"cmd", "tap"}, {"identifier", "composer.title"}});
    EXPECT_NE(focused["detail"].get<std::string>().find(" textfield \"Title\""), std::string::npos) << focused.dump();
    EXPECT_EQ(focused["detail"].get<std::string>().rfind("focused #", 0), 0u) << focused.dump();
    EXPECT_NE(focused["tree"].get<std::string>().find("textfield \"Title\" id=\"composer.title\""), std::string::npos)
        << focused.dump();
    EXPECT_EQ(listener.ask({{"cmd", "screen"}})["keyboardVisible"], true);
    // No element is named here: the text goes to the field that has the focus, so the tap above
    // must come first.
    json typed = listener.ask({{"cmd", "type"}, {"text", "Milk"}, {"tree", false}});
    EXPECT_EQ(typed["detail"], "typed 4 characters into UITextField") << typed.dump();
    // The element is named in a nested selector because "text" at the top level is the text waited
    // for.
    json shows = listener.ask({{"cmd", "await"}, {"condition", "text"}, {"selector", {{"id", "composer.title"}}},
                                {"text", "Milk"}, {"timeoutMs", 5000}, {"tree", false}});
    EXPECT_EQ(shows["ok"], true) << shows.dump();
    Shell::xcrun({"simctl", "terminate", device.udid, "com.example.UIKitCatalog"});
}

// A 2 MB Swift file opened in the real `Pevra` (once it hung the window for minutes while the
// editor laid it out): the viewer says it is too large to edit and offers it read-only, and the
// window answers throughout: a probe of its picture, the read-only lines, wheel scrolling, and
// then Escape and another file in the editor. Waits are bounded; speed is measured in bench/.
#include "LiveApp.h"
#include "support/Files.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

std::string swiftRows(int bytes) {
    std::string s = "enum Rows {\n";
    for (int i = 0; int(s.size()) < bytes; ++i) {
        const std::string n = std::to_string(i);
        s += "    static let row" + n + "Title: String = \"Row " + n + " of the list, shown with its count\"\n";
    }
    return s + "}\n";
}

// The read-only lines the probe saw.
QStringList shownLines(const Probe& p) { return p.textsOf("readOnlyLine"); }

}  // namespace

TEST(LargeFileLive, ATwoMegabyteFileIsOfferedReadOnlyAndTheWindowAnswersThroughout) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "Greeter"});
    LiveProject& p = live.project;
    copyFixtureRepository("Greeter", p.folder);
    const std::string big = p.folder + "/Greeter/Rows.swift";
    Files::writeAtomically(big, swiftRows(2 * 1000 * 1000));
    ASSERT_TRUE(live.startAsBefore());
    apptest::Prober& probe = live.probe;
    apptest::XInput& x = live.input;
    ASSERT_TRUE(live.showProjectHome());

    EXPECT_EQ(p.ctl({"open_file", "path=" + big}), (JSONValue{{"ok", true}, {"docked", false}}));
    auto notice = probe.until([](const Probe& pr) { return pr.rectOf("openReadOnly").has_value(); }, waitSeconds(60));
    ASSERT_TRUE(notice && notice->rectOf("openReadOnly")) << live.shown(notice);
    EXPECT_EQ(notice->textOf("largeTitle"), "Too large to edit here");
    EXPECT_TRUE(notice->textOf("largeNote").startsWith("Rows.swift is 1.9 MB in ")) << notice->dump();
    EXPECT_FALSE(notice->rectOf("codeText"));
    apptest::keep(notice->image, "large-file-live-notice");

    x.click(notice->rectOf("openReadOnly")->center());
    auto lines = probe.until([](const Probe& pr) { return shownLines(pr).join("\n").contains("row0Title"); },
                             waitSeconds(60));
    ASSERT_TRUE(lines && shownLines(*lines).join("\n").contains("row0Title")) << live.shown(lines);
    EXPECT_LT(shownLines(*lines).size(), 120);  // the lines in view, not the file's 26,000
    const QRectF list = *lines->rectOf("readOnlyLines");

    // Wheel scrolling moves through the file; the app answers its control socket all along.
    for (int round = 0; round < 4; ++round) {
        x.xdotool({"mousemove", "--window", x.window(), std::to_string(int(list.center().x())),
                   std::to_string(int(list.center().y())), "click", "--repeat", "15", "5"});
        EXPECT_FALSE(live.windowShot().isNull()) << "the app did not answer while scrolling";
    }
    auto scrolled = probe.until([](const Probe& pr) {
        const QString shown = shownLines(pr).join("\n");
        return !shown.isEmpty() && !shown.contains("row0Title");
    }, waitSeconds(60));
    ASSERT_TRUE(scrolled && !shownLines(*scrolled).join("\n").contains("row0Title")) << live.shown(scrolled);
    apptest::keep(scrolled->image, "large-file-live-scrolled");

    // Escape closes it; a small file then opens in the editor as always.
    x.key("Escape");
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return !pr.rectOf("readOnlyLines"); }, waitSeconds(30)));
    EXPECT_EQ(p.ctl({"open_file", "path=" + p.folder + "/Greeter/App.swift"}), (JSONValue{{"ok", true}, {"docked", false}}));
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.textOf("codeText").contains("@main"); }, waitSeconds(30)));

    EXPECT_EQ(live.quit(), 0) << live.output();
}

/*
 * Pins the exact English of the reload and rebuild wordings by comparing whole strings. The first
 * test feeds single files and their reasons to kind(), and the second feeds whole PendingRebuild
 * sets to headline(), which counts the files and joins the same phrases. The last one covers the
 * short wordings for a missing project, a failed compile, held edits, a relaunch and rounded
 * times. The tests share no state, so a changed phrase has to be changed here as well, sometimes
 * in two tests.
 */
#include "taskscreen/wording/TrayWords.h"

#include <gtest/gtest.h>

using namespace pevra;

TEST(RebuildWords, KindTable) {
    struct Row {
        std::string file;
        std::vector<std::string> reasons;
        std::string want;
    };
    // Rows without reasons are told apart by the path alone, and case doesn't count: .H reads like
    // .h, and "Deinit added" still gives a deinit. Where a reason could match two phrases, the row
    // fixes which one wins: "Removed stored property x; needs a fresh copy of the view" is about
    // the view, not the property. An empty name after "is in" falls back to the general phrase.
    const std::vector<Row> rows = {
        {"/p/App.xcodeproj/project.pbxproj", {}, "the project file"},
        {"/p/other.pbxproj", {}, "the project file"},
        {"/p/Assets.xcassets/Contents.json", {}, "the asset catalog"},
        {"/p/Bridge.h", {}, "an Objective-C or C file"},
        {"/p/Bridge.H", {}, "an Objective-C or C file"},
        {"/p/Info.plist", {}, "a property list"},
        {"/p/App.entitlements", {}, "the entitlements"},
        {"/p/Package.resolved", {}, "the package setup"},
        {"/p/Main.storyboard", {}, "an Interface Builder file"},
        {"/p/W.swift", {"ContentView.swift is in MyWidget, which runs outside the app"}, "code in MyWidget"},
        {"/p/W.swift", {"x is in , which runs outside the app"}, "a change hot reload can't apply"},
        {"/p/A.swift", {"Removed stored property x; needs a fresh copy of the view"}, "a view that has to be made again"},
        {"/p/A.swift", {"changes the root view"}, "a change to the app's root view"},
        {"/p/A.swift", {"new stored property count"}, "a new stored property"},
        {"/p/A.swift", {"live stored property gone"}, "a removed stored property"},
        {"/p/A.swift", {"new init(x:)"}, "a new initializer"},
        {"/p/A.swift", {"initial value of count changed"}, "an initial value"},
        {"/p/A.swift", {"init signature changed"}, "an initializer"},
        {"/p/A.swift", {"Deinit added"}, "a deinit"},
        {"/p/A.swift", {}, "a change hot reload can't apply"},
        {"/p/A.swift", {"something else", "new method"}, "a change hot reload can't apply"},
    };
    // The message takes reasons[0] only when there is one, as indexing an empty vector is
    // undefined.
    for (auto& r : rows) EXPECT_EQ(RebuildWords::kind(r.file, r.reasons), r.want) << r.file << " " << (r.reasons.empty() ? "" : r.reasons[0]);
}

TEST(RebuildWords, Headline) {
    Session::PendingRebuild p;
    // The count is of files and the list is of distinct phrases: A.swift and B.swift both give "a
    // new stored property", so three files yield two phrases.
    p.byFile = {{"A.swift", {"new stored property a"}}, {"Assets.xcassets/Contents.json", {}}, {"B.swift", {"new stored property b"}}};
    EXPECT_EQ(RebuildWords::headline(p), "3 changes: a new stored property, the asset catalog");
    p.byFile = {{"A.swift", {"new method"}}};
    EXPECT_EQ(RebuildWords::headline(p), "1 change: a new method");
    // Four different kinds: the first three are named and the .xib becomes "and more".
    p.byFile = {{"A.swift", {"new method"}}, {"B.h", {}}, {"C.plist", {}}, {"D.xib", {}}};
    EXPECT_EQ(RebuildWords::headline(p), "4 changes: a new method, an Objective-C or C file, a property list and more");
    p.byFile.clear();
    EXPECT_EQ(RebuildWords::headline(p), "");
}

TEST(TrayWords, Bars) {
    // project.pbxproj lies inside the bundle, so the headline names the folder around it; a
    // workspace path is named by its own last part.
    EXPECT_EQ(TrayWords::missingHeadline("/p/App.xcodeproj/project.pbxproj"), "App.xcodeproj is gone");
    EXPECT_EQ(TrayWords::missingHeadline("/p/App.xcworkspace"), "App.xcworkspace is gone");

    BuildIssue located{"/p/App/ContentView.swift", 12, std::nullopt, "cannot find 'x' in scope"};
    // With neither file nor line, the headline drops its location and the fix label shows the
    // message instead.
    BuildIssue bare{std::nullopt, std::nullopt, std::nullopt, "linker failed"};
    EXPECT_EQ(TrayWords::failedHeadline(located), "Didn't reload \u00B7 ContentView.swift:12");
    EXPECT_EQ(TrayWords::failedHeadline(bare), "Didn't reload");
    EXPECT_EQ(TrayWords::fixShown(located), "Fix: ContentView.swift:12");
    EXPECT_EQ(TrayWords::fixShown(bare), "Fix: linker failed");
    EXPECT_EQ(TrayWords::fixRequest(located, "diag"),
              "My last edit didn't compile, so it didn't reload: /p/App/ContentView.swift:12: cannot find 'x' in scope\n\n```\ndiag\n```\nFix it.");
    // The log is 5000 letters and a byte that is never valid in UTF-8; exactly 3000 letters may
    // come out, without that byte.
    const auto long_ = TrayWords::fixRequest(bare, std::string(5000, 'd') + "\xff");
    EXPECT_EQ(long_, "My last edit didn't compile, so it didn't reload: linker failed\n\n```\n" + std::string(3000, 'd') + "\n```\nFix it.");

    EXPECT_EQ(TrayWords::heldHeadline(true), "Holding the agent's edits until it's done");
    EXPECT_EQ(TrayWords::heldDetail(1), "1 file saved so far; they go in together, in one reload");
    EXPECT_EQ(TrayWords::heldDetail(3), "3 files saved so far; they go in together, in one reload");
    EXPECT_EQ(TrayWords::heldDetail(0), "Nothing saved yet; they go in together, in one reload");

    EXPECT_EQ(TrayWords::relaunchHeadline(2), "Relaunch to start with the new values");
    // Only the part after the last dot is shown, and two names switch the sentence to "are" and
    // "them".
    EXPECT_EQ(TrayWords::relaunchDetail({"Theme.accent", "Config.apiURL"}), "accent, apiURL are set once, when the app first reads them");
    // Nothing follows the dot here, so the name before it is used; a name made of dots alone stays
    // as it is.
    EXPECT_EQ(TrayWords::relaunchDetail({"Config."}), "Config is set once, when the app first reads it");
    EXPECT_EQ(TrayWords::relaunchName("..."), "...");

    EXPECT_EQ(TrayWords::aboutSeconds(400), "about 1 s");
    // Milliseconds go to the nearest second, but not below 1: 400 would round to 0 and shows 1,
    // while 1499 gives 1 and 1500 gives 2.
    EXPECT_EQ(TrayWords::aboutSeconds(1499), "about 1 s");
    EXPECT_EQ(TrayWords::aboutSeconds(1500), "about 2 s");
}

// The real `Pevra` on an X server of its own, in a private home where git names nobody yet: the
// project is named in Settings › Project › Name (the switcher and the rail follow at once, and the
// settings file lands in the checkout, untracked as a person's would be); a task's merge by the
// menu's Ctrl+Shift+M from the review sheet asks for a name and address, says on that sheet and
// on the review sheet why the checkout refuses it while the person's own file is there, then goes
// through once it is gone, closes both sheets, and lands in git with the settings file left as it was.
#include "LiveApp.h"
#include "support/Files.h"
#include "support/Text.h"

#include <gtest/gtest.h>

namespace pevra {
namespace {

using namespace testkit;
using apptest::Probe;

std::string git(const std::string& folder, const std::vector<std::string>& args) {
    std::string out;
    EXPECT_EQ(apptest::runProgram("/usr/bin/git", args, folder, &out), 0) << Text::joined(args, " ") << ": " << out;
    return std::string(Text::trim(out));
}

TEST(MergeLive, ANamedProjectMergesItsTaskAndARefusalShowsWhereTheMergeWasAsked) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "Developer/SampleTodos"});
    LiveProject& p = live.project;
    // Git ignores the settings file at first, so nothing but the name's own change tells the window.
    apptest::sampleRepository(p.folder, ".pevra.json\n");
    ASSERT_TRUE(live.startAsBefore());
    apptest::Prober& probe = live.probe;
    const apptest::XInput& person = live.input;
    auto shown = probe.until([](const Probe& pr) { return pr.shows("gearButton") && pr.shows("switcherTitle"); },
                             waitSeconds(90));
    ASSERT_TRUE(shown && shown->shows("gearButton")) << live.shown(shown);

    // Settings › Project › Name: the name, Return.
    person.click(shown->rectOf("gearButton")->center());
    apptest::Settled settled;
    auto page = probe.until([&](const Probe& pr) { return settled(pr, "nameField"); }, waitSeconds(30));
    ASSERT_TRUE(page && page->shows("nameField")) << live.shown(page);
    person.click(page->rectOf("nameField")->center());
    person.press("ctrl+a");
    person.type("Groceries");
    person.press("Return");
    auto named = probe.until(
        [](const Probe& pr) { return pr.textOf("switcherTitle") == "Groceries" && pr.textsOf("groupTitle").contains("Groceries"); },
        waitSeconds(15));
    ASSERT_TRUE(named && named->textOf("switcherTitle") == "Groceries") << live.shown(named);
    EXPECT_TRUE(named->textsOf("groupTitle").contains("Groceries")) << named->dump();
    apptest::keep(named->image, "merge-live-named");
    EXPECT_TRUE(Text::contains(Files::read(p.folder + "/.pevra.json").value_or(""), "\"title\": \"Groceries\""));
    // From here git sees the file, untracked, as a person's checkout has it.
    Files::writeAtomically(p.folder + "/.git/info/exclude", "");
    EXPECT_EQ(git(p.folder, {"status", "--porcelain"}), "?? .pevra.json");
    person.click(named->rectOf("back")->center());

    // A task with a change of its own, and the person's own file in the checkout.
    ASSERT_TRUE(live.newTask());
    const std::string worktree = live.taskWorktree();
    ASSERT_FALSE(worktree.empty()) << live.output();
    Files::writeAtomically(worktree + "/Shopping.md", "eggs\n");
    Files::writeAtomically(p.folder + "/scratch.txt", "mine\n");
    auto onTask = probe.until([](const Probe& pr) { return pr.shows("messageBox") && !pr.shows("nameField"); },
                              waitSeconds(60));
    ASSERT_TRUE(onTask) << live.shown(onTask);

    // Review (Ctrl+D), then Merge (Ctrl+Shift+M): git needs a name first.
    person.press("ctrl+d");
    auto review = probe.until([](const Probe& pr) { return pr.shows("footerText") && pr.has("Shopping.md"); },
                              waitSeconds(60));
    ASSERT_TRUE(review && review->has("Shopping.md")) << live.shown(review);
    person.press("ctrl+shift+m");
    auto asked = probe.until([](const Probe& pr) { return pr.shows("identityName"); }, waitSeconds(60));
    ASSERT_TRUE(asked && asked->shows("identityName")) << live.shown(asked);
    person.click(asked->rectOf("identityName")->center());
    person.press("ctrl+a");
    person.type("Dev Person");
    person.click(asked->rectOf("identityEmail")->center());
    person.press("ctrl+a");
    person.type("dev@example.com");
    person.click(asked->rectOf("identitySave")->center());

    // Refused for the person's file: said on the sheet that was clicked, and on the review sheet.
    const QString refused =
        "Your checkout on main has uncommitted changes. Commit or stash them, then merge.";
    auto refusal = probe.until(
        [&](const Probe& pr) { return pr.textOf("identityError") == refused && pr.textOf("footerText").endsWith(refused); },
        waitSeconds(60));
    ASSERT_TRUE(refusal && refusal->textOf("identityError") == refused) << live.shown(refusal);
    EXPECT_EQ(refusal->textOf("footerText"), "Couldn't merge: " + refused);
    apptest::keep(refusal->image, "merge-live-refused");
    EXPECT_EQ(git(p.folder, {"rev-list", "--count", "HEAD"}), "1");

    // The person's file gone, "Save and merge" again: merged, both sheets close.
    Files::removeAll(p.folder + "/scratch.txt");
    person.click(refusal->rectOf("identitySave")->center());
    auto merged = probe.until([](const Probe& pr) { return !pr.shows("identityName") && !pr.shows("footerText"); },
                              waitSeconds(60));
    ASSERT_TRUE(merged && !merged->shows("footerText")) << live.shown(merged);
    apptest::keep(merged->image, "merge-live-merged");
    EXPECT_TRUE(eventually([&] { return git(p.folder, {"rev-list", "--count", "HEAD"}) == "2"; }, waitSeconds(30)));
    EXPECT_EQ(git(p.folder, {"log", "-1", "--format=%an <%ae>"}), "Dev Person <dev@example.com>");
    EXPECT_EQ(git(p.folder, {"show", "--name-only", "--format=", "HEAD"}), "Shopping.md");
    EXPECT_EQ(git(p.folder, {"status", "--porcelain"}), "?? .pevra.json");
    EXPECT_TRUE(Text::contains(Files::read(p.folder + "/.pevra.json").value_or(""), "\"title\": \"Groceries\""));
    EXPECT_EQ(live.quit(), 0) << live.output();
}

}  // namespace
}  // namespace pevra

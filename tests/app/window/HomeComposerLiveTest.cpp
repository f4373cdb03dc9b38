// The real `Pevra` on an X server of its own, a git copy of the sample as the person's project, the
// stand-in agent and simulator. From the project home's card a person picks a simulator and "On main
// directly", and types the task: the task runs in the checkout (no worktree is made) on that
// simulator. Then, on that task's screen, the keys the phone's More menu shows beside its items
// reach the phone: the animation speed, the rotation and the shake. Each step's picture is kept in
// build/test-screens/ as home-composer-<n>-<step>.png.
#include "LiveApp.h"
#include "tasks/ProjectStore.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

const double buildLimit = waitSeconds(600);
const double answerLimit = waitSeconds(60);

std::vector<std::string> worktrees(const std::string& folder) {
    std::string out;
    EXPECT_EQ(apptest::runProgram("/usr/bin/git", {"worktree", "list", "--porcelain"}, folder, &out), 0) << out;
    std::vector<std::string> paths;
    for (const auto& line : Text::split(out, '\n'))
        if (Text::startsWith(line, "worktree ")) paths.push_back(line.substr(9));
    return paths;
}

/// What the stand-in simulator keeps of a device's settings.
JSONValue deviceSettings(const std::string& udid) {
    return Json::parse(Files::read(Paths::simulatorDevices() + "/" + udid + "/data/settings.json").value_or("{}"))
        .value_or(JSONValue::object());
}

}  // namespace

TEST(HomeComposerLive, ATaskOnTheBranchOnTheChosenPhoneTakesTheMenusKeys) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.agent = apptest::Agent::signedIn, .gitIdentity = true});
    LiveProject& p = live.project;
    apptest::Prober& probe = live.probe;
    probe.keepAs("home-composer-");
    apptest::sampleRepository(p.folder, ".pevra.json\n.pevra/\n");
    ASSERT_TRUE(live.startAsBefore());
    ASSERT_TRUE(live.showProjectHome());
    apptest::XInput& x = live.input;
    auto shown = [&](const std::optional<Probe>& pr) { return live.shown(pr); };

    // The card's two menus: a click on the chip, then on the entry.
    const QString phone = "iPhone SE (3rd generation)";
    auto choose = [&](const char* step, const QString& picker, const QString& row) {
        auto at = probe.until(step, [&](const Probe& pr) { return pr.shows(picker); }, answerLimit);
        if (!at || !at->shows(picker)) return false;
        x.click(at->rectOf(picker)->center());
        auto menu = probe.until(step, [&](const Probe& pr) { return pr.shows(row); }, answerLimit);
        return menu && menu->shows(row) && x.click(menu->rectOf(row)->center());
    };
    auto home = probe.until("home", [](const Probe& pr) {
        return pr.textOf("devicePicker") == "Any simulator" && pr.textOf("placePicker") == "New worktree";
    }, answerLimit);
    ASSERT_TRUE(home && home->textOf("devicePicker") == "Any simulator") << shown(home);
    ASSERT_TRUE(choose("device-menu", "devicePicker", "menuRow_" + phone)) << shown(probe.take());
    ASSERT_TRUE(choose("place-menu", "placePicker", "menuRow_On main directly")) << shown(probe.take());
    auto chosen = probe.until("chosen", [&](const Probe& pr) {
        return pr.textOf("devicePicker") == phone && pr.textOf("placePicker") == "On main";
    }, answerLimit);
    ASSERT_TRUE(chosen && chosen->textOf("placePicker") == "On main") << shown(chosen);

    // The task: in the checkout, on that simulator.
    ASSERT_TRUE(x.enter(*chosen->rectOf("composerEditor"), "Make the title bigger"));
    const std::string title = deriveTitle("Make the title bigger");
    std::optional<TaskRecord> made;
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : TasksFile::decode(Files::read(TasksFile::path(p.folder)).value_or("[]")))
            if (r.title == title) made = r;
        return made.has_value();
    }, answerLimit)) << Files::read(TasksFile::path(p.folder)).value_or("no tasks file") << live.output();
    EXPECT_EQ(made->device, phone.toStdString());
    EXPECT_FALSE(made->worktree);
    EXPECT_FALSE(made->branch);
    EXPECT_EQ(worktrees(p.folder), std::vector<std::string>{p.folder});
    auto ready = [&] { return live.reply({"status"}, p.folder).value("state", std::string()) == "ready"; };
    ASSERT_TRUE(eventually(ready, buildLimit)) << live.reply({"status"}, p.folder).dump() << live.output();
    const JSONValue status = live.reply({"status"}, p.folder);
    EXPECT_EQ(status.value("folder", std::string()), p.folder);
    EXPECT_TRUE(Text::startsWith(status.value("device", std::string()), phone.toStdString())) << status.dump();
    const std::string udid = status.value("udid", std::string());
    ASSERT_FALSE(udid.empty()) << status.dump();

    // The task's screen in front: the More menu's keys, as the menu shows them.
    const auto upright = [](const Probe& pr) {
        const auto body = pr.rectOf("phoneBody");
        return body && body->height() > body->width();
    };
    auto screen = probe.until("task-screen", [&](const Probe& pr) {
        return pr.textOf("taskTitle").toStdString() == title && pr.shows("moreButton") && upright(pr);
    }, answerLimit);
    ASSERT_TRUE(screen && upright(*screen)) << shown(screen);

    x.key("ctrl+t");
    EXPECT_TRUE(eventually([&] {
        return deviceSettings(udid).value("notifyState", JSONValue::object())
                   .value("com.apple.UIKit.SimulatorSlowMotionAnimationState", std::string()) == "1";
    }, answerLimit)) << deviceSettings(udid).dump(2);

    x.key("ctrl+alt+bracketright");
    auto turned = probe.until("landscape", [&](const Probe& pr) { return pr.shows("phoneBody") && !upright(pr); }, answerLimit);
    EXPECT_TRUE(turned && turned->shows("phoneBody") && !upright(*turned)) << shown(turned);

    // The shake reaches the app, whose answer the task's activity shows: the sample has nothing
    // that takes a shake, and says so.
    // The agent's answer moves the toggle down the conversation when it lands: aim once it has
    // and the column stands still.
    Settled toggleSettled;
    auto toggle = probe.until("toggle-settled", [&](const Probe& pr) {
        return pr.has("You said: Make the title bigger") && toggleSettled(pr, "activityToggle");
    }, answerLimit);
    ASSERT_TRUE(toggle && toggle->rectOf("activityToggle")) << shown(toggle);
    x.click(toggle->rectOf("activityToggle")->center());
    auto details = probe.until("activity", [](const Probe& pr) { return pr.shows("logText"); }, answerLimit);
    ASSERT_TRUE(details && details->shows("logText")) << shown(details);
    x.key("ctrl+alt+z");
    auto shaken = probe.until("shake", [](const Probe& pr) { return pr.has("takes a shake"); }, answerLimit);
    EXPECT_TRUE(shaken && shaken->has("takes a shake")) << shown(shaken);

    EXPECT_EQ(live.quit(), 0) << live.output();
}

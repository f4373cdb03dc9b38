// The first-run set-up page of the real `Pevra` under Xvfb with real X input: the agent's part lies
// below the fold of the fixed-size sheet. The mouse wheel brings a button up a notch at a time,
// and what its click brings (Connect's answer; where no browser opens, Install's help) comes up
// into the page's view by itself. The Xcode picker names the Xcode in use from the start.
#include "LiveApp.h"
#include "Places.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pevra;
using namespace pevra::testkit;
using namespace pevra::apptest;

namespace {

struct SetupCase {
    const char* screen;
    const char* button;
    const char* answer;
};

class SetupPageLive : public ::testing::TestWithParam<SetupCase> {};

}  // namespace

TEST_P(SetupPageLive, TheWheelBringsTheButtonUpAndItsAnswerComesIntoView) {
    if (!LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const SetupCase c = GetParam();
    const Screen screen = screenNamed(c.screen);
    LiveApp live(screen.setup);
    screen.prepare(live);
    // The tool root as `make app` lays it out, the stand-in root's folders linked into it: the
    // Xcodes are listed through the links while xcode-select names the folder they lead to.
    const std::string machine = live.home + "/machine";
    Files::createDirectories(machine);
    for (const auto& entry : std::filesystem::directory_iterator(live.project.home.toolRoot()))
        std::filesystem::create_directory_symlink(entry.path(), machine + "/" + entry.path().filename().string());
    live.env.set("PEVRA_TOOL_ROOT", machine);
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(live.windowShows()) << live.output();
    // Continue, from the welcome to the set-up page at its top.
    auto first = live.probe.until([](const Probe& pr) { return pr.shows("continue"); }, upLimit());
    ASSERT_TRUE(first && first->shows("continue")) << live.shown(first);
    live.input.click(first->rectOf("continue")->center());
    const QString button = c.button;
    // The page grows as its Xcode checks answer: at rest before they do, the button is still high.
    auto page = atRest(live, [&](const Probe& pr) { return pr.shows(button) && !pr.has("Checking Xcode"); }, false, upLimit());
    ASSERT_TRUE(page && page->rectOf("setupScroll")) << live.shown(page);
    const QRectF view = *page->rectOf("setupScroll");
    // The picker names the Xcode the checks found, before anyone opens it.
    EXPECT_EQ(page->textOf("pickerText").toStdString(), "Xcode 16.2 (16C5032a)") << live.shown(page);
    ASSERT_GT(page->rectOf(c.button)->bottom(), view.bottom()) << "the button starts below the fold";

    // Each notch moves the page at once: the next probe has it where it stops.
    int notches = 0;
    for (auto now = page; now && now->rectOf(button)->bottom() > view.bottom() - 32 && notches < 20; ++notches) {
        const double before = now->rectOf(button)->top();
        live.input.click(view.center(), 5);
        now = live.probe.until([&](const Probe& pr) { return pr.rectOf(button) && pr.rectOf(button)->top() < before; },
                               waitSeconds(10));
        ASSERT_TRUE(now && now->rectOf(button)->top() < before) << "a notch moved nothing: " << live.shown(now);
        EXPECT_NEAR(before - now->rectOf(button)->top(), 60, 1) << "a notch is three lines";
        page = now;
    }
    ASSERT_LE(page->rectOf(button)->bottom(), view.bottom() - 32) << live.shown(page);

    live.input.click(page->rectOf(button)->center());
    const QString answer = c.answer;
    auto shown = live.probe.until(
        [&](const Probe& pr) {
            const auto r = pr.rectOf(answer);
            return r && r->top() >= view.top() && r->bottom() <= view.bottom() - 32;
        },
        waitSeconds(30));
    keep(shown ? shown->image : QImage(), QString("setup-page-live-") + c.screen);
    ASSERT_TRUE(shown && shown->rectOf(answer)) << live.shown(shown);
    const QRectF r = *shown->rectOf(answer);
    EXPECT_GE(r.top(), view.top());
    EXPECT_LE(r.bottom(), view.bottom() - 32) << "clear of the page's faded bottom";
    EXPECT_EQ(live.quit(), 0) << live.output();
}

INSTANTIATE_TEST_SUITE_P(Answers, SetupPageLive,
                         ::testing::Values(SetupCase{"first-run-setup", "connect", "agentMessage"},
                                           SetupCase{"first-run-setup-no-agent", "install", "installHelp"}),
                         [](const auto& info) { return std::string(info.param.button); });

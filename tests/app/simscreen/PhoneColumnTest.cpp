// The phone column's own values: the phone's shape in the space it has, the width the task
// screen keeps, the header's pill, the overlay over the screen, the boxes drawn on it, the reload
// glow and the console preference every column shares.
#include "simscreen/phone/AuditList.h"
#include "simscreen/phone/PhoneColumnModel.h"
#include "PhoneFixture.h"
#include "taskscreen/PaneLayout.h"
#include "simscreen/phone/PhoneGeometry.h"
#include "shell/PevraCommand.h"
#include "Theme/Palette.h"
#include "Theme/Theme.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::phonetest;

TEST(PhoneShape, FitsTheReaderInTheDeviceProportions) {
    const DeviceGeometry phone;  // 402 x 874, corner 0.158
    struct Case {
        QSizeF reader;
        QString orientation;
        double width, bezel, screenWidth, screenHeight, radius;
        QString debug;
    };
    const Case cases[] = {
        {{300, 700}, "portrait", 300, 9, 282, 613.1, 44.556, "geo 300x700 screen 282x613 bezel 9 radius 44"},
        // Turned: the same reader gives a wide, short phone; the bezel is 3 % of W / a.
        {{300, 700}, "landscapeLeft", 300, 0.03 * 300 * 402 / 874, 300 - 2 * 0.03 * 300 * 402 / 874,
         (300 - 2 * 0.03 * 300 * 402 / 874) * 402 / 874, 0.158 * (300 - 2 * 0.03 * 300 * 402 / 874) * 402 / 874, {}},
        // A short reader: the height decides.
        {{600, 400}, "portrait", 400 * 402.0 / 874, 0.03 * 400 * 402.0 / 874, 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        const auto g = PhoneGeometry::fit(c.reader, phone, c.orientation);
        EXPECT_NEAR(g.width, c.width, 0.01) << c.orientation.toStdString();
        EXPECT_NEAR(g.bezel, c.bezel, 0.01);
        if (c.screenWidth > 0) {
            EXPECT_NEAR(g.screenWidth, c.screenWidth, 0.01);
            EXPECT_NEAR(g.screenHeight, c.screenHeight, 0.05);
            EXPECT_NEAR(g.screenRadius, c.radius, 0.001);
            EXPECT_NEAR(g.bodyRadius, c.bezel + c.radius, 0.001);
            EXPECT_NEAR(g.bodyHeight, c.screenHeight + 2 * c.bezel, 0.05);
        }
        if (!c.debug.isEmpty()) {
            EXPECT_EQ(PhoneGeometry::debugLine(c.reader, g), c.debug);
        }
    }
    // A measurement that is not a usable aspect keeps the default phone and a readable line.
    const auto odd = PhoneGeometry::fit({300, 700}, DeviceGeometry{std::nan(""), 0.158}, "portrait");
    EXPECT_NEAR(odd.width, 300, 0.01);
    EXPECT_EQ(PhoneGeometry::debugLine({300, 700}, odd), "geo 300x700 screen 282x613 bezel 9 radius 44");
}

TEST(PhoneShape, TheColumnWidthStaysWithinItsBounds) {
    // The task pane keeps the phone column's width (its layout is the one the column gets).
    const auto wide = PaneLayout::compute(2000, false, 480, std::nullopt);
    EXPECT_EQ(wide.phone, 480);
    EXPECT_EQ(wide.phoneMax, 2000 - 9 - 360);
    EXPECT_EQ(PaneLayout::draggedPhone(wide, -50), 530);  // left widens
    const auto narrow = PaneLayout::compute(2000, false, 320, std::nullopt);
    EXPECT_EQ(PaneLayout::draggedPhone(narrow, 50), 300);  // never below 300
    const auto small = PaneLayout::compute(1000, false, 900, std::nullopt);
    EXPECT_EQ(small.phone, small.phoneMax);  // shown at the maximum
}

namespace {
class PhoneColumn : public PhoneFixture {
protected:
    std::unique_ptr<PhoneColumnModel> column(ProjectVM& vm) {
        auto c = std::make_unique<PhoneColumnModel>();
        c->setDefaults(&defaults);
        c->setRunner(&vm);
        return c;
    }
    static PickedElement element(std::optional<QRectF> frame) {
        PickedElement e;
        e.frame = frame;
        return e;
    }
};
}  // namespace

TEST_F(PhoneColumn, OverlayAndPillFollowTheRun) {
    ProjectVM& vm = live();
    auto c = column(vm);
    // Live frames of a ready app: nothing covers them.
    EXPECT_EQ(c->overlay(), "card");  // not live yet
    c->setLive(true);
    EXPECT_EQ(c->overlay(), "");
    EXPECT_TRUE(c->showsFramebuffer());
    EXPECT_EQ(c->udid(), "UDID-iPhone 16");
    struct Case {
        State state;
        QString overlay, chip;
    };
    const Case cases[] = {{State::reloading, "chip", "Reloading"},
                          {State::rebuilding, "chip", "Rebuilding"},
                          {State::appExited, "chip", "The app quit"},
                          {State::building, "card", ""},
                          {State::failed, "card", ""}};
    for (const auto& k : cases) {
        port->send(Session::Event::stateChanged(k.state));
        pumpUntil([&] { return vm.status()->state() == k.state; });
        EXPECT_EQ(c->overlay(), k.overlay) << int(k.state);
        EXPECT_EQ(c->chipLabel(), k.chip);
    }
    // A failed run over live frames is dimmed; a building one is not (it counts as running).
    EXPECT_TRUE(c->dimCard());
    port->send(Session::Event::stateChanged(State::building));
    pumpUntil([&] { return vm.status()->state() == State::building; });
    EXPECT_FALSE(c->dimCard());
    EXPECT_FALSE(c->showsFramebuffer());
    // An Xcode build over live frames shows its notice instead.
    port->send(Session::Event::xcodeBuildShown(std::chrono::system_clock::now(), "Xcode's build"));
    pumpUntil([&] { return vm.activity()->xcodeBuildShown().has_value(); });
    EXPECT_EQ(c->overlay(), "notice");
    EXPECT_TRUE(c->noticeTitle().startsWith("Xcode's build from ")) << c->noticeTitle().toStdString();
    EXPECT_EQ(c->noticeLine(), QString::fromUtf8("Building for hot reload\u2026"));

    // One pill: the agent's wins over an audit, the audit's shows once the agent stops.
    EXPECT_EQ(c->pill(), "");
    reply = [](const JSONValue&) { return JSONValue{{"ok", true}, {"issues", JSONValue::array()}}; };
    port->fakeState = int(State::ready);
    port->send(Session::Event::stateChanged(State::ready));
    pumpUntil([&] { return vm.status()->state() == State::ready; });
    bool audited = false;
    vm.accessibility()->runAudit(false, [&] { audited = true; });
    pumpUntil([&] { return audited; });
    ASSERT_TRUE(vm.accessibility()->audit());
    EXPECT_EQ(c->pill(), "audit");
    port->send(Session::Event::agentActivity("tap"));
    pumpUntil([&] { return vm.screen()->agentDriving(); });
    EXPECT_EQ(c->pill(), "agent");
    advance(PhoneScreen::agentIdleDelay + 0.1);
    EXPECT_EQ(c->pill(), "audit");
}

TEST_F(PhoneColumn, MarkersKeepTheirPaletteAndAuditMarkersWin) {
    ProjectVM& vm = live();
    auto c = column(vm);
    const auto palette = Palette::markers();
    vm.picks()->setPickMarkers({element(QRectF(1, 1, 10, 10)), element(std::nullopt), element(QRectF(3, 3, 10, 10))});
    auto marks = c->markers();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].color, palette[0]);
    EXPECT_EQ(marks[1].color, palette[2]);  // the frameless pick still took colour 1
    EXPECT_FALSE(c->highlight());            // only in pick mode

    reply = [](const JSONValue&) {
        return JSONValue{{"ok", true},
                         {"issues", JSONValue::array({{{"kind", "low contrast"}, {"role", "button"}, {"label", "Sign in"}, {"detail", "2.1:1"},
                                                       {"frame", {5, 6, 7, 8}}},
                                                      {{"kind", "small target"}, {"role", "button"}, {"label", ""}, {"detail", "30pt"},
                                                       {"frame", {1, 2, 3, 4}}}})}};
    };
    bool audited = false;
    vm.accessibility()->runAudit(false, [&] { audited = true; });
    pumpUntil([&] { return audited; });
    ASSERT_TRUE(vm.accessibility()->audit());
    marks = c->markers();
    ASSERT_EQ(marks.size(), vm.accessibility()->audit()->issues.size());
    if (marks.size() == 2) {
        EXPECT_EQ(marks[0].color, AuditList::color("low contrast"));
        EXPECT_EQ(marks[1].color, AuditList::color("small target"));
    }
    vm.accessibility()->clearAudit();
    EXPECT_EQ(c->markers().size(), 2u);
}

TEST_F(PhoneColumn, ASuccessfulReloadGlowsForItsOwnMoment) {
    ProjectVM& vm = live();
    auto c = column(vm);
    using Outcome = Session::ReloadRecord::Outcome;
    const auto record = [&](Outcome o) {
        Session::ReloadRecord r;
        r.outcome = o;
        const size_t before = vm.activity()->history().size();
        port->send(Session::Event::reload(r));
        pumpUntil([&] { return vm.activity()->history().size() > before; });
    };
    record(Outcome::failed);
    EXPECT_FALSE(c->reloadGlow());
    record(Outcome::relaunched);
    EXPECT_TRUE(c->reloadGlow());
    advance(0.5);
    record(Outcome::hot);
    advance(0.45);  // the first record's 0.9 s is over: it ends the glow
    EXPECT_FALSE(c->reloadGlow());
    record(Outcome::needsRebuild);
    EXPECT_FALSE(c->reloadGlow());
}

// The next reload (or rebuild) ends the last one's glow at once, without its fade, whose frames
// would repaint the phone through the whole compile; its timer goes with it.
TEST_F(PhoneColumn, TheNextReloadEndsTheGlowAtOnce) {
    ProjectVM& vm = live();
    auto c = column(vm);
    const auto hot = [&] {
        Session::ReloadRecord r;
        r.outcome = Session::ReloadRecord::Outcome::hot;
        const size_t before = vm.activity()->history().size();
        port->send(Session::Event::reload(r));
        ASSERT_TRUE(pumpUntil([&] { return vm.activity()->history().size() > before; }));
    };
    const auto state = [&](Session::State s) {
        port->send(Session::Event::stateChanged(s));
        ASSERT_TRUE(pumpUntil([&] { return vm.status()->state() == s; }));
    };
    for (auto next : {Session::State::reloading, Session::State::rebuilding}) {
        hot();
        EXPECT_TRUE(c->reloadGlow());
        EXPECT_TRUE(c->glowFades());
        advance(0.5);
        state(next);
        EXPECT_FALSE(c->reloadGlow());
        EXPECT_FALSE(c->glowFades());
        state(Session::State::ready);
        // A success soon after glows for its own 0.9 s: the cut glow's timer does not end it.
        advance(0.2);
        hot();
        EXPECT_TRUE(c->glowFades());
        advance(0.5);
        EXPECT_TRUE(c->reloadGlow());
        advance(0.45);
        EXPECT_FALSE(c->reloadGlow());
        EXPECT_TRUE(c->glowFades()) << "a glow that lived its time fades out";
    }
}

TEST_F(PhoneColumn, TheConsolePreferenceIsSharedAndFollowedOnReturn) {
    ProjectVM& vm = live();
    auto first = column(vm);
    auto second = column(vm);
    EXPECT_FALSE(first->showConsole());
    first->setShowConsole(true);
    EXPECT_EQ(defaults.value("showConsole"), JSONValue(true));
    EXPECT_FALSE(second->showConsole());  // followed only when its task comes back
    second->deckReturn();
    EXPECT_TRUE(second->showConsole());
    // Popping out closes the pane and asks the window for the console window.
    QStringList posted;
    auto wire = QObject::connect(&CommandBus::shared(), &CommandBus::posted, [&](const QString& c) { posted << c; });
    first->popOut();
    QObject::disconnect(wire);
    EXPECT_FALSE(first->showConsole());
    EXPECT_EQ(posted, QStringList{"consoleWindow"});
    // A new column (a relaunch) starts from the preference.
    EXPECT_FALSE(column(vm)->showConsole());
}

// The window acting on the running app through its model: control requests addressed to the
// checkout's session, still pictures, appearance, cleaning, the agent-driving flag, element
// picking, the accessibility audit and settings, and #Preview blocks. Headless, over a fake
// dispatcher and port, on a manual clock.
#include "model/AppModel.h"
#include "ProjectFakes.h"
#include "project/ScreenshotImages.h"
#include "Theme/Theme.h"
#include "platform/Paths.h"
#include "support/Text.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::projecttest;
using State = Session::State;
using Kind = LogEntry::Kind;

namespace {

// Gives the tests a started model with a fake port that draws real picture files. The tests then
// swap the port's callbacks or the dispatcher's reply, and move the manual clock with advance().
class ProjectActions : public DispatchFixture {
protected:
    /// A model whose app is ready on a device, the port's pictures of the given size.
    ProjectVM& live(QSize picture = {40, 80}) {
        // Set before the start, and the port is fetched after it, because starting is what makes
        // the factory produce a port.
        factory->portDevice = FakeFactory::device("iPhone 16", "Booted");
        ProjectVM& vm = model();
        vm.start();
        port = factory->port(0);
        // Changes what the port reports without sending an event. A test that needs the model's
        // own status to turn ready has to send stateChanged itself.
        port->fakeState = int(State::ready);
        port->onScreenshot = [this, picture](const std::string& path) {
            {
                // Pictures are taken off the test's thread, so the bookkeeping is done under the
                // fixture's lock.
                std::lock_guard g(lock);
                shotPaths.push_back(path);
                size = picture;
            }
            QImage image(size, QImage::Format_RGB32);
            image.fill(Qt::white);
            image.save(QString::fromStdString(path), "PNG");
        };
        return vm;
    }
    // The file asked for by each picture, in order, so that a test can check that names differ and
    // files are removed.
    std::vector<std::string> shotPaths;
    QSize size;
};

}  // namespace

// Both entry points turn the screenshot off and add the project when the caller names none. They
// differ on the tree: a request with tree true keeps it, while forwarding the same request sends
// tree false.
TEST_F(ProjectActions, RequestsAreAddressedToTheCheckoutAsEachEntryPointSays) {
    ProjectVM& vm = live();
    struct Case {
        JSONValue given;
        bool forwarding;
        JSONValue sent;
    } cases[] = {
        {{{"op", "rotate"}}, true, {{"op", "rotate"}, {"screenshot", false}, {"tree", false}, {"project", "App"}}},
        {{{"op", "tap"}, {"tree", true}, {"screenshot", true}}, true,
         {{"op", "tap"}, {"screenshot", false}, {"tree", false}, {"project", "App"}}},
        {{{"op", "tap"}, {"tree", true}, {"screenshot", true}}, false,
         {{"op", "tap"}, {"screenshot", false}, {"tree", true}, {"project", "App"}}},
        {{{"op", "x"}}, false, {{"op", "x"}, {"screenshot", false}, {"tree", false}, {"project", "App"}}},
        {{{"op", "x"}, {"project", "/else/Other"}}, true,
         {{"op", "x"}, {"screenshot", false}, {"tree", false}, {"project", "/else/Other"}}},
        {{{"op", "x"}, {"project", "Other"}}, false, {{"op", "x"}, {"screenshot", false}, {"tree", false}, {"project", "Other"}}},
    };
    // Running total over all cases, as they share one model; settle() is given the total and not
    // the count of one case.
    size_t n = 0;
    for (const auto& c : cases) {
        // The replies do not matter here; the check is on what the dispatcher received last.
        if (c.forwarding)
            vm.commands()->forward(c.given, true);
        else
            vm.commands()->request(c.given, [](JSONValue) {});
        settle(++n);
        EXPECT_EQ(requests().back(), c.sent) << c.given.dump() << (c.forwarding ? " forwarded" : " requested");
    }
}

// A reply counts as a success when "ok" is the boolean true: an empty object and the text "yes"
// both log the default "action failed". The follow-up picture does not depend on success or on
// quiet, but on the phone being on screen with no live stream.
TEST_F(ProjectActions, ForwardLogsFailuresUnlessQuietAndRefreshesThePictureAQuarterSecondLater) {
    ProjectVM& vm = live();
    struct Case {
        JSONValue reply;
        bool quiet;
        bool onScreen;
        bool streaming;
        std::optional<std::string> logged;
        bool shot;
    } cases[] = {
        {{{"ok", true}}, false, true, false, std::nullopt, true},
        {JSONValue::object(), false, true, false, "action failed", true},
        {{{"ok", "yes"}}, false, false, false, "action failed", false},
        {{{"ok", false}, {"error", "no such button"}}, false, true, true, "no such button", false},
        {{{"ok", false}, {"error", "key failed"}}, true, true, false, std::nullopt, true},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        {
            // The dispatcher reads `reply` from another thread, so it is replaced under the lock.
            std::lock_guard g(lock);
            // The function keeps its own copy of the answer, as the fixture's member outlives the
            // table of cases.
            reply = [r = c.reply](const JSONValue&) { return r; };
        }
        vm.screen()->onScreen = c.onScreen;
        vm.screen()->liveStreaming = c.streaming;
        const size_t lines = vm.activity()->log().size();
        const int shots = port->screenshots;
        vm.commands()->forward({{"op", "key"}}, c.quiet);
        settle(++n);
        // The reply has been handled but the manual clock has not moved, so the picture is still
        // waiting on its timer.
        EXPECT_EQ(port->screenshots, shots) << "not before a quarter second";
        // Goes past the 0.25 seconds. The wait after it ends at once in the cases where no picture
        // was started.
        advance(0.3);
        pumpUntil([&] { return !vm.screen()->screenshotInFlight(); });
        EXPECT_EQ(port->screenshots > shots, c.shot) << c.reply.dump();
        if (c.logged) {
            // Asserted and not just expected, because the next lines read the last row and need
            // one to be there.
            ASSERT_EQ(vm.activity()->log().size(), lines + 1) << c.reply.dump();
            EXPECT_EQ(vm.activity()->log().rows().back().kind, Kind::warning);
            EXPECT_EQ(vm.activity()->log().rows().back().text.toStdString(), *c.logged);
        } else {
            EXPECT_EQ(vm.activity()->log().size(), lines) << c.reply.dump();
        }
    }
}

// The port is asked for its state at the time of the request, so a change there takes effect with
// no event sent.
TEST_F(ProjectActions, NothingReachesAnAppThatIsNotLive) {
    ProjectVM& vm = live();
    for (State s : {State::launching, State::building, State::failed}) {
        port->fakeState = int(s);
        std::optional<JSONValue> answer;
        // The refusal calls back before request() returns, which is why `answer` is read without
        // pumping the loop.
        vm.commands()->request({{"op", "status"}}, [&](JSONValue r) { answer = r; });
        ASSERT_TRUE(answer) << "answered before returning";
        EXPECT_EQ(*answer, (JSONValue{{"ok", false}, {"error", "the app isn't running"}}));
        // Forwarding is refused without a log line, unlike an audit, which logs the same refusal.
        vm.commands()->forward({{"op", "rotate"}});
    }
    // A condition that stays false makes this a plain wait: anything wrongly sent has 0.2 seconds
    // to show up.
    pumpUntil([] { return false; }, 0.2);
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(logTexts(vm).empty());
}

// Asks made while a picture is in flight are merged into one: three asks give two pictures, and
// not three or one.
TEST_F(ProjectActions, OneScreenshotInFlightAndOneMoreAfterEachInItsOwnRemovedFile) {
    ProjectVM& vm = live({30, 60});
    Gate gate;
    // Kept so that the replacement can still draw the file once the gate opens.
    auto draw = port->onScreenshot;
    port->onScreenshot = [&](const std::string& path) {
        // Holds the first picture on its worker thread, so the second and third asks are sure to
        // arrive while it is in flight.
        gate.wait();
        draw(path);
    };
    vm.screen()->takeScreenshot();
    vm.screen()->takeScreenshot();
    vm.screen()->takeScreenshot();
    EXPECT_TRUE(vm.screen()->screenshotInFlight());
    gate.open();
    // Both parts are needed: the count reaches 2 when the second picture begins, before its result
    // is in the model.
    ASSERT_TRUE(pumpUntil([&] { return port->screenshots == 2 && !vm.screen()->screenshotInFlight(); }));
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(port->screenshots, 2) << "the asks during the first come to one more";
    EXPECT_EQ(vm.screen()->screenshot().size(), QSize(30, 60));
    ASSERT_TRUE(vm.screen()->screenshotDate());
    // The source starts with the model's id, so pictures of different models cannot be mixed up in
    // the provider they share.
    EXPECT_TRUE(vm.screen()->screenshotSource().startsWith(vm.id().toString(QUuid::WithoutBraces) + "/"));
    {
        // A provider made on the spot finds the picture by its source alone. The pictures are
        // therefore held apart from any provider, and the closing check below makes sure they do
        // not outlive their model.
        ScreenshotImages provider;
        QSize told;
        EXPECT_EQ(provider.requestImage(vm.screen()->screenshotSource(), &told, {}).size(), QSize(30, 60));
        EXPECT_EQ(told, QSize(30, 60));
    }
    // A file of its own for each picture keeps a later one from overwriting what is still being
    // read.
    ASSERT_EQ(shotPaths.size(), 2u);
    EXPECT_NE(shotPaths[0], shotPaths[1]);
    for (const auto& p : shotPaths) {
        EXPECT_EQ(QFileInfo(QString::fromStdString(p)).absolutePath(), QDir(QString::fromStdString(Paths::privateTemp())).absolutePath());
        // The model has loaded the picture by now, and the file must not be left behind in the
        // private temp folder.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(p))) << p;
    }
    // A failed picture keeps the old one and says nothing.
    const auto date = vm.screen()->screenshotDate();
    // Replaces the gated callback with one that writes no file at all; the count still goes up,
    // which ends the wait below.
    port->onScreenshot = [](const std::string&) { throw PevraError("simctl failed"); };
    vm.screen()->takeScreenshot();
    pumpUntil([&] { return port->screenshots == 3 && !vm.screen()->screenshotInFlight(); });
    EXPECT_EQ(vm.screen()->screenshotDate(), date);
    EXPECT_TRUE(logTexts(vm).empty());
    // A closed model's pictures are gone from the provider.
    const QString source = vm.screen()->screenshotSource();
    models.clear();
    EXPECT_TRUE(PhoneScreen::screenshotFor(source).isNull());
}

TEST_F(ProjectActions, ThePeriodicPictureNeedsTheTaskOnScreenAndNoLiveStream) {
    ProjectVM& vm = live();
    // Unlike the fake state, the event reaches the model, which takes one picture by itself on
    // becoming ready. That picture has to finish before the count is noted, or it would pass for a
    // periodic one.
    port->send(Session::Event::stateChanged(State::ready));
    pumpUntil([&] { return vm.status()->state() == State::ready && !vm.screen()->screenshotInFlight() && port->screenshots >= 1; });
    const int first = port->screenshots;
    vm.screen()->onScreen = true;
    // The phone is on screen, so the live stream is the one thing left that holds the periodic
    // picture back over the next 4.1 seconds.
    vm.screen()->liveStreaming = true;
    advance(4.1);
    EXPECT_EQ(port->screenshots, first);
    vm.screen()->liveStreaming = false;
    // Long enough for one periodic picture and too short for two, as the exact count checks.
    advance(2.05);
    pumpUntil([&] { return port->screenshots > first && !vm.screen()->screenshotInFlight(); });
    EXPECT_EQ(port->screenshots, first + 1);
}

// A toggle asks the simulator first and sets the opposite of its answer. Only the exact text
// "dark" leads to light; "Dark" and a failed query count as light and lead to dark. In the last
// case the set fails, so the flag stays true from the case before.
TEST_F(ProjectActions, AppearanceToggles) {
    struct Case {
        std::optional<std::string> reported;  // none: the query fails
        bool setFails;
        bool dark;
        std::optional<std::string> logged;
    } cases[] = {
        {"dark", false, false, std::nullopt},
        {"light", false, true, std::nullopt},
        {"Dark", false, true, std::nullopt},
        {std::nullopt, false, true, std::nullopt},
        {"light", true, false, "appearance: simctl ui failed"},
    };
    ProjectVM& vm = live();
    for (const auto& c : cases) {
        // -1 means not set yet; afterwards it holds 0 for light or 1 for dark.
        std::atomic<int> sets{-1};
        port->onAppearance = [r = c.reported]() -> std::string {
            if (!r) throw PevraError("no answer");
            return *r;
        };
        // Refers to this round's `sets`, so the pool must be idle before the round ends.
        port->onSetAppearance = [&, fails = c.setFails](bool dark) {
            if (fails) throw PevraError("simctl ui failed");
            sets = dark;
        };
        const bool before = vm.commands()->darkMode();
        const size_t lines = vm.activity()->log().size();
        vm.commands()->toggleAppearance();
        // A set that works is seen in `sets`, and one that fails is seen in the log, so either
        // ends the wait.
        ASSERT_TRUE(pumpUntil([&] { return sets >= 0 || vm.activity()->log().size() > lines; }));
        ASSERT_TRUE(GlobalPool::waitIdle(poolLimitSeconds));  // its reply is posted by then
        // Delivers the posted reply to this thread, where the flag changes; without it the old
        // value could still be read.
        pump();
        EXPECT_EQ(vm.commands()->darkMode(), c.setFails ? before : c.dark) << c.reported.value_or("-");
        if (c.logged) EXPECT_EQ(logTexts(vm).back(), *c.logged);
        else EXPECT_EQ(vm.activity()->log().size(), lines);
    }
    // Before the session holds a simulator there is nothing to switch and nothing to say.
    port->fakeDevice.reset();
    std::atomic<int> asked{0};
    port->onAppearance = [&] {
        ++asked;
        return std::string("light");
    };
    vm.commands()->toggleAppearance();
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(asked, 0);
}

// The tool's icon says what the phone shows: two clicks in a row turn it twice, whatever the
// simulator takes to answer, and a phone turned from elsewhere (the menu, an agent, the command
// line) or found dark at launch turns the icon too.
TEST_F(ProjectActions, TheAppearanceFollowsThePhoneClicksInARowAndChangesFromElsewhere) {
    // The phone starts light. The first click must read light and set dark, and the second must
    // then read dark and set light. Were both to read light, both would set dark and the phone
    // would end up dark.
    ProjectVM& vm = live();
    std::mutex phoneLock;
    std::string phone = "light";
    std::atomic<int> sets{0}, reads{0};
    port->onAppearance = [&] {
        std::string now;
        {
            // Held just for the copy, so a set is not blocked while the slow answer below is
            // waiting.
            std::lock_guard g(phoneLock);
            now = phone;
        }
        // A simulator that answers slowly: the first click's answer is still on its way when the
        // second click could ask (a second before it gives up waiting for that).
        if (++reads == 1) testkit::eventually([&] { return reads >= 2; }, 1);
        // Returns the value read before the wait, so a change made meanwhile is not seen, as with
        // a slow simulator.
        return now;
    };
    port->onSetAppearance = [&](bool dark) {
        std::lock_guard g(phoneLock);
        phone = dark ? "dark" : "light";
        ++sets;
    };
    vm.commands()->toggleAppearance();
    // Makes the second click fall while the first one's query is still being answered.
    ASSERT_TRUE(testkit::eventually([&] { return reads == 1; }));
    vm.commands()->toggleAppearance();
    // Two sets prove that the second click was neither dropped nor merged with the first.
    ASSERT_TRUE(pumpUntil([&] { return sets == 2; }));
    ASSERT_TRUE(GlobalPool::waitIdle(poolLimitSeconds));
    pump();
    EXPECT_EQ(phone, "light");
    EXPECT_FALSE(vm.commands()->darkMode());

    // The phone's own value stays light here, so the flag can only have turned through the event.
    port->send(Session::Event::appearance("dark"));
    EXPECT_TRUE(pumpUntil([&] { return vm.commands()->darkMode(); }));

    {
        std::lock_guard g(phoneLock);
        phone = "light";
    }
    // Becoming ready makes the model ask the phone again. The flag is dark from the event above
    // and the phone says light, so the answer must win.
    port->send(Session::Event::stateChanged(State::ready));
    EXPECT_TRUE(pumpUntil([&] { return !vm.commands()->darkMode(); }));
}

// The gate keeps the cleaning open while a second clean and a start are asked. The session is gone
// at once, and the start is remembered and run when the cleaning ends, which raises the sessions
// made from 1 to 2.
TEST_F(ProjectActions, CleaningStopsOnceCleansOnceAndRunsAStartAskedMeanwhile) {
    ProjectVM& vm = live();
    Gate gate;
    factory->onClean = [&] { gate.wait(); };
    vm.cleanBuildFolder();
    EXPECT_FALSE(vm.session());
    EXPECT_TRUE(vm.cleaning);
    vm.cleanBuildFolder();  // stops again, cleans no second time
    vm.start();
    EXPECT_EQ(factory->made(), 1u) << "the start waits for the cleaning";
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return !vm.cleaning; }));
    EXPECT_EQ(factory->cleans, 1);
    EXPECT_EQ(factory->made(), 2u);
    // The remembered start is used up, or the next cleaning would start the app unasked.
    EXPECT_FALSE(vm.startAfterClean);
    // The start empties the log, so the completion's line does not stay.
    EXPECT_TRUE(logTexts(vm).empty()) << logTexts(vm).front();

    factory->onClean = nullptr;
    // This time no start is asked meanwhile, so the completion's line stays in the log and no
    // third session is made.
    vm.cleanBuildFolder();
    ASSERT_TRUE(pumpUntil([&] { return !vm.cleaning; }));
    EXPECT_EQ(logTexts(vm).back(), "Cleaned build folder; Start will do a full build");
    EXPECT_EQ(factory->made(), 2u);
}

TEST_F(ProjectActions, AgentActionsKeepTheDrivingFlagUntilTwoAndAHalfSecondsAfterTheLast) {
    ProjectVM& vm = live();
    int changes = 0;
    // Counts the signals so that a renewed action, which leaves the flag as it is, can be told
    // from one that switches it off and on again.
    QObject::connect(vm.screen(), &PhoneScreen::agentDrivingChanged, [&] { ++changes; });
    for (const char* action : {"tap", "swipe", "type"}) {
        port->send(Session::Event::agentActivity(action));
        pumpUntil([&] { return vm.screen()->agentAction() == action; });
        EXPECT_TRUE(vm.screen()->agentDriving());
        // Each action comes a second after the last and starts the 2.5 seconds anew.
        advance(1);
    }
    // With the second from the loop this makes 2.4 since "type", just short of the limit; the 0.2
    // below makes it 2.6.
    advance(1.4);
    EXPECT_TRUE(vm.screen()->agentDriving());
    advance(0.2);
    EXPECT_FALSE(vm.screen()->agentDriving());
    // The last action's name stays after the flag has gone.
    EXPECT_EQ(vm.screen()->agentAction(), "type");
    // One change on and one off, for three actions.
    EXPECT_EQ(changes, 2);
}

// ---- Picking ----

namespace {

// The frame is passed as raw JSON so that a test can also hand in a malformed one.
JSONValue el(const char* role, const char* label, JSONValue frame) {
    return {{"ref", "e"}, {"role", role}, {"label", label}, {"value", ""}, {"identifier", ""}, {"frame", frame}};
}

}  // namespace

// Windows, groups and lists are passed over even where they are the smallest: at 5,5 the 50 by 50
// list loses to the 200 by 200 button.
TEST_F(ProjectActions, TheHitTestSkipsContainersAndTakesTheSmallestEarliestFrame) {
    ProjectVM& vm = live();
    std::atomic<int> asks{0};
    port->onCommand = [&](const JSONValue& c) -> JSONValue {
        if (c["cmd"] == "elements") {
            ++asks;
            return {{"ok", true},
                    {"elements",
                     {el("window", "W", {0, 0, 400, 800}), el("group", "G", {0, 0, 100, 100}), el("list", "L", {0, 0, 50, 50}),
                      el("button", "Big", {0, 0, 200, 200}), el("button", "First", {10, 10, 20, 20}),
                      el("button", "Twin", {20, 20, 20, 20}), el("text", "Frameless", {1, 2, 3}),
                      el("text", "Edge", {300, 300, 10, 10})}}};
        }
        return {{"ok", false}};
    };
    vm.picks()->setPickMode(true);
    // Eight elements are sent and seven end up in the list.
    ASSERT_TRUE(pumpUntil([&] { return vm.picks()->pickElements().size() == 7; }));
    struct Case {
        QPointF p;
        std::optional<QString> label;
    } cases[] = {{{5, 5}, "Big"},  {{25, 25}, "First"}, {{35, 35}, "Twin"}, {{30, 30}, "Twin"},
                 {{300, 300}, "Edge"}, {{310, 305}, std::nullopt}, {{305, 310}, std::nullopt}, {{390, 790}, std::nullopt}};
    for (const auto& c : cases) {
        // Frames include their left and top edges but not the right and bottom ones. "First" spans
        // 10 to 30, so 30,30 belongs to "Twin", and "Edge" holds 300,300 but not 310,305.
        auto hit = vm.picks()->pickElement(c.p);
        EXPECT_EQ(hit ? std::optional(hit->label) : std::nullopt, c.label) << c.p.x() << "," << c.p.y();
        // A hit is the cached element as it was listed, without the point that was asked about.
        if (hit) { EXPECT_EQ(hit->point, QPointF(0, 0)); }
    }
    // Twin areas: the earlier one in the list wins.
    EXPECT_EQ(vm.picks()->pickElement({25, 25})->label, "First");

    // Hovering replaces only on a different element and asks again once the list is 1.2 s old.
    int hovers = 0;
    QObject::connect(vm.picks(), &ElementPicks::pickHoverChanged, [&] { ++hovers; });
    vm.picks()->hover({25, 25});
    vm.picks()->hover({26, 26});
    EXPECT_EQ(hovers, 1);
    // The second point lies in the same element, so the hover keeps the point at which it entered.
    EXPECT_EQ(vm.picks()->pickHover()->point, QPointF(25, 25));
    vm.picks()->hover({390, 790});
    EXPECT_EQ(hovers, 2);
    EXPECT_FALSE(vm.picks()->pickHover());
    pumpUntil([] { return false; }, 0.1);
    // The clock has not moved, so the list is still young and the three hovers asked for nothing.
    EXPECT_EQ(asks, 1);
    advance(1.3);
    // The age is checked when the pointer moves, so the advance alone would not bring a new list.
    vm.picks()->hover({5, 5});
    ASSERT_TRUE(pumpUntil([&] { return asks == 2; }));
    vm.picks()->setPickMode(false);
    EXPECT_FALSE(vm.picks()->pickHover());

    // Pick n is drawn in palette colour (n - 1) mod 8; the hover in the next pick's colour.
    EXPECT_EQ(ElementPicks::markerIndex(1), 0);
    EXPECT_EQ(ElementPicks::markerIndex(9), 0);
    EXPECT_EQ(ElementPicks::markerIndex(8), 7);
    vm.picks()->setPickMarkers(std::vector<PickedElement>(9, *vm.picks()->pickElement({5, 5})));
    // With nine picks drawn the next is the tenth: (10 - 1) mod 8 is 1.
    EXPECT_EQ(vm.picks()->nextMarkerIndex(), 1);
    EXPECT_EQ(vm.picks()->markerColor(2), Theme::markerPalette()[1]);
}

// A pick answers at once from the cached list. The app is then asked what lies at that point, and
// the views it names are looked up to find their declarations; the result comes as an update with
// the same id.
TEST_F(ProjectActions, APickIsRefinedWithViewsAndTheirDeclarations) {
    ProjectVM& vm = live();
    std::atomic<bool> failElements{false};
    // Two names have a declaration. "List" and "UIButton" have none and must leave no entry among
    // the sources.
    port->places = {{"TodoRow", "/p/App/TodoRow.swift:12"}, {"HomeController", "/p/App/Home.swift:3"}};
    port->onCommand = [&](const JSONValue& c) -> JSONValue {
        if (c["cmd"] == "elements") {
            if (failElements) throw PevraError("timeout waiting for app runtime");
            return {{"ok", true}, {"elements", {el("button", "Buy oat milk", {0, 100, 400, 44}), 7}}};
        }
        if (c["cmd"] == "pick_at") {
            EXPECT_EQ(c["x"], 200.0);
            // The element in this reply is different on purpose: the refined pick keeps the label
            // from the list and takes just the views and the controller from here.
            return {{"ok", true},
                    {"element", el("text", "ignored", {0, 0, 1, 1})},
                    {"views", {"UIButton"}},
                    {"swiftUI", {"TodoRow", "List", "TodoRow"}},
                    {"viewController", "HomeController"}};
        }
        return JSONValue::object();
    };
    vm.picks()->setPickMode(true);
    pumpUntil([] { return false; }, 0.2);
    EXPECT_TRUE(vm.picks()->pickElements().empty()) << "a list with an entry that is no object reads as empty";
    // The old callback is copied into the new one before the assignment, so calling it does not
    // recurse. It still serves pick_at and the failing list.
    port->onCommand = [&, old = port->onCommand](const JSONValue& c) -> JSONValue {
        if (c["cmd"] == "elements" && !failElements)
            return {{"ok", true}, {"elements", {el("button", "Buy oat milk", {0, 100, 400, 44})}}};
        return old(c);
    };
    // The empty list counts as a read one, so it has to age past 1.2 seconds before a hover asks
    // again.
    advance(1.3);
    vm.picks()->hover({1, 1});
    ASSERT_TRUE(pumpUntil([&] { return vm.picks()->pickElements().size() == 1; }));

    // The row spans 100 to 144 in height, so 300 misses it; a miss returns false and leaves
    // nothing picked.
    EXPECT_FALSE(vm.picks()->pick({200, 300}));
    EXPECT_FALSE(vm.picks()->picked());
    ASSERT_TRUE(vm.picks()->pick({200, 120}));
    ASSERT_TRUE(vm.picks()->picked());
    EXPECT_EQ(vm.picks()->picked()->title(), QString::fromUtf8("button \u201CBuy oat milk\u201D"));
    ASSERT_TRUE(pumpUntil([&] { return vm.picks()->pickUpdate().has_value(); }));
    const auto& r = *vm.picks()->pickUpdate();
    // The shared id is what lets the update be matched to the pick it belongs to.
    EXPECT_EQ(r.id, vm.picks()->picked()->id);
    EXPECT_EQ(r.point, QPointF(200, 120));
    EXPECT_EQ(r.label, "Buy oat milk");
    // SwiftUI names come first, in the order of the reply and with repeats kept, followed by the
    // controller.
    EXPECT_EQ(r.sources, (QStringList{"TodoRow in /p/App/TodoRow.swift:12", "TodoRow in /p/App/TodoRow.swift:12",
                                      "HomeController in /p/App/Home.swift:3"}));
    EXPECT_EQ(r.place(), "TodoRow.swift:12");

    // A failed list keeps the old one; the next movement asks again.
    failElements = true;
    // Each read of the list makes new ids, so an unchanged id proves that the old list is still in
    // place.
    const auto id = vm.picks()->pickElements()[0].id;
    advance(1.3);
    vm.picks()->hover({1, 1});
    pumpUntil([] { return false; }, 0.2);
    vm.picks()->hover({2, 2});
    pumpUntil([] { return false; }, 0.2);
    ASSERT_EQ(vm.picks()->pickElements().size(), 1u);
    EXPECT_EQ(vm.picks()->pickElements()[0].id, id);
    failElements = false;
    // The clock has not moved since the failures, so a failed read must not count as a fresh list.
    vm.picks()->hover({3, 3});
    ASSERT_TRUE(pumpUntil([&] { return !vm.picks()->pickElements().empty() && vm.picks()->pickElements()[0].id != id; }));
}

// ---- Accessibility ----

TEST_F(ProjectActions, AuditsBecomeIssuesAndAPromptForTheAgent) {
    ProjectVM& vm = live();
    JSONValue issues = JSONValue::array();
    for (int i = 0; i < 31; ++i)
        issues.push_back({{"kind", "small target"}, {"role", "button"}, {"label", i == 0 ? "" : "Add"},
                          {"detail", "24 pt tall"}, {"frame", {10.7, -2.2, 24, 24.9}}});
    // Issues without a usable frame are dropped, which leaves 29 of 31. The ids keep the positions
    // in the reply, so the second one left has id 3.
    issues[1].erase("frame");
    issues[2]["frame"] = {1, 2, 3};
    std::atomic<int> audits{0};
    Gate gate;
    {
        std::lock_guard g(lock);
        reply = [&](const JSONValue& r) -> JSONValue {
            ++audits;
            // Keeps the first audit running, so that the second call is sure to find it under way.
            gate.wait();
            return {{"ok", true}, {"detail", "31 issues\nmore\nlines"}, {"issues", issues}};
        };
    }
    int done = 0;
    vm.accessibility()->runAudit(true, [&] { ++done; });
    EXPECT_TRUE(vm.accessibility()->auditRunning());
    // A refused audit still calls its completion, so a caller waiting for it is not left hanging;
    // no second request is sent.
    vm.accessibility()->runAudit(false, [&] { ++done; });
    EXPECT_EQ(done, 1) << "refused at once";
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
    EXPECT_EQ(audits, 1);
    EXPECT_EQ(requests()[0]["largeText"], true);
    ASSERT_TRUE(vm.accessibility()->audit());
    // Just the first line of the detail is kept.
    EXPECT_EQ(vm.accessibility()->audit()->summary, "31 issues");
    ASSERT_EQ(vm.accessibility()->audit()->issues.size(), 29u);
    EXPECT_EQ(vm.accessibility()->audit()->issues[0].id, 0);
    EXPECT_EQ(vm.accessibility()->audit()->issues[1].id, 3);
    const std::string prompt = vm.accessibility()->auditPrompt();
    EXPECT_EQ(prompt.substr(0, prompt.find('\n')), "Fix these accessibility issues on the current screen (found at the largest text size):");
    // Numbers are truncated, so 10.7, -2.2 and 24.9 read 10, -2 and 24. An empty label is left
    // out, quotes included.
    EXPECT_NE(prompt.find("\n- button at 10,-2 (24\u00D724 pt): small target, 24 pt tall\n- button \"Add\" at 10,-2"), std::string::npos) << prompt;
    EXPECT_TRUE(Text::endsWith(prompt, "\n\nThen run pevra_accessibility_audit with largeText again to check.")) << prompt;

    // Thirty-one usable issues: thirty lines.
    {
        std::lock_guard g(lock);
        reply = [&](const JSONValue&) -> JSONValue {
            JSONValue all = JSONValue::array();
            for (int i = 0; i < 31; ++i) all.push_back({{"kind", "no label"}, {"role", "image"}, {"frame", {0, 0, 1, 1}}});
            return {{"ok", true}, {"issues", all}};
        };
    }
    vm.accessibility()->runAudit(false, [&] { ++done; });
    ASSERT_TRUE(pumpUntil([&] { return done == 3; }));
    EXPECT_EQ(vm.accessibility()->audit()->summary, "");
    // The audit keeps all 31 issues; the limit of thirty applies to the prompt's lines.
    EXPECT_EQ(vm.accessibility()->audit()->issues.size(), 31u);
    const auto lines = Text::split(vm.accessibility()->auditPrompt(), '\n');
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return Text::startsWith(l, "- "); }), 30);

    // No issues still words a prompt; a failure keeps the last audit and logs.
    {
        std::lock_guard g(lock);
        reply = [&](const JSONValue&) -> JSONValue { return {{"ok", true}, {"detail", "no accessibility issues found"}}; };
    }
    vm.accessibility()->runAudit(false, [&] { ++done; });
    ASSERT_TRUE(pumpUntil([&] { return done == 4; }));
    // The place of the list stays empty between its line breaks, which gives the three in a row.
    EXPECT_EQ(vm.accessibility()->auditPrompt(),
              "Fix these accessibility issues on the current screen:\n\n\nThen run pevra_accessibility_audit again to check.");
    const auto kept = vm.accessibility()->audit();
    // The first answer brings its own error text; the second has neither "ok" nor "error" and gets
    // the default "failed".
    for (auto [answer, line] : {std::pair{JSONValue{{"ok", false}, {"error", "the app's runtime didn't answer"}},
                                          "accessibility audit: the app's runtime didn't answer"},
                                std::pair{JSONValue::object(), "accessibility audit: failed"}}) {
        {
            std::lock_guard g(lock);
            reply = [a = answer](const JSONValue&) { return a; };
        }
        const int before = done;
        vm.accessibility()->runAudit(false, [&] { ++done; });
        ASSERT_TRUE(pumpUntil([&] { return done == before + 1; }));
        EXPECT_EQ(logTexts(vm).back(), line);
        EXPECT_EQ(vm.accessibility()->audit(), kept);
    }
    // Not live: the request's own refusal is logged.
    port->fakeState = int(State::launching);
    // The refusal comes back before the call returns, so the log is read without a wait.
    vm.accessibility()->runAudit(false, [&] { ++done; });
    EXPECT_EQ(logTexts(vm).back(), "accessibility audit: the app isn't running");
}

// The clicked value shows before any reply. A reply that carries no settings is followed by a
// second request that names no setting, and the settings it returns replace the whole map.
TEST_F(ProjectActions, SettingsFollowTheClickThenTheReply) {
    ProjectVM& vm = live();
    const JSONValue five = {{"boldText", true}, {"reduceMotion", false}, {"buttonShapes", false},
                            {"reduceTransparency", false}, {"differentiateWithoutColor", false}};
    {
        std::lock_guard g(lock);
        reply = [&](const JSONValue& r) -> JSONValue {
            if (r.value("setting", "") == "increaseContrast") return {{"ok", true}, {"detail", "increase contrast on"}};
            if (r.value("setting", "") == "broken") return {{"ok", false}, {"error", "setting: one of ..."}};
            return {{"ok", true}, {"settings", five}};
        };
    }
    vm.accessibility()->setAccessibility("increaseContrast", true);
    EXPECT_EQ(vm.accessibility()->accessibility().at("increaseContrast"), true) << "at once";
    ASSERT_TRUE(pumpUntil([&] { return vm.accessibility()->accessibility().size() == 5; }));
    // The full reply does not list this setting, so the clicked value goes with the old map
    // instead of being merged in.
    EXPECT_FALSE(vm.accessibility()->accessibility().count("increaseContrast"));
    EXPECT_EQ(requests().back(), (JSONValue{{"op", "accessibility"}, {"screenshot", false}, {"tree", false}, {"project", "App"}}));
    vm.accessibility()->setAccessibility("broken", true);
    // The third request: the first change, the read that followed it, and this change.
    settle(3);
    EXPECT_EQ(vm.accessibility()->accessibility().at("broken"), true) << "a failed change keeps the clicked value";
    EXPECT_TRUE(logTexts(vm).empty());
    ASSERT_EQ(AccessibilityAudit::accessibilitySettings().size(), 5u);
    EXPECT_EQ(AccessibilityAudit::accessibilitySettings()[4], (std::pair<QString, QString>{"differentiateWithoutColor", "Differentiate Without Color"}));
}

// ---- Previews ----

TEST_F(ProjectActions, PreviewListsAndShows) {
    ProjectVM& vm = live();
    {
        std::lock_guard g(lock);
        reply = [&](const JSONValue& r) -> JSONValue {
            // The reply has no "ok" and is still taken as a list. In its entries a missing index
            // or a line that is no number reads as 0, and a name that is no string as empty.
            if (r.value("action", "") == "list")
                return {{"previews",
                         {{{"fileID", "App/ContentView.swift"}, {"file", "/p/ContentView.swift"}, {"line", 40}, {"kind", "SwiftUI"}},
                          {{"fileID", "App/ContentView.swift"}, {"index", 1}, {"name", 3}, {"line", "x"}}}}};
            return {{"ok", false}, {"error", "#Preview needs iOS 17 or later on the simulator"}};
        };
    }
    vm.previews()->loadPreviews();
    // Set before the reply is in, so the window can show that it is loading.
    EXPECT_TRUE(vm.previews()->previewsLoading());
    ASSERT_TRUE(pumpUntil([&] { return !vm.previews()->previewsLoading(); }));
    ASSERT_EQ(vm.previews()->previews().size(), 2u);
    EXPECT_EQ(vm.previews()->previews()[0].id(), "App/ContentView.swift#0");
    EXPECT_EQ(vm.previews()->previews()[0].line, 40);
    EXPECT_EQ(vm.previews()->previews()[1].id(), "App/ContentView.swift#1");
    EXPECT_EQ(vm.previews()->previews()[1].name, "");
    EXPECT_EQ(vm.previews()->previews()[1].line, 0);

    vm.screen()->onScreen = true;
    const int shots = port->screenshots;
    vm.previews()->showPreview("/p/ContentView.swift", 0);
    settle(2);
    EXPECT_EQ(requests().back()["file"], "/p/ContentView.swift");
    EXPECT_EQ(requests().back()["index"], 0);
    // Showing is told from listing and closing by having no action.
    EXPECT_FALSE(requests().back().contains("action"));
    EXPECT_EQ(logTexts(vm).back(), "preview: #Preview needs iOS 17 or later on the simulator");
    // A preview that failed to show is still followed by a picture: not yet at 0.2 seconds, but by
    // 0.35, past the quarter second.
    advance(0.2);
    EXPECT_EQ(port->screenshots, shots);
    advance(0.15);
    EXPECT_TRUE(pumpUntil([&] { return port->screenshots == shots + 1; }));

    // A failed list empties the old one.
    port->fakeState = int(State::stopped);
    vm.previews()->loadPreviews();
    // The stopped app's refusal is handled inside the call, so the list is empty and the loading
    // flag off with no pumping.
    EXPECT_TRUE(vm.previews()->previews().empty());
    EXPECT_FALSE(vm.previews()->previewsLoading());
}

// An action returns its answer straight away or returns nothing and calls `answer` later; a caller
// has to handle both.
TEST_F(ProjectActions, TheTaskActionsTheRunAnswers) {
    ProjectVM& vm = live();
    {
        std::lock_guard g(lock);
        reply = [](const JSONValue& r) -> JSONValue {
            if (r.value("op", "") == "accessibility_audit")
                return {{"ok", true},
                        {"detail", "1 issue"},
                        {"issues", {{{"kind", "small target"}, {"role", "button"}, {"frame", {0, 0, 10, 10}}}}}};
            return {{"ok", true}};
        };
    }
    // Holds the late answers alone; those returned directly do not pass through here.
    std::vector<JSONValue> answers;
    auto answer = [&](JSONValue a) { answers.push_back(std::move(a)); };
    auto now = [&](const std::string& action) { return ControlHandlers::runnerAction(vm, action, answer); };

    EXPECT_EQ(now("audit:large"), std::nullopt) << "answered once the audit is in";
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
    // The late answer gives the number of issues, not the issues themselves.
    EXPECT_EQ(answers[0], (JSONValue{{"ok", true}, {"issues", 1}}));
    EXPECT_EQ(requests().back()["largeText"], true);
    EXPECT_EQ(now("audit:clear"), (JSONValue{{"ok", true}}));
    EXPECT_FALSE(vm.accessibility()->audit());

    EXPECT_EQ(now("previews"), (JSONValue{{"ok", true}}));
    EXPECT_TRUE(vm.previews()->previewsPickerShown());
    EXPECT_EQ(now("previews:close"), (JSONValue{{"ok", true}}));
    EXPECT_FALSE(vm.previews()->previewsPickerShown());

    EXPECT_EQ(now("a11y:boldText:on"), (JSONValue{{"ok", true}}));
    // The value is there at once because the action goes the same way as a click on the setting.
    EXPECT_EQ(vm.accessibility()->accessibility().at("boldText"), true);
    // Looks through all requests and not just the last, since this reply carries no settings and a
    // plain read may follow the change.
    EXPECT_TRUE(pumpUntil([&] {
        for (const auto& r : requests())
            if (r.value("op", "") == "accessibility" && r.value("setting", "") == "boldText" && r.value("on", false))
                return true;
        return false;
    }));

    // Pick mode first; a pick that finds nothing leaves it after the delay.
    const double delay = ControlHandlers::pickDelaySeconds;
    EXPECT_EQ(now("pick:10.000000,20.000000"), std::nullopt);
    EXPECT_TRUE(vm.picks()->pickMode());
    // Passes the handler's own delay, so the test still holds if that constant changes.
    advance(delay + 0.1);
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
    // A miss is answered with "ok" false and no error text, unlike the unknown action below, which
    // is named in its error.
    EXPECT_EQ(answers[1], (JSONValue{{"ok", false}}));
    EXPECT_FALSE(vm.picks()->pickMode());

    EXPECT_EQ(now("frobnicate"), (JSONValue{{"ok", false}, {"error", "frobnicate is not available in this build"}}));
}

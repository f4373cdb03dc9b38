// The runtime's commands with stand-in services: request reading, reply rules and the injection detail.
#include "LinkCommands.h"
#include "TestKit.h"
#include "link/RuntimeLinkWire.h"

#include <gtest/gtest.h>

#include <set>

using namespace pevra::runtime;
using nlohmann::json;
using pevra::testkit::TempDir;

namespace {

// Records the seconds it was asked to wait instead of waiting, so a test finishes at once and can
// compare the exact list of spins.
struct FakeGestures : Gestures {
    std::vector<double> spins;
    // A made-up handle that the fakes never dereference. It only has to be non-null, because a
    // test sets it to null to play an app without a window.
    WindowRef key = reinterpret_cast<WindowRef>(0x10);
    WindowRef window() override { return key; }
    void spin(double seconds) override { spins.push_back(seconds); }
};

struct FakeOverlay : Overlay {
    // Counters rather than flags, so a test can tell one show paired with one hide from a repeated
    // call; `level` keeps the latest value.
    int shown = 0, hidden = 0;
    double level = 0;
    WindowRef show(WindowRef, double l, double, double, double, double) override {
        ++shown;
        level = l;
        return reinterpret_cast<WindowRef>(0x20);
    }
    void hide(WindowRef) override { ++hidden; }
};

struct FakeInspect : Inspect {
    // The `id` and `ok` here clash with the reply's own fields. The screen and flash cases expect
    // the request's id and a true `ok` back, so merging these facts must not overwrite either.
    Json screenInfo() override {
        return {{"id", "replaced"}, {"ok", false}, {"width", 390}, {"height", 844}, {"scale", 3},
                {"orientation", "portrait"}, {"keyboardVisible", false}};
    }
};

// Member order matters: `services`, `folders` and `sent` are declared before `commands`, whose
// initializer uses them. The reply callback captures `this`, so a harness must stay where it was
// built and not be copied or moved.
struct Harness {
    Services services;
    StateFolders folders;
    std::vector<json> sent;
    LinkCommands commands{services, folders, [this](const json& r) { sent.push_back(r); }};
    // Borrowed pointers into objects that `services` owns; they dangle once a test replaces that
    // service.
    FakeGestures* gestures = nullptr;
    FakeOverlay* overlay = nullptr;

    explicit Harness(const StateFolders& f = {}) : folders(f) {
        auto g = std::make_unique<FakeGestures>();
        // Taken before the move, which leaves `g` empty.
        gestures = g.get();
        services.gestures = std::move(g);
        auto o = std::make_unique<FakeOverlay>();
        overlay = o.get();
        services.overlay = std::move(o);
        services.inspect = std::make_unique<FakeInspect>();
    }
    // Gives the reply sent while `handle` runs, or nullopt when there was none. It clears `sent`
    // first, so replies from earlier requests are gone; replies that come later have to be read
    // from `sent` itself.
    std::optional<json> ask(const json& request) {
        sent.clear();
        commands.handle(request);
        EXPECT_LE(sent.size(), 1u);
        return sent.empty() ? std::nullopt : std::optional(sent[0]);
    }
};

}  // namespace

TEST(LinkCommands, RequestReadingAndReplyRules) {
    Harness h;
    struct Case {
        json request;
        std::optional<json> reply;
    };
    const std::string notYet = " is not available yet";
    // The id comes back with whatever JSON type it had, and a missing one becomes 0. Fields of the
    // wrong type count as absent: one number among `names` empties the whole list, `noreply` works
    // as true but not as "yes", and a numeric `path` reads as empty text, hence the two spaces
    // after "refused:". Symbols are looked up without a leading underscore, so `malloc` is found
    // while `_malloc` is reported missing.
    std::vector<Case> cases = {
        {{{"cmd", "ping"}, {"id", 3}}, json{{"id", 3}, {"ok", true}}},
        {{{"cmd", "ping"}}, json{{"id", 0}, {"ok", true}}},
        {{{"cmd", "ping"}, {"id", "abc"}}, json{{"id", "abc"}, {"ok", true}}},
        {{{"cmd", "ping"}, {"id", {{"n", 1}}}}, json{{"id", {{"n", 1}}}, {"ok", true}}},
        {{{"cmd", "bogus"}, {"id", 1}}, json{{"id", 1}, {"ok", false}, {"error", "unknown command"}}},
        {{{"cmd", 5}, {"id", 1}}, json{{"id", 1}, {"ok", false}, {"error", "unknown command"}}},
        {{{"id", 1}}, json{{"id", 1}, {"ok", false}, {"error", "unknown command"}}},
        {{{"cmd", "unresolved"}, {"id", 2}, {"names", {"malloc", "pevra_no_such_symbol_x", "_malloc"}}},
         json{{"id", 2}, {"ok", true}, {"missing", {"pevra_no_such_symbol_x", "_malloc"}}}},
        {{{"cmd", "unresolved"}, {"id", 2}, {"names", "malloc"}}, json{{"id", 2}, {"ok", true}, {"missing", json::array()}}},
        {{{"cmd", "unresolved"}, {"id", 2}, {"names", {"pevra_no_such_symbol_x", 3}}},
         json{{"id", 2}, {"ok", true}, {"missing", json::array()}}},
        {{{"cmd", "screen"}, {"id", 4}},
         json{{"id", 4}, {"ok", true}, {"width", 390}, {"height", 844}, {"scale", 3}, {"orientation", "portrait"},
              {"keyboardVisible", false}}},
        {{{"cmd", "touch_down"}, {"noreply", true}}, std::nullopt},
        {{{"cmd", "touch_up"}, {"noreply", "yes"}}, json{{"id", 0}, {"ok", false}, {"error", "touch_up" + notYet}}},
        {{{"cmd", "describe"}, {"id", 5}}, json{{"id", 5}, {"ok", false}, {"error", "describe" + notYet}}},
        {{{"cmd", "tap"}, {"id", 6}, {"x", 1}}, json{{"id", 6}, {"ok", false}, {"error", "tap" + notYet}}},
        {{{"cmd", "nav_path"}, {"id", 7}}, json{{"id", 7}, {"ok", false}, {"error", "nav_path" + notYet}}},
        {{{"cmd", "inject_file"}, {"id", 8}, {"path", 5}},
         json{{"id", 8}, {"ok", false}, {"error", "refused:  is outside the session's state folder"}}},
    };
    for (const auto& c : cases) {
        auto reply = h.ask(c.request);
        EXPECT_EQ(reply, c.reply) << c.request.dump() << " -> " << (reply ? reply->dump() : "nothing");
    }
}

TEST(LinkCommands, EveryDeclaredCommandIsHandled) {
    namespace wire = pevra::linkwire;
    Harness h;
    std::set<std::string_view> declared;
    for (std::string_view cmd : wire::commands) {
        EXPECT_TRUE(declared.insert(cmd).second) << cmd << " is listed twice";
        // Sends the command with no arguments. An error about a missing argument or service still
        // passes; only "unknown command" shows that the command has no handler.
        auto reply = h.ask({{std::string(wire::keyCmd), cmd}, {"id", 1}});
        ASSERT_TRUE(reply) << cmd;
        // A successful reply carries no `error`, so the default "" keeps the comparison valid.
        EXPECT_NE(reply->value("error", ""), "unknown command") << cmd;
    }
    for (std::string_view cmd : wire::interactionCommands) EXPECT_TRUE(declared.count(cmd)) << cmd << " is not a command";
}

TEST(LinkCommands, FlashShowsItsWindowForItsTimeAndAddsScreenFacts) {
    struct Case {
        json ms;
        double seconds;
    };
    // Times are given in milliseconds and spun in seconds: 100 becomes 0.1. A missing or
    // non-numeric `ms` falls back to 0.4.
    for (const auto& c : std::vector<Case>{{json(), 0.4}, {json("fast"), 0.4}, {json(100), 0.1}}) {
        Harness h;
        json request = {{"cmd", "flash"}, {"id", 9}};
        // A null `ms` in the table means the field is left out, not sent as null.
        if (!c.ms.is_null()) request["ms"] = c.ms;
        auto reply = h.ask(request);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["id"], 9);
        EXPECT_EQ((*reply)["ok"], true);
        EXPECT_EQ((*reply)["width"], 390);
        // Comparing the whole vector also proves there was exactly one spin.
        EXPECT_EQ(h.gestures->spins, std::vector<double>{c.seconds});
        EXPECT_EQ(h.overlay->shown, 1);
        EXPECT_EQ(h.overlay->hidden, 1);
        EXPECT_EQ(h.overlay->level, 3000);
    }
    Harness h;
    h.gestures->key = nullptr;  // no window: no overlay, no spin
    auto reply = h.ask({{"cmd", "flash"}});
    EXPECT_EQ((*reply)["ok"], true);
    EXPECT_TRUE(h.gestures->spins.empty());
    EXPECT_EQ(h.overlay->shown, 0);
}

TEST(LinkCommands, InjectFileRepliesFromTheInjectorsResult) {
    TempDir state;
    // Lies inside the state folder, so the path is accepted, but holds plain text, so the loader
    // must fail on it later in the test.
    const std::string image = state.write("thunks/1/image.so", "not an image");
    Harness h(StateFolders::parse(json::array({state.path()}).dump().c_str()));
    json answer;
    std::vector<std::string> seenContexts;
    // Captures `answer` by reference, so each assignment to it below scripts the result of the
    // next injection.
    h.commands.setInjector([&](const std::string&, const std::vector<std::string>& contexts,
                               const std::vector<std::string>&, const std::vector<std::string>&) {
        seenContexts = contexts;
        return answer;
    });
    answer = {{"ok", false}};
    auto reply = h.ask({{"cmd", "inject_file"}, {"id", 1}, {"path", image}, {"contexts", {"Greeter.Counter"}}});
    EXPECT_EQ(*reply, (json{{"id", 1}, {"ok", false}, {"error", "injection failed"}}));
    EXPECT_EQ(seenContexts, std::vector<std::string>{"Greeter.Counter"});
    // The text "true" is not the boolean, so this counts as a failure, and the injector's own
    // error replaces the default "injection failed".
    answer = {{"ok", "true"}, {"error", "Symbol not found: $s1x"}};
    EXPECT_EQ((*h.ask({{"cmd", "inject_file"}, {"path", image}}))["error"], "Symbol not found: $s1x");

    answer = {{"ok", true}, {"symbols", 4}, {"rebound", 3}, {"retargeted", 1}, {"classes", {"Greeter.Counter"}}, {"vtable", 2}};
    reply = h.ask({{"cmd", "inject_file"}, {"id", 2}, {"path", image}, {"types", "wrong"}});
    EXPECT_EQ((*reply)["ok"], true);
    EXPECT_EQ((*reply)["symbols"], 4);
    EXPECT_EQ((*reply)["rebound"], 3);
    EXPECT_EQ((*reply)["classes"], json::array({"Greeter.Counter"}));
    // `swizzled` is absent from the answer and shows as "0 objc". The text after "; " is the
    // rerender's, which is empty here.
    EXPECT_EQ((*reply)["detail"], "rebound 3 of 4 symbols, 1 type refs kept original, classes Greeter.Counter (2 vtable, 0 objc); ");
    // Timings differ from run to run, so only their type is checked.
    EXPECT_TRUE((*reply)["loadMs"].is_number_integer());
    EXPECT_TRUE((*reply)["rerenderMs"].is_number_integer());

    // "inject" opens the file with the loader, whose failure is the error.
    reply = h.ask({{"cmd", "inject"}, {"id", 3}, {"path", image}});
    EXPECT_EQ((*reply)["ok"], false);
    // The loader's wording varies by platform; the file name is the part looked for.
    EXPECT_NE((*reply)["error"].get<std::string>().find("image.so"), std::string::npos) << reply->dump();
    reply = h.ask({{"cmd", "inject"}, {"id", 4}, {"path", "/etc/hostname"}, {"ownInits", {"Greeter.Model"}}});
    EXPECT_EQ((*reply)["error"], "refused: /etc/hostname is outside the session's state folder");
    // The set was taken over although the path was refused, so `ownInits` applies whether or not
    // the load goes ahead.
    EXPECT_EQ(h.services.rerender->ownInits, std::set<std::string>{"Greeter.Model"});
    h.ask({{"cmd", "inject"}, {"path", "/etc/hostname"}});  // without ownInits the set stays
    EXPECT_EQ(h.services.rerender->ownInits, std::set<std::string>{"Greeter.Model"});
}

TEST(LinkCommands, InjectFileDetailPieces) {
    struct Case {
        json result;
        std::string rerender, detail;
    };
    // Counts that are missing or not numbers read as 0, so "many" gives "rebound 0". An empty list
    // drops its piece, and so does a list holding a non-string, as `fresh` does with 1. The "; "
    // stays even when no rerender text follows.
    std::vector<Case> cases = {
        {json::object(), "", "rebound 0 of 0 symbols, 0 type refs kept original; "},
        {{{"rebound", 2}, {"symbols", 5}, {"retargeted", 1}}, "re-rendered 1 view",
         "rebound 2 of 5 symbols, 1 type refs kept original; re-rendered 1 view"},
        {{{"rebound", 1}, {"symbols", 1}, {"classes", {"A.B", "A.C"}}, {"vtable", 3}, {"swizzled", 0}, {"fresh", {"A.D"}}}, "",
         "rebound 1 of 1 symbols, 0 type refs kept original, classes A.B, A.C (3 vtable, 0 objc), fresh classes A.D; "},
        {{{"rebound", "many"}, {"classes", json::array()}, {"fresh", {"A.D", 1}}}, "x",
         "rebound 0 of 0 symbols, 0 type refs kept original; x"},
    };
    for (const auto& c : cases) EXPECT_EQ(injectFileDetail(c.result, c.rerender), c.detail) << c.result.dump();
}

namespace {

/// Waits that end when the test says: each step looks at what the screen "shows".
struct ScriptedInspect : Inspect {
    std::set<std::string> shown;
    int describes = 0;
    // One pending wait. A nullopt step means look again after the interval, an Outcome ends it. It
    // refers to the inspect object, which must outlive it.
    struct Steps : StepWait {
        ScriptedInspect& screen;
        std::string label;
        Steps(ScriptedInspect& s, std::string l, double every) : StepWait(every), screen(s), label(std::move(l)) {}
        std::optional<Outcome> step() override {
            if (!screen.shown.count(label)) return std::nullopt;
            return Outcome{true, label + " is visible"};
        }
    };
    std::unique_ptr<StepWait> awaitSteps(const Json& request) override {
        return std::make_unique<Steps>(*this, request.value("label", ""), 0.1);
    }
    // The interval differs from the 0.1 of `awaitSteps`, which lets a test tell from the queue
    // which kind of wait was scheduled.
    std::unique_ptr<StepWait> idleSteps(int, int) override { return std::make_unique<Steps>(*this, "settled", 0.03); }
    // Numbers each read, so the text shows how many trees were read before it.
    std::optional<std::string> describe(bool) override {
        ++describes;
        return "tree " + std::to_string(describes);
    }
};

}  // namespace

// However many waits are pending, none holds the line: each looks a step at a time, later requests
// answer in between, and every wait answers when its screen comes, its tree read once settled.
TEST(LinkCommands, HeldWaitsLetEveryOtherRequestAnswerBetweenTheirSteps) {
    Harness h;
    auto screen = std::make_unique<ScriptedInspect>();
    ScriptedInspect& inspect = *screen;
    h.services.inspect = std::move(screen);
    std::vector<std::pair<double, std::function<void()>>> later;  // the link's line, played here
    std::set<int> given;
    h.commands.holdWaits([&](double seconds, std::function<void()> step) { later.emplace_back(seconds, std::move(step)); },
                         [&](const json& id) { return id.is_number_integer() && given.count(id.get<int>()); });
    // Runs one round of queued steps. The list is moved out first because a step that is still
    // waiting appends its successor to `later`, which would invalidate the loop over it.
    auto turn = [&] {
        auto due = std::move(later);
        later.clear();
        for (auto& [seconds, step] : due) step();
    };

    for (int id = 1; id <= 20; ++id) EXPECT_EQ(h.ask({{"cmd", "await"}, {"label", "Done"}, {"id", id}}), std::nullopt);
    EXPECT_EQ(h.ask({{"cmd", "await_idle"}, {"id", 21}, {"tree", false}}), std::nullopt);
    EXPECT_EQ(later.size(), 21u);
    EXPECT_EQ(later.front().first, 0.1);
    EXPECT_EQ(later.back().first, 0.03);
    // Nothing waits where it runs: the screen's questions answer at once.
    EXPECT_EQ(h.ask({{"cmd", "describe"}, {"id", 30}}), (json{{"id", 30}, {"ok", true}, {"tree", "tree 1"}}));
    EXPECT_TRUE(h.gestures->spins.empty());

    // A wait the session gave up ends with its next step.
    given.insert(2);
    h.sent.clear();
    turn();
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0], (json{{"id", 2}, {"ok", false}, {"error", "cancelled: the session stopped waiting"}}));

    // The element shows: each wait then lets the screen settle before it reads the tree.
    inspect.shown.insert("Done");
    h.sent.clear();
    turn();
    EXPECT_TRUE(h.sent.empty());
    // 19 waits for "Done" have gone on to settling, and the idle wait is still pending; id 2 has
    // already ended.
    EXPECT_EQ(later.size(), 20u);
    inspect.shown.insert("settled");
    turn();
    ASSERT_EQ(h.sent.size(), 20u);
    // "tree 2" because the direct `describe` above took "tree 1". The detail stays that of the
    // awaited element, not of the settling.
    EXPECT_EQ(h.sent[0], (json{{"id", 1}, {"ok", true}, {"detail", "Done is visible"}, {"tree", "tree 2"}}));
    // Queue order is kept, so the idle wait answers last, and `tree` false leaves the tree out.
    EXPECT_EQ(h.sent[19], (json{{"id", 21}, {"ok", true}, {"detail", "settled is visible"}}));
    EXPECT_TRUE(later.empty());
}

// Whole-file injection the way a person meets it: the UIKit fixture built by the stand-in
// xcodebuild, running on a stand-in simulator with the real runtime library; saved edits are
// planned against their build-time snapshots and injected into the running app.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "../session/CatalogProject.h"
#include "../simulator/SimTestKit.h"
#include "TestKit.h"
#include "reload/HotReload.h"
#include "session/Session.h"
#include "simulator/ScreenshotDiff.h"
#include "source/EditPlanner.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "platform/Shell.h"
#include "support/Text.h"

using namespace pevra;
using namespace pevra::testkit;
using Record = Session::ReloadRecord;

namespace {


// Only the test's own injections: the watcher would reload the same saves beside them.
Session::Config ownInjectionsOnly(const std::string& folder) {
    Session::Config config(folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY));
    config.autoReload = false;
    return config;
}

// Saves the edited text and injects it as change intake would: planned against its snapshot.
Record inject(Session& s, const std::string& path, const std::string& text, int64_t id) {
    Files::writeAtomically(path, text);
    return s.workQueue->sync([&] {
        Record record;
        record.id = id;
        record.date = std::chrono::system_clock::now();
        auto built = s.reloader().builtModule(path);
        if (!built) throw std::runtime_error("no module lists " + path);
        auto snap = s.snapshots().snapshot(path);
        SourceModel model(text, path);
        auto plan = EditPlanner::plan(model, snap ? &*snap : nullptr, built->first.moduleName);
        s.reloader().injectReload({{built->second, plan}}, built->first, record);
        return record;
    });
}

std::string tree(Session& s) {
    auto reply = s.link->send({{"cmd", "describe"}}, 20);
    return reply.value("tree", std::string());
}

}  // namespace

TEST(InjectReload, SavedEditsReachTheRunningCatalog) {
    LocaleTime::setDefaults("en_US", "UTC");
    CatalogProject p;
    auto s = Session::create(ownInjectionsOnly(p.folder));
    s->start();
    ASSERT_EQ(s->state(), Session::State::ready);
    auto first = s->link->send({{"cmd", "await"}, {"label", "Apples"}, {"timeoutMs", 20000}, {"tree", false}}, 30);
    ASSERT_EQ(first.value("ok", false), true) << first.dump();
    const std::string before = s->stateDir() + "/before.png", after = s->stateDir() + "/after.png";
    s->screenshot(before, 0);

    const std::string original = *Files::read(p.items);
    const std::string edited = Text::replacingAll(original, "textLabel?.text = item.title",
                                                  "textLabel?.text = \"Fresh \" + item.title");
    ASSERT_NE(edited, original);
    auto hot = inject(*s, p.items, edited, 1);
    EXPECT_EQ(hot.outcome, Record::Outcome::hot) << hot.detail;
    EXPECT_TRUE(Text::startsWith(hot.detail, "injected ItemsViewController.swift: plan ")) << hot.detail;
    for (const char* part : {"ms, compile ", "ms, link ", "ms, load ", "ms, render ", "ms; "})
        EXPECT_NE(hot.detail.find(part), std::string::npos) << part << " in " << hot.detail;
    auto seen = s->link->send({{"cmd", "await"}, {"label", "Fresh Apples"}, {"timeoutMs", 20000}, {"tree", false}}, 30);
    EXPECT_EQ(seen.value("ok", false), true) << seen.dump() << "\n" << tree(*s);
    s->screenshot(after, 0);
    // Only the list's text moved: some pixels, not the whole screen.
    auto diff = ScreenshotDiff::compare(before, after, 30);
    EXPECT_GT(diff.differentPercent, 0.0);
    EXPECT_LT(diff.differentPercent, 10.0);

    // A type error on a known line: the person's file and line, kept in the reload's log.
    const std::string broken = Text::replacingAll(edited, "        accessoryType = .disclosureIndicator\n",
                                                  "        accessoryType = .disclosureIndicator\n"
                                                  "        let wrong: Int = \"not a number\"\n");
    ASSERT_NE(broken, edited);
    int line = 1;
    for (size_t i = 0; i < broken.find("let wrong"); ++i) line += broken[i] == '\n';
    auto failed = inject(*s, p.items, broken, 2);
    EXPECT_EQ(failed.outcome, Record::Outcome::failed);
    EXPECT_EQ(failed.detail, "compile error");
    ASSERT_TRUE(failed.diagnostics);
    EXPECT_NE(failed.diagnostics->find("ItemsViewController.swift:" + std::to_string(line) + ":"), std::string::npos)
        << *failed.diagnostics;
    // Long diagnostics go whole to the reload's log.
    if (failed.logPath) {
        EXPECT_EQ(*failed.logPath, s->stateDir() + "/logs/reload-2.txt");
    }
    // The app still runs the last good code.
    EXPECT_NE(tree(*s).find("Fresh Apples"), std::string::npos);

    // A stored property added to a controller that is not on screen: the image is loaded for its
    // fresh classes and the screen is redrawn from what is on it. The shell root comes along (it
    // names the list) and, with its custom init, has its view rebuilt in place; the app must live
    // through that and still open the list's detail.
    std::string noted = Text::replacingAll(edited, "    let item: Item\n", "    let item: Item\n    private let note = \"Noted \"\n");
    noted = Text::replacingAll(noted, "detail.text = item.detail", "detail.text = note + item.detail");
    ASSERT_NE(noted, edited);
    const std::string rebuilt = s->stateDir() + "/rebuilt.png";
    auto layout = inject(*s, p.items, noted, 3);
    EXPECT_EQ(layout.outcome, Record::Outcome::hot) << layout.detail;
    for (const char* part : {"_TtC12UIKitCatalog20DetailViewController",
                             "MainTabBarController rebuilt in place (custom init, so it can't be made fresh)"})
        EXPECT_NE(layout.detail.find(part), std::string::npos) << part << " in " << layout.detail;
    auto still = s->link->send({{"cmd", "await"}, {"label", "Fresh Apples"}, {"timeoutMs", 20000}, {"tree", false}}, 30);
    ASSERT_EQ(still.value("ok", false), true) << still.dump() << "\n" << layout.detail;
    // The rebuilt screen looks as it did.
    s->screenshot(rebuilt, 0);
    auto same = ScreenshotDiff::compare(after, rebuilt, 30);
    EXPECT_LT(same.differentPercent, 1.0);
    auto opened = s->link->send({{"cmd", "tap"}, {"label", "Fresh Apples"}, {"tree", false}}, 30);
    ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
    // Nothing is swapped in for fresh instances: the list's own code opens the detail it was built with.
    auto detail = s->link->send({{"cmd", "await"}, {"label", "A dozen, green"}, {"timeoutMs", 20000}, {"tree", false}}, 30);
    EXPECT_EQ(detail.value("ok", false), true) << detail.dump() << "\n" << tree(*s);

    s->setOnEvent(nullptr);
    s->stop(false);
}

// A new stored property in a cell on screen: the runtime cannot remake the controller that holds
// the list, so the property is kept beside the live instances; where that stand-in cannot be
// compiled the change waits for a rebuild (or, with automatic rebuilds, is rebuilt at once).
TEST(InjectReload, AStoredPropertyAddedToACellOnScreenIsKeptBeside) {
    for (bool autoRebuild : {false, true}) {
        SCOPED_TRACE(autoRebuild ? "automatic rebuilds" : "rebuilds on request");
        CatalogProject p;
        Session::Config config = ownInjectionsOnly(p.folder);
        config.autoRebuild = autoRebuild;
        auto s = Session::create(config);
        s->start();
        ASSERT_EQ(s->state(), Session::State::ready);
        auto first = s->link->send({{"cmd", "await"}, {"label", "Apples"}, {"timeoutMs", 20000}, {"tree", false}}, 30);
        ASSERT_EQ(first.value("ok", false), true) << first.dump();
        std::vector<std::string> infos, warnings;
        std::mutex lock;
        s->setOnEvent([&](const Session::Event& e) {
            std::lock_guard g(lock);
            if (e.kind == Session::Event::Kind::info) infos.push_back(e.text);
            if (e.kind == Session::Event::Kind::warning) warnings.push_back(e.text);
        });

        const std::string original = *Files::read(p.items);
        std::string edited = Text::replacingAll(original, "    static let reuseIdentifier = \"ItemCell\"\n",
                                                "    static let reuseIdentifier = \"ItemCell\"\n    private var mark = \"New \"\n");
        edited = Text::replacingAll(edited, "textLabel?.text = item.title", "textLabel?.text = mark + item.title");
        ASSERT_NE(edited, original);
        auto record = inject(*s, p.items, edited, 1);
        s->setOnEvent(nullptr);

        bool keptBeside = false;
        for (const auto& text : infos)
            keptBeside = keptBeside || (Text::startsWith(text, "fresh instances can't be shown here (") &&
                                        Text::endsWith(text, "); keeping the new stored properties beside the ones on screen"));
        EXPECT_TRUE(keptBeside) << Text::joined(infos, "\n");
        const std::string reason = "a new stored property can't be kept beside its instances here";
        // The stand-in SDK keeps associated values, so here the property goes live; the other roads
        // are for a platform without them.
        EXPECT_EQ(record.outcome, Record::Outcome::hot) << record.detail;
        if (record.outcome == Record::Outcome::hot) {
            EXPECT_NE(tree(*s).find("New Apples"), std::string::npos);
        } else if (!autoRebuild) {
            EXPECT_EQ(record.outcome, Record::Outcome::needsRebuild) << record.detail;
            EXPECT_EQ(record.reasons, std::vector<std::string>{reason});
            EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                                "changes need a rebuild: " + reason +
                                    ". Hot reloads carry on; Rebuild (\u2318B), or the agent's pevra_rebuild once its "
                                    "edits are complete, applies them."),
                      warnings.end())
                << Text::joined(warnings, "\n");
            EXPECT_NE(tree(*s).find("\"Apples\""), std::string::npos);
        } else {
            EXPECT_EQ(record.outcome, Record::Outcome::rebuilt) << record.detail;
            EXPECT_FALSE(record.steps.empty());
            auto seen = s->link->send({{"cmd", "await"}, {"label", "New Apples"}, {"timeoutMs", 20000}, {"tree", false}}, 30);
            EXPECT_EQ(seen.value("ok", false), true) << seen.dump() << record.detail << Text::joined(infos, "\n") << Text::joined(warnings, "\n");
        }
        s->stop(false);
    }
}

// What a reload added live becomes visible to later compiles: the overlay's library is built and
// loaded into the app once, then its interface is emitted. An app that has quit ends the next
// injection at once, without a launch that would lack the runtime library.
TEST(InjectReload, OverlaysAreReadiedOnceAndAQuitAppFailsAtOnce) {
    CatalogProject p;
    auto s = Session::create(ownInjectionsOnly(p.folder));
    s->start();
    ASSERT_EQ(s->state(), Session::State::ready);
    std::vector<std::string> infos;
    std::mutex lock;
    s->setOnEvent([&](const Session::Event& e) {
        std::lock_guard g(lock);
        if (e.kind == Session::Event::Kind::info) infos.push_back(e.text);
    });

    const std::string dir = s->reloader().thunksDir() + "/5";
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    auto answered = s->workQueue->sync([&] {
        s->reloader().registerLoadOverlays({{p.folder + "/UIKitCatalog/Helpers.swift",
                                  "func freshGreeting() -> String { \"hello\" }\n", {"freshGreeting"}, {}}},
                                "UIKitCatalog", dir, 5);
        auto once = s->reloader().sameModuleOverlays({"let g = freshGreeting()\n"}, "UIKitCatalog", {});
        auto again = s->reloader().sameModuleOverlays({"let g = freshGreeting()\n"}, "UIKitCatalog", {});
        return std::make_pair(once, again);
    });
    const Pairs want = {{"PevraOverlay5_UIKitCatalog", dir + "/overlay"}};
    EXPECT_EQ(answered.first, want) << Text::joined(infos, "\n");
    EXPECT_EQ(answered.second, want);
    EXPECT_TRUE(Files::exists(dir + "/overlay/PevraOverlay5_UIKitCatalog.swiftmodule"));
    EXPECT_TRUE(Files::exists(dir + "/overlay/PevraOverlay5_UIKitCatalog.dylib"));
    {
        std::lock_guard g(lock);
        size_t seen = 0;
        for (const auto& text : infos)
            seen += Text::startsWith(text, "UIKitCatalog sees what Helpers.swift added live (freshGreeting) (");
        EXPECT_EQ(seen, 1u) << Text::joined(infos, "\n");
    }

    auto device = s->device();
    ASSERT_TRUE(device);
    Shell::xcrun({"simctl", "terminate", device->udid, "com.example.UIKitCatalog"});
    ASSERT_TRUE(eventually([&] { return s->state() == Session::State::appExited; }, 60));
    const std::string original = *Files::read(p.items);
    auto record = inject(*s, p.items,
                         Text::replacingAll(original, "textLabel?.text = item.title", "textLabel?.text = \"Gone \" + item.title"), 6);
    EXPECT_EQ(record.outcome, Record::Outcome::failed);
    EXPECT_TRUE(Text::startsWith(record.detail, "the app quit during the reload")) << record.detail;
    EXPECT_FALSE(s->link->isConnected());
    s->setOnEvent(nullptr);
    s->stop(false);
}

// An app that links a framework: a framework file that uses a function the framework's linker
// version script keeps out of its exports loads only once that symbol is bound from the symbol
// tables; a public function it added reaches a later app file through the framework's overlay.
TEST(InjectReload, AFrameworksAdditionsAndHiddenSymbolsReachTheApp) {
    LocaleTime::setDefaults("en_US", "UTC");
    CatalogProject p("Shelf");
    auto s = Session::create(ownInjectionsOnly(p.folder));
    s->start();
    ASSERT_EQ(s->state(), Session::State::ready);
    auto first = s->link->send({{"cmd", "await"}, {"label", "On the shelf"}, {"timeoutMs", 20000}, {"tree", false}}, 30);
    ASSERT_EQ(first.value("ok", false), true) << first.dump();
    std::vector<std::string> infos;
    std::mutex lock;
    s->setOnEvent([&](const Session::Event& e) {
        std::lock_guard g(lock);
        if (e.kind == Session::Event::Kind::info) infos.push_back(e.text);
    });
    auto said = [&](const std::string& start) {
        std::lock_guard g(lock);
        return std::count_if(infos.begin(), infos.end(), [&](const std::string& t) { return Text::startsWith(t, start); });
    };
    auto all = [&] {
        std::lock_guard g(lock);
        return Text::joined(infos, "\n");
    };
    const std::string before = s->stateDir() + "/before.png", after = s->stateDir() + "/after.png";
    s->screenshot(before, 0);

    const std::string labels = p.folder + "/ShelfKit/Labels.swift";
    std::string kitText = Text::replacingAll(*Files::read(labels), "\"On the \"", "\"Up on the \"");
    kitText += "\npublic func shelfBadge() -> String {\n    \"new\"\n}\n";
    auto kit = inject(*s, labels, kitText, 1);
    EXPECT_EQ(kit.outcome, Record::Outcome::hot) << kit.detail << "\n" << all();
    const std::string thunks = s->reloader().thunksDir() + "/1/";
    EXPECT_TRUE(Files::exists(thunks + "PevraInject1-ShelfKit-linked.dylib"));
    EXPECT_TRUE(Files::exists(thunks + "PevraInject1-ShelfKit-hidden.dylib"));
    EXPECT_EQ(said("1 symbol the app doesn't export came from its symbol tables"), 1) << all();

    const std::string screen = p.folder + "/Shelf/ShelfViewController.swift";
    const std::string original = *Files::read(screen);
    const std::string calling = Text::replacingAll(original, "titleLabel.text = shelfTitle()",
                                                   "titleLabel.text = shelfTitle() + \" \" + shelfBadge()");
    ASSERT_NE(calling, original);
    auto app = inject(*s, screen, calling, 2);
    EXPECT_EQ(app.outcome, Record::Outcome::hot) << app.detail << "\n" << all();
    EXPECT_EQ(said("Shelf sees what Labels.swift added live (shelfBadge) ("), 1) << all();
    // The app file binds to the overlay's function directly: nothing more came from symbol tables.
    EXPECT_EQ(said("1 symbol the app doesn't export"), 1) << all();
    for (const char* made : {"overlay/PevraOverlay1_ShelfKit.dylib", "overlay/PevraOverlay1_ShelfKit.swiftmodule"})
        EXPECT_TRUE(Files::exists(thunks + made)) << made;
    auto seen = s->link->send({{"cmd", "await"}, {"label", "Up on the shelf new"}, {"timeoutMs", 20000}, {"tree", false}}, 30);
    EXPECT_EQ(seen.value("ok", false), true) << seen.dump() << "\n" << tree(*s);
    s->screenshot(after, 0);
    EXPECT_GT(ScreenshotDiff::compare(before, after, 30).differentPercent, 0.0);

    s->setOnEvent(nullptr);
    s->stop(false);
}

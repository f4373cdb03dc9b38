// Saved edits reaching the running app, the way a person makes them: the UIKit fixture built and
// launched on a stand-in simulator with the real runtime library, the file watcher taking the
// saves, the real toolchain compiling each replacement library, and the app's own element tree
// showing the result. One live app serves the suite; each test goes on from where the last left it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "../simulator/SimTestKit.h"
#include "../session/CatalogProject.h"
#include "../session/TestSession.h"
#include "reload/HotReload.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

using namespace pevra;
using namespace pevra::testkit;
using Outcome = Session::ReloadRecord::Outcome;

namespace {

struct Catalog : CatalogProject {
    std::shared_ptr<Session> session = CatalogProject::session();
    std::mutex lock;
    std::vector<std::string> infos;

    Catalog() {
        session->setOnEvent([this](const Session::Event& e) {
            if (e.kind != Session::Event::Kind::info) return;
            std::lock_guard g(lock);
            infos.push_back(e.text);
        });
    }
    ~Catalog() {
        session->setOnEvent(nullptr);
        session->stop(false);
    }
    bool saidInfo(const std::string& text) {
        std::lock_guard g(lock);
        return std::find(infos.begin(), infos.end(), text) != infos.end();
    }

    // Rewrites one text of a file the way an editor saves it.
    void edit(const std::string& path, const std::string& from, const std::string& to) {
        auto text = Files::read(path);
        ASSERT_TRUE(text && Text::contains(*text, from)) << from;
        Files::writeAtomically(path, Text::replacingAll(*text, from, to));
    }
    // The record the next batch closes.
    std::optional<Session::ReloadRecord> nextRecord(size_t before) {
        if (!eventually([&] { return session->history().size() > before; }, 300)) return std::nullopt;
        session->waitForHandled(120);
        return session->history()[before];
    }
    std::string tree() {
        try {
            return session->runtimeCommand(JSONValue{{"cmd", "describe"}}, 20).dump();
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // Sets what the item cell's detail line shows, whatever an earlier test left there.
    void showDetail(const std::string& expression) {
        auto text = Files::read(items);
        ASSERT_TRUE(text);
        static const std::regex line("detailTextLabel\\?\\.text = [^\\n]*");
        ASSERT_TRUE(std::regex_search(*text, line));
        Files::writeAtomically(items, std::regex_replace(*text, line, "detailTextLabel?.text = " + expression,
                                                         std::regex_constants::format_first_only));
    }
    std::vector<std::string> infosSince(size_t from) {
        std::lock_guard g(lock);
        return {infos.begin() + std::min(from, infos.size()), infos.end()};
    }
    size_t infoCount() {
        std::lock_guard g(lock);
        return infos.size();
    }
};

Catalog* catalog = nullptr;

std::vector<std::string> stepNames(const Session::ReloadRecord& r) {
    std::vector<std::string> out;
    for (const auto& s : r.steps) out.push_back(s.name);
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

class HotReloadEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        catalog = new Catalog();
        catalog->session->start();
    }
    static void TearDownTestSuite() {
        delete catalog;
        catalog = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(eventually([] { return catalog->session->state() == Session::State::ready; }, 60))
            << SessionTypes::rawValue(catalog->session->state());
    }
};

TEST_F(HotReloadEndToEnd, SavedEditsReachTheRunningCatalog) {
    Catalog& c = *catalog;
    auto& s = *c.session;
    ASSERT_TRUE(eventually([&] { return Text::contains(c.tree(), "A dozen, green"); }, 60)) << c.tree();
    const std::regex hotDetail("^plan [0-9]+ms, compile [0-9]+ms, load [0-9]+ms, render [0-9]+ms.*; .*");

    // A body the screen draws, changed twice and back: each reload is one library, the last wins.
    const std::string built = "detailTextLabel?.text = item.detail";
    struct Step {
        std::string from, to, seen, gone;
    };
    for (const auto& step : std::vector<Step>{
             {built, "detailTextLabel?.text = \"Fresh \" + item.detail", "Fresh A dozen, green", "\\\"A dozen"},
             {"\"Fresh \"", "\"Ripe \"", "Ripe A dozen, green", "Fresh"},
             {"\"Ripe \" + item.detail", "item.detail", "\\\"A dozen, green", "Ripe"}}) {
        SCOPED_TRACE(step.seen);
        size_t before = s.history().size();
        c.edit(c.items, step.from, step.to);
        auto r = c.nextRecord(before);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, Outcome::hot) << r->detail << "\n" << r->diagnostics.value_or("");
        EXPECT_TRUE(std::regex_match(r->detail, hotDetail)) << r->detail;
        EXPECT_EQ(r->files, std::vector<std::string>{c.items});
        const std::string id = std::to_string(r->id);
        EXPECT_TRUE(Files::exists(s.reloader().thunksDir() + "/" + id + "/PevraThunk" + id + "-UIKitCatalog.dylib"));
        EXPECT_TRUE(eventually([&] {
            auto tree = c.tree();
            return Text::contains(tree, step.seen) && !Text::contains(tree, step.gone);
        }, 30)) << c.tree();
    }

    // A type error fails with the person's file and line; the file stays dirty and the next good
    // save reloads it.
    {
        size_t before = s.history().size();
        c.edit(c.items, built, "detailTextLabel?.text = item.detail + 1");
        auto r = c.nextRecord(before);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, Outcome::failed) << r->detail;
        EXPECT_TRUE(Text::contains(r->diagnostics.value_or(""), "ItemsViewController.swift:")) << r->diagnostics.value_or("");
        before = s.history().size();
        c.edit(c.items, "item.detail + 1", "\"Aisles \" + item.detail");
        r = c.nextRecord(before);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, Outcome::hot) << r->detail << "\n" << r->diagnostics.value_or("");
        EXPECT_TRUE(eventually([&] { return Text::contains(c.tree(), "Aisles A dozen"); }, 30));
    }

    // A hold takes three saves of two files; the apply reloads them in one record.
    {
        s.hold();
        ASSERT_TRUE(eventually([&] { return s.held().has_value(); }, 20));
        size_t before = s.history().size();
        c.edit(c.items, "\"Aisles \"", "\"Basket \"");
        ASSERT_TRUE(eventually([&] { return s.held() && s.held()->files.size() == 1; }, 30));
        c.edit(c.items, "\"Basket \"", "\"Cart \"");
        c.edit(c.controls, "title = \"Controls\"", "title = \"Knobs\"");
        ASSERT_TRUE(eventually([&] { return s.held() && s.held()->files.size() == 2; }, 30));
        s.waitForHandled(60);
        EXPECT_EQ(s.history().size(), before);
        s.apply(false, std::nullopt);
        auto r = c.nextRecord(before);
        ASSERT_TRUE(r);
        EXPECT_EQ(s.history().size(), before + 1);
        EXPECT_EQ(r->outcome, Outcome::hot) << r->detail << "\n" << r->diagnostics.value_or("");
        EXPECT_EQ(r->files, (std::vector<std::string>{c.controls, c.items}));
        EXPECT_TRUE(eventually([&] { return Text::contains(c.tree(), "Cart A dozen"); }, 30));
    }

    // The app is killed; the next save relaunches it on the current build, and the edits since the
    // build come back with it.
    {
        int32_t pid = s.launcher().helloPid.load();
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(eventually([&] { return s.state() == Session::State::appExited; }, 60));
        size_t before = s.history().size();
        c.edit(c.items, "\"Cart \"", "\"Trolley \"");
        auto r = c.nextRecord(before);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, Outcome::relaunched) << r->detail;
        EXPECT_TRUE(Text::startsWith(r->detail, "relaunched (the app had quit), then plan ")) << r->detail;
        EXPECT_TRUE(c.saidInfo("the app is not running: relaunching it, the build is current"));
        EXPECT_TRUE(eventually([&] { return Text::contains(c.tree(), "Trolley A dozen"); }, 60)) << c.tree();
        // The replay brings the other edit since the build back into the fresh process.
        EXPECT_TRUE(c.saidInfo("reloading 1 file(s) edited since the build into the fresh process"));
        ASSERT_TRUE(eventually([&] { return s.history().size() > before + 1; }, 300));
        s.waitForHandled(120);
        auto replay = s.history()[before + 1];
        EXPECT_EQ(replay.files, std::vector<std::string>{c.controls});
        EXPECT_EQ(replay.outcome, Outcome::hot) << replay.detail;
    }
}

// A file renamed in place: the app has its code already, so nothing is rebuilt, and its next
// save reloads under the new name.
TEST_F(HotReloadEndToEnd, ARenamedFileKeepsItsCodeAndReloadsUnderItsNewName) {
    Catalog& c = *catalog;
    auto& s = *c.session;
    const std::string moved = c.folder + "/UIKitCatalog/ItemsScreen.swift";
    size_t before = s.history().size();
    ASSERT_EQ(::rename(c.items.c_str(), moved.c_str()), 0);
    c.items = moved;
    auto r = c.nextRecord(before);
    ASSERT_TRUE(r);
    EXPECT_TRUE(c.saidInfo("ItemsScreen.swift is ItemsViewController.swift moved: the app has its code already"));
    EXPECT_EQ(r->outcome, Outcome::nothing) << r->detail;
    EXPECT_EQ(r->detail, "moved; the app has this code already");
    EXPECT_TRUE(has(r->reasons, "ItemsScreen.swift is ItemsViewController.swift moved")) << Text::joined(r->reasons, "; ");
    EXPECT_FALSE(s.pendingRebuild());
    EXPECT_EQ(s.history().size(), before + 1);

    before = s.history().size();
    c.showDetail("\"Renamed \" + item.detail");
    r = c.nextRecord(before);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, Outcome::hot) << r->detail << "\n" << r->diagnostics.value_or("");
    EXPECT_EQ(r->files, std::vector<std::string>{moved});
    EXPECT_TRUE(eventually([&] { return Text::contains(c.tree(), "Renamed A dozen"); }, 30)) << c.tree();

    // Saved again with the same text: the app has it, so the batch leaves no record.
    before = s.history().size();
    const int64_t handled = s.handledChangeCount();
    Files::writeAtomically(moved, *Files::read(moved));
    ASSERT_TRUE(eventually([&] { return s.handledChangeCount() > handled; }, 30));
    EXPECT_EQ(s.history().size(), before);
}

// A change no live reload carries (a new deinit): with automatic rebuild off it waits as a pending
// rebuild; on, the next save rebuilds directly from the recorded steps (the moved file included)
// and relaunches, and a body edit after that reloads into the new process.
TEST_F(HotReloadEndToEnd, AnInterfaceChangeWaitsOrRebuildsAndTheNewProcessTakesReloads) {
    Catalog& c = *catalog;
    auto& s = *c.session;
    ASSERT_FALSE(s.config().autoRebuild);
    size_t before = s.history().size();
    c.edit(c.items, "    // This screen stays upright.",
           "    deinit { print(\"Closed \\(item.title)\") }\n\n    // This screen stays upright.");
    auto r = c.nextRecord(before);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, Outcome::needsRebuild) << r->detail;
    EXPECT_TRUE(Text::startsWith(r->detail, "changes need a rebuild: ItemsScreen.swift: ")) << r->detail;
    auto pending = s.pendingRebuild();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->byFile.count(c.items)) << Text::joined(pending->reasons(), "; ");

    auto config = s.config();
    config.autoRebuild = true;
    s.setConfig(config);
    const int32_t pid = s.launcher().helloPid.load();
    const size_t said = c.infoCount();
    before = s.history().size();
    c.showDetail("\"Rebuilt \" + item.detail");
    r = c.nextRecord(before);
    ASSERT_TRUE(r);
    auto infos = c.infosSince(said);
    EXPECT_EQ(r->outcome, Outcome::rebuilt) << r->detail << "\n" << Text::joined(infos, "\n");
    EXPECT_TRUE(Text::startsWith(r->detail, "rebuilt directly and relaunched (ItemsScreen.swift: ")) << r->detail;
    auto steps = stepNames(*r);
    // The pending rebuild may have compiled the module ahead meanwhile; the rebuild takes that.
    EXPECT_TRUE(has(steps, "compile UIKitCatalog") || has(steps, "compile UIKitCatalog (ahead)"))
        << Text::joined(steps, ", ");
    EXPECT_TRUE(has(steps, "link UIKitCatalog")) << Text::joined(steps, ", ");
    EXPECT_FALSE(has(steps, "xcodebuild"));
    EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](auto& l) { return Text::startsWith(l, "rebuild steps: "); }))
        << Text::joined(infos, "\n");
    EXPECT_FALSE(s.pendingRebuild());
    EXPECT_NE(s.launcher().helloPid.load(), pid);
    EXPECT_TRUE(eventually([&] { return Text::contains(c.tree(), "Rebuilt A dozen"); }, 60)) << c.tree();

    // A driver left finishing the app module's interface owes the build stamp until it settles.
    const bool early = std::any_of(infos.begin(), infos.end(), [](auto& l) {
        return Text::contains(l, "UIKitCatalog finishing its interface in the background");
    });
    const std::string stamp = s.stateDir() + "/build-stamp";
    EXPECT_TRUE(s.workQueue->sync([&] { return s.drivers().pending.empty() == Files::exists(stamp); })) << early;
    EXPECT_TRUE(eventually([&] { return s.workQueue->sync([&] { return s.drivers().pending.empty(); }); }, 300));
    EXPECT_TRUE(Files::exists(stamp));

    before = s.history().size();
    c.showDetail("\"Again \" + item.detail");
    r = c.nextRecord(before);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, Outcome::hot) << r->detail << "\n" << r->diagnostics.value_or("");
    EXPECT_TRUE(eventually([&] { return Text::contains(c.tree(), "Again A dozen"); }, 30)) << c.tree();
    config.autoRebuild = false;
    s.setConfig(config);
}

// An app that quit comes back for the next runtime command through the session's own relaunch:
// the runtime library answers, and the edits since the build are reloaded into it.
TEST_F(HotReloadEndToEnd, ACommandToAnAppThatQuitRelaunchesItWithItsEdits) {
    Catalog& c = *catalog;
    auto& s = *c.session;
    const int32_t pid = s.launcher().helloPid.load();
    ASSERT_GT(pid, 0);
    const size_t said = c.infoCount();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return s.state() == Session::State::appExited; }, 60));
    auto reply = s.runtimeCommand(JSONValue{{"cmd", "describe"}}, 60);
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_NE(s.launcher().helloPid.load(), pid);
    // The file saved since the rebuild is one the session compiles live (it was moved): the replay
    // brings it along too.
    EXPECT_TRUE(eventually([&] { return Text::contains(c.tree(), "Again A dozen"); }, 120)) << c.tree();
    EXPECT_TRUE(has(c.infosSince(said), "reloading 1 file(s) edited since the build into the fresh process"))
        << Text::joined(c.infosSince(said), "\n");
}

// Members a replacement can and cannot reach: one of a constrained extension reloads live under its
// `where` clause; an @inlinable one has no replacement entry and its callers reach it directly (a
// whole-file injection rebinds nothing and the screen keeps the old text), so it is rebuilt (with
// automatic rebuild on), like a member of a noncopyable generic type, and the relaunched app shows
// each.
TEST_F(HotReloadEndToEnd, MembersOutOfAReplacementsReachShowTheirEdits) {
    Catalog& c = *catalog;
    auto& s = *c.session;
    const std::string model = c.folder + "/UIKitCatalog/Model.swift";
    // Section headers show in capitals.
    ASSERT_TRUE(eventually([&] { return Text::contains(c.tree(), "SHOPPING"); }, 60)) << c.tree();

    size_t before = s.history().size();
    c.edit(model, "var heading: String { \"Shopping\" }", "var heading: String { \"Groceries\" }");
    auto r = c.nextRecord(before);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, Outcome::hot) << r->detail << "\n" << r->diagnostics.value_or("");
    EXPECT_TRUE(eventually([&] { return Text::contains(c.tree(), "GROCERIES"); }, 30)) << c.tree();

    auto config = s.config();
    config.autoRebuild = true;
    s.setConfig(config);
    // Neither a replacement nor the whole file reaches a member of a noncopyable generic type in
    // the running app: it is rebuilt too.
    before = s.history().size();
    c.edit(model, "func mark() -> String { \"\" }", "func mark() -> String { \" today\" }");
    r = c.nextRecord(before);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, Outcome::rebuilt) << r->detail;
    EXPECT_TRUE(Text::contains(r->detail, "mark in Stamp of a noncopyable generic type changed")) << r->detail;
    EXPECT_TRUE(eventually([&] { return Text::contains(c.tree(), "GROCERIES TODAY"); }, 60)) << c.tree();

    before = s.history().size();
    c.edit(model, "-> String { heading }", "-> String { heading + \" list\" }");
    r = c.nextRecord(before);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, Outcome::rebuilt) << r->detail;
    EXPECT_TRUE(Text::contains(r->detail, "@inlinable caption in Shelf changed")) << r->detail;
    EXPECT_TRUE(eventually([&] { return Text::contains(c.tree(), "GROCERIES LIST TODAY"); }, 60)) << c.tree();
    config.autoRebuild = false;
    s.setConfig(config);
}

// A save the compiler's parser would take minutes over (valid Swift the grammar rejects, with `[`
// nested twenty deep) is planned at once as a file compiled whole, and the save of another file
// after it reloads as ever. The times of both records are printed: the figure that says nothing
// waited.
TEST_F(HotReloadEndToEnd, AFileTheParserCannotFinishHoldsUpNoOtherFile) {
    Catalog& c = *catalog;
    auto& s = *c.session;
    std::string deep = "\nprivate func deepCount() -> Int {\n    var final = 1; final = 2\n    let table: ";
    for (int i = 0; i < 20; ++i) deep += "[";
    deep += "Int";
    for (int i = 0; i < 20; ++i) deep += "]";
    deep += " = []\n    return final + table.count\n}\n";
    const std::string tabs = c.folder + "/UIKitCatalog/MainTabBarController.swift";
    const std::string built = *Files::read(tabs);

    size_t before = s.history().size();
    const auto saved = std::chrono::steady_clock::now();
    Files::writeAtomically(tabs, built + deep);
    auto r = c.nextRecord(before);
    ASSERT_TRUE(r);
    const auto slowDone = std::chrono::steady_clock::now();
    EXPECT_TRUE(has(r->reasons, "MainTabBarController.swift took too long to parse (whole file compiled)"))
        << ::testing::PrintToString(r->reasons);
    // What the whole file does in the running app is the injection's business, not the parse's.
    const std::string slowDetail = r->detail;

    before = s.history().size();
    auto controls = Files::read(c.controls);
    ASSERT_TRUE(controls);
    static const std::regex title("title = \"[^\"]*\"");
    ASSERT_TRUE(std::regex_search(*controls, title));
    Files::writeAtomically(c.controls, std::regex_replace(*controls, title, "title = \"Dials\"",
                                                          std::regex_constants::format_first_only));
    r = c.nextRecord(before);
    ASSERT_TRUE(r);
    const auto nextDone = std::chrono::steady_clock::now();
    EXPECT_EQ(r->outcome, Outcome::hot) << r->detail << "\n" << r->diagnostics.value_or("");
    auto ms = [](auto a, auto b) { return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count(); };
    std::printf("deep file's record after %lld ms (%s); the next file's %lld ms after its save (%s)\n",
                static_cast<long long>(ms(saved, slowDone)), slowDetail.c_str(),
                static_cast<long long>(ms(slowDone, nextDone)), r->detail.c_str());

    before = s.history().size();
    Files::writeAtomically(tabs, built);
    ASSERT_TRUE(c.nextRecord(before));
}

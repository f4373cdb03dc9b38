// The decision tables of hot reload and change intake, and the roads of change intake that need no
// running app: gates, holds, the busy queue and a missing project.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "../session/TestSession.h"
#include "reload/HotReload.h"
#include "session/Session.h"
#include "support/Files.h"
#include "support/Text.h"
#include "source/SourceModel.h"

using namespace pevra;
using State = Session::State;
using Kind = Session::Event::Kind;

namespace {

// Turns session events into short text lines, so that a test can compare a whole sequence, order
// included, in one expectation. Kinds without a line of their own are dropped. The mutex guards
// the lines because events can arrive from the work queue while the test thread reads them.
struct Events {
    std::mutex lock;
    std::vector<std::string> lines;
    explicit Events(TestSession& s) {
        s->setOnEvent([this](const Session::Event& e) {
            std::string line;
            switch (e.kind) {
                case Kind::info: line = "info " + e.text; break;
                case Kind::warning: line = "warning " + e.text; break;
                // "holding 0" is a hold that has no files yet and "holding none" is the end of a
                // hold. The tests depend on telling the two apart.
                case Kind::holding: line = "holding " + (e.held ? std::to_string(e.held->files.size()) : "none"); break;
                case Kind::projectMissing: line = "missing " + e.path.value_or("none"); break;
                case Kind::reload: line = "reload " + std::string(Session::ReloadRecord::rawValue(e.record->outcome)) + " " + e.record->detail; break;
                default: return;
            }
            // The line is finished before the lock is taken, so the lock covers nothing but the
            // push.
            std::lock_guard g(lock);
            lines.push_back(line);
        });
    }
    // Hands over the lines and leaves the list empty, so each expectation sees just what came
    // since the last call. The tests also call it right after a setState to throw away the events
    // of their own setup.
    std::vector<std::string> take() {
        std::lock_guard g(lock);
        return std::exchange(lines, {});
    }
};

}  // namespace

// The imports go in after the first line break, in the order of the overlays. A source with no
// line break has no such place and comes back unchanged even though an overlay was given.
TEST(HotReload, ReplacementSourcesAndErrorLines) {
    struct Case {
        std::string source;
        std::vector<std::string> overlays;
        std::string written;
    } sources[] = {
        {"// generated\nextension A {}\n", {"PevraThunk3_App", "PevraOverlay4_App"},
         "// generated\n@testable import PevraThunk3_App\n@testable import PevraOverlay4_App\nextension A {}\n"},
        {"// no newline at all", {"PevraThunk3_App"}, "// no newline at all"},
        {"// generated\nx\n", {}, "// generated\nx\n"},
    };
    for (const auto& c : sources) EXPECT_EQ(HotReload::withOverlayImports(c.source, c.overlays), c.written);

    // The prefix is 23 characters, so the line has 423 and must come back cut to its first 300.
    std::string longLine = "/p/A.swift:3:1: error: " + std::string(400, 'x');
    struct Diag {
        std::string text;
        std::string first;
    } diags[] = {
        {"/p/A.swift:1:1: warning: unused\n\n/p/A.swift:2:5: error: cannot find 'x' in scope\nB: error: later",
         "/p/A.swift:2:5: error: cannot find 'x' in scope"},
        {"only a warning: here\n", ""},
        {longLine, longLine.substr(0, 300)},
    };
    // The warning and the blank line are passed over and the later error is not reported. Output
    // without an error line gives an empty string, not its first line.
    for (const auto& d : diags) EXPECT_EQ(HotReload::firstErrorLine(d.text), d.first);
}

// A time must be above its threshold to earn a note. The first case sits exactly on all three:
// link 60, jobs 50, and an answer of 125 less 5 for load and 20 for render, which leaves 100. One
// more on each gives three notes, the last with 126 - 5 - 20 = 101.
TEST(HotReload, NotesAtTheirThresholdsAndTheDetail) {
    struct Case {
        HotReload::HotTimes t;
        std::vector<std::string> notes;
    } cases[] = {
        {{60, 50, 125, 5, 20, std::nullopt}, {}},
        {{61, 51, 126, 5, 20, std::nullopt}, {"link 61ms of it", "jobs 51ms", "the app took 101ms more to answer"}},
        {{std::nullopt, std::nullopt, 40, 0, 0, 230}, {"relinked with its libraries and loaded again 230ms"}},
    };
    for (const auto& c : cases) EXPECT_EQ(HotReload::hotNotes(c.t), c.notes);

    // Only the link time earns a note here: 95 is above 60, jobs 3 is below 50, and 41 - 6 - 35
    // leaves nothing unexplained.
    HotReload::HotTimes t{95, 3, 41, 6, 35, std::nullopt};
    JSONValue reply = {{"ok", true}, {"loadMs", 6}, {"rerenderMs", 35}, {"detail", "re-rendered 3 views"}};
    EXPECT_EQ(HotReload::hotDetail(41, 812, reply, HotReload::hotNotes(t)),
              "plan 41ms, compile 812ms, load 6ms, render 35ms, link 95ms of it; re-rendered 3 views");
    // Times the reply lacks count as 0, and without a detail the text still ends in its separator.
    EXPECT_EQ(HotReload::hotDetail(1, 2, JSONValue{{"ok", true}}, {}), "plan 1ms, compile 2ms, load 0ms, render 0ms; ");
}

// A name has to be live in two ways. It comes from overlayNames or from the third field of a
// sideStored key, and it must also be the last part of an added name. So "gone" drops out because
// nothing added it, "other" and "top" because no overlay or side store has them, and "short|x"
// because it has too few fields.
TEST(HotReload, OverlayNamesAreAddedOverlayAndSideNames) {
    EditPlan plan;
    plan.overlayNames = {"helper", "gone"};
    plan.sideStored = {"App.V|var|count|Int", "short|x"};
    plan.added = {"App.V.helper", "App.V.count", "top", "App.V.other"};
    EXPECT_EQ(HotReload::liveOverlayNames(plan), (std::set<std::string>{"count", "helper"}));
    EXPECT_TRUE(HotReload::liveOverlayNames(EditPlan()).empty());
}

TEST(HotReload, ImportForms) {
    std::string text =
        "import UIKit\n"
        "  @testable import Kit\n"
        "@_exported @_implementationOnly import Core\n"
        "import struct Models.Item\n"
        "// import Commented\n"
        "let x = 1 // import Trailing\n"
        "import func Helpers.run\n";
    // Attributes and indentation before the import are accepted, and importing a single
    // declaration counts as its module: Models.Item gives Models. The two imports inside comments
    // do not count.
    EXPECT_EQ(ModuleImports::importedModules(text),
              (std::set<std::string>{"Core", "Helpers", "Kit", "Models", "UIKit"}));
}

// The data model's "contents" is kept although its own name has no extension, and "Info.PLIST"
// shows that case does not matter.
TEST(ChangeIntake, HoldKeepsOnlyWhatAReloadOrRebuildNeeds) {
    for (auto [path, kept] : std::vector<std::pair<std::string, bool>>{
             {"/p/A.swift", true},
             {"/p/Assets.xcassets/Icon.imageset/Contents.json", true},
             {"/p/Model.xcdatamodeld/Model.xcdatamodel/contents", true},
             {"/p/App.xcodeproj/project.pbxproj", true},
             {"/p/Info.PLIST", true},
             {"/p/README.md", false},
             {"/p/notes.txt", false}})
        EXPECT_EQ(HotReload::holdKeeps(path), kept) << path;
}

TEST(ChangeIntake, HoldCollectsSavesUntilAppliedOrForgotten) {
    Session::Limits limits;
    // A tiny interval lets the hold run out within the test. The warning expected below still
    // speaks of 5 minutes, as its wording does not follow this limit.
    limits.holdCheck = 0.05;
    TestSession s("Hold", limits);
    Events events(s);
    // A project file that is not there ends the applied batch early, before any rebuild.
    XcodeContainer gone;
    gone.path = s.folder + "/Hold.xcodeproj";
    s->setContainer(gone);
    s->setState(State::ready);
    events.take();
    s->hold();
    s->hold();  // only reports the hold again
    // An empty sync returns after the work queued before it, so the events of both holds are in
    // the list before it is read.
    s->workQueue->sync([] {});
    EXPECT_EQ(events.take(), (std::vector<std::string>{"info holding saves until the change is complete", "holding 0",
                                                       "holding 0"}));
    ASSERT_TRUE(s->held());
    const auto since = s->held()->since;

    // A held batch is settled without a reload; the .md file is not kept.
    s->workQueue->sync([&] {
        // The last argument is 0 because these batches were never added as pending, so there is
        // nothing to settle.
        s->handleChanges({s.folder + "/A.swift", s.folder + "/README.md"}, false, 0);
        s->handleChanges({s.folder + "/B.swift"}, false, 0);
    });
    auto held = s->held();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->files, (std::set<std::string>{s.folder + "/A.swift", s.folder + "/B.swift"}));
    EXPECT_GE(held->lastSave, since);
    // The counts are running totals: README.md is dropped from the first batch, which leaves 1,
    // and B.swift makes it 2.
    EXPECT_EQ(events.take(), (std::vector<std::string>{"holding 1", "holding 2"}));

    // Nobody applies it: the check of the last save does. The held files reach change intake
    // as one forced batch.
    ASSERT_TRUE(testkit::eventually([&] { return !s->held(); }, 20));
    // The hold is gone before the applied batch has reported everything, since two of the lines
    // expected below follow "holding none". Waiting for the queue lets them arrive.
    s->workQueue->sync([] {});
    auto lines = events.take();
    EXPECT_EQ(lines, (std::vector<std::string>{"warning a hold of 2 file(s) went 5 minutes without a save; applying it",
                                               "holding none", "info applying 2 held file(s) together",
                                               "missing " + gone.path}));
}

TEST(ChangeIntake, GatesQueueAndMissingProject) {
    TestSession s("Gates");
    Events events(s);
    // Does what a real save does, in the same order: the batches are first counted as pending,
    // then handled on the work queue, which settles that number.
    auto run = [&](std::vector<std::string> files, bool forced, int settling) {
        s->changes().addPending(settling);
        s->workQueue->sync([&] { s->handleChanges(files, forced, settling); });
    };

    // Automatic reload off: settled and ignored.
    auto config = s->config();
    config.autoReload = false;
    s->setConfig(config);
    run({s.folder + "/A.swift"}, false, 1);
    EXPECT_EQ(s->handledChangeCount(), 1);
    EXPECT_TRUE(events.take().empty());
    config.autoReload = true;
    s->setConfig(config);

    // Busy: queued with one warning, not settled.
    s->setState(State::building);
    events.take();
    run({s.folder + "/A.swift", s.folder + "/B.swift"}, false, 1);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"warning busy (building); 2 change(s) queued until the app is ready"}));
    EXPECT_EQ(s->handledChangeCount(), 1);
    EXPECT_EQ(s->changes().takeQueued().batches, 1);
    // The test took the queued batch out itself, so nobody will settle it. Its pending count is
    // taken back here to keep the final waitForHandled(0) balanced.
    s->changes().addPending(-1);

    // The project folder goes: one event, none for the next batch, one more when it is back.
    s->setState(State::failed);
    const std::string moved = s.folder + "-moved";
    std::filesystem::rename(s.folder, moved);
    events.take();
    run({s.folder + "/A.swift"}, false, 1);
    run({s.folder + "/A.swift"}, false, 1);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"missing " + s.folder}));
    std::filesystem::rename(moved, s.folder);
    // One batch from the reload gate and two from the missing folder. The batch queued while busy
    // is not among them.
    EXPECT_EQ(s->handledChangeCount(), 3);
    EXPECT_TRUE(s->waitForHandled(0));
}

// Counting the functions alone, the second text keeps two of four and is paired, while the third
// keeps one of four and is not.
TEST(MovedFiles, PairsByTextOrByHalfTheKeys) {
    const std::string original = "struct A {\n    func one() {}\n    func two() {}\n    func three() {}\n    func four() {}\n}\n";
    struct Case {
        const char* name;
        std::string newText;
        bool pairs;
    } cases[] = {
        {"renamed as it was", original, true},
        {"edited, half the keys kept", "struct A {\n    func one() {}\n    func two() {}\n    func five() {}\n}\n", true},
        {"edited, fewer than half kept", "struct A {\n    func one() {}\n    func six() {}\n}\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession s("Moves");
        Events events(s);
        const std::string oldPath = s.folder + "/Sources/Foo.swift", newPath = s.folder + "/Sources/Bar.swift";
        Files::createDirectories(s.folder + "/Sources");
        Files::writeAtomically(s.folder + "/Sources/Other.swift", "struct B {}\n");
        ModuleCompileInfo m;
        m.moduleName = "App";
        m.sourceFiles = {oldPath, s.folder + "/Sources/Other.swift"};
        s->setModules({m});
        // Foo.swift itself is never written, so the snapshot is the only record of its text that
        // the new file can be compared with.
        s->snapshots().put(oldPath, SourceModel(original, oldPath).snapshot(0, original));
        s->files().fileState(oldPath).live.replaced = {"k"};
        Files::writeAtomically(newPath, c.newText);

        auto pairs = s->workQueue->sync([&] { return s->reloader().pairMovedFiles({newPath, oldPath}); });
        if (!c.pairs) {
            EXPECT_TRUE(pairs.empty());
            // Without a pair, the live state has to stay under the old path.
            EXPECT_TRUE(liveReplacedByFile(*s).count(oldPath));
            continue;
        }
        EXPECT_EQ(pairs, (std::map<std::string, std::string>{{newPath, oldPath}}));
        // The live state is moved, not copied: the whole map is compared, so an entry left under
        // the old path would fail here.
        EXPECT_EQ(liveReplacedByFile(*s), (std::map<std::string, std::set<std::string>>{{newPath, {"k"}}}));
        EXPECT_EQ(s->files().fileState(newPath).movedFrom, oldPath);
        // The module's file list still names the old path, so the new one has to be adopted to
        // belong to App.
        EXPECT_EQ(s->files().adoptedIn("App"), std::vector<std::string>{newPath});
        auto snap = s->snapshots().snapshot(newPath);
        ASSERT_TRUE(snap);
        EXPECT_EQ(snap->path, newPath);
        EXPECT_EQ(events.take(), std::vector<std::string>{"info Bar.swift is Foo.swift moved: the app has its code already"});
    }
}

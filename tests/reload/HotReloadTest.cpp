/*
 * Exercises the reload engine's bookkeeping without launching an app: what a launch preloads,
 * which thunk folders survive, which module owns a file, when a rebuild is pending and what was
 * added live. Tests that need a session plant state in a fresh TestSession through its files,
 * snapshots or modules, call a reloader method, then check the answer, the stored state or the
 * events sent. The rest call static helpers of HotReload directly. Planting has to come before the
 * call, because the answers are drawn from that session state.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../session/TestSession.h"
#include "reload/HotReload.h"
#include "session/Session.h"
#include "support/Files.h"

using namespace pevra;
using Record = Session::ReloadRecord;

namespace {
// The target name is carried only by the "<target>.build" folder inside the -o path. Without a
// target there are no driver arguments at all, which is how a case says that the target is
// unknown.
ModuleCompileInfo module(std::string name, std::vector<std::string> sources, std::string target = "") {
    ModuleCompileInfo m;
    m.moduleName = std::move(name);
    m.sourceFiles = std::move(sources);
    if (!target.empty())
        m.driverArgs = {"-o", "/d/Intermediates.noindex/App.build/Debug-iphonesimulator/" + target + ".build/x.o"};
    return m;
}


// The callback captures this log's address, so a copied or moved log would not receive events.
// Events sent before construction are missed, which lets a test attach the log late to skip those
// of its own setup.
struct EventLog {
    std::vector<Session::Event> all;
    explicit EventLog(TestSession& s) {
        s->setOnEvent([this](const Session::Event& e) { all.push_back(e); });
    }
    std::vector<std::string> texts(Session::Event::Kind kind) const {
        std::vector<std::string> out;
        for (const auto& e : all)
            if (e.kind == kind) out.push_back(e.text);
        return out;
    }
};
}  // namespace

TEST(HotReloadState, LaunchResetPreloadsEveryImageInReloadOrder) {
    TestSession s;
    const std::string a = s.folder + "/A.swift", b = s.folder + "/B.swift", c = s.folder + "/C.swift";
    for (const auto& p : {a, b, c}) Files::writeAtomically(p, "struct X {}\n");
    const std::string lib = s->reloader().thunksDir() + "/3/A.dylib";
    Files::createDirectories(s->reloader().thunksDir() + "/3");
    Files::writeAtomically(lib, "lib");
    // All three files hold the same text, so one hash fits them all and a test entry goes stale
    // only where it is made to.
    auto hash = BuildSupport::textHash("struct X {}\n");
    // The seventh value, here 5, sets the reload order: 5, 4 and 3 for a, b and c mean c is loaded
    // first and a last.
    s->files().setLaunchImage(a, {lib, {"App.X"}, {}, {}, hash, {"k1"}, 5, {}});
    s->files().setLaunchImage(b, {s->reloader().thunksDir() + "/4/B.dylib", {}, {}, {}, hash, {"k2"}, 4, {}});  // library gone
    s->files().setLaunchImage(c, {lib, {}, {}, {}, hash + 1, {"k3"}, 3, {}});                          // text changed
    // Leftovers of an earlier app process: a replaced key, a live addition and a changed file. The
    // reset has to drop them, since a newly launched app holds none of them.
    s->files().fileState("x").live.replaced = {"k"};
    s->files().setLiveAdded("x", "App", {"n"});
    s->files().noteChangedSinceLaunch({"v"});

    // Only an image whose library exists and whose file still reads the same counts as current.
    EXPECT_EQ(s->files().preloadedCurrent(), std::vector<std::string>{a});

    // The reset does not filter as preloadedCurrent does: b, whose library is missing, and c,
    // whose text differs, are still listed and counted as injected.
    auto entries = s->files().resetForLaunch();
    EXPECT_EQ(s->files().preloaded(), (std::vector<std::string>{c, b, a}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2], s->files().launchImages().at(a).preloadEntry());
    EXPECT_EQ(injectedFiles(*s), (std::set<std::string>{a, b, c}));
    EXPECT_EQ(s->files().fileState(a).injectedKeys, std::set<std::string>{"k1"});
    // The preloaded keys count as live code, the image's text as the one the app holds.
    EXPECT_EQ(liveReplacedByFile(*s), (std::map<std::string, std::set<std::string>>{{a, {"k1"}}, {b, {"k2"}}, {c, {"k3"}}}));
    // The value comes from the image, not from disk. Taking the disk's hash would hide that c has
    // changed since its image was made.
    EXPECT_EQ(s->files().fileState(c).reloadedText, hash + 1);
    EXPECT_TRUE(s->files().liveAddedByModule().empty() && s->files().changedSinceLaunch().empty());
    // The hash is FNV-1a of the bytes, the same in every process.
    EXPECT_EQ(BuildSupport::textHash(""), static_cast<int64_t>(0xcbf29ce484222325ULL));
}

// Of 45 numbered folders the newest 40 are 6 to 45, leaving 1 to 5 as candidates. Folder 2 is held
// by a launch image and 3 by an overlay, so just 1, 4 and 5 go.
TEST(HotReloadRecords, PruningKeepsNewestNamedAndReferencedFolders) {
    TestSession s;
    const auto dir = s->reloader().thunksDir();
    for (int i = 1; i <= 45; ++i) Files::createDirectories(dir + "/" + std::to_string(i));
    // Names that are not entirely digits are no reload folders and must survive; "12a" catches a
    // parser that stops at the first letter and reads 12.
    for (const char* other : {"warmup", "12a"}) Files::createDirectories(dir + "/" + other);
    s->files().setLaunchImage("/p/A.swift", {dir + "/2/A-linked.dylib", {}, {}, {}, 0, {}, 2, {}});
    s->files().setOverlay("/p/B.swift", "App", {"PevraOverlay3_App", dir + "/3/overlay", {}, {}, {}, false, true});

    s->reloader().pruneThunks(40);
    // Folders 4 and 5 also prove that age is compared as a number: sorted as text, "5" would come
    // after "45" and be kept.
    for (auto [name, kept] : std::vector<std::pair<std::string, bool>>{
             {"1", false}, {"2", true}, {"3", true}, {"4", false}, {"5", false}, {"6", true}, {"45", true},
             {"warmup", true}, {"12a", true}})
        EXPECT_EQ(Files::isDirectory(dir + "/" + name), kept) << name;
}

TEST(HotReloadRecords, FinishClosesTheRecordAndPrunesOnEveryTenth) {
    TestSession s;
    EventLog events(s);
    // Folder 1 is the oldest of the 41, so whether it still exists tells if pruning ran.
    for (int i = 1; i <= 41; ++i) Files::createDirectories(s->reloader().thunksDir() + "/" + std::to_string(i));
    s->setState(Session::State::reloading);
    Record r;
    r.id = 9;
    r.outcome = Record::Outcome::hot;
    s->reloader().finish(r, std::chrono::system_clock::now());
    EXPECT_TRUE(Files::isDirectory(s->reloader().thunksDir() + "/1"));
    // The id decides: 9 is no multiple of ten and leaves the folders alone, while 10 triggers the
    // pruning.
    r.id = 10;
    s->reloader().finish(r, std::chrono::system_clock::now());
    EXPECT_FALSE(Files::isDirectory(s->reloader().thunksDir() + "/1"));
    EXPECT_EQ(s->state(), Session::State::ready);
    ASSERT_EQ(s->history().size(), 2u);
    // History grows at the end, so the later record is at index 1.
    EXPECT_EQ(s->history()[1].id, 10);
    int reloads = 0;
    for (const auto& e : events.all) reloads += e.kind == Session::Event::Kind::reload;
    EXPECT_EQ(reloads, 2);
}

TEST(HotReloadRecords, FailureDetailWhenTheAppIsGone) {
    TestSession s;
    const std::string gone =
        "the app quit during the reload; the next save relaunches it, without the edit it was taking";
    // With no app running, the fixed sentence replaces the error's own text: "dlopen failed" would
    // only describe a consequence of the app being gone.
    EXPECT_EQ(s->reloader().failureDetail(std::runtime_error("dlopen failed")), gone);
    std::string crash = "\n";
    for (int i = 1; i <= 15; ++i) crash += "line " + std::to_string(i) + "\n\n";
    s->launcher().console.setCrash(crash);
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
    EXPECT_EQ(s->reloader().failureDetail(std::runtime_error("x")), gone + "\ncrash:\n" + twelve);
}

// A step is logged on both ways out, and the exception still reaches the caller, so a failed
// reload keeps the step it failed in.
TEST(HotReloadRecords, TimedRecordsStepsAlsoWhenTheBodyThrows) {
    TestSession s;
    EXPECT_EQ(s->stepLog().timed("install", [] { return 4; }), 4);
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    EXPECT_THROW(s->stepLog().timed("link", []() -> int { throw std::runtime_error("no"); }), std::runtime_error);
    ASSERT_EQ(s->stepLog().entries().size(), 2u);
    EXPECT_EQ(s->stepLog().entries()[0].name, "install");
    EXPECT_EQ(s->stepLog().entries()[1].name, "link");
}

// The second part of the answer is the path as the module lists it, not as it was asked for.
// Callers need that spelling to match the file against the module's sources.
TEST(HotReloadModules, BuiltModuleThroughLinksDotsAndAdoption) {
    TestSession s;
    const std::string real = s.folder + "/Sources/App";
    Files::createDirectories(real);
    Files::writeAtomically(real + "/A.swift", "");
    std::filesystem::create_directory_symlink(real, s.folder + "/link");
    s->setModules({module("Kit", {s.folder + "/Kit/K.swift"}), module("App", {real + "/A.swift"})});
    // New.swift is in neither the module's sources nor on disk, so only the adoption can tie it to
    // Kit.
    s->files().setAdopted({{"Kit", {s.folder + "/Kit/New.swift"}}});

    // Sources/Other is never created, so the file system cannot resolve the third path; its ".."
    // has to be folded in the path itself. The second path needs the real symbolic link to be
    // followed.
    for (auto [asked, name, listed] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {real + "/A.swift", "App", real + "/A.swift"},
             {s.folder + "/link/A.swift", "App", real + "/A.swift"},
             {s.folder + "/Sources/Other/../App/A.swift", "App", real + "/A.swift"},
             {s.folder + "/Kit/New.swift", "Kit", s.folder + "/Kit/New.swift"}}) {
        auto found = s->reloader().builtModule(asked);
        ASSERT_TRUE(found) << asked;
        EXPECT_EQ(found->first.moduleName, name) << asked;
        EXPECT_EQ(found->second, listed) << asked;
    }
    EXPECT_FALSE(s->reloader().builtModule(s.folder + "/Elsewhere.swift"));
}

// The module whose sources share the most leading folders with the new file wins, then the one
// with more files there, then the earlier in the list.
TEST(HotReloadModules, InferModuleTies) {
    TestSession s;
    struct Case {
        const char* what;
        std::vector<ModuleCompileInfo> modules;
        std::string path;
        std::optional<std::string> want;
    };
    // In the second case B shares w, p, S and Deep with the new file, but A only w and p. The last
    // case shares just w, which is too little to guess from, whereas w and p suffice in the full
    // tie.
    std::vector<Case> cases = {
        {"more files in the folder", {module("A", {"/w/p/S/x.swift"}), module("B", {"/w/p/S/y.swift", "/w/p/S/z.swift"})},
         "/w/p/S/new.swift", "B"},
        {"more shared names",
         {module("A", {"/w/p/T/x.swift"}), module("B", {"/w/p/S/Deep/y.swift"})}, "/w/p/S/Deep/Er/new.swift", "B"},
        {"full tie keeps the earlier", {module("A", {"/w/p/x.swift"}), module("B", {"/w/p/y.swift"})},
         "/w/p/new.swift", "A"},
        {"under the root", {module("A", {"/w/x.swift"})}, "/new.swift", std::nullopt},
        {"one level down", {module("A", {"/w/x.swift"})}, "/w/new.swift", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = s->reloader().inferModule(c.path, c.modules);
        EXPECT_EQ(got ? std::optional<std::string>(got->module.moduleName) : std::nullopt, c.want) << c.what;
    }
}

// An extension is matched by the target against its folder name, the watch app by the module name
// against its plist's executable. The second needs the plist because neither "WatchKitApp" nor
// "Watchy" resembles Other.app, the name the answer reports.
TEST(HotReloadModules, OutsideAppNamesTheBundle) {
    TestSession s;
    const std::string app = s.folder + "/App.app";
    Files::createDirectories(app + "/PlugIns/ShareWidget.appex");
    Files::createDirectories(app + "/Watch/Other.app");
    Files::writeAtomically(app + "/Watch/Other.app/Info.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                           "<string>WatchKitApp</string></dict></plist>");
    EXPECT_EQ(HotReload::outsideApp(module("X", {}, "ShareWidget"), app), "the ShareWidget extension");
    EXPECT_EQ(HotReload::outsideApp(module("WatchKitApp", {}, "Watchy"), app), "the Other watch app");
    EXPECT_EQ(HotReload::outsideApp(module("App", {}, "App"), app), std::nullopt);
    EXPECT_EQ(HotReload::outsideApp(module("X", {}, "ShareWidget"), std::nullopt), std::nullopt);
    // Neither a target nor a matching executable ties this module to a nested bundle, so it counts
    // as part of the app.
    EXPECT_EQ(HotReload::outsideApp(module("X", {}), app), std::nullopt);
}

TEST(HotReloadModules, ReinjectionReasons) {
    const std::string text = "struct V {\n    func helper() -> Int { 1 }\n    func caller() -> Int { helper() }\n"
                             "    func other() -> Int { 2 }\n}\n";
    SourceModel model(text, "/p/V.swift");
    // ADD_FAILURE is used because the fatal assertions return without a value, which a lambda
    // returning a string cannot do. The empty key lets the test run on after the failure.
    auto key = [&](const std::string& name) {
        for (const auto& d : model.decls)
            if (d.name == name) return d.key;
        ADD_FAILURE() << name;
        return std::string();
    };
    auto plan = [&](std::vector<std::string> names) {
        EditPlan p;
        for (auto& n : names) p.replacedKeys.push_back(key(n));
        return p;
    };
    // The rebound set holds the keys of declarations that already run from an injection; "*"
    // stands for everything in the file.
    struct Case {
        std::vector<std::string> replaced;
        std::set<std::string> rebound;
        std::optional<std::string> want;
    };
    // The only call in the source is caller to helper, and the cases walk it from both ends.
    // Replacing helper while caller is rebound names the user, replacing caller while helper is
    // rebound names the used, and other touches neither.
    std::vector<Case> cases = {
        {{"helper"}, {"*"}, "is live from a fresh-world injection"},
        {{"helper"}, {key("helper")}, "changes what runs from an injection"},
        {{"helper"}, {key("caller")}, "is called from what runs from an injection (caller uses helper)"},
        {{"caller"}, {key("helper")}, "uses what runs from an injection (helper)"},
        {{"other"}, {key("helper")}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HotReload::reinjection(plan(c.replaced), model, c.rebound), c.want) << c.replaced[0];
}

TEST(HotReloadModules, MentionsWholeWordsOnly) {
    // "Rows" and "incrementAll" contain the name but continue the word, "rows" differs in case,
    // and an empty name must not match, although a plain substring search would find it anywhere.
    for (auto [text, name, want] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"let r: Rows", "Row", false}, {"let r: Row", "Row", true}, {"x.incrementAll()", "increment", false},
             {"increment()", "increment", true}, {"rows", "Row", false}, {"", "", false}})
        EXPECT_EQ(HotReload::mentions(text, name), want) << text << " / " << name;
}

TEST(HotReloadDefer, DeferralSplitsReasonsByFile) {
    TestSession s;
    EventLog events(s);
    Record r;
    // C.swift is in the first list but not in the second, which names the files the reasons belong
    // to, so it gets no entry. "/p/./B.swift" must end up under the plain path, or clearing B
    // later would miss it.
    s->reloader().deferRebuild(r, "A.swift: x; B.swift: y", {"/p/A.swift", "/p/B.swift", "/p/C.swift"}, {"/p/A.swift", "/p/./B.swift"},
                    std::vector<std::string>{"A.swift: x", "B.swift: y"});
    auto pending = s->pendingRebuild();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->byFile, (std::map<std::string, std::vector<std::string>>{
                                   {"/p/A.swift", {"A.swift: x"}}, {"/p/B.swift", {"B.swift: y"}}}));
    const auto since = pending->since;
    EXPECT_EQ(r.outcome, Record::Outcome::needsRebuild);
    EXPECT_EQ(r.reasons, std::vector<std::string>{"A.swift: x; B.swift: y"});
    EXPECT_EQ(r.detail, s->pendingRebuildDetail());
    EXPECT_EQ(events.texts(Session::Event::Kind::warning),
              std::vector<std::string>{"changes need a rebuild: A.swift: x; B.swift: y. Hot reloads carry on; Rebuild (⌘B), "
                                       "or the agent's pevra_rebuild once its edits are complete, applies them."});

    Record again;
    // With the second list empty and no separate reasons, the whole reason goes to the files of
    // the first list.
    s->reloader().deferRebuild(again, "project file changed", {"/p/A.swift"}, {}, std::nullopt);
    // Repeating the same deferral must not list its reason twice, and the start time stays that of
    // the first one.
    s->reloader().deferRebuild(again, "project file changed", {"/p/A.swift"}, {}, std::nullopt);
    EXPECT_EQ(s->pendingRebuild()->byFile["/p/A.swift"], (std::vector<std::string>{"A.swift: x", "project file changed"}));
    EXPECT_EQ(s->pendingRebuild()->since, since);
}

TEST(HotReloadDefer, ClearingTheLastFileEndsThePendingRebuild) {
    TestSession s;
    Record r;
    s->reloader().deferRebuild(r, "r", {"/p/A.swift", "/p/B.swift"}, {}, std::nullopt);
    // Attached after the deferral, so that its warning does not shift the event indexes checked
    // below.
    EventLog events(s);
    s->reloader().clearPendingRebuild("/p/Z.swift");
    EXPECT_TRUE(events.all.empty());
    s->reloader().clearPendingRebuild("/p/A.swift");
    s->reloader().clearPendingRebuild("/p/B.swift");
    // An unknown file sends nothing. Clearing A sends one event, still pending because B remains;
    // clearing B sends the notice and then the event that ends the pending state.
    ASSERT_EQ(events.all.size(), 3u);
    EXPECT_TRUE(events.all[0].pending);
    EXPECT_EQ(events.all[1].text, "the rebuild is no longer needed");
    EXPECT_EQ(events.all[2].kind, Session::Event::Kind::rebuildNeeded);
    EXPECT_FALSE(events.all[2].pending);
    EXPECT_FALSE(s->pendingRebuild());
}

TEST(HotReloadDefer, UITypesFollowNestedBasesAndStopAtCycles) {
    TestSession s;
    FileSnapshot snap;
    // "Base" is written without its scope and has to be found as Outer.Base before it leads to
    // UITableViewCell. Loop and Knot name each other, so the walk must stop at a type it has
    // already seen. Screen's UIKit base comes second in its list.
    snap.typeInheritance = {{"Outer.Cell", "Base"}, {"Outer.Base", "UITableViewCell"}, {"Loop", "Knot"},
                            {"Knot", "Loop"}, {"Plain", "Equatable,\tHashable"}, {"Screen", "Codable, UIViewController"}};
    s->snapshots().put("/p/A.swift", snap);
    EXPECT_EQ(s->reloader().uiKitTypes(), (std::set<std::string>{"Outer.Base", "Outer.Cell", "Screen"}));
    // The flag outranks the name, so Zeta goes before Alpha when only Zeta has it; with equal
    // flags the names decide.
    EXPECT_TRUE(HotReload::reloadsBefore("Zeta", true, "Alpha", false));
    EXPECT_TRUE(HotReload::reloadsBefore("Alpha", false, "Zeta", false));
    EXPECT_FALSE(HotReload::reloadsBefore("Alpha", false, "Zeta", true));
}

TEST(HotReloadAdded, NotingAndAskingAboutLiveAdditions) {
    TestSession s;
    EditPlan plan;
    // Only the last part of each dotted name is kept, as uses such as c.increment() do not spell
    // the enclosing type. The empty name is dropped.
    plan.added = {"Counter.increment", "Outer.Inner.reset", "Settings", ""};
    plan.sideStored = {"k"};
    plan.sideStoredHashes = {{"k", "h"}};
    // An overlay shows later compiles an older set of additions, so noting new ones for the file
    // has to remove it.
    s->files().setOverlay("/p/A.swift", "App", {});
    s->reloader().noteAdded("/p/A.swift", plan, "App");
    EXPECT_EQ(s->files().liveAddedIn("App")["/p/A.swift"], (std::set<std::string>{"Settings", "increment", "reset"}));
    EXPECT_EQ(s->files().fileState("/p/A.swift").live.sideKeys, std::set<std::string>{"k"});
    EXPECT_TRUE(s->files().overlaysIn("App").empty());

    EXPECT_EQ(s->reloader().usesLiveAdded("c.increment()", "App", "/p/B.swift"), (HotReload::NameInFile{"increment", "/p/A.swift"}));
    // The file that made the addition is left out, since it already contains the declaration.
    EXPECT_FALSE(s->reloader().usesLiveAdded("c.increment()", "App", "/p/A.swift"));
    EXPECT_FALSE(s->reloader().usesLiveAdded("c.incrementAll()", "App", "/p/B.swift"));

    s->files().setLiveAdded("/k/K.swift", "Kit", {"Counter"});
    const std::string noMember = "a.swift:3: error: value of type 'Counter' has no member 'reset'";
    // Names of the compiling module itself are skipped. The same message therefore yields reset
    // from App when Kit compiles, but Counter from Kit when App does. Only errors with quoted
    // names count, and the second part of the answer is a module here, not a file.
    for (auto [diag, compiling, want] : std::vector<std::tuple<std::string, std::string, std::optional<HotReload::NameInFile>>>{
             {"a.swift:3: error: cannot find 'increment' in scope", "Other", HotReload::NameInFile{"increment", "App"}},
             {noMember, "Kit", HotReload::NameInFile{"reset", "App"}},
             {noMember, "App", HotReload::NameInFile{"Counter", "Kit"}},
             {"a.swift:3: error: cannot find 'increment' in scope", "App", std::nullopt},
             {"a.swift:3: warning: cannot find 'increment' in scope", "Other", std::nullopt},
             {"a.swift:3: error: cannot find increment in scope", "Other", std::nullopt}})
        EXPECT_EQ(s->reloader().liveAddedElsewhere(diag, compiling), want) << diag << " in " << compiling;

    // Each note replaces what the file had before, so an empty plan clears its additions along
    // with its side keys and their hashes.
    s->reloader().noteAdded("/p/A.swift", EditPlan{}, "App");
    EXPECT_FALSE(s->files().liveAddedIn("App").count("/p/A.swift"));
    EXPECT_TRUE(s->files().fileState("/p/A.swift").live.sideKeys.empty() && s->files().fileState("/p/A.swift").live.sideHashes.empty());
}

TEST(HotReloadAdded, AdoptedFilesAnnounceTheirDeclarations) {
    TestSession s;
    EventLog events(s);
    const std::string path = s.folder + "/New.swift";
    Files::writeAtomically(path, "struct G {}\nstruct F {}\nfunc e() {}\nlet d = 1\nenum C {}\nclass B {}\n"
                                 "struct A {}\nextension A {}\nimport UIKit\n");
    s->files().setAdopted({{"App", {path}}});
    // The plan is empty, so the announced names are read from the file. They are sorted by byte
    // value, which puts d after G, and A appears once despite its extension.
    s->reloader().noteAdded(path, EditPlan{}, "App");
    EXPECT_EQ(events.texts(Session::Event::Kind::info),
              std::vector<std::string>{"New.swift adds A, B, C, F, G, d live: files that use them carry it"});
    // This file was not adopted, so the count of messages stays at one.
    s->reloader().noteAdded(s.folder + "/Other.swift", EditPlan{}, "App");
    EXPECT_EQ(events.texts(Session::Event::Kind::info).size(), 1u);
}

// Model is left out for lacking a UIKit base, and Lost because no module lists its file, which
// leaves nothing to put before the dot in a name such as App.Cell.
TEST(HotReloadAdded, OwnInitClassesNeedAModuleAndAUIKitBase) {
    TestSession s;
    FileSnapshot listed, unlisted;
    listed.typeInheritance = {{"Cell", "UITableViewCell"}, {"Model", "Codable"}};
    listed.ownInits = {"Cell", "Model"};
    unlisted.typeInheritance = {{"Lost", "UIView"}};
    unlisted.ownInits = {"Lost"};
    s->snapshots().put("/p/A.swift", listed);
    s->snapshots().put("/q/L.swift", unlisted);
    s->setModules({module("App", {"/p/A.swift"})});
    EXPECT_EQ(s->reloader().ownInitClasses(), std::vector<std::string>{"App.Cell"});
}

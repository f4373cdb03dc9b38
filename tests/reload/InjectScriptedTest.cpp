// Whole-file injection on a scripted driver and frontend, against a session whose app runs and
// whose runtime link is the test's peer. The scripts fail the way a build taken from the
// compilation cache fails (a module file it names is gone, a precompiled header's include tree is
// gone, kept jobs name a cache that is gone) until the engine repairs what it can.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <thread>

#include "../session/LinkPeer.h"
#include "../session/TestSession.h"
#include "../xcode/FakeXcrun.h"
#include "platform/Subprocess.h"
#include "reload/HotReload.h"
#include "session/Session.h"
#include "support/Files.h"
#include "support/Text.h"

using namespace pevra;
using namespace pevra::testkit;
using Record = Session::ReloadRecord;

namespace {

// The driver lists one compile job (naming cache folder "cas-<n>" on its n-th listing), one module
// build and one precompiled header, and (when "probe" exists) the probe library's compile and link
// from which link templates come. The frontend fails while the cache folder its job names, a fresh
// precompiled header or the module file is missing; module builds and links write their output.
const char* kFrontend = R"(
out=; prev=; cas=; kind=link; weak=
for a in "$@"; do
  case "$prev" in
    -o) out="$out
$a" ;;
    -cas-path) cas=$a ;;
  esac
  case "$a" in
    -frontend) [ $kind = link ] && kind=compile ;;
    -emit-pcm|-emit-pch) kind=module ;;
    *.tbd) weak=" against ${a##*/}" ;;
  esac
  prev=$a
done
if [ $kind = link ]; then
  echo "link ${out##*/}$weak" >> "$W/calls"
  printf library > "${out#?}"
  exit 0
fi
if [ $kind = module ]; then
  echo "build ${out##*/}" >> "$W/calls"
  if [ -e "$W/builds-fail" ]; then echo "error: could not build module 'Missing'" >&2; exit 1; fi
  printf fresh > "${out#?}"
  exit 0
fi
echo compile >> "$W/calls"
if [ -n "$cas" ] && [ ! -d "$cas" ]; then echo '<unknown>:0: error: clang importer creation failed' >&2; exit 1; fi
if ! grep -q fresh "$W/Bridge.pch" 2>/dev/null; then
  echo "<unknown>:0: error: CAS missing expected include-tree for '$W/Bridge.pch'" >&2; exit 1
fi
if [ ! -e "$W/Missing.pcm" ]; then echo "<unknown>:0: error: module file '$W/Missing.pcm' not found" >&2; exit 1; fi
if [ -e "$W/broken" ]; then echo "$W/A.swift:2:9: error: cannot find 'missing' in scope" >&2; exit 1; fi
printf '%s\n' "$out" | while IFS= read -r f; do [ -z "$f" ] || printf object > "$f"; done
)";

const char* kXcrun = R"(
case "$*" in
  *PevraProbe*)
    [ -e "$W/probe" ] || { echo 'no probe jobs here' >&2; exit 1; }
    prev=; for a in "$@"; do case "$a" in */probe-*.swift) probe=$a ;; esac; [ "$prev" = -o ] && lib=$a; prev=$a; done
    echo "$W/frontend -frontend -c -primary-file '$probe' -module-name PevraProbe -o $W/probe.o"
    echo "$W/frontend $W/probe.o -o '$lib'"
    exit 0 ;;
  *-driver-print-jobs*)
    n=$(( $(cat "$W/listings" 2>/dev/null || echo 0) + 1 )); echo $n > "$W/listings"
    echo "$W/frontend -frontend -c -primary-file $W/A.swift -cas-path $W/cas-$n -module-name App -o $W/A.o"
    echo "$W/frontend -frontend -emit-pcm -o $W/Missing.pcm"
    echo "$W/frontend -frontend -emit-pch $W/Bridge.h -o $W/Bridge.pch"
    exit 0 ;;
  *-emit-library*)
    prev=; for a in "$@"; do [ "$prev" = -o ] && printf library > "$a"; prev=$a; done; exit 0 ;;
  "nm -u"*) echo '_$s3App6helperSiyF'; echo '_$s3App5otherSiyF'; exit 0 ;;
  "nm -U"*) exit 0 ;;
esac
echo "unexpected: $*" >&2; exit 1
)";

/// One module's world: its folder with the source, the scripted tools and what the case starts with.
struct World {
    TempDir work;
    std::unique_ptr<FakeXcrun> xcrun;
    ModuleCompileInfo module;

    /// `setup`: what exists before the reload: "cas-<n>" folders, "pch" (fresh), "pch-stale", "pcm",
    /// "broken" (the source has an error), "builds-fail" (module builds fail), "probe" (link
    /// templates can be made).
    explicit World(const std::vector<std::string>& setup) {
        const std::string w = "W='" + work.path() + "'\n";
        const std::string frontend = work.write("frontend", "#!/bin/sh\n" + w + kFrontend);
        ::chmod(frontend.c_str(), 0755);
        xcrun = std::make_unique<FakeXcrun>(w + kXcrun);
        work.write("A.swift", "struct A {\n    let a = 1\n}\n");
        module.moduleName = "App";
        module.workingDirectory = work.path();
        module.driverArgs = {"-module-name", "App", work / "A.swift"};
        module.sourceFiles = {work / "A.swift"};
        for (const auto& what : setup) {
            if (Text::startsWith(what, "cas-")) Files::createDirectories(work / what);
            else if (what == "pch") work.write("Bridge.pch", "fresh");
            else if (what == "pch-stale") work.write("Bridge.pch", "stale");
            else if (what == "pcm") work.write("Missing.pcm", "fresh");
            else work.write(what, "");
        }
    }
    std::string source() const { return work / "A.swift"; }
    /// The frontend's runs; module builds of one wave run in parallel, so they are sorted.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (auto& line : Text::split(Files::read(work / "calls").value_or(""), '\n'))
            if (!line.empty()) out.push_back(line);
        auto isBuild = [](const std::string& line) { return Text::startsWith(line, "build "); };
        for (auto b = std::find_if(out.begin(), out.end(), isBuild); b != out.end();
             b = std::find_if(b, out.end(), isBuild)) {
            auto e = std::find_if_not(b, out.end(), isBuild);
            std::sort(b, e);
            b = e;
        }
        return out;
    }
    int listings() const { return std::atoi(Files::read(work / "listings").value_or("0").c_str()); }
};

/// A session whose app runs and whose runtime link is connected to the test's peer.
struct LiveSession {
    TestSession s;
    std::unique_ptr<Peer> peer;
    EventLines events;

    explicit LiveSession(Session::Limits limits = {}) : s("My App", limits) {
        events.attach(*s);
        s->launcher().startLink();
        peer = std::make_unique<Peer>(s->link->port());
        peer->hello(s->link->newToken());
        EXPECT_TRUE(eventually([&] { return s->link->isConnected(); }));
        // The connection's notice comes on the link's own thread, maybe after it counts as connected:
        // it is let in here, not into the first case's notices.
        EXPECT_TRUE(eventually([&] {
            const auto lines = events.snapshot();
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::string& l) { return Text::startsWith(l, "info app runtime connected"); });
        }));
        Subprocess::Options sleeper;
        sleeper.executable = "/bin/sleep";
        sleeper.arguments = {"600"};
        s->keepApp(Subprocess::spawn(sleeper));  // ended when the session stops
    }

    /// Injects the plan on the work queue while the app answers its messages with `replies` in
    /// turn (null: read, left unanswered) and every "ping" as a running app does; gives what the
    /// app was asked, pings left out.
    std::vector<JSONValue> inject(const World& world, const EditPlan& plan, Record& record,
                                  const std::vector<JSONValue>& replies, bool answersPings = true) {
        std::vector<JSONValue> asked;
        auto answer = [&](const JSONValue& request, JSONValue reply) {
            reply["id"] = request["id"];
            peer->write(reply.dump() + "\n");
        };
        std::thread app([&] {
            size_t next = 0;
            while (auto request = peer->readMessage()) {
                const std::string cmd = request->value("cmd", "");
                if (cmd == "test-done") return answer(*request, {{"ok", true}});
                if (cmd == "ping") {
                    if (answersPings) answer(*request, {{"ok", true}});
                    continue;
                }
                if (next == replies.size()) continue;
                asked.push_back(*request);
                const JSONValue& reply = replies[next++];
                if (!reply.is_null()) answer(*request, reply);  // null: the app never answers this one
            }
        });
        s->workQueue->sync([&] { s->reloader().injectReload({{world.source(), plan}}, world.module, record); });
        try {
            s->link->send({{"cmd", "test-done"}}, 20);  // ends the app's side
        } catch (const std::exception&) {
            // The link is gone: the app's side ends when its read runs out.
        }
        app.join();
        return asked;
    }

    /// The info, warning and relaunch-applies lines since the last call, the deferral's own
    /// warning left out.
    std::vector<std::string> notices() {
        std::vector<std::string> seen;
        for (auto& line : events.take())
            if ((Text::startsWith(line, "info ") || Text::startsWith(line, "warning ") || line == "relaunchApplies") &&
                !Text::startsWith(line, "warning changes need a rebuild: "))
                seen.push_back(line);
        return seen;
    }
};

Record opened(int64_t id) {
    Record record;
    record.id = id;
    record.date = std::chrono::system_clock::now();
    return record;
}

const JSONValue kLoaded = {{"ok", true}, {"symbols", 1}, {"loadMs", 2}, {"rerenderMs", 3}, {"detail", "1 type"}};

}  // namespace

TEST(InjectCacheRecovery, RepairsWhatTheCacheLostAndCompilesOnceMore) {
    LiveSession live;
    auto& s = live.s;
    ASSERT_TRUE(s->link->isConnected());
    const std::string deferred = "the compilation cache no longer has the modules a live compile of App needs";
    auto built = [](int n, const char* files) {
        return "info built the " + std::to_string(n) + " module " + files +
               " live compiles of App need (a build from the compilation cache names them differently) in ";
    };
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::vector<std::string> calls;  // the frontend's runs in order
        int listings;                    // driver listings
        std::vector<std::string> events; // info and warning lines, the deferral's own warning left out; a
                                         // line ending in " in " is followed by the seconds
        Record::Outcome outcome;
        std::vector<std::string> reasons;
    } cases[] = {
        {"a module file the cached build named is gone",
         {"cas-1", "pch"},
         {"compile", "build Missing.pcm", "compile"},
         2,
         {built(1, "file")},
         Record::Outcome::hot,
         {"built 1 module files once"}},
        {"the precompiled header's include tree is gone: it is rebuilt with the missing module",
         {"cas-1", "pch-stale"},
         {"compile", "build Bridge.pch", "build Missing.pcm", "compile"},
         2,
         {built(2, "files")},
         Record::Outcome::hot,
         {"built 2 module files once"}},
        {"kept jobs name a cache that is gone: they are planned again",
         {"cas-2", "pch", "pcm"},
         {"compile", "compile"},
         2,
         {"info the compilation cache no longer has what App's kept compile jobs name (<unknown>:0: error: clang "
          "importer creation failed); planning them again"},
         Record::Outcome::hot,
         {}},
        {"the second compile fails the same way",
         {"pch", "pcm"},
         {"compile", "compile"},
         2,
         {"info the compilation cache no longer has what App's kept compile jobs name (<unknown>:0: error: clang "
          "importer creation failed); planning them again"},
         Record::Outcome::needsRebuild,
         {deferred}},
        {"the module files cannot be built",
         {"cas-1", "pch", "builds-fail"},
         {"compile", "build Missing.pcm", "compile"},
         2,
         {"warning couldn't build the module files App's live compiles need: building Missing.pcm failed: error: "
          "could not build module 'Missing'"},
         Record::Outcome::needsRebuild,
         {deferred}},
        {"after the repair a plain compile error",
         {"cas-1", "pch", "broken"},
         {"compile", "build Missing.pcm", "compile"},
         2,
         {built(1, "file")},
         Record::Outcome::failed,
         {"built 1 module files once"}},
    };
    int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world(c.setup);
        live.events.take();
        const bool loads = c.outcome == Record::Outcome::hot;
        Record record = opened(++id);
        EditPlan plan;
        plan.injectContexts = {"App.A"};
        auto asked = live.inject(world, plan, record, loads ? std::vector<JSONValue>{kLoaded} : std::vector<JSONValue>{});

        EXPECT_EQ(world.calls(), c.calls);
        EXPECT_EQ(world.listings(), c.listings);
        auto seen = live.notices();
        ASSERT_EQ(seen.size(), c.events.size()) << Text::joined(seen, "\n");
        for (size_t i = 0; i < seen.size(); ++i) {
            if (Text::endsWith(c.events[i], " in ")) {
                EXPECT_TRUE(Text::startsWith(seen[i], c.events[i]) && Text::endsWith(seen[i], "s")) << seen[i];
            } else {
                EXPECT_EQ(seen[i], c.events[i]);
            }
        }
        EXPECT_EQ(record.outcome, c.outcome) << record.detail;
        EXPECT_EQ(record.reasons, c.reasons);
        if (loads) {
            ASSERT_EQ(asked.size(), 1u) << record.detail;
            EXPECT_EQ(asked[0].value("cmd", ""), "inject_file");
            EXPECT_EQ(asked[0].value("path", ""), s->reloader().thunksDir() + "/" + std::to_string(id) + "/PevraInject" +
                                                   std::to_string(id) + "-App.dylib");
            EXPECT_TRUE(Text::startsWith(record.detail, "injected A.swift: plan ")) << record.detail;
            EXPECT_TRUE(Text::endsWith(record.detail, "ms, load 2ms, render 3ms; 1 type")) << record.detail;
        } else if (c.outcome == Record::Outcome::failed) {
            EXPECT_EQ(record.detail, "compile error");
            ASSERT_TRUE(record.diagnostics);
            EXPECT_TRUE(Text::contains(*record.diagnostics, "A.swift:2:9: error: cannot find 'missing' in scope"))
                << *record.diagnostics;
        } else {
            auto pending = s->pendingRebuild();
            ASSERT_TRUE(pending);
            EXPECT_EQ(pending->byFile[world.source()], std::vector<std::string>{deferred});
        }
    }
}

// What the app answers decides the end of an injection that compiled: a refusal or a mistyped
// answer waits for a rebuild, an image that swapped nothing in too, a missing symbol whose relink
// cannot be made fails with the relink's own words (the app still runs), and values read at
// launch get their sentence and a launch image; a value the app started with (its early image had
// the same declaration) keeps the image but asks for no relaunch; one an early image reached no
// code of at the last launch waits for a rebuild, as one the injection reached no code of.
// A loaded image is hot only once the app, after loading it, still answers: an app that went quiet
// (or died drawing the new code) fails the reload and changes none of the live tables.
TEST(InjectLoadReplies, ALoadIsHotOnlyWhileTheAppAnswersAfterIt) {
    Session::Limits limits;
    limits.aliveCheck = 0.5;
    LiveSession live(limits);
    auto& s = live.s;
    int64_t id = 0;
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answers" : "silent");
        World world({"cas-1", "pch", "pcm"});
        Record record = opened(++id);
        EditPlan plan;
        plan.injectContexts = {"App.A"};
        plan.injectKeys = {"A|a"};
        auto asked = live.inject(world, plan, record, {kLoaded}, answers);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(record.outcome, answers ? Record::Outcome::hot : Record::Outcome::failed) << record.detail;
        EXPECT_EQ(s->reloader().quitInReload, !answers);
        EXPECT_EQ(injectedFiles(*s).count(world.source()), answers ? 1u : 0u);
        if (!answers) {
            EXPECT_EQ(record.detail, "the app did not answer after loading the new code");
        }
        s->reloader().quitInReload = false;
        for (auto& [_, file] : s->files().records()) file.injected = false;
    }
}

TEST(InjectLoadReplies, TheAppsAnswerEndsTheInjection) {
    LiveSession live;
    auto& s = live.s;
    const std::string tail = " the app sets once, often at launch (a flag, a configuration): code that already read it keeps "
                             "the old value until a relaunch (pevra_relaunch, seconds, no rebuild), which starts the app "
                             "with the new one";
    struct Case {
        const char* name;
        JSONValue reply;
        std::vector<std::string> launchValues;
        Record::Outcome outcome;
        std::vector<std::string> notices;
        std::vector<std::string> reasons;
        std::string detail;  // hot: the end of the detail; failed: its start
        std::map<std::string, std::string> startedWith = {};  // what this launch's early image gave the app
        std::map<std::string, std::string> earlyMissed = {};  // what this launch's early image failed to give it
    } cases[] = {
        {"refused without words", {{"ok", false}}, {}, Record::Outcome::needsRebuild, {"warning injection failed (?)"},
         {"injection failed: ?"}, ""},
        {"mistyped answer", {{"ok", "yes"}, {"error", 3}, {"symbols", 1}}, {}, Record::Outcome::needsRebuild,
         {"warning injection failed (3)"}, {"injection failed: 3"}, ""},
        {"nothing swapped", {{"ok", true}, {"symbols", 0}}, {}, Record::Outcome::needsRebuild,
         {"warning the injected A.swift had nothing under App.A for the app to swap in; rebuilding instead"},
         {"a live reload would have changed nothing in the running app"}, ""},
        {"missing symbol, no relink", {{"ok", false}, {"error", "PevraInject4-App.dylib: undefined symbol: $s3App1xSivg"}},
         {}, Record::Outcome::failed, {}, {}, "the driver printed no jobs for App: no probe jobs here"},
        {"launch value", kLoaded, {"App.Config.isBeta"}, Record::Outcome::hot, {"relaunchApplies"}, {},
         "render 3ms; 1 type; isBeta is a value" + tail},
        {"launch value changed since the app started", kLoaded, {"App.Config.isBeta"}, Record::Outcome::hot,
         {"relaunchApplies"}, {}, "render 3ms; 1 type; isBeta is a value" + tail, {{"App.Config.isBeta", "old"}}},
        {"launch value the app started with", kLoaded, {"App.Config.isBeta"}, Record::Outcome::hot, {}, {},
         "render 3ms; 1 type", {{"App.Config.isBeta", "new"}}},
        {"launch value an early image missed", kLoaded, {"App.Config.isBeta"}, Record::Outcome::needsRebuild,
         {"warning the injected A.swift reached no code that reads isBeta; rebuilding instead"},
         {"the injected code reached no code that reads isBeta"}, "", {}, {{"App.Config.isBeta", "new"}}},
        {"launch value changed since an early image missed it", kLoaded, {"App.Config.isBeta"}, Record::Outcome::hot,
         {"relaunchApplies"}, {}, "render 3ms; 1 type; isBeta is a value" + tail, {}, {{"App.Config.isBeta", "old"}}},
        {"launch value reached by nothing", {{"ok", true}, {"symbols", 1}, {"rebound", 0}, {"classes", JSONValue::array()}},
         {"App.Config.isBeta"}, Record::Outcome::needsRebuild,
         {"warning the injected A.swift reached no code that reads isBeta; rebuilding instead"},
         {"the injected code reached no code that reads isBeta"}, ""},
    };
    int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world({"cas-1", "pch", "pcm"});
        live.events.take();
        s->files().clearLaunchImages();
        s->files().resetForLaunch();
        s->files().fileState(world.source()).startedWith = c.startedWith;
        s->files().fileState(world.source()).earlyMissed = c.earlyMissed;
        Record record = opened(++id);
        EditPlan plan;
        plan.injectContexts = {"App.A"};
        plan.injectKeys = {"A|a"};
        plan.launchValues = c.launchValues;
        for (const auto& name : c.launchValues) plan.launchValueHashes[name] = "new";
        auto asked = live.inject(world, plan, record, {c.reply});
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].value("cmd", ""), "inject_file");
        EXPECT_EQ(live.notices(), c.notices);
        EXPECT_EQ(record.outcome, c.outcome) << record.detail;
        EXPECT_EQ(record.reasons, c.reasons);
        const bool hot = c.outcome == Record::Outcome::hot;
        if (hot) {
            EXPECT_TRUE(Text::endsWith(record.detail, c.detail)) << record.detail;
        } else if (c.outcome == Record::Outcome::failed) {
            EXPECT_TRUE(Text::startsWith(record.detail, c.detail)) << record.detail;
        }
        // Only a loaded image changes the live tables.
        EXPECT_EQ(injectedFiles(*s).count(world.source()), hot ? 1u : 0u);
        const auto images = s->files().launchImages();
        auto image = images.find(world.source());
        EXPECT_EQ(image != images.end(), hot && !c.launchValues.empty());
        if (image != images.end()) {
            EXPECT_EQ(image->second.dylib, asked[0].value("path", ""));
            EXPECT_EQ(image->second.names, c.launchValues);
            EXPECT_EQ(image->second.keys, std::set<std::string>{"A|a"});
            EXPECT_EQ(image->second.id, id);
            EXPECT_EQ(image->second.values, plan.launchValueHashes);
            const bool asks = std::find(c.notices.begin(), c.notices.end(), "relaunchApplies") != c.notices.end();
            EXPECT_EQ(s->files().changedSinceLaunch(),
                      asks ? std::set<std::string>{"App.Config.isBeta"} : std::set<std::string>{});
        }
    }
}

// A library the app cannot load for a missing symbol is linked again: first with the module's
// libraries, then, for the symbols the app says it cannot resolve, against a stub that declares
// them. The library that loaded is the one kept.
TEST(InjectRelinks, MissingSymbolsRelinkWithLibrariesThenAgainstTheHiddenStub) {
    LiveSession live;
    auto& s = live.s;
    const JSONValue missing = {{"ok", false}, {"error", "PevraInject.dylib: undefined symbol: $s3App6helperSiyF"}};
    const std::string failed = "injection failed (PevraInject.dylib: undefined symbol: $s3App6helperSiyF)";
    const std::string reason = "injection failed: PevraInject.dylib: undefined symbol: $s3App6helperSiyF";
    const std::vector<std::string> both = {"$s3App6helperSiyF", "$s3App5otherSiyF"};
    struct Case {
        const char* name;
        std::vector<JSONValue> replies;
        std::vector<std::string> links;  // the links after the first, "@" the first library's name
        Record::Outcome outcome;
        std::vector<std::string> notices;
        std::string loaded;  // suffix of the library kept; empty when none
        std::vector<std::string> reasons;
    } cases[] = {
        {"the libraries' relink loads", {missing, kLoaded}, {"@-linked.dylib"}, Record::Outcome::hot, {}, "-linked.dylib", {}},
        {"two hidden symbols", {missing, missing, {{"missing", both}}, kLoaded},
         {"@-linked.dylib", "@-hidden.dylib against @-hidden-hidden.tbd"}, Record::Outcome::hot,
         {"info 2 symbols the app doesn't export came from its symbol tables"}, "-hidden.dylib", {}},
        {"one hidden symbol", {missing, missing, {{"missing", {both[0]}}}, kLoaded},
         {"@-linked.dylib", "@-hidden.dylib against @-hidden-hidden.tbd"}, Record::Outcome::hot,
         {"info 1 symbol the app doesn't export came from its symbol tables"}, "-hidden.dylib", {}},
        {"the app resolves them all", {missing, missing, {{"missing", JSONValue::array()}}}, {"@-linked.dylib"},
         Record::Outcome::needsRebuild, {"warning " + failed}, "", {reason}},
        {"no list in the answer", {missing, missing, {{"ok", true}}}, {"@-linked.dylib"}, Record::Outcome::needsRebuild,
         {"warning " + failed}, "", {reason}},
        {"the stub's library is refused too", {missing, missing, {{"missing", both}}, {{"ok", false}, {"error", "still"}}},
         {"@-linked.dylib", "@-hidden.dylib against @-hidden-hidden.tbd"}, Record::Outcome::needsRebuild,
         {"warning injection failed (still)"}, "", {"injection failed: still"}},
    };
    int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world({"cas-1", "pch", "pcm", "probe"});
        live.events.take();
        s->files().clearLaunchImages();
        Record record = opened(++id);
        EditPlan plan;
        plan.injectContexts = {"App.A"};
        plan.launchValues = {"App.isBeta"};
        auto asked = live.inject(world, plan, record, c.replies);
        ASSERT_EQ(asked.size(), c.replies.size()) << record.detail;

        const std::string stem = s->reloader().thunksDir() + "/" + std::to_string(id) + "/PevraInject" + std::to_string(id) + "-App";
        const std::string name = Files::lastComponent(stem);
        std::vector<std::string> calls = {"compile", "link " + name + ".dylib"};
        for (const auto& link : c.links) calls.push_back("link " + Text::replacingAll(link, "@", name));
        EXPECT_EQ(world.calls(), calls);
        // Each send names the library just made; the stub's names go along with its library.
        std::vector<std::string> sent;
        for (const auto& a : asked)
            sent.push_back(a.value("cmd", "") == "unresolved" ? "unresolved " + a["names"].dump()
                                                              : Text::replacingAll(a.value("path", ""), stem, "") +
                                                                    (a.contains("hidden") ? " " + a["hidden"].dump() : ""));
        std::vector<std::string> want = {".dylib"};
        if (c.replies.size() >= 2) want.push_back("-linked.dylib");
        if (c.replies.size() >= 3) want.push_back("unresolved " + JSONValue(both).dump());
        if (c.replies.size() >= 4) want.push_back("-hidden.dylib " + c.replies[2]["missing"].dump());
        EXPECT_EQ(sent, want);

        auto notices = live.notices();
        std::erase(notices, "relaunchApplies");
        EXPECT_EQ(notices, c.notices);
        EXPECT_EQ(record.outcome, c.outcome) << record.detail;
        EXPECT_EQ(record.reasons, c.reasons);
        const auto images = s->files().launchImages();
        auto image = images.find(world.source());
        ASSERT_EQ(image != images.end(), !c.loaded.empty());
        if (!c.loaded.empty()) {
            EXPECT_EQ(image->second.dylib, stem + c.loaded);
            EXPECT_EQ(image->second.hidden, c.loaded == "-hidden.dylib" ? c.replies[2]["missing"].get<std::vector<std::string>>()
                                                                      : std::vector<std::string>{});
        }
    }
}

// An inject that gets no answer is sent once more while the app's process runs; an app that is gone
// ends the reload at once, since a plain launch would not have the runtime to answer.
TEST(InjectSends, AnUnansweredInjectIsSentAgainOnlyWhileTheAppRuns) {
    Session::Limits limits;
    limits.injectFileSend = 0.3;
    LiveSession live(limits);
    auto& s = live.s;
    struct Case {
        const char* name;
        bool appRuns;
        std::vector<JSONValue> replies;
        Record::Outcome outcome;
    } cases[] = {
        {"the app is gone", false, {nullptr}, Record::Outcome::failed},
        {"answered the second time", true, {nullptr, kLoaded}, Record::Outcome::hot},
        {"never answered", true, {nullptr, nullptr}, Record::Outcome::failed},
    };
    int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world({"cas-1", "pch", "pcm"});
        s->launcher().helloPid = c.appRuns ? s->currentApp()->pid() : 0;
        Record record = opened(++id);
        EditPlan plan;
        plan.injectContexts = {"App.A"};
        auto asked = live.inject(world, plan, record, c.replies);
        ASSERT_EQ(asked.size(), c.replies.size()) << record.detail;
        // A stray resend of an earlier case would be read here first.
        for (const auto& a : asked) {
            EXPECT_EQ(a.value("cmd", ""), "inject_file");
            EXPECT_TRUE(Text::contains(a.value("path", ""), "/PevraInject" + std::to_string(id) + "-")) << a.dump();
        }
        EXPECT_EQ(record.outcome, c.outcome) << record.detail;
        if (c.outcome == Record::Outcome::failed) {
            EXPECT_FALSE(record.detail.empty());
        }
        EXPECT_EQ(injectedFiles(*s).count(world.source()), c.outcome == Record::Outcome::hot ? 1u : 0u);
    }
}

// Whole-file injection when the compilation cache lets the module's compile down: a scripted
// driver and frontend fail the way a build taken from the cache fails (a module file it names is
// gone, a precompiled header's include tree is gone, kept jobs name a cache that is gone) until
// the engine repairs what it can, and the injection compiles once more.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <thread>

#include "../session/LinkPeer.h"
#include "../session/TestSession.h"
#include "../xcode/FakeXcrun.h"
#include "platform/Subprocess.h"
#include "session/Session.h"
#include "support/Files.h"
#include "support/Text.h"

using namespace pevra;
using namespace pevra::testkit;
using Record = Session::ReloadRecord;

namespace {

// The driver lists one compile job (naming cache folder "cas-<n>" on its n-th listing), one module
// build and one precompiled header. The frontend fails while the cache folder its job names, a
// fresh precompiled header or the module file is missing; module builds write their output.
const char* kFrontend = R"(
out=; prev=; cas=; kind=compile
for a in "$@"; do
  case "$prev" in
    -o) out="$out
$a" ;;
    -cas-path) cas=$a ;;
  esac
  case "$a" in -emit-pcm|-emit-pch) kind=module ;; esac
  prev=$a
done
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
  *PevraProbe*) echo 'no probe jobs here' >&2; exit 1 ;;
  *-driver-print-jobs*)
    n=$(( $(cat "$W/listings" 2>/dev/null || echo 0) + 1 )); echo $n > "$W/listings"
    echo "$W/frontend -frontend -c -primary-file $W/A.swift -cas-path $W/cas-$n -module-name App -o $W/A.o"
    echo "$W/frontend -frontend -emit-pcm -o $W/Missing.pcm"
    echo "$W/frontend -frontend -emit-pch $W/Bridge.h -o $W/Bridge.pch"
    exit 0 ;;
  *-emit-library*)
    prev=; for a in "$@"; do [ "$prev" = -o ] && printf library > "$a"; prev=$a; done; exit 0 ;;
esac
echo "unexpected: $*" >&2; exit 1
)";

/// One module's world: its folder with the source, the scripted tools and what the case starts with.
struct World {
    TempDir work;
    std::unique_ptr<FakeXcrun> xcrun;
    ModuleCompileInfo module;

    World() {
        const std::string w = "W='" + work.path() + "'\n";
        const std::string frontend = work.write("frontend", "#!/bin/sh\n" + w + kFrontend);
        ::chmod(frontend.c_str(), 0755);
        xcrun = std::make_unique<FakeXcrun>(w + kXcrun);
        work.write("A.swift", "struct A {\n    let a = 1\n}\n");
        module.moduleName = "App";
        module.workingDirectory = work.path();
        module.driverArgs = {"-module-name", "App", work / "A.swift"};
        module.sourceFiles = {work / "A.swift"};
    }
    std::string source() const { return work / "A.swift"; }
    /// The frontend's runs; module builds of one wave run in parallel, so they are sorted.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (auto& line : Text::split(Files::read(work / "calls").value_or(""), '\n'))
            if (!line.empty()) out.push_back(line);
        for (auto b = out.begin(); b != out.end();) {
            auto e = std::find(b, out.end(), "compile");
            std::sort(b, e);
            b = e == out.end() ? e : e + 1;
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

    LiveSession() {
        events.attach(*s);
        s->startLink();
        peer = std::make_unique<Peer>(s->link->port());
        peer->hello(s->link->newToken());
        eventually([&] { return s->link->isConnected(); });
        Subprocess::Options sleeper;
        sleeper.executable = "/bin/sleep";
        sleeper.arguments = {"600"};
        s->appProcess = Subprocess::spawn(sleeper);  // ended when the session stops
    }
};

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
        std::vector<std::string> setup;  // what exists before the reload: "cas-1", "cas-2", "pch", "pcm", "broken", "builds-fail"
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
        World world;
        for (const auto& what : c.setup) {
            if (Text::startsWith(what, "cas-")) Files::createDirectories(world.work / what);
            else if (what == "pch") world.work.write("Bridge.pch", "fresh");
            else if (what == "pch-stale") world.work.write("Bridge.pch", "stale");
            else if (what == "pcm") world.work.write("Missing.pcm", "fresh");
            else world.work.write(what, "");
        }
        live.events.take();
        const bool loads = c.outcome == Record::Outcome::hot;
        JSONValue asked;
        std::thread app([&] {
            if (!loads) return;
            auto request = live.peer->readMessage();
            if (!request) return;
            asked = *request;
            live.peer->write(JSONValue{{"id", (*request)["id"]}, {"ok", true}, {"symbols", 1}, {"loadMs", 2},
                                       {"rerenderMs", 3}, {"detail", "1 type"}}
                                 .dump() +
                             "\n");
        });
        Record record;
        record.id = ++id;
        record.date = std::chrono::system_clock::now();
        EditPlan plan;
        plan.injectContexts = {"App.A"};
        s->workQueue->sync([&] { s->injectReload({{world.source(), plan}}, world.module, record); });
        app.join();

        EXPECT_EQ(world.calls(), c.calls);
        EXPECT_EQ(world.listings(), c.listings);
        std::vector<std::string> seen;
        for (auto& line : live.events.take())
            if ((Text::startsWith(line, "info ") || Text::startsWith(line, "warning ")) &&
                !Text::startsWith(line, "warning changes need a rebuild: "))
                seen.push_back(line);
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
            ASSERT_TRUE(asked.is_object()) << record.detail;
            EXPECT_EQ(asked.value("cmd", ""), "inject_file");
            EXPECT_EQ(asked.value("path", ""), s->thunksDir() + "/" + std::to_string(id) + "/PevraInject" +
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

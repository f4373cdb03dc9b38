/*
 * Drives the language-server client over real pipes, against a scripted Python peer in most tests
 * and against an installed sourcekit-lsp in the last one. PeerRoot and ToolchainRoot put a fake
 * xcrun into a temporary folder and point PEVRA_TOOL_ROOT at it, so one of them must exist before
 * SourceKitLSP::start. The PEER_ variables that choose the peer's behaviour go through the same
 * ScopedEnv and must also be set before the start. Order matters within a test, because document
 * versions and the peer's log depend on the calls made before.
 */
#include "source/SourceKitLSP.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "xcode/ModuleCompileInfo.h"
#include "support/PevraError.h"
#include "TestKit.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <mutex>
#include <thread>

using namespace pevra;
using namespace std::chrono;

namespace {

// A stand-in root whose xcrun runs the scripted peer in place of sourcekit-lsp.
struct PeerRoot {
    // Declared before env, so it is destroyed after it and the folder is still there while env is
    // torn down.
    testkit::TempDir root;
    testkit::ScopedEnv env;
    PeerRoot() {
        // The shift drops the tool name that xcrun gets first, and exec replaces the shell, so the
        // process the client talks to and waits for is the peer itself.
        auto xcrun = root.write("usr/bin/xcrun", std::string("#!/bin/sh\nshift; exec python3 ") + pevra::testkit::fixturesDir() + "/lsp/peer.py \"$@\"\n");
        ::chmod(xcrun.c_str(), 0755);
        env.set("PEVRA_TOOL_ROOT", root.path());
    }
};

}  // namespace

TEST(SourceKitLSP, FramingAgainstAScriptedPeer) {
    PeerRoot peer;
    auto lsp = SourceKitLSP::start("/tmp/project");
    ASSERT_TRUE(lsp->isRunning());
    EXPECT_TRUE(lsp->pullsDiagnostics());

    EXPECT_EQ(lsp->request("test/echo", {{"a", 1}}, 5), (JSONValue{{"a", 1}}));

    // A pushed notification and a response in one read: both handled.
    std::string pushedPath;
    // The callback writes to these locals by reference, so they have to live for as long as pushes
    // can arrive.
    std::vector<SourceKitLSP::Diagnostic> pushed;
    lsp->setOnDiagnostics([&](const std::string& path, const std::vector<SourceKitLSP::Diagnostic>& d) {
        pushedPath = path;
        pushed = d;
    });
    EXPECT_EQ(lsp->request("test/two", {}, 5), JSONValue("second"));
    // Read without waiting: the test relies on the callback having run before request returned.
    // The path arrives as a plain path with its blank, not as a URI.
    EXPECT_EQ(pushedPath, "/tmp/a b.swift");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0], (SourceKitLSP::Diagnostic{1, 2, 1, 5, 1, "m"}));

    // One message over three reads, with a lower-case header.
    EXPECT_EQ(lsp->request("test/split", {}, 5), JSONValue("split"));
    // A header block without Content-Length is dropped; the next message still works.
    EXPECT_EQ(lsp->request("test/garbage", {}, 5), JSONValue("after garbage"));
    // A server request is answered with null and the same id.
    auto reply = lsp->request("test/serverRequest", {}, 5);
    // The peer passes the client's answer back as the result of this request, which lets the test
    // see what the client wrote.
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], "srv-1");
    EXPECT_TRUE((*reply)["result"].is_null());
    // An error response gives no result rather than an error.
    EXPECT_FALSE(lsp->request("test/error", {}, 5));

    // A time-out throws with the method's name; the late answer is dropped; later requests work.
    auto start = steady_clock::now();
    // Written out by hand because the exact message matters, which EXPECT_THROW does not look at.
    try {
        lsp->request("test/slow", {}, 0.2);
        FAIL() << "no time-out";
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "sourcekit-lsp didn't answer test/slow in time");
    }
    EXPECT_LT(duration<double>(steady_clock::now() - start).count(), 0.9);
    // Gives the late answer time to arrive while no request is waiting, so the echo below shows
    // that the leftover is not taken for its own result.
    std::this_thread::sleep_for(milliseconds(1100));
    EXPECT_EQ(lsp->request("test/echo", "again", 5), JSONValue("again"));
    lsp->stop();
    EXPECT_FALSE(lsp->isRunning());
}

TEST(SourceKitLSP, FramesFedDirectly) {
    PeerRoot peer;
    auto lsp = SourceKitLSP::start("/tmp/project");
    // Bad lengths empty the buffer; nothing crashes and the client keeps working.
    lsp->consume("Content-Length: x\r\n\r\n{}");
    // A complete frame of exactly 5 bytes and valid JSON, but an array where a message object is
    // expected.
    lsp->consume("Content-Length: 5\r\n\r\n[1,2]");
    // Announces 3 bytes and brings 2, so the C that starts the next call belongs to this body and
    // makes it {"C, which is not JSON.
    lsp->consume("Content-Length: 3\r\n\r\n{\"");
    lsp->consume("Content-Length:\r\n\r\n");
    EXPECT_EQ(lsp->request("test/echo", 7, 5), JSONValue(7));
}

TEST(SourceKitLSP, DocumentsCompletionAndDiagnostics) {
    PeerRoot peer;
    auto lsp = SourceKitLSP::start("/tmp/project");
    std::string path = "/tmp/project/A.swift";
    lsp->close(path);  // never synced: sends nothing

    auto items = lsp->complete(path, "x.", 2, 5);  // line 0: the object form
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], (SourceKitLSP::Completion{"count", "count", "Int", 10, "count", false}));
    EXPECT_EQ(items[1], (SourceKitLSP::Completion{"append(_:)", "append(${1:x})", "", 0, "append", true}));
    EXPECT_EQ(items[2].insert, "yes");
    EXPECT_EQ(lsp->complete(path, "\nx.", 3, 5), items);  // line 1: the bare array form

    auto diags = lsp->diagnostics(path, "text", 5);
    ASSERT_TRUE(diags);
    ASSERT_EQ(diags->size(), 2u);
    EXPECT_EQ((*diags)[0], (SourceKitLSP::Diagnostic{3, 1, 3, 4, 1, "bad"}));
    EXPECT_EQ((*diags)[1], (SourceKitLSP::Diagnostic{0, 0, 9, 0, 2, "warn"}));

    lsp->close(path);
    lsp->sync(path, "again");
    // The first complete opens the document at version 1, the second changes it to 2 and
    // diagnostics to 3. After close, sync opens it again and counts from 1. The early close leaves
    // no entry, and a further call above would alter this list.
    auto log = lsp->request("test/log", {}, 5);
    EXPECT_EQ(*log, JSONValue::parse(R"([["initialized",null],["textDocument/didOpen",1],["textDocument/didChange",2],
        ["textDocument/didChange",3],["textDocument/didClose",null],["textDocument/didOpen",1]])"));
}

TEST(SourceKitLSP, DeadOrSilentServers) {
    {
        // The inner block ends this environment before the second peer is made, so PEER_SILENT
        // does not carry over.
        PeerRoot peer;
        peer.env.set("PEER_SILENT", "1");
        // The last argument shortens the wait for a peer that never answers; start reports that by
        // throwing, not by returning a null client.
        EXPECT_THROW(SourceKitLSP::start("/tmp/project", std::nullopt, 0.5), PevraError);
    }
    PeerRoot peer;
    peer.env.set("PEER_NO_PULL", "1");
    auto lsp = SourceKitLSP::start("/tmp/project");
    EXPECT_FALSE(lsp->pullsDiagnostics());
    EXPECT_FALSE(lsp->diagnostics("/tmp/project/A.swift", "x", 5));  // asked once: not supported
    EXPECT_FALSE(lsp->diagnostics("/tmp/project/A.swift", "x", 5));
    EXPECT_THROW(lsp->request("test/die", {}, 1), PevraError);
    // The exit is noticed in the background, so isRunning needs a moment before it turns false.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_FALSE(lsp->isRunning());
    // With the server gone these calls give empty results and do not throw.
    EXPECT_TRUE(lsp->complete("/tmp/project/A.swift", "x.", 2, 5).empty());
    EXPECT_FALSE(lsp->diagnostics("/tmp/project/A.swift", "x", 5));
}

TEST(SourceKitLSP, UnannouncedPullIsFoundOut) {
    PeerRoot peer;
    peer.env.set("PEER_UNANNOUNCED_PULL", "1");
    auto lsp = SourceKitLSP::start("/tmp/project");
    // The server did not announce pulling, so this starts false; the first pull that succeeds
    // below turns it true.
    EXPECT_FALSE(lsp->pullsDiagnostics());
    auto d = lsp->diagnostics("/tmp/project/A.swift", "x", 5);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 2u);
    EXPECT_TRUE(lsp->pullsDiagnostics());
}

TEST(SourceKitLSP, PositionsAndCompilerArguments) {
    EXPECT_EQ(SourceKitLSP::position(4, "ab\ncd"), (std::pair<int64_t, int64_t>{1, 1}));
    EXPECT_EQ(SourceKitLSP::position(99, "ab\ncd"), (std::pair<int64_t, int64_t>{1, 2}));
    EXPECT_EQ(SourceKitLSP::position(3, "😀\nx"), (std::pair<int64_t, int64_t>{1, 0}));
    EXPECT_EQ(SourceKitLSP::position(2, "a\r\nb"), (std::pair<int64_t, int64_t>{0, 2}));

    testkit::TempDir dir;
    auto list = dir.write("args.resp", "  -DDEBUG \n\n\t-Onone\n");
    // Output and index options go together with their values, while -module-name stays. The
    // response file is replaced by its trimmed, non-blank lines, and one that cannot be read stays
    // as it was written.
    EXPECT_EQ(SourceKitLSP::compilerArguments({"-o", "/tmp/x.o", "-c", "-module-name", "App", "-index-store-path", "/i",
                                               "@" + list, "@/missing/file", "-emit-module"}),
              (std::vector<std::string>{"-module-name", "App", "-DDEBUG", "-Onone", "@/missing/file"}));
    // A file list's escaped blanks, and its paths passed through the caller's map.
    auto files = dir.write("App.SwiftFileList", "/c/Spaced\\ App/A.swift\n/c/B.swift\n");
    const auto moved = [](const std::string& p) { return ModuleCompileInfo::map(p, {{"/c", "/w"}}); };
    EXPECT_EQ(SourceKitLSP::compilerArguments({"-c", "@" + files}, moved),
              (std::vector<std::string>{"/w/Spaced App/A.swift", "/w/B.swift"}));
}

namespace {

// The real Swift language server behind a stand-in root whose xcrun finds the toolchain's tools.
struct ToolchainRoot {
    testkit::TempDir root;
    testkit::ScopedEnv env;
    ToolchainRoot() {
        // The longer PATH serves only the lookup; the tool itself starts with the PATH it
        // inherited.
        auto xcrun = root.write("usr/bin/xcrun", "#!/bin/sh\ntool=$1; shift\nexec \"$(PATH=/opt/swift/usr/bin:$PATH command -v \"$tool\")\" \"$@\"\n");
        ::chmod(xcrun.c_str(), 0755);
        env.set("PEVRA_TOOL_ROOT", root.path());
    }
};

}  // namespace

TEST(SourceKitLSP, RealServerCompletesAndDiagnoses) {
    if (!Files::exists("/opt/swift/usr/bin/sourcekit-lsp") && std::system("command -v sourcekit-lsp >/dev/null") != 0)
        GTEST_SKIP() << "no sourcekit-lsp";
    ToolchainRoot tools;
    testkit::TempDir project;
    std::string root = Paths::canonical(project.path());
    auto store = project.write("Sources/Store.swift", "struct Store {\n    var items: [String] = []\n    func itemCount() -> Int { items.count }\n}\n");
    auto use = project.write("Sources/Use.swift", "func use() {\n    let s = Store()\n    _ = s.\n}\n");
    auto list = project.write("App.SwiftFileList", store + "\n" + use + "\n");

    ModuleCompileInfo module;
    module.moduleName = "App";
    module.workingDirectory = root;
    module.driverArgs = {"-module-name", "App", "-o", root + "/x.o", "-c", "@" + list};
    module.sourceFiles = {store, use};
    std::string dbDir = root + "/" + SourceKitLSP::searchPath;
    // True means the file was written; the same input a second time changes nothing and gives
    // false.
    EXPECT_TRUE(SourceKitLSP::writeCompileCommands({module}, dbDir));
    EXPECT_FALSE(SourceKitLSP::writeCompileCommands({module}, dbDir));
    auto db = Json::parse(*Files::read(dbDir + "/compile_commands.json"));
    ASSERT_TRUE(db && db->size() == 2);
    EXPECT_EQ((*db)[0]["arguments"], JSONValue({"swiftc", "-module-name", "App", store, use}));

    auto lsp = SourceKitLSP::start(root);
    std::string text = *Files::read(use);
    // Just after the dot. The text is ASCII, so the byte index from find is also the UTF-16
    // offset.
    auto offset = static_cast<int64_t>(text.find("s.") + 2);
    auto items = lsp->complete(use, text, offset, 60);
    std::vector<std::string> labels;
    for (auto& i : items) labels.push_back(i.filterText);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "items"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "itemCount()"), labels.end());

    std::string broken = "func broken() {\n    let n: Int = \"text\"\n    _ = n\n}\n";
    auto brokenPath = project.write("Sources/Use.swift", broken);
    // Pulled where the server offers it, else pushed.
    std::mutex m;
    std::vector<SourceKitLSP::Diagnostic> found;
    lsp->setOnDiagnostics([&](const std::string& path, const std::vector<SourceKitLSP::Diagnostic>& d) {
        std::lock_guard lock(m);
        if (path == brokenPath && !d.empty()) found = d;
    });
    // At most 120 rounds with 250 ms between them, 30 s of pauses on top of the pulls, because a
    // server that is still loading may first report nothing.
    for (int attempt = 0; attempt < 120; ++attempt) {
        auto pulled = lsp->diagnostics(brokenPath, broken, 60);
        std::lock_guard lock(m);
        if (pulled && !pulled->empty()) found = *pulled;
        if (!found.empty()) break;
        std::this_thread::sleep_for(milliseconds(250));
    }
    std::lock_guard lock(m);
    ASSERT_FALSE(found.empty());
    // Lines count from 0, so 1 is the line with the wrong Int; severity 1 is the protocol's error.
    EXPECT_EQ(found[0].line, 1);
    EXPECT_EQ(found[0].severity, 1);
    lsp->stop();
}

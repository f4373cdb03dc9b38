#include "source/SourceKitLSP.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "TestKit.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace pevra;
using namespace std::chrono;

namespace {

// A stand-in root whose xcrun runs the scripted peer in place of sourcekit-lsp.
struct PeerRoot {
    testkit::TempDir root;
    testkit::ScopedEnv env;
    PeerRoot() {
        auto xcrun = root.write("usr/bin/xcrun", std::string("#!/bin/sh\nshift; exec python3 ") + PEVRA_FIXTURES + "/lsp/peer.py \"$@\"\n");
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
    std::vector<SourceKitLSP::Diagnostic> pushed;
    lsp->setOnDiagnostics([&](const std::string& path, const std::vector<SourceKitLSP::Diagnostic>& d) {
        pushedPath = path;
        pushed = d;
    });
    EXPECT_EQ(lsp->request("test/two", {}, 5), JSONValue("second"));
    EXPECT_EQ(pushedPath, "/tmp/a b.swift");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0], (SourceKitLSP::Diagnostic{1, 2, 1, 5, 1, "m"}));

    // One message over three reads, with a lower-case header.
    EXPECT_EQ(lsp->request("test/split", {}, 5), JSONValue("split"));
    // A header block without Content-Length is dropped; the next message still works.
    EXPECT_EQ(lsp->request("test/garbage", {}, 5), JSONValue("after garbage"));
    // A server request is answered with null and the same id.
    auto reply = lsp->request("test/serverRequest", {}, 5);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], "srv-1");
    EXPECT_TRUE((*reply)["result"].is_null());
    // An error response gives no result rather than an error.
    EXPECT_FALSE(lsp->request("test/error", {}, 5));

    // A time-out throws with the method's name; the late answer is dropped; later requests work.
    auto start = steady_clock::now();
    try {
        lsp->request("test/slow", {}, 0.2);
        FAIL() << "no time-out";
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "sourcekit-lsp didn't answer test/slow in time");
    }
    EXPECT_LT(duration<double>(steady_clock::now() - start).count(), 0.9);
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
    lsp->consume("Content-Length: 5\r\n\r\n[1,2]");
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
    auto log = lsp->request("test/log", {}, 5);
    EXPECT_EQ(*log, JSONValue::parse(R"([["initialized",null],["textDocument/didOpen",1],["textDocument/didChange",2],
        ["textDocument/didChange",3],["textDocument/didClose",null],["textDocument/didOpen",1]])"));
}

TEST(SourceKitLSP, DeadOrSilentServers) {
    {
        PeerRoot peer;
        peer.env.set("PEER_SILENT", "1");
        EXPECT_THROW(SourceKitLSP::start("/tmp/project", std::nullopt, 0.5), PevraError);
    }
    PeerRoot peer;
    peer.env.set("PEER_NO_PULL", "1");
    auto lsp = SourceKitLSP::start("/tmp/project");
    EXPECT_FALSE(lsp->diagnostics("/tmp/project/A.swift", "x", 5));  // no pull capability
    EXPECT_THROW(lsp->request("test/die", {}, 1), PevraError);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_FALSE(lsp->isRunning());
    EXPECT_TRUE(lsp->complete("/tmp/project/A.swift", "x.", 2, 5).empty());
    EXPECT_FALSE(lsp->diagnostics("/tmp/project/A.swift", "x", 5));
}

TEST(SourceKitLSP, PositionsAndCompilerArguments) {
    EXPECT_EQ(SourceKitLSP::position(4, "ab\ncd"), (std::pair<int64_t, int64_t>{1, 1}));
    EXPECT_EQ(SourceKitLSP::position(99, "ab\ncd"), (std::pair<int64_t, int64_t>{1, 2}));
    EXPECT_EQ(SourceKitLSP::position(3, "😀\nx"), (std::pair<int64_t, int64_t>{1, 0}));
    EXPECT_EQ(SourceKitLSP::position(2, "a\r\nb"), (std::pair<int64_t, int64_t>{0, 2}));

    testkit::TempDir dir;
    auto list = dir.write("args.resp", "  -DDEBUG \n\n\t-Onone\n");
    EXPECT_EQ(SourceKitLSP::compilerArguments({"-o", "/tmp/x.o", "-c", "-module-name", "App", "-index-store-path", "/i",
                                               "@" + list, "@/missing/file", "-emit-module"}),
              (std::vector<std::string>{"-module-name", "App", "-DDEBUG", "-Onone", "@/missing/file"}));
}

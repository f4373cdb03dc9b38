/*
 * Checks how LSPHub maps files to configured roots and keeps one language server for each root.
 * configure() writes the compile database and schedules a warm-up, client() starts or reuses the
 * server of the innermost root around a file, and forget() stops it. The fixture wires the hub to
 * scripted servers, real temporary folders and a manual clock, so a test can let a server die, a
 * start fail or time pass. Servers are told apart by their place in started, which follows the
 * order of their starts.
 */
#include "editor/LSPHub.h"

#include "support/Clock.h"
#include "xcode/ModuleCompileInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::editor;

namespace {

// A server in the test's hands. Setting running to false plays a process that died by itself,
// whereas stop() also raises stops, so a test can tell that the hub ended it. The callback the hub
// installs is kept in push for the test to call.
struct ScriptedServer : LSPServer {
    std::string root;
    std::atomic<bool> running{true};
    std::atomic<int> stops{0};
    std::vector<std::pair<std::string, int64_t>> completions;
    DiagnosticsCallback push;
    bool isRunning() const override { return running; }
    void stop() override {
        ++stops;
        running = false;
    }
    void setOnDiagnostics(DiagnosticsCallback c) override { push = std::move(c); }
    std::vector<Completion> complete(const std::string& path, const std::string&, int64_t offset, double) override {
        completions.emplace_back(path, offset);
        return {};
    }
    std::optional<std::vector<Diagnostic>> diagnostics(const std::string&, const std::string&, double) override {
        return std::vector<Diagnostic>{};
    }
};

class Hub : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QTemporaryDir tmp;
    std::string base;
    std::vector<std::shared_ptr<ScriptedServer>> started;
    std::vector<std::optional<std::string>> developerDirs;
    bool failStart = false;
    bool databaseChanges = true;
    int writes = 0;
    std::function<void()> duringStart;
    std::shared_ptr<LSPHub> hub;

    void SetUp() override {
        Clock::setCurrent(clock);
        // The temporary folder may itself lie behind a symbolic link. Resolving it here lets the
        // expected roots be compared as plain strings with the ones the hub passes to start.
        base = LSPHub::resolvedPath(tmp.path().toStdString());
        LSPHub::Wiring w;
        w.start = [this](const std::string& root, const std::optional<std::string>& dev) -> std::shared_ptr<LSPServer> {
            // The hook runs before anything is recorded, so a start that is held up or fails has
            // not yet added to started.
            if (duringStart) duringStart();
            if (failStart) throw std::runtime_error("no server");
            auto s = std::make_shared<ScriptedServer>();
            s->root = root;
            started.push_back(s);
            developerDirs.push_back(dev);
            return s;
        };
        // The result tells the hub whether the database differs from the one before, and that
        // decides whether a running server is kept or replaced.
        w.writeDatabase = [this](const std::vector<ModuleCompileInfo>&, const std::string& dir) {
            ++writes;
            std::filesystem::create_directories(dir);
            return databaseChanges;
        };
        w.ensureIgnored = [](const std::string&) {};
        // Background work runs inside the call that asks for it, so its effects can be checked
        // straight afterwards.
        w.background = [](std::function<void()> fn) { fn(); };
        w.readFile = [](const std::string& path) -> std::optional<std::string> {
            QFile f(QString::fromStdString(path));
            if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
            return f.readAll().toStdString();
        };
        hub = std::make_shared<LSPHub>(w);
    }
    void TearDown() override { Clock::setCurrent(nullptr); }

    std::string folder(const std::string& rel) {
        const std::string p = base + "/" + rel;
        std::filesystem::create_directories(p);
        return p;
    }
    void configure(const std::string& root, std::vector<std::string> files = {},
                   std::optional<std::string> dev = std::string("/Dev")) {
        ModuleCompileInfo m;
        m.moduleName = "App";
        m.sourceFiles = std::move(files);
        hub->configure(root, {m}, dev);
    }
    // Asking for the root is not a mere lookup: client() starts a server if the root has none yet.
    // An empty string means that no server was returned.
    std::string rootOf(const std::string& file) {
        auto s = std::dynamic_pointer_cast<ScriptedServer>(hub->client(file));
        return s ? s->root : "";
    }
};

TEST_F(Hub, RootsPathsAndForget) {
    const std::string p = folder("p"), t = folder("p/.pevra/worktrees/t"), b = folder("a/b");
    folder("a/bc");
    std::filesystem::create_directory_symlink(p, base + "/link");
    hub->configure(folder("empty"), {}, std::nullopt);  // no modules: nothing at all
    configure(p);
    configure(t);
    configure(b);
    EXPECT_EQ(writes, 3);

    struct Case {
        std::string file;
        std::string root;
    } cases[] = {
        {p + "/A.swift", p},
        {base + "/link/Sources/A.swift", p},  // through a symbolic link, to a file not there yet
        {t + "/A.swift", t},                  // the innermost root
        {p + "/.pevra/worktrees/x/A.swift", p},
        {base + "/a/bc/x.swift", ""},  // "/a/bc" is not under "/a/b"
        {b, ""},                       // a root itself is not under itself
        {base + "/empty/A.swift", ""},
        {b + "/../b/y.swift", b},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rootOf(c.file), c.root) << c.file;
        EXPECT_EQ(hub->covers(c.file), !c.root.empty()) << c.file;
    }
    // The cases reach p first, then t, then b, so these are started[0], started[1] and started[2].
    // The checks below depend on that order.
    EXPECT_EQ(started.size(), 3u);  // one server per root, however many files asked
    EXPECT_EQ(developerDirs.front(), std::optional<std::string>("/Dev"));

    hub->forget(t);
    EXPECT_EQ(started[1]->stops, 1);
    EXPECT_EQ(rootOf(t + "/A.swift"), p);  // now the outer root's server
    // The root is forgotten through its symbolic link, so forget() has to resolve paths just as
    // client() does.
    hub->forget(base + "/link");
    EXPECT_EQ(started[0]->stops, 1);
    EXPECT_FALSE(hub->covers(p + "/A.swift"));
    EXPECT_EQ(rootOf(b + "/y.swift"), b);
}

TEST_F(Hub, DatabaseChangesHoldAndFailedStarts) {
    const std::string p = folder("p"), file = p + "/A.swift";
    configure(p);
    auto first = hub->client(file);
    databaseChanges = false;
    configure(p);
    EXPECT_EQ(hub->client(file), first);  // same database: the warm server stays
    databaseChanges = true;
    configure(p);
    EXPECT_EQ(started[0]->stops, 1);
    auto second = hub->client(file);
    EXPECT_NE(second, first);  // changed database: a fresh server at once

    // Died: restarted on the next request; died again within 15 s: none once, then a new one.
    started[1]->running = false;
    ASSERT_TRUE(hub->client(file));
    EXPECT_EQ(started.size(), 3u);
    clock->advance(5);
    started[2]->running = false;
    EXPECT_FALSE(hub->client(file));
    // The refusal covers a single request, not the rest of the 15 seconds: the clock has not moved
    // since the call above, yet a new server starts.
    EXPECT_TRUE(hub->client(file));
    EXPECT_EQ(started.size(), 4u);

    // A failed start leaves no entry; the next request tries again.
    hub->forget(p);
    configure(p);
    failStart = true;
    // The exception from start does not reach the caller; client() returns null instead.
    EXPECT_FALSE(hub->client(file));
    failStart = false;
    EXPECT_TRUE(hub->client(file));
}

TEST_F(Hub, WarmUpOpensTheFirstFileAfterTwoSeconds) {
    const std::string p = folder("p");
    for (auto [name, text] : {std::pair{"A.swift", "let a = 1"}, std::pair{"E.swift", ""}}) {
        QFile f(QString::fromStdString(p + "/" + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    configure(p, {p + "/A.swift"});
    clock->advance(1.9);
    EXPECT_TRUE(started.empty());
    // Brings the time since configure() to 2.1 s, past the two seconds of the warm-up.
    clock->advance(0.2);
    ASSERT_EQ(started.size(), 1u);
    // The warm-up asks for completion at offset 1 in a file with text and, as checked below, at 0
    // in an empty one, so the offset stays within the text.
    EXPECT_EQ(started[0]->completions, (std::vector<std::pair<std::string, int64_t>>{{p + "/A.swift", 1}}));

    // An unchanged database keeps started[0] alive, so the second warm-up goes to the same server
    // and adds to its list.
    databaseChanges = false;
    configure(p, {p + "/E.swift"});
    clock->advance(2);
    EXPECT_EQ(started[0]->completions.back(), (std::pair<std::string, int64_t>{p + "/E.swift", 0}));

    hub->forget(p);
    configure(p, {p + "/missing.swift"});
    hub->forget(p);
    clock->advance(2);  // forgotten before its warm-up: nothing starts
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(Hub, CoversAnswersWhileAServerStarts) {
    const std::string p = folder("p"), file = p + "/A.swift";
    configure(p);
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    duringStart = [&] {
        entered.set_value();
        released.wait_for(std::chrono::seconds(10));
    };
    auto first = std::async(std::launch::async, [&] { return hub->client(file); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(hub->covers(file));  // does not wait for the start
    duringStart = nullptr;
    auto second = std::async(std::launch::async, [&] { return hub->client(file); });
    // The timeout shows that the second request is held back while the first is still starting the
    // server.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get(), second.get());  // still one server for the root
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(Hub, PushedDiagnosticsReachTheReceiver) {
    const std::string p = folder("p");
    configure(p);
    // The hub installs its callback on a server when it starts one, so client() has to be called
    // before push can be used.
    auto server = std::dynamic_pointer_cast<ScriptedServer>(hub->client(p + "/A.swift"));
    ASSERT_TRUE(server && server->push);
    server->push("/x", {});  // no receiver yet: dropped
    std::vector<std::string> got;
    hub->setOnDiagnostics([&](const std::string& path, const auto&) { got.push_back(path); });
    // The push comes from another thread. After join() the path is already in got, so the hub
    // hands it on within the call and needs no event loop; the join also makes reading got here
    // free of a race.
    std::thread reader([&] { server->push(p + "/A.swift", {}); });
    reader.join();
    EXPECT_EQ(got, std::vector<std::string>{p + "/A.swift"});
}

}  // namespace

// The hub on its real wiring with the toolchain's sourcekit-lsp, over the Greeter fixture's kit.
#include "LSPHub.h"
#include "TestKit.h"
#include "xcode/ModuleCompileInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::editor;

namespace {

bool haveServer() {
    return QFile::exists("/opt/swift/usr/bin/sourcekit-lsp") ||
           std::system("command -v sourcekit-lsp >/dev/null 2>&1") == 0;
}

// Each request's limit; a loaded machine may want longer.
double requestLimit() {
    const char* v = std::getenv("PEVRA_LSP_TEST_WAIT");
    const double s = v ? std::atof(v) : 0;
    return s > 0 ? s : 90;
}

// A stand-in root whose xcrun runs the toolchain's own tools, so the hub's start finds the real server.
struct ToolchainRoot {
    testkit::TempDir root;
    testkit::ScopedEnv env;
    ToolchainRoot() {
        auto xcrun = root.write("usr/bin/xcrun", "#!/bin/sh\ntool=$1; shift\nexec \"$(PATH=/opt/swift/usr/bin:$PATH command -v \"$tool\")\" \"$@\"\n");
        ::chmod(xcrun.c_str(), 0755);
        env.set("PEVRA_TOOL_ROOT", root.path());
    }
};

std::string write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(text);
    return path.toStdString();
}

TEST(LSPHubRealServer, GreeterMembersAndATypeErrorComeFromTheServer) {
    if (!haveServer()) GTEST_SKIP() << "sourcekit-lsp is not installed";
    const double limit = requestLimit();
    ToolchainRoot tools;
    QTemporaryDir dir;
    const std::string root = LSPHub::resolvedPath(dir.path().toStdString());
    QFile fixture(PEVRA_SOURCE_DIR "/tests/fixtures/projects/Greeter/GreeterKit/Greeter.swift");
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const std::string greeter = write(dir.filePath("GreeterKit/Greeter.swift"), fixture.readAll());
    const QByteArray useText = "func use() {\n    let g = Greeter()\n    _ = g.\n}\n";
    const std::string use = write(dir.filePath("GreeterKit/Use.swift"), useText);
    const std::string list = write(dir.filePath("GreeterKit.SwiftFileList"), QByteArray::fromStdString(greeter + "\n" + use + "\n"));

    ModuleCompileInfo module;
    module.moduleName = "GreeterKit";
    module.workingDirectory = root;
    module.driverArgs = {"-module-name", "GreeterKit", "-o", root + "/x.o", "-c", "@" + list};
    module.sourceFiles = {greeter, use};

    auto wiring = LSPHub::realWiring();
    wiring.background = [](std::function<void()> fn) { fn(); };  // configure finishes in the call
    auto hub = std::make_shared<LSPHub>(wiring);
    hub->configure(root, {module}, std::nullopt);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(root + "/" + SourceKitLSP::searchPath + "/compile_commands.json")));
    ASSERT_TRUE(hub->covers(use));

    auto server = hub->client(use);
    ASSERT_TRUE(server) << "the hub started no server";
    const std::string text = useText.toStdString();
    const auto items = server->complete(use, text, int64_t(text.find("g.") + 2), limit);
    std::vector<std::string> labels;
    for (const auto& i : items) labels.push_back(i.filterText);
    auto has = [&](const std::string& prefix) {
        return std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("greet")) << ::testing::PrintToString(labels);
    EXPECT_TRUE(has("punctuation")) << ::testing::PrintToString(labels);

    // A type error: pulled where the server offers it, else pushed through the hub.
    const std::string broken = "func use() {\n    let n: Int = \"text\"\n    _ = n\n}\n";
    write(QString::fromStdString(use), QByteArray::fromStdString(broken));
    std::mutex m;
    std::vector<LSPServer::Diagnostic> found;
    hub->setOnDiagnostics([&](const std::string& path, const std::vector<LSPServer::Diagnostic>& d) {
        std::lock_guard lock(m);
        if (LSPHub::resolvedPath(path) == use && !d.empty()) found = d;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (std::chrono::steady_clock::now() < until) {
        auto pulled = server->diagnostics(use, broken, limit);
        {
            std::lock_guard lock(m);
            if (pulled && !pulled->empty()) found = *pulled;
            if (!found.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    hub->setOnDiagnostics(nullptr);
    std::lock_guard lock(m);
    ASSERT_FALSE(found.empty()) << "no diagnostic within " << limit << " s";
    EXPECT_EQ(found[0].line, 1);
    EXPECT_EQ(found[0].severity, 1);
    hub->forget(root);
}

}  // namespace

// The hub on its real wiring with the toolchain's sourcekit-lsp, over the Greeter fixture's kit.
#include "editor/LSPHub.h"
#include "TestKit.h"
#include "storage/Storage.h"
#include "xcode/ModuleCompileInfo.h"
#include "support/Files.h"
#include "support/Text.h"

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

/// The diagnostics of `path` holding `text` once there are any: pulled where the server offers
/// them, else pushed through the hub; none when nothing came within `limit` seconds.
std::vector<LSPServer::Diagnostic> awaitDiagnostics(LSPHub& hub, LSPServer& server, const std::string& path,
                                                    const std::string& text, double limit) {
    // Shared with the callback: a push already under way may land after the hub lets it go.
    struct Seen {
        std::mutex m;
        std::vector<LSPServer::Diagnostic> found;
    };
    auto seen = std::make_shared<Seen>();
    hub.setOnDiagnostics([seen, path](const std::string& p, const std::vector<LSPServer::Diagnostic>& d) {
        std::lock_guard lock(seen->m);
        if (LSPHub::resolvedPath(p) == path && !d.empty()) seen->found = d;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (std::chrono::steady_clock::now() < until) {
        auto pulled = server.diagnostics(path, text, limit);
        {
            std::lock_guard lock(seen->m);
            if (pulled && !pulled->empty()) seen->found = *pulled;
            if (!seen->found.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    hub.setOnDiagnostics(nullptr);
    std::lock_guard lock(seen->m);
    return seen->found;
}

TEST(LSPHubRealServer, GreeterMembersAndATypeErrorComeFromTheServer) {
    if (!haveServer()) GTEST_SKIP() << "sourcekit-lsp is not installed";
    const double limit = requestLimit();
    testkit::StandinHome home;  // the server is kept in the process ledger there
    ToolchainRoot tools;
    QTemporaryDir dir;
    const std::string root = LSPHub::resolvedPath(dir.path().toStdString());
    QFile fixture(QString::fromStdString(pevra::testkit::fixturesDir() + "/projects/Greeter/GreeterKit/Greeter.swift"));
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
    const auto found = awaitDiagnostics(*hub, *server, use, broken, limit);
    ASSERT_FALSE(found.empty()) << "no diagnostic within " << limit << " s";
    EXPECT_EQ(found[0].line, 1);
    EXPECT_EQ(found[0].severity, 1);
    hub->forget(root);
}

// A task's worktree runs on its checkout's build: the module's file list, in the checkout's build
// folder with its blanks escaped, still names the checkout's files, and the module's map moves them
// into the worktree. The server is given the worktree's files: a file edited there is checked as
// itself (no "Internal SourceKit error" on its first line), and its one error is the real one.
TEST(LSPHubRealServer, AWorktreeOnItsCheckoutsBuildChecksItsOwnFiles) {
    if (!haveServer()) GTEST_SKIP() << "sourcekit-lsp is not installed";
    const double limit = requestLimit();
    testkit::StandinHome home;
    ToolchainRoot tools;
    const std::string checkout = LSPHub::resolvedPath(home.home()) + "/Spaced Greeter";
    const std::string worktree = checkout + "/.pevra/worktrees/fix-greeting";
    QFile fixture(QString::fromStdString(pevra::testkit::fixturesDir() + "/projects/Greeter/GreeterKit/Greeter.swift"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray greeterText = fixture.readAll();
    const std::string useText = "func use() {\n    let g = Greeter()\n    _ = g\n}\n";
    std::string listText;
    for (const std::string& folder : {checkout, worktree}) {
        const std::string greeter = write(QString::fromStdString(folder + "/GreeterKit/Greeter.swift"), greeterText);
        const std::string use = write(QString::fromStdString(folder + "/GreeterKit/Use.swift"), QByteArray::fromStdString(useText));
        if (folder == checkout)
            for (const std::string& file : {greeter, use}) listText += Text::replacingAll(file, " ", "\\ ") + "\n";
    }
    const std::string list = write(QString::fromStdString(checkout + "/Build/GreeterKit.SwiftFileList"), QByteArray::fromStdString(listText));

    ModuleCompileInfo module;  // as the task's session borrows it
    module.moduleName = "GreeterKit";
    module.workingDirectory = worktree;
    module.driverArgs = {"-module-name", "GreeterKit", "-o", worktree + "/x.o", "-c", "@" + list};
    module.sourceFiles = {worktree + "/GreeterKit/Greeter.swift", worktree + "/GreeterKit/Use.swift"};
    module.sourceMap = std::vector<std::vector<std::string>>{{checkout, worktree}};
    auto wiring = LSPHub::realWiring();
    wiring.background = [](std::function<void()> fn) { fn(); };
    auto hub = std::make_shared<LSPHub>(wiring);
    hub->configure(worktree, {module}, std::nullopt);
    const std::string use = worktree + "/GreeterKit/Use.swift";
    auto server = hub->client(use);
    ASSERT_TRUE(server) << "the hub started no server";

    // The edit the person saved: a string where an Int goes, on the second line.
    const std::string broken = "func use() {\n    let n: Int = \"text\"\n    _ = n\n}\n";
    write(QString::fromStdString(use), QByteArray::fromStdString(broken));
    const auto found = awaitDiagnostics(*hub, *server, use, broken, limit);
    ASSERT_EQ(found.size(), 1u) << (found.empty() ? std::string("none") : found[0].message) << "\n"
                                << Files::read(worktree + "/" + SourceKitLSP::searchPath + "/compile_commands.json").value_or("");
    EXPECT_EQ(found[0].line, 1) << found[0].message;
    EXPECT_FALSE(Text::contains(found[0].message, "SourceKit")) << found[0].message;
    hub->forget(worktree);
}

// A project on a read-only disk: the database goes to the project's state folder and the server
// reads it there, so the module's other files are known (no false "No such module" on line 1).
TEST(LSPHubRealServer, AReadOnlyProjectsDatabaseLivesInItsStateFolderAndTheServerFindsIt) {
    if (!haveServer()) GTEST_SKIP() << "sourcekit-lsp is not installed";
    const double limit = requestLimit();
    testkit::StandinHome home;
    ToolchainRoot tools;
    const std::string root = LSPHub::resolvedPath(home.home()) + "/Greeter";
    QFile fixture(QString::fromStdString(pevra::testkit::fixturesDir() + "/projects/Greeter/GreeterKit/Greeter.swift"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const std::string greeter = write(QString::fromStdString(root + "/GreeterKit/Greeter.swift"), fixture.readAll());
    const std::string useText = "func use() {\n    let g = Greeter()\n    _ = g.\n}\n";
    const std::string use = write(QString::fromStdString(root + "/GreeterKit/Use.swift"), QByteArray::fromStdString(useText));
    const std::string list = write(QString::fromStdString(root + "/GreeterKit.SwiftFileList"),
                                   QByteArray::fromStdString(greeter + "\n" + use + "\n"));
    testkit::ReadOnlyFolder readOnly(root);
    if (!readOnly.ok()) GTEST_SKIP() << "cannot make a read-only folder here";

    ModuleCompileInfo module;
    module.moduleName = "GreeterKit";
    module.workingDirectory = root;
    module.driverArgs = {"-module-name", "GreeterKit", "-o", root + "/x.o", "-c", "@" + list};
    module.sourceFiles = {greeter, use};
    auto wiring = LSPHub::realWiring();
    wiring.background = [](std::function<void()> fn) { fn(); };
    auto hub = std::make_shared<LSPHub>(wiring);
    hub->configure(root, {module}, std::nullopt);

    const std::string dir = SourceKitLSP::databaseDir(root);
    EXPECT_EQ(dir, Storage::stateDir(root) + "/lsp");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir + "/compile_commands.json")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root + "/.pevra")));
    auto server = hub->client(use);
    ASSERT_TRUE(server) << "the hub started no server";
    std::vector<std::string> labels;
    for (const auto& i : server->complete(use, useText, int64_t(useText.find("g.") + 2), limit)) labels.push_back(i.filterText);
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const std::string& l) { return l.rfind("greet", 0) == 0; }))
        << ::testing::PrintToString(labels);
    hub->forget(root);
}

}  // namespace

// The editor as a person uses it, against the real server: the Greeter fixture built by the
// stand-in xcodebuild with the real compiler, its module records handed to the app's hub, then a
// member access typed in the offscreen editor, a snippet accepted, a type error marked and fixed.
#include "AppTestKit.h"
#include "editor/CodeEditorController.h"
#include "editor/Colouring.h"
#include "editor/CompletionController.h"
#include "editor/DiagnosticsController.h"
#include "LiveRun.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "support/Text.h"
#include "xcode/BuildLog.h"
#include "xcode/XcodeBuild.h"

#include <QTest>

namespace {

// Pixels near a colour in a band of the window.
int near(const QImage& image, const QRect& band, const QColor& colour, int tolerance) {
    int n = 0;
    for (int y = std::max(0, band.top()); y <= std::min(image.height() - 1, band.bottom()); ++y)
        for (int x = std::max(0, band.left()); x <= std::min(image.width() - 1, band.right()); ++x)
            if (apptest::colorDistance(image.pixelColor(x, y), colour) <= tolerance) ++n;
    return n;
}

TEST(EditorRealServer, BuiltModulesGiveTheEditorMembersSnippetsAndMarkedErrors) {
    if (!haveServer()) GTEST_SKIP() << "sourcekit-lsp is not installed";
    const double limit = requestLimit();
    testkit::StandinHome home;
    const std::string folder = home.home() + "/Greeter";
    testkit::copyFixtureRepository("Greeter", folder);
    // The person edits a file of the module: a use of its type at the end.
    const std::string use = folder + "/GreeterKit/Greeter.swift";
    const QString start = QString::fromStdString(Files::read(use).value_or("")) +
                          "\nfunc use() {\n    let g = Greeter()\n    _ = g\n}\n";

    // A real build: the module records its log gives are what the app hands the hub.
    XcodeBuild build({XcodeContainer::Kind::project, folder + "/Greeter.xcodeproj"}, "Greeter",
                     home.home() + "/DerivedData", "platform=iOS Simulator,id=11111111-2222-3333-4444-555555555555");
    build.sourceRoot = folder;
    const std::string log = build.build(nullptr, nullptr);
    auto modules = BuildLog::parseModules(log);
    ASSERT_EQ(modules.size(), 2u) << log;

    const std::string root = LSPHub::resolvedPath(folder);
    auto hub = LSPHub::shared();
    hub->configure(root, modules, std::nullopt);
    ASSERT_TRUE(testkit::eventually([&] { return hub->covers(use); }, limit));
    EXPECT_TRUE(testkit::eventually(
        [&] { return Files::exists(root + "/" + SourceKitLSP::searchPath + "/compile_commands.json"); }, limit));
    EXPECT_TRUE(Text::contains(Files::read(folder + "/.git/info/exclude").value_or(""), ".pevra/"));
    // The warm-up starts the real server in the background.
    EXPECT_TRUE(testkit::eventually(
        [&] { return !testkit::processesMentioning("sourcekit-lsp").empty(); }, limit));

    // The server knows the module: asked with a loaded machine's patience, it lists the members.
    {
        auto server = hub->client(use);
        ASSERT_TRUE(server) << "the hub started no server";
        const std::string asked = start.toStdString() + "func more() {\n    _ = Greeter().\n}\n";
        std::vector<std::string> found;
        for (const auto& i : server->complete(use, asked, int64_t(asked.find("Greeter().") + 10), limit)) found.push_back(i.filterText);
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const std::string& l) { return l.rfind("greet", 0) == 0; }))
            << ::testing::PrintToString(found) << "\n"
            << Files::read(root + "/" + SourceKitLSP::searchPath + "/compile_commands.json").value_or("(no database)");
    }

    apptest::Scene scene("import QtQuick\nimport Pevra.Editor\nRectangle { color: \"white\"; CodeEditor { "
                         "objectName: \"editor\"; anchors.fill: parent; language: \"swift\"; path: \"" +
                             QString::fromStdString(use) + "\" } }",
                         QSize(700, 420));
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    auto* editor = scene.find("editor");
    editor->setProperty("text", start);
    auto* edit = editor->property("textEdit").value<QQuickItem*>();
    auto* completion = editor->property("completion").value<CompletionController*>();
    auto* diag = editor->property("diagnostics").value<DiagnosticsController*>();
    ASSERT_TRUE(edit && completion && diag);
    edit->forceActiveFocus();
    const auto settleUntil = [&](const std::function<bool()>& condition) {
        return testkit::eventually([&] {
            scene.settle(20);
            return condition();
        }, limit);
    };
    const auto text = [&] { return edit->property("text").toString(); };

    // "g." lists the server's members of Greeter.
    const int after = int(start.indexOf("_ = g") + 5);
    QMetaObject::invokeMethod(edit, "select", Q_ARG(int, after), Q_ARG(int, after));
    QTest::keyClick(&scene.view(), '.');
    std::vector<std::string> labels;
    // The server's rows, not the document's own words (the file says "greet" and "punctuation" too).
    const auto listed = [&] {
        labels.clear();
        for (const auto& r : completion->model()->rows())
            if (!r.item.local) labels.push_back(r.item.label);
        return std::any_of(labels.begin(), labels.end(), [](const std::string& l) { return l.rfind("greet", 0) == 0; });
    };
    // The first answers of a server still loading the module may miss the 2 s a request has: the
    // person asks again (Ctrl+Space) until the members come.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    bool members = false;
    while (!members && std::chrono::steady_clock::now() < until) {
        members = testkit::eventually([&] {
            scene.settle(20);
            return completion->isOpen() && listed();
        }, 4);
        if (members) break;
        if (completion->isOpen()) QTest::keyClick(&scene.view(), Qt::Key_Escape);
        QTest::keyClick(&scene.view(), Qt::Key_Space, Qt::ControlModifier);
    }
    ASSERT_TRUE(members) << ::testing::PrintToString(labels);
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const std::string& l) { return l.rfind("punctuation", 0) == 0; }))
        << ::testing::PrintToString(labels);
    apptest::keep(scene.grab(), "editor-real-completion");

    // The greet snippet accepted: its first stop is selected.
    const auto& rows = completion->model()->rows();
    const auto greet = std::find_if(rows.begin(), rows.end(),
                                    [](const auto& r) { return !r.item.local && r.item.label.rfind("greet", 0) == 0; });
    ASSERT_NE(greet, rows.end());
    ASSERT_TRUE(greet->item.isSnippet) << greet->item.insert;
    completion->model()->move(int(greet - rows.begin()) - completion->model()->selected());
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    scene.settle();
    EXPECT_FALSE(completion->isOpen());
    EXPECT_TRUE(text().contains("_ = g.greet(")) << text().toStdString();
    const QString stop = edit->property("selectedText").toString();
    EXPECT_FALSE(stop.isEmpty());
    EXPECT_TRUE(text().contains("greet(" + stop + ")")) << text().toStdString();
    // The stop typed over: a call that compiles.
    for (char c : std::string("\"Ann\"")) QTest::keyClick(&scene.view(), c);
    scene.settle();
    ASSERT_TRUE(text().contains("g.greet(\"Ann\")")) << text().toStdString();

    // A type error: dot, zigzag and pill on its line; the fix clears them.
    const int lineEnd = int(text().indexOf("\n", text().indexOf("g.greet")));
    QMetaObject::invokeMethod(edit, "select", Q_ARG(int, lineEnd), Q_ARG(int, lineEnd));
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    for (char c : std::string("_ = g.greet(1)")) QTest::keyClick(&scene.view(), c);
    // Marks of earlier texts stay (moved with the edits) until the answer for this one comes.
    const int wantLine = int(text().left(text().indexOf("g.greet(1)")).count('\n')) + 1;
    std::optional<CodeDiagnostic> found;
    ASSERT_TRUE(settleUntil([&] {
        for (const auto& d : diag->diagnostics())
            if (d.severity == 1 && d.line == wantLine) found = d;
        return found.has_value();
    })) << text().toStdString();
    const auto first = *found;
    scene.settle(50);
    const QImage marked = scene.grab();
    apptest::keep(marked, "editor-real-diagnostics");
    QRectF line;
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, line), Q_ARG(int, first.location));
    const QPointF at = edit->mapToScene(line.topLeft());
    const int mid = int(at.y() + line.height() / 2);
    const QColor error = markColour(MarkColour::error, false);
    EXPECT_GT(near(marked, QRect(12, mid - 4, 9, 9), error, 40), 20);                                     // the dot
    // The zigzag under the one-character argument.
    EXPECT_GT(near(marked, QRect(int(at.x()) - 1, int(at.y() + line.height()) - 4, 10, 7), error, 80), 1);
    const QColor tint = apptest::composite(QColor(error.red(), error.green(), error.blue(), 31), Qt::white);
    EXPECT_GT(near(marked, QRect(250, mid - 8, 440, 16), tint, 6), 200);                                 // the pill

    for (int i = 0; i < 2; ++i) QTest::keyClick(&scene.view(), Qt::Key_Backspace);
    for (char c : std::string("\"Bo\")")) QTest::keyClick(&scene.view(), c);
    ASSERT_TRUE(text().contains("_ = g.greet(\"Bo\")")) << text().toStdString();
    ASSERT_TRUE(settleUntil([&] { return diag->count() == 0; })) << diag->diagnostics()[0].message.toStdString();
    scene.settle(50);
    const QImage clean = scene.grab();
    EXPECT_EQ(near(clean, QRect(12, mid - 4, 9, 9), error, 40), 0);
    EXPECT_EQ(near(clean, QRect(250, mid - 8, 440, 16), tint, 6), 0);

    hub->forget(root);
    GlobalPool::waitIdle(testkit::waitSeconds(30));
}

}  // namespace

// Folders that are not what Pevra wants, in the real `Pevra` on an X server of its own: a folder
// without an Xcode project says so as it opens, and the Open panel opens exactly the folder the
// person chose (the highlighted row, else the folder shown) and says why it will not open one; a
// project on a read-only disk says what that means, and its editor still knows its modules.
#include "LiveApp.h"
#include "storage/Storage.h"
#include "support/Files.h"
#include "support/Text.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

// "Spaced Ünï 日本 proj": a sibling whose name once took the place of the highlighted one.
const std::string spaced = "Spaced \xC3\x9Cn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC proj";

bool doubleClick(apptest::XInput& x, QPointF at) {
    int status = -1;
    x.xdotool({"mousemove", "--window", x.window(), std::to_string(int(at.x())), std::to_string(int(at.y())), "click",
               "--repeat", "2", "--delay", "60", "1"},
              &status);
    return status == 0;
}

}  // namespace

TEST(FoldersLive, AFolderWithoutAProjectSaysSoAndOpenOpensExactlyTheChosenFolder) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "Developer/Notes"});
    LiveProject& p = live.project;
    const std::string developer = live.home + "/Developer";
    Files::writeAtomically(p.folder + "/todo.txt", "buy milk\n");
    Files::createDirectories(developer + "/Empty");
    apptest::copySample(developer + "/SampleTodos");
    apptest::copySample(developer + "/" + spaced);
    ASSERT_TRUE(live.startAsBefore());
    apptest::Prober& probe = live.probe;
    apptest::XInput& x = live.input;

    // Reopened, its checkout's run says at once that there is nothing to read, in the run's words;
    // the home says so too, in place of suggestions.
    auto run = probe.until([](const Probe& pr) { return pr.has("Couldn't read the project"); }, waitSeconds(60));
    ASSERT_TRUE(run && run->has("Open the folder that holds the .xcodeproj or .xcworkspace.")) << live.shown(run);
    ASSERT_EQ(live.reply({"select", "folder=" + p.folder, "task=home"})["ok"], true);
    const QString notProject = QString::fromUtf8("No .xcodeproj or .xcworkspace in \u201CNotes\u201D");
    auto home = probe.until("not-a-project",
                            [&](const Probe& pr) { return pr.has(notProject) && pr.shows("folderNoteOpen"); },
                            waitSeconds(60));
    ASSERT_TRUE(home && home->has(notProject)) << live.shown(home);
    EXPECT_TRUE(home->has("Open the folder that holds the .xcodeproj or .xcworkspace."));
    EXPECT_FALSE(home->shows("examples"));

    // The note's Open Project… shows the panel on the home folder, wherever the app was started
    // from; a typed path takes it to the Developer folder.
    x.click(home->rectOf("folderNoteOpen")->center());
    auto panel = probe.until([](const Probe& pr) { return pr.shows("folderList"); }, waitSeconds(30));
    ASSERT_TRUE(panel && panel->shows("folderList")) << live.output();
    EXPECT_EQ(panel->textOf("folderPath").toStdString(), live.home);
    x.key("ctrl+l");
    x.type(developer);
    x.key("Return");
    auto listed = probe.until("panel-developer",
                              [&](const Probe& pr) {
                                  return pr.shows("folderRow_Empty") && pr.shows("folderRow_" + QString::fromStdString(spaced));
                              },
                              waitSeconds(30));
    ASSERT_TRUE(listed && listed->shows("folderRow_Empty")) << live.shown(listed);

    // Inside an empty folder, Open says why it opens nothing.
    ASSERT_TRUE(doubleClick(x, listed->rectOf("folderRow_Empty")->center()));
    auto empty = probe.until([](const Probe& pr) { return pr.shows("folderEmpty"); }, waitSeconds(30));
    ASSERT_TRUE(empty && empty->shows("folderEmpty")) << live.shown(empty);
    EXPECT_TRUE(empty->textOf("folderPath").endsWith("/Developer/Empty")) << empty->textOf("folderPath").toStdString();
    x.click(empty->rectOf("folderOpen")->center());
    auto said = probe.until("panel-empty",
                            [](const Probe& pr) { return pr.textOf("folderMessage").contains("\u201CEmpty\u201D"); },
                            waitSeconds(30));
    ASSERT_TRUE(said && said->textOf("folderMessage").startsWith("No .xcodeproj or .xcworkspace in")) << live.shown(said);
    EXPECT_EQ(live.reply({"diag"})["selectedProject"], "Notes");

    // Up, the sample highlighted beside its spaced sibling: Open opens the sample, nothing else.
    x.click(said->rectOf("folderUp")->center());
    auto up = probe.until([](const Probe& pr) { return pr.shows("folderRow_SampleTodos"); }, waitSeconds(30));
    ASSERT_TRUE(up && up->shows("folderRow_SampleTodos")) << live.shown(up);
    x.click(up->rectOf("folderRow_SampleTodos")->center());
    x.click(up->rectOf("folderOpen")->center());
    ASSERT_TRUE(eventually([&] { return live.reply({"diag"})["selectedProject"] == "SampleTodos"; }, waitSeconds(30)))
        << live.reply({"diag"}).dump();
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return !pr.shows("folderList"); }, waitSeconds(30)));

    // Again, the other way round: the spaced folder highlighted, Return opens it.
    x.key("ctrl+o");
    auto again = probe.until([&](const Probe& pr) { return pr.shows("folderRow_" + QString::fromStdString(spaced)); },
                             waitSeconds(30));
    ASSERT_TRUE(again && again->shows("folderRow_SampleTodos")) << live.shown(again);
    x.click(again->rectOf("folderRow_" + QString::fromStdString(spaced))->center());
    x.key("Return");
    ASSERT_TRUE(eventually([&] { return live.reply({"diag"})["selectedProject"] == spaced; }, waitSeconds(30)))
        << live.reply({"diag"}).dump();

    EXPECT_EQ(live.quit(), 0) << live.output();
}

TEST(FoldersLive, AReadOnlyProjectSaysWhatThatMeansAndItsEditorStillKnowsItsModules) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "SampleTodos"});
    LiveProject& p = live.project;
    apptest::sampleRepository(p.folder);
    ReadOnlyFolder readOnly(p.folder);
    if (!readOnly.ok()) GTEST_SKIP() << "cannot make a read-only folder here";
    ASSERT_TRUE(live.startAsBefore());
    apptest::Prober& probe = live.probe;
    apptest::XInput& x = live.input;

    const QString cannot = QString::fromUtf8("Pevra can't write in \u201CSampleTodos\u201D");
    auto home = probe.until("read-only",
                            [&](const Probe& pr) { return pr.has(cannot) && pr.shows("runAppButton"); }, waitSeconds(60));
    ASSERT_TRUE(home && home->has(cannot)) << live.shown(home);
    EXPECT_TRUE(home->has("tasks can't start")) << home->dump();

    // Its app builds and runs: Pevra's own files are kept where they can be written.
    x.click(home->rectOf("runAppButton")->center());
    JSONValue status;
    ASSERT_TRUE(eventually(
        [&] {
            status = live.reply({"status", "screenshot=false"});
            return status.value("state", "") == "ready";
        },
        waitSeconds(600)))
        << status.dump() << live.output();
    EXPECT_FALSE(Files::exists(p.folder + "/.pevra"));
    // The language server's compilation database, written from the build, in the state folder.
    ASSERT_TRUE(eventually([&] { return Files::exists(Storage::stateDir(p.folder) + "/lsp/compile_commands.json"); },
                           waitSeconds(60)));

    // The editor on a file of the app: an error typed into it is the server's only word, with no
    // false "No such module" for the SwiftUI it imports.
    ASSERT_EQ(p.ctl({"open_file", "path=" + p.folder + "/SampleTodos/ContentView.swift"})["ok"], true);
    auto viewing = probe.until([](const Probe& pr) { return pr.textOf("codeText").contains("import SwiftUI"); },
                               waitSeconds(30));
    ASSERT_TRUE(viewing && viewing->rectOf("codeText")) << live.shown(viewing);
    const QRectF code = *viewing->rectOf("codeText");
    x.click(QPointF(code.x() + 40, code.y() + 10));
    x.key("ctrl+End");
    x.key("Return");
    x.type("let broken: Int = \"text\"");
    // A cold server may answer the first asks late; a person typing on asks again. The count's
    // tip tells the message.
    const QPointF away(code.x() + code.width() - 20, code.y() + code.height() - 20);
    std::optional<Probe> marked;
    for (int attempt = 0; attempt < 12 && !(marked && marked->has("Cannot convert value")); ++attempt) {
        if (attempt > 0) {
            x.move(away);
            x.type(" ");
        }
        auto counted = probe.until([](const Probe& pr) { return pr.shows("errorCount"); }, waitSeconds(20));
        if (!counted || !counted->rectOf("counts")) continue;
        x.move(counted->rectOf("counts")->center());
        marked = probe.until("read-only-diagnostics",
                             [](const Probe& pr) { return pr.has("Cannot convert value") || pr.has("No such module"); },
                             waitSeconds(10));
    }
    ASSERT_TRUE(marked && marked->has("Cannot convert value")) << live.shown(marked);
    EXPECT_FALSE(marked->has("No such module")) << marked->dump();
    EXPECT_EQ(marked->textOf("errorCount"), "1");

    EXPECT_EQ(live.quit(), 0) << live.output();
}

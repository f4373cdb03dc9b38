// The window's view of the live app model: the content decision follows the model's every change,
// and the sidebar's, switcher's and panels' calls land in the model.
#include "../model/AppModelKit.h"
#include "settings/AppSettingsVM.h"
#include "files/FileViewerVM.h"
#include "Theme/Modal.h"
#include "settings/ProjectIconProvider.h"
#include "files/ViewerGuard.h"
#include "settings/SettingsScreen.h"
#include "window/WindowState.h"
#include "support/Files.h"

#include <QPointer>
#include <QQmlEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::modeltest;

namespace {

QString idText(const TaskRecord& r) { return r.id.toString(QUuid::WithoutBraces); }

}  // namespace

TEST(WindowState, FollowsTheModelThroughProjectsTasksSettingsAndPanels) {
    ModelHarness h;
    auto one = record("One"), two = record("Two", TaskRecord::Status::working);
    const std::string a = h.project("a", {one, two});
    const std::string b = h.project("b");
    auto& m = h.make();
    WindowState ws;
    ws.setModel(&m);
    EXPECT_EQ(ws.upper(), "welcome");
    EXPECT_EQ(ws.projectTitle(), "");
    EXPECT_EQ(ws.projectCount(), 0);

    m.projects().open(a);
    m.projects().open(b);
    ASSERT_TRUE(h.loaded());
    EXPECT_EQ(ws.upper(), "home");
    EXPECT_EQ(ws.projectFolder().toStdString(), b);
    EXPECT_EQ(ws.projectCount(), 2);
    // The switcher lists both in order, the selected one current, paths as given outside the home.
    const auto rows = ws.switcherRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap()["folder"].toString().toStdString(), a);
    EXPECT_EQ(rows[0].toMap()["title"], "a");
    EXPECT_EQ(rows[0].toMap()["detail"].toString().toStdString(), a);
    EXPECT_FALSE(rows[0].toMap()["current"].toBool());
    EXPECT_TRUE(rows[1].toMap()["current"].toBool());

    // A switcher row selects and saves; a task row shows the task's screen.
    QSignalSpy changes(&ws, &WindowState::changed);
    ws.selectProject(QString::fromStdString(a));
    EXPECT_GT(changes.count(), 0);
    EXPECT_EQ(m.projects().selectedProjectID(), a);
    EXPECT_EQ(h.defaults->value("selectedProject"), JSONValue(a));
    ws.selectTask("not a task");
    EXPECT_EQ(ws.upper(), "home");
    ws.selectTask(idText(two));
    EXPECT_EQ(ws.upper(), "");
    EXPECT_EQ(ws.task(), m.projects().task());
    EXPECT_EQ(ws.deckTaskObject(), m.projects().task());
    EXPECT_EQ(ws.selectedTaskId(), idText(two));

    // Settings cover the deck, whose task stays selected; the gear closes any page, then opens
    // the project's general tab.
    m.setPage(SettingsPage::of(SettingsPage::Kind::general));
    EXPECT_EQ(ws.upper(), "settings");
    EXPECT_EQ(ws.deckTaskObject(), nullptr);
    EXPECT_EQ(ws.task(), m.projects().task());
    auto* screen = qobject_cast<SettingsScreen*>(ws.settings()->settingsScreenObject());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->pageName(), "general");
    EXPECT_EQ(screen->projectId().toStdString(), a);
    ws.toggleProjectSettings();
    EXPECT_FALSE(m.page());
    EXPECT_EQ(ws.upper(), "");
    ws.toggleProjectSettings();
    EXPECT_TRUE(m.page() == SettingsPage::project(SettingsPage::Tab::general));
    screen->close();  // the settings screen's back control writes the model
    EXPECT_FALSE(m.page());

    // The file viewer panel only while no task is selected; closing clears the file.
    m.viewer().open("/src/a.swift", 12);
    EXPECT_FALSE(ws.fileViewerPanel());
    m.projects().selectedProject()->select(std::nullopt);
    EXPECT_TRUE(ws.fileViewerPanel());
    EXPECT_EQ(ws.upper(), "home");
    ws.closeFileViewer();
    EXPECT_FALSE(m.viewer().file());
    EXPECT_FALSE(ws.fileViewerPanel());
    // The changes panel shows with or without a task, and closing writes false.
    m.setShowChanges(true);
    EXPECT_TRUE(ws.changesPanel());
    ws.closeChanges();
    EXPECT_FALSE(m.changesShown());
    m.setShowNewProject(true);
    EXPECT_TRUE(ws.newProjectPanel());
    ws.closeNewProject();
    EXPECT_FALSE(m.newProjectShown());

    // The checkout row selects the base task; a selection naming no open project is none.
    ws.selectCheckout();
    ASSERT_TRUE(m.projects().task());
    EXPECT_TRUE(m.projects().task()->record().isBase);
    EXPECT_EQ(ws.baseTaskId(), ws.selectedTaskId());
    m.projects().setSelectedProjectID(std::string("/nowhere"));
    EXPECT_EQ(ws.upper(), "welcome");
    EXPECT_EQ(ws.projectTitle(), "");
    EXPECT_EQ(ws.project(), nullptr);
}

// A name given in the project's settings reaches the switcher, its rows and the settings rail at
// once, as does taking it back.
TEST(WindowState, TheProjectsNameFollowsItsSettings) {
    ModelHarness h;
    const std::string a = h.project("a");
    auto& m = h.make();
    WindowState ws;
    ws.setModel(&m);
    m.projects().open(a);
    ASSERT_TRUE(h.loaded());
    m.setPage(SettingsPage::project(SettingsPage::Tab::general));
    auto* screen = qobject_cast<SettingsScreen*>(ws.settings()->settingsScreenObject());
    ASSERT_TRUE(screen);
    auto railTitle = [&] { return screen->groups().last().toMap()["title"].toString(); };
    EXPECT_EQ(railTitle(), "a");

    for (const std::string name : {"Groceries", ""}) {
        SCOPED_TRACE(name);
        QSignalSpy changes(&ws, &WindowState::changed);
        ProjectSettings settings = m.projects().selectedProject()->settings();
        settings.title = name;
        m.projects().selectedProject()->setSettings(settings);
        const QString shown = name.empty() ? "a" : QString::fromStdString(name);
        EXPECT_GT(changes.count(), 0);
        EXPECT_EQ(ws.projectTitle(), shown);
        EXPECT_EQ(ws.switcherRows()[0].toMap()["title"].toString(), shown);
        EXPECT_EQ(railTitle(), shown);
    }
}

// Each project's app icon reaches the image provider of the engine that made the window's state,
// so the switcher, its rows and settings draw it; an engine without the provider gives no URLs.
TEST(WindowState, HandsEachProjectsIconToItsEnginesProvider) {
    ModelHarness h;
    const std::string a = h.project("a");
    const std::string b = h.project("b");
    auto& m = h.make();
    QQmlEngine engine;
    auto* provider = new ProjectIconProvider;
    engine.addImageProvider(ProjectIconProvider::name, provider);
    WindowState ws;
    QQmlEngine::setContextForObject(&ws, engine.rootContext());
    WindowState bare;  // made outside any engine
    ws.setModel(&m);
    bare.setModel(&m);
    m.projects().open(a);
    m.projects().open(b);
    ASSERT_TRUE(h.loaded());
    auto icons = [&] {
        QStringList out;
        for (const auto& r : ws.switcherRows()) out << r.toMap()["icon"].toString();
        return out;
    };
    ASSERT_TRUE(pump([&] { return icons().size() == 2 && !icons().contains(""); })) << icons().join(" ").toStdString();
    EXPECT_EQ(ws.projectIcon(), icons()[1]);  // the selected project is the last opened
    for (const QString& url : icons()) {
        ASSERT_TRUE(url.startsWith("image://projecticon/")) << url.toStdString();
        QSize size;
        const QImage image = provider->requestImage(url.mid(QString("image://projecticon/").size()), &size, {22, 22});
        EXPECT_EQ(image.size(), QSize(22, 22)) << url.toStdString();
    }
    EXPECT_NE(icons()[0], icons()[1]);
    // Nothing new: the URLs stay, so the views don't load again.
    const QStringList before = icons();
    ws.selectProject(QString::fromStdString(a));
    EXPECT_EQ(icons(), before);
    EXPECT_EQ(ws.projectIcon(), before[0]);
    for (const auto& r : bare.switcherRows()) EXPECT_EQ(r.toMap()["icon"].toString(), "");
    EXPECT_EQ(bare.projectIcon(), "");
}

// The panel's viewer: one of its own for each file it opens on, not docked. While it holds unsaved
// edits, every way of closing the panel and every other file asks the person instead; discarding
// closes it and lets go of both guards, so the next panel closes freely.
TEST(WindowState, TheFileViewerPanelHoldsItsViewerWhileItHasUnsavedEdits) {
    ModelHarness h;
    auto one = record("One");
    const std::string project = h.project("a", {one});
    auto& m = h.make();
    m.projects().open(project);
    ASSERT_TRUE(h.loaded());
    testkit::TempDir files;
    const std::string a = files / "A.swift", b = files / "B.swift";
    Files::writeAtomically(a, "let a = 1\n");
    Files::writeAtomically(b, "let b = 2\n");
    WindowState ws;
    ws.setModel(&m);
    ModalState panel;
    ws.viewerPanel()->setFileViewerModalObject(&panel);
    auto& guard = ModalGuard::shared();
    EXPECT_EQ(ws.viewerPanel()->fileViewer(), nullptr);

    m.viewer().open(a, std::nullopt);
    ASSERT_TRUE(ws.fileViewerPanel());
    FileViewerVM* viewer = ws.viewerPanel()->fileViewer();
    ASSERT_TRUE(viewer);
    panel.setPresented(true);  // the window's binding
    EXPECT_EQ(viewer->path().toStdString(), a);
    ASSERT_TRUE(pump([&] { return viewer->loaded(); }));
    EXPECT_EQ(viewer->text(), "let a = 1\n");
    EXPECT_TRUE(guard.hasHoldOpen(&panel));
    EXPECT_EQ(viewer->line(), 0);
    m.viewer().open(a, 3);  // the same file again keeps the viewer and its edits, and goes to the line
    EXPECT_EQ(ws.viewerPanel()->fileViewer(), viewer);
    EXPECT_EQ(viewer->line(), 3);
    {
        // Asked for the same line again (the person scrolled away since): it is revealed again.
        QSignalSpy again(viewer, &FileViewerVM::lineChanged);
        m.viewer().open(a, 3);
        EXPECT_EQ(again.count(), 1);
    }

    viewer->setText("let a = 10\n");
    EXPECT_FALSE(panel.close());  // backdrop, Escape
    EXPECT_TRUE(viewer->closing()->askClose());
    viewer->closing()->setAskClose(false);
    guard.postDismiss();  // the editor's Escape
    EXPECT_TRUE(panel.isPresented());
    EXPECT_TRUE(viewer->closing()->askClose());
    m.viewer().open(b, std::nullopt);  // another file waits for the person
    EXPECT_EQ(m.viewer().file(), a);
    EXPECT_EQ(ws.viewerPanel()->fileViewer(), viewer);

    // Discard Changes: the panel closes without asking, both guards let go.
    viewer->closing()->closeNow();
    EXPECT_FALSE(m.viewer().file());
    EXPECT_FALSE(ws.fileViewerPanel());
    EXPECT_FALSE(guard.hasHoldOpen(&panel));
    EXPECT_FALSE(ViewerGuard::shared().holding());
    EXPECT_EQ(ws.viewerPanel()->fileViewer(), viewer);  // kept while the panel fades
    panel.setPresented(false);
    EXPECT_EQ(Files::read(a), "let a = 1\n");

    // The same file again: a fresh viewer, read from disk; clean, the panel closes at once.
    QPointer<FileViewerVM> old = viewer;
    m.viewer().open(a, 7);
    panel.setPresented(true);
    viewer = ws.viewerPanel()->fileViewer();
    ASSERT_TRUE(viewer);
    EXPECT_NE(viewer, old.data());
    EXPECT_EQ(viewer->line(), 7);  // a fresh viewer starts at the line asked for
    ASSERT_TRUE(pump([&] { return viewer->loaded(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(old);  // the one before goes once replaced
    EXPECT_EQ(viewer->text(), "let a = 1\n");
    EXPECT_TRUE(panel.close());
    ws.closeFileViewer();  // what the panel's closing writes
    EXPECT_FALSE(m.viewer().file());

    // A dirty viewer whose panel gives way to a task's screen lets go too: the task shows the
    // file itself.
    m.viewer().open(b, std::nullopt);
    panel.setPresented(true);
    viewer = ws.viewerPanel()->fileViewer();
    ASSERT_TRUE(pump([&] { return viewer->loaded(); }));
    viewer->setText("edited");
    ws.selectTask(idText(one));
    EXPECT_FALSE(ws.fileViewerPanel());
    EXPECT_FALSE(guard.hasHoldOpen(&panel));
    EXPECT_FALSE(ViewerGuard::shared().ownedBy(viewer->box()));
}

// The Agents page reads Claude Code's registration and sign-in through the model each time it
// shows, and its rows follow what the model publishes: a connect or sign-in made after launch
// (in the first-run flow, say) shows, and "Sign in" is offered when the status says signed out.
TEST(WindowState, TheAgentsPageFollowsTheModelsClaudeStatusAndAccount) {
    ModelHarness h;
    auto& m = h.make();
    WindowState ws;
    ws.setModel(&m);
    m.setPage(SettingsPage::of(SettingsPage::Kind::agents));
    auto* settings = qobject_cast<AppSettingsVM*>(ws.settings()->appSettingsObject());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->claudeStatus()["text"], "Checking…");
    EXPECT_EQ(settings->account()["trailing"], "checking");

    h.housekeeping.clear();
    settings->appear(false);
    EXPECT_EQ(std::count(h.housekeeping.begin(), h.housekeeping.end(), "environment"), 1);

    m.housekeeping().setEnvironment({}, {}, true, QVariantMap{{"loggedIn", true}, {"account", "dev@example.com"}});
    EXPECT_EQ(settings->claudeStatus()["text"], "Connected");
    EXPECT_EQ(settings->account()["trailing"], "signedIn");
    EXPECT_EQ(settings->account()["detail"], "dev@example.com");

    m.housekeeping().setEnvironment({}, {}, false, QVariantMap{{"loggedIn", false}});
    EXPECT_EQ(settings->claudeStatus()["text"], "Not connected");
    EXPECT_EQ(settings->account()["trailing"], "signInButton");
    EXPECT_EQ(settings->account()["buttonTitle"], "Sign in");
    EXPECT_TRUE(settings->account()["buttonEnabled"].toBool());
}

// The footer's "Shut Down Idle Simulators" shuts down every idle simulator at once, not only
// those idle for minutes, and says how it went.
TEST(WindowState, ShutDownIdleSimulatorsSweepsAtOnceWithAToast) {
    ModelHarness h;
    std::vector<double> graces;
    std::vector<Toast> toasts;
    auto o = h.options();
    o.chores.shutDownIdleClones = [&](double grace) {
        graces.push_back(grace);
        return std::vector<SimDevice>{};
    };
    o.chores.invalidateSimulators = [] {};
    o.chores.toast = [&](Toast t) { toasts.push_back(std::move(t)); };
    o.chores.worker = [](std::function<void()> fn) { fn(); };
    auto& m = h.make(std::move(o));
    WindowState ws;
    ws.setModel(&m);
    ws.shutDownIdleSimulators();
    ASSERT_TRUE(pump([&] { return !toasts.empty(); }));
    EXPECT_EQ(graces, std::vector<double>{0});
    EXPECT_EQ(toasts[0].title, "No idle simulators");
    EXPECT_EQ(toasts[0].subtitle.value_or(""), "Every booted simulator has a task running on it");
}

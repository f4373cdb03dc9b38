#include "shell/AppDefaults.h"
#include "shell/AppShell.h"
#include "shell/PevraCommand.h"
#include "TestKit.h"
#include "shell/Visibility.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

/// The app's windows as `Pevra` makes them, on the offscreen platform.
struct Windows : ::testing::Test {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    std::unique_ptr<AppDefaults> defaults;
    std::unique_ptr<AppShell> shell;
    std::unique_ptr<QQmlApplicationEngine> engine;

    void SetUp() override {
        env.set("HOME", home.path());
        defaults = std::make_unique<AppDefaults>("dev.pevra.WindowsTest");
        defaults->registerDefaults(AppDefaults::appDefaults());
        shell = std::make_unique<AppShell>(*defaults, false);
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath("qrc:/");
        engine->rootContext()->setContextProperty("shell", shell.get());
        engine->rootContext()->setContextProperty("commandBus", &CommandBus::shared());
        engine->load(QUrl::fromLocalFile(QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/window/qml/Main.qml")));
        ASSERT_FALSE(engine->rootObjects().isEmpty());
        QObject* root = engine->rootObjects().first();
        shell->setNewWindow([root] { QMetaObject::invokeMethod(root, "newMainWindow"); });
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        engine.reset();
        shell.reset();
        defaults.reset();
    }
    std::vector<QQuickWindow*> named(const QString& name) {
        std::vector<QQuickWindow*> found;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->objectName() == name)
                if (auto* q = qobject_cast<QQuickWindow*>(w)) found.push_back(q);
        return found;
    }
    QVariant evaluate(QQuickWindow* window, const QString& js) {
        QQmlExpression expression(qmlContext(window), window, js);
        const QVariant value = expression.evaluate();
        EXPECT_FALSE(expression.hasError()) << expression.error().toString().toStdString();
        return value;
    }
};

}  // namespace

TEST_F(Windows, OneMainWindowOfTheRightSizeAndAConsoleWhenAskedFor) {
    EXPECT_EQ(AppShell::current(), shell.get());
    auto mains = named("mainWindow");
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(mains[0]->title(), "Pevra");
    EXPECT_EQ(mains[0]->size(), QSize(1280, 800));
    EXPECT_EQ(mains[0]->minimumSize(), QSize(1100, 680));
    // The console is made at its first call, and the same one shows at the next.
    EXPECT_TRUE(named("consoleWindow").empty());
    CommandBus::shared().post(PevraCommand::consoleWindow);
    auto consoles = named("consoleWindow");
    ASSERT_EQ(consoles.size(), 1u);
    EXPECT_EQ(consoles[0]->title(), "Console");
    EXPECT_EQ(consoles[0]->size(), QSize(760, 400));
    EXPECT_TRUE(consoles[0]->isVisible());
    consoles[0]->close();
    CommandBus::shared().post(PevraCommand::consoleWindow);
    EXPECT_EQ(named("consoleWindow"), consoles);
    EXPECT_TRUE(consoles[0]->isVisible());
    // It closes from the keyboard: Escape, and Ctrl+W; the main window stays.
    for (auto [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
        CommandBus::shared().post(PevraCommand::consoleWindow);
        ASSERT_TRUE(QTest::qWaitForWindowActive(consoles[0]));
        QTest::keyClick(consoles[0], key, modifiers);
        EXPECT_FALSE(consoles[0]->isVisible()) << QKeySequence(key | modifiers).toString().toStdString();
        EXPECT_TRUE(mains[0]->isVisible());
    }
    CommandBus::shared().post(PevraCommand::consoleWindow);

    // A hidden main window comes back; with none left, a new one is made from the same component.
    mains[0]->close();
    EXPECT_FALSE(mains[0]->isVisible());
    shell->ensureWindow();  // the console is visible and wide enough: nothing to do
    EXPECT_FALSE(mains[0]->isVisible());
    consoles[0]->close();
    shell->ensureWindow();
    EXPECT_TRUE(mains[0]->isVisible());
    EXPECT_EQ(named("mainWindow").size(), 1u);
    mains[0]->close();
    mains[0]->setMinimumWidth(0);
    mains[0]->setWidth(200);  // too narrow to count as a main window
    shell->ensureWindow();
    EXPECT_EQ(named("mainWindow").size(), 2u);
}

TEST_F(Windows, TheMenusAreTheTablesAndTheirItemsRunCommands) {
    auto* window = named("mainWindow").at(0);
    // The menu bar comes with the window's content, after the first frame.
    ASSERT_TRUE(testkit::eventually([&] {
        QCoreApplication::processEvents();
        return window->property("menuBar").value<QObject*>() != nullptr;
    }));
    EXPECT_EQ(evaluate(window, "menuBar.count").toInt(), 5);
    EXPECT_EQ(evaluate(window, "[0,1,2,3,4].map(i => menuBar.menuAt(i).title).join(',')").toString(),
              "Pevra,File,View,Task,Help");
    // Items are made when a menu opens.
    EXPECT_EQ(evaluate(window, "menuBar.menuAt(2).open(); menuBar.menuAt(2).count").toInt(), 4);
    EXPECT_EQ(evaluate(window, "menuBar.menuAt(2).itemAt(0).text").toString(), "Toggle Files");
    EXPECT_FALSE(evaluate(window, "menuBar.menuAt(2).itemAt(0).enabled").toBool());  // no task
    EXPECT_EQ(evaluate(window, "menuBar.menuAt(2).itemAt(3).subMenu.title").toString(), "Appearance");
    EXPECT_EQ(evaluate(window, "menuBar.menuAt(2).itemAt(3).subMenu.count").toInt(), 3);

    EXPECT_TRUE(defaults->boolean("sidebarPinned"));
    evaluate(window, "menuBar.menuAt(2).itemAt(2).triggered()");
    EXPECT_FALSE(defaults->boolean("sidebarPinned"));
    // Opened again, the menu is made afresh, not doubled.
    EXPECT_EQ(evaluate(window, "menuBar.menuAt(2).close(); menuBar.menuAt(2).open(); menuBar.menuAt(2).count").toInt(), 4);
}

TEST_F(Windows, TheContentIsDrawnOnlyOnceItIsWhole) {
    auto* window = named("mainWindow").at(0);
    auto* holder = window->property("body").value<QQuickItem*>();  // the window's body, under its menu bar
    ASSERT_TRUE(holder);
    // It is built in slices between frames; a frame between them must not show a part of it.
    int partsSeen = 0, slices = 0;
    ASSERT_TRUE(testkit::eventually([&] {
        QCoreApplication::processEvents();
        const bool whole = window->property("contentReady").toBool();
        if (auto* part = holder->findChild<QQuickItem*>("content"); part && !whole) {
            ++slices;
            for (QQuickItem* up = part; up && up != window->contentItem(); up = up->parentItem())
                if (up->parentItem() == holder && up->opacity() > 0) ++partsSeen;
        }
        return whole;
    }));
    EXPECT_EQ(partsSeen, 0) << "of " << slices << " looks while it was being made";
    QQuickItem* content = holder->findChild<QQuickItem*>("content");
    ASSERT_TRUE(content);
    while (content->parentItem() != holder) content = content->parentItem();
    EXPECT_EQ(content->opacity(), 1);
}

TEST_F(Windows, AWindowsFrameIsRestoredOnlyOnce) {
    // The restore itself runs on a real X server (ShellWindow); the offscreen screen is too small.
    QQuickWindow* window = named("mainWindow").at(0);
    defaults->set(WindowFrame::defaultsKey, WindowFrame::format({30, 40, 1150, 700}, {0, 0, 1600, 1000}));
    window->setGeometry(5, 6, 1200, 750);
    const QRect placed = window->geometry();
    shell->keepFrame(window);  // already kept when it was made: left alone
    EXPECT_EQ(window->geometry(), placed);
}

TEST_F(Windows, TheAppIsSeenWhileAWindowShowsOrItsWindowIsRecorded) {
    QCoreApplication::processEvents();
    EXPECT_TRUE(anyWindowVisible());
    for (QWindow* window : QGuiApplication::topLevelWindows()) window->hide();
    EXPECT_FALSE(anyWindowVisible());
    recordingHook() = [] { return true; };
    EXPECT_TRUE(anyWindowVisible());
    recordingHook() = nullptr;
}

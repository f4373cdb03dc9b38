/*
 * Draws the application settings from their QML and checks pixels, item properties and the effect
 * of real mouse and key events, mostly in both looks. The fixture plays the shell: SettingsScreen
 * asks it for a page through a callback, and it records the request and passes the page back to
 * the screen. Other tests put AppSettingsVM or StorageVM behind a page, with hooks and a backend
 * that record calls or hold work back. Theme, Appearance and the defaults are shared by the whole
 * process, so a test that changes them has to put them back.
 */
#include "shell/AppDefaults.h"
#include "settings/AppSettingsVM.h"
#include "AppTestKit.h"
#include "Theme/Appearance.h"
#include "settings/ProjectIconProvider.h"
#include "settings/SettingsScreen.h"
#include "settings/StorageVM.h"
#include "TestKit.h"
#include "Theme/Theme.h"
#include "platform/Defaults.h"

#include <QPainter>
#include <QQmlEngine>
#include <QTest>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

namespace {

QString settingsQml(const QString& name) { return QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/settings/qml") + "/" + name; }

/// A page with a rail, in either appearance, on a temporary home.
struct SettingsViews : ::testing::Test {
    // Declared first so it is in place before the defaults are opened in SetUp and is destroyed
    // after every other member.
    testkit::StandinHome home;
    // The page last asked for. Empty means the settings were asked to close. It must hold a page
    // when SetUp runs, because the screen is built from it.
    std::optional<SettingsPage> requested = SettingsPage::of(SettingsPage::Kind::general);
    // Counts every request, including one for the page already on show, which requested alone
    // could not reveal.
    int requests = 0;
    std::unique_ptr<SettingsScreen> screen;
    std::unique_ptr<AppDefaults> defaults;

    // The callback closes the loop a running application would: a click in the rail becomes a
    // request, and only setPage moves the screen. An empty request is recorded and leaves the
    // screen as it is.
    void SetUp() override {
        defaults = std::make_unique<AppDefaults>(Defaults::standardDomain);
        screen = std::make_unique<SettingsScreen>(*requested, [this](std::optional<SettingsPage> page) {
            ++requests;
            requested = page;
            if (page) screen->setPage(*page);
        });
    }
    // Writes are waited for while the temporary home still exists. The theme is shared, so it goes
    // back to the system look for the next test.
    void TearDown() override {
        defaults->waitForWrites();
        Theme::shared().setAppearance(AppearanceChoice::system);
    }
};

}  // namespace

// Walks one screen through a whole visit: no project, a project that can't be signed, a click, a
// second click on the same row, a hover, and Escape.
TEST_F(SettingsViews, RailRowsFollowTheProjectAndTakeClicksAndEscape) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Set again for each look, as the pass before left the screen on another page with a
        // project selected.
        screen->setPage(SettingsPage::project(SettingsPage::Tab::signing));
        screen->setProject(std::nullopt);
        Scene scene(settingsQml("SettingsPage.qml"), {900, 640}, dark,
                    {{"screen", QVariant::fromValue<QObject*>(screen.get())}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        QImage image = scene.grab();
        keep(image, dark ? "settings-rail-none-dark" : "settings-rail-none-light");
        // One point near the left edge, in the rail, and below it one near the right edge, in the
        // page. Both are low down, clear of the rows and the title.
        EXPECT_TRUE(pixelIs(image, 4, 600, Theme::resolved("tree", dark)));
        EXPECT_TRUE(pixelIs(image, 880, 600, Theme::resolved("panel", dark)));
        EXPECT_FALSE(scene.find("row:project.general"));
        ASSERT_TRUE(scene.find("noProject"));
        EXPECT_EQ(scene.find("pageTitle")->property("text").toString(), "Signing");

        // A project that can't be signed: its rows without Signing, none highlighted.
        screen->setProject(RailProject{"/p/Cards", "A project title far too long for the rail", false});
        scene.settle();
        EXPECT_TRUE(scene.find("row:project.github"));
        EXPECT_FALSE(scene.find("row:project.signing"));
        EXPECT_EQ(scene.find("groupTitle") ? 1 : 0, 1);
        QQuickItem* general = scene.find("row:project.general");
        image = scene.grab();
        // Three pixels in from the row's left edge, at mid-height, shows the row's own background.
        // A row that is not selected has no fill, so the rail's colour comes through.
        EXPECT_TRUE(pixelIs(image, int(sceneRect(general).left()) + 3, int(sceneRect(general).center().y()),
                            Theme::resolved("tree", dark)));
        keep(image, dark ? "settings-rail-project-dark" : "settings-rail-project-light");

        // A click opens the row's page; the selected row takes the selected fill.
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(general).center().toPoint());
        scene.settle();
        // The click reached the fixture through the callback, so both the request and, below, the
        // highlight are checked.
        EXPECT_TRUE(requested == SettingsPage::project(SettingsPage::Tab::general));
        image = scene.grab();
        general = scene.find("row:project.general");
        EXPECT_TRUE(pixelIs(image, int(sceneRect(general).left()) + 3, int(sceneRect(general).center().y()),
                            Theme::resolved("selected", dark)));
        // Clicking the page on show sets it again, and nothing changes.
        const int before = requests;
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(general).center().toPoint());
        EXPECT_EQ(requests, before + 1);
        EXPECT_TRUE(requested == SettingsPage::project(SettingsPage::Tab::general));

        // Hover tints a row that is not selected.
        QQuickItem* agents = scene.find("row:agents");
        QTest::mouseMove(&scene.view(), sceneRect(agents).center().toPoint());
        scene.settle(20);
        image = scene.grab();
        // The hover fill is blended over the rail's colour to get the expected pixel; the
        // tolerance of 4 leaves room for rounding.
        EXPECT_TRUE(pixelIs(image, int(sceneRect(agents).left()) + 3, int(sceneRect(agents).center().y()),
                            composite(Theme::resolved("fillHover", dark), Theme::resolved("tree", dark)), 4));

        // The window is made active first, since Escape is a key event and depends on focus,
        // unlike the mouse events above.
        scene.view().requestActivate();
        QTest::keyClick(&scene.view(), Qt::Key_Escape);
        scene.settle();
        // Escape asks for no page at all, which is the request to close.
        EXPECT_FALSE(requested);
        // Escape left this empty; the next look starts with a page, as the first did.
        requested = SettingsPage::of(SettingsPage::Kind::general);
    }
}

// The miniatures picture fixed looks, so their colours must stay the same while the page around
// them changes. The light pass also hovers and clicks; the dark pass only draws.
TEST_F(SettingsViews, AppearanceCardsKeepTheirMiniaturesAndTheDarkCardRethemes) {
    // The false says there is no tray, which is what greys the menu-bar switch checked below. One
    // view model serves both looks.
    AppSettingsVM vm(*defaults, false, "/opt/pevra/bin/pevra", {});
    std::vector<QImage> cards;
    for (bool dark : {false, true}) {
        Scene scene(settingsQml("GeneralPage.qml"), {640, 520}, dark,
                    {{"settings", QVariant::fromValue<QObject*>(&vm)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        QImage image = scene.grab();
        keep(image, dark ? "settings-general-dark" : "settings-general-light");
        QImage strip;
        for (const char* name : {"card:System", "card:Light", "card:Dark"}) {
            QQuickItem* card = scene.find(name);
            ASSERT_TRUE(card) << name;
            EXPECT_EQ(card->findChild<QQuickItem*>("miniature")->height(), 78);
        }
        const QRectF system = sceneRect(scene.find("card:System"));
        // The System card: the light sidebar on the left, the dark main area on the right half.
        EXPECT_TRUE(pixelIs(image, int(system.left()) + 20, int(system.top()) + 60, QColor::fromRgbF(0.955f, 0.955f, 0.965f), 3));
        EXPECT_TRUE(pixelIs(image, int(system.right()) - 30, int(system.top()) + 60, QColor::fromRgbF(0.122f, 0.12f, 0.112f), 3));
        QQuickItem* darkMini = scene.find("card:Dark")->findChild<QQuickItem*>("miniature");
        // Cut 10 pixels in on each side, so the border, which takes the theme's text colour, stays
        // out of the comparison after the loop.
        cards.push_back(image.copy(sceneRect(darkMini).toRect().adjusted(10, 10, -10, -10)));
        // Without a tray the menu-bar switch is greyed.
        EXPECT_FALSE(scene.find("menuBarItem")->isEnabled());

        // The clicks below switch the shared appearance to Dark, so they run once, in the light
        // pass, after its pixels have been checked.
        if (dark) continue;
        // Hovering a card that is not chosen strengthens its border from 0.1 to 0.2.
        const QRectF light = sceneRect(scene.find("card:Light"));
        const QColor sidebar = QColor::fromRgbF(0.955f, 0.955f, 0.965f);
        // The border is the light theme's text colour at the given alpha over the miniature's
        // sidebar, so the expected pixel is worked out by the same blend.
        auto border = [&](double alpha) {
            QColor c = Theme::resolved("text", false);
            c.setAlphaF(float(alpha));
            return composite(c, sidebar);
        };
        // 39 is half the miniature's 78 pixels, so the point lies on the middle of the left
        // border, away from the rounded corners.
        EXPECT_TRUE(pixelIs(image, int(light.left()), int(light.top()) + 39, border(0.1), 3));
        QTest::mouseMove(&scene.view(), light.center().toPoint());
        scene.settle(20);
        EXPECT_TRUE(pixelIs(scene.grab(), int(light.left()), int(light.top()) + 39, border(0.2), 3));
        QQuickItem* darkCard = scene.find("card:Dark");
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(darkCard).center().toPoint());
        scene.settle();
        // One click has to reach four places: the shared choice, the stored default, the theme,
        // and the card's own selected mark.
        EXPECT_EQ(Appearance::shared().currentName(), "Dark");
        // Read before waitForWrites() below, so the new choice must be readable at once and not
        // only after the write is done.
        EXPECT_EQ(Defaults::standard().string("appearance"), std::optional<std::string>("Dark"));
        EXPECT_TRUE(Theme::shared().isDark());
        EXPECT_TRUE(darkCard->property("selected").toBool());
        defaults->waitForWrites();
    }
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0], cards[1]);  // the miniature's pixels do not follow the app's appearance
    // TearDown resets the theme but not this choice, so it is put back here.
    Appearance::shared().setCurrentName("System");
}

// Shows a selected and an unselected row in one card: the mark's fill, the cut of a long detail,
// the divider, and the click.
TEST_F(SettingsViews, ChoiceRowsBothWays) {
    // The Scene gets the QML text itself here, not a path. The picks counter lets the test see
    // that onSelect ran.
    const QString qml = R"(
import QtQuick
import Pevra.Theme
Rectangle {
    width: 420; height: 120; color: Theme.panel
    property int picks: 0
    SettingsCard {
        x: 10; y: 10; width: 400
        ChoiceRow { objectName: "on"; title: "Conventional"; detail: "feat: add the login screen with a very long example that will not fit"; selected: true; divider: true; onSelect: picks++ }
        ChoiceRow { objectName: "off"; title: "Basic"; detail: "Add the login screen"; selected: false; onSelect: picks++ }
    }
})";
    for (bool dark : {false, true}) {
        Scene scene(qml, {420, 120}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        QImage image = scene.grab();
        keep(image, dark ? "choice-rows-dark" : "choice-rows-light");
        QQuickItem* on = scene.find("on");
        QQuickItem* onMark = on->findChild<QQuickItem*>("mark");
        QQuickItem* offMark = scene.find("off")->findChild<QQuickItem*>("mark");
        const QRectF m = sceneRect(onMark);
        // The selected mark is filled with ink, so a point 4 pixels inside its left edge has that
        // colour. The other mark shows the background at its centre.
        EXPECT_TRUE(pixelIs(image, int(m.left()) + 4, int(m.center().y()), Theme::resolved("ink", dark), 6));
        const QRectF o = sceneRect(offMark);
        EXPECT_TRUE(pixelIs(image, int(o.center().x()), int(o.center().y()), Theme::resolved("bg", dark), 3));
        // The long detail stays on one line, cut before the mark.
        QQuickItem* detail = on->findChild<QQuickItem*>("detail");
        // The detail must end at least 11 pixels before the mark, so an overlong text can neither
        // touch it nor slide under it.
        EXPECT_LE(sceneRect(detail).right(), m.left() - 11);
        EXPECT_EQ(on->findChild<QQuickItem*>("divider")->isVisible(), true);
        EXPECT_EQ(scene.find("off")->findChild<QQuickItem*>("divider")->isVisible(), false);
        // A click on the selected row still selects.
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(on).center().toPoint());
        scene.settle();
        // The scene is new for each look and picks starts at 0, so 1 means exactly this click
        // arrived.
        EXPECT_EQ(scene.root()->property("picks").toInt(), 1);
    }
}

// Covers the provider alone first, then the QML item as its source goes from nothing to an icon,
// to folders with awkward names, and to an id that has no image.
TEST_F(SettingsViews, ProjectIconFillsTheRoundedSquareOrShowsTheTile) {
    // A wide icon, red left half and blue right half: filling the square keeps its middle.
    QImage wide(200, 100, QImage::Format_ARGB32);
    {
        // The painter lives in its own block so that painting has ended before the image is read.
        QPainter p(&wide);
        p.fillRect(0, 0, 100, 100, Qt::red);
        p.fillRect(100, 0, 100, 100, Qt::blue);
    }
    for (int side : {14, 34}) {
        SCOPED_TRACE(side);
        // For side 34 the 200 by 100 image shrinks to 68 by 34 and its middle 34 columns are kept,
        // source columns 50 to 150. The colour change at column 100 then falls at 17, the middle
        // of the square, with red on its left and blue on its right.
        QImage r = ProjectIconProvider::rounded(wide, side);
        EXPECT_EQ(r.size(), QSize(side, side));
        EXPECT_EQ(r.pixelColor(1, side / 2), QColor(Qt::red));
        EXPECT_EQ(r.pixelColor(side - 2, side / 2), QColor(Qt::blue));
        EXPECT_EQ(r.pixelColor(0, 0).alpha(), 0);  // outside the rounded corner
    }
    // Never handed to an engine, so the test owns it and deletes it at the end.
    auto* provider = new ProjectIconProvider;
    // A folder without an icon has an empty source, which lets the QML keep its tile without
    // asking for an image.
    EXPECT_TRUE(provider->source("/p/Cards").isEmpty());
    QSize size;
    EXPECT_TRUE(provider->requestImage("nothing/1", &size, {14, 14}).isNull());

    for (bool dark : {false, true}) {
        {
            // No source is given, so the item has to start with the tile.
            Scene fromFolder(settingsQml("ProjectIcon.qml"), {40, 40}, dark, {{"size", 34}});
            ASSERT_TRUE(fromFolder.ok()) << fromFolder.error().toStdString();
            QImage image = fromFolder.grab();
            keep(image, dark ? "project-icon-tile-dark" : "project-icon-tile-light");
            EXPECT_TRUE(pixelIs(image, 17, 6, Theme::resolved("raised", dark), 4));
            EXPECT_FALSE(fromFolder.root()->property("showsIcon").toBool());
            // The icon arrives: the tile gives way at once.
            auto* own = new ProjectIconProvider;
            // The engine takes ownership of this provider, so it is not deleted here. It must be
            // registered before a source naming it is set, or the image could not be found.
            fromFolder.view().engine()->addImageProvider(ProjectIconProvider::name, own);
            own->setIcon("/p/Cards", wide);
            fromFolder.root()->setProperty("source", own->source("/p/Cards"));
            fromFolder.settle();
            image = fromFolder.grab();
            keep(image, dark ? "project-icon-image-dark" : "project-icon-image-light");
            EXPECT_TRUE(fromFolder.root()->property("showsIcon").toBool());
            // Points 8 and 26 lie on either side of the middle at 17. The wide tolerance allows
            // for the blending that scaling brings.
            EXPECT_TRUE(pixelIs(image, 8, 17, QColor(Qt::red), 30));
            EXPECT_TRUE(pixelIs(image, 26, 17, QColor(Qt::blue), 30));
            // A folder of any name: spaces, letters of any script, the URL's own signs.
            for (const QString folder : {"/home/me/Spaced Ünï 日本 proj", "/p/100% #1?a=b&c"}) {
                own->setIcon(folder, wide);
                // A bare "#" would start a fragment in a URL and a "?" a query, so source() has to
                // escape the folder, and the provider has to find the same folder again from the
                // id it receives.
                fromFolder.root()->setProperty("source", own->source(folder));
                fromFolder.settle();
                EXPECT_TRUE(fromFolder.root()->property("showsIcon").toBool()) << folder.toStdString();
            }
            // One that won't decode: the tile again.
            fromFolder.root()->setProperty("source", "image://projecticon/unknown/1");
            fromFolder.settle();
            // The source is not empty here, so the tile must come back because the load failed,
            // not because there was nothing to load.
            EXPECT_FALSE(fromFolder.root()->property("showsIcon").toBool());
        }
    }
    delete provider;
}

// Holds the measuring back to catch the page before the sizes are known, then lets it finish and
// checks the listed state.
TEST_F(SettingsViews, StorageRowsMeasuringThenListed) {
    // Work handed to the backend waits here until the test runs it. Declared before the view
    // model, so it outlives the callbacks that refer to it.
    std::vector<std::function<void()>> pending;
    StorageVM::Backend backend;
    // Two items of build data of different sizes, one of them flagged; the sizes are fixed, so no
    // disk is measured.
    backend.items = [](const auto&) {
        Storage::Item a{"/s/Old-1", "Old", Storage::Kind::build, 60'000'000, 0, false, false};
        Storage::Item b{"/s/Open-2", "Open", Storage::Kind::build, 70'000'000, 0, true, false};
        return std::vector<Storage::Item>{b, a};
    };
    backend.run = [&](std::function<void()> fn) { pending.push_back(std::move(fn)); };
    StorageVM storage({}, backend, [](Toast) {});
    for (bool dark : {false, true}) {
        Scene scene(settingsQml("StorageRows.qml"), {560, 200}, dark,
                    {{"storage", QVariant::fromValue<QObject*>(&storage)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        // The view model is shared by both looks and has already measured by the dark pass, so the
        // waiting state can only be seen in the first.
        if (!dark) {
            EXPECT_EQ(scene.find("summary")->property("text").toString(), "Measuring…");
            EXPECT_FALSE(scene.find("detail")->isVisible());
            keep(scene.grab(), "storage-measuring");
        }
        for (auto& fn : pending) fn();
        pending.clear();
        scene.settle();
        // The scene is settled inside the condition, so that events are handled while it waits for
        // the result to reach the view model.
        ASSERT_TRUE(testkit::eventually([&] { scene.settle(); return storage.measured(); }, testkit::waitSeconds(10)));
        scene.settle();
        EXPECT_TRUE(scene.find("detail")->isVisible());
        // Only the ending is compared, which leaves the way a size is written out of this test.
        EXPECT_TRUE(scene.find("summary")->property("text").toString().endsWith(" of build data"));
        EXPECT_TRUE(scene.find("free")->isVisible());
        keep(scene.grab(), dark ? "storage-listed-dark" : "storage-listed-light");
    }
}

// Opens the four application pages in turn inside the full settings page and checks the title, the
// column and one item that belongs to that body.
TEST_F(SettingsViews, TheApplicationPagesUnderTheirHeaders) {
    std::vector<Toast> toasts;
    AppSettingsVM::Hooks hooks;
    hooks.toast = [&](Toast t) { toasts.push_back(std::move(t)); };
    AppSettingsVM vm(*defaults, true, "/opt/pevra/bin/pevra", hooks);
    // The Xcode in use is the second entry on purpose: a picker that simply showed the first would
    // give index 0 and the beta's name.
    vm.setXcodes({{"/Applications/Xcode-beta.app", "26.0", "17A5241e"}, {"/Applications/Xcode.app", "16.2", "16C5032a"}});
    vm.setActiveXcode("/Applications/Xcode.app");
    StorageVM::Backend backend;
    backend.items = [](const auto&) { return std::vector<Storage::Item>{}; };
    // Runs the work on the spot, so measuring is over by the time it is asked for and the Advanced
    // page has its figure without a wait.
    backend.run = [](std::function<void()> fn) { fn(); };
    StorageVM storage({}, backend, [](Toast) {});
    struct Case {
        SettingsPage::Kind kind;
        const char* title;
        // Null for Connectors, where only the header and the column are checked.
        const char* inBody;  // an item only that page's body has, or none
    };
    const std::vector<Case> cases{
        {SettingsPage::Kind::general, "General", "xcodePicker"},
        {SettingsPage::Kind::agents, "Agents", "accountRow"},
        {SettingsPage::Kind::connectors, "Connectors", nullptr},
        {SettingsPage::Kind::advanced, "Advanced", "copyPath"},
    };
    for (bool dark : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.title);
            screen->setPage(SettingsPage::of(c.kind));
            Scene scene(settingsQml("SettingsPage.qml"), {1000, 760}, dark,
                        {{"screen", QVariant::fromValue<QObject*>(screen.get())},
                         {"appSettings", QVariant::fromValue<QObject*>(&vm)},
                         {"storage", QVariant::fromValue<QObject*>(&storage)}});
            ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
            keep(scene.grab(), QString("settings-%1-%2").arg(c.title, dark ? "dark" : "light"));
            EXPECT_EQ(scene.find("pageTitle")->property("text").toString(), c.title);
            // The column keeps to 640 at the leading edge, however wide the window.
            EXPECT_EQ(scene.find("column")->width(), 640);
            // The sum is 245, so in this 1000 pixel window the column runs from 245 to 885 and 115
            // pixels stay free on the right. A centred or stretched column would fail one of the
            // two checks.
            EXPECT_EQ(sceneRect(scene.find("column")).left(), 208 + 1 + 36);
            if (c.inBody) { EXPECT_TRUE(scene.find(c.inBody)) << c.inBody; }
            if (c.kind == SettingsPage::Kind::agents) { EXPECT_TRUE(shownText(scene.find("column"), "Coming soon")); }
            if (c.kind == SettingsPage::Kind::general) {
                // The picker shows the Xcode in use by name and version, though it is not first.
                QQuickItem* picker = scene.find("xcodePicker");
                EXPECT_EQ(picker->property("count").toInt(), 2);
                EXPECT_EQ(picker->property("currentIndex").toInt(), 1);
                EXPECT_EQ(picker->property("displayText").toString(), "Xcode 16.2");
            }
            if (c.kind == SettingsPage::Kind::advanced) {
                QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(scene.find("copyPath")).center().toPoint());
                scene.settle();
                // An ASSERT, because back() on an empty vector would be undefined.
                ASSERT_FALSE(toasts.empty());
                EXPECT_EQ(toasts.back().title, "Path copied");
                // No port was ever given to the view model, and the row says so in words.
                EXPECT_EQ(scene.find("port")->property("text").toString(), "unavailable");
                // The backend lists no items, so the total is zero, which is still written out as
                // a size.
                EXPECT_EQ(scene.find("summary")->property("text").toString(), "Zero KB of build data");
            }
        }
    }
}

// Follows one sign-in through the page: the button, the code field, a blank code, a real one, a
// failure, and at last the signed-in account. The test sets each state by hand, since the hooks
// only record what the page sends.
TEST_F(SettingsViews, TheAccountRowWaitsForACodeAndSendsNoBlankOne) {
    std::vector<QString> sent;
    int signIns = 0;
    AppSettingsVM::Hooks hooks;
    hooks.signIn = [&] { ++signIns; };
    hooks.submitCode = [&](const QString& code) { sent.push_back(code); };
    AppSettingsVM vm(*defaults, true, "/opt/pevra/bin/pevra", hooks);
    // A known status with nobody signed in, the state in which the button is offered.
    vm.setAccountState({true, false, {}, false, false});
    Scene scene(settingsQml("AgentsPage.qml"), {640, 420}, false, {{"settings", QVariant::fromValue<QObject*>(&vm)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    EXPECT_FALSE(scene.find("codeRow")->isVisible());
    QQuickItem* button = scene.find("signIn");
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(button).center().toPoint());
    // Checked without settling the scene, so the hook has to run within the click itself.
    EXPECT_EQ(signIns, 1);

    // A sign-in is now running and wants a code: the field appears, and the button is disabled so
    // a second sign-in can't start on top of the first.
    vm.setAccountState({true, false, {}, true, true});
    scene.settle();
    EXPECT_TRUE(scene.find("codeRow")->isVisible());
    EXPECT_FALSE(scene.find("signIn")->isEnabled());
    keep(scene.grab(), "settings-agents-code");
    // Three spaces trim down to nothing, so Continue must send nothing.
    scene.find("code")->setProperty("text", "   ");
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(scene.find("continue")).center().toPoint());
    EXPECT_TRUE(sent.empty());
    scene.find("code")->setProperty("text", " abc-123 ");
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(scene.find("continue")).center().toPoint());
    // " abc-123 " goes out as "abc-123". The list must hold exactly that one entry, which also
    // proves the blank try above left nothing behind.
    EXPECT_EQ(sent, std::vector<QString>{"abc-123"});
    // The field is emptied once the code is sent, so the same code is not sent twice by a second
    // click.
    EXPECT_EQ(scene.find("code")->property("text").toString(), "");

    // Back to signed out, this time with a message, which has to show beside the offer to try
    // again.
    vm.setAccountState({true, false, {}, false, false}, QString("The browser sign-in was cancelled"));
    scene.settle();
    EXPECT_TRUE(scene.find("signInError")->isVisible());
    // No message is passed with this state, and the error from the state before must go with it.
    vm.setAccountState({true, true, {}, false, false});
    vm.setClaudeConnected(true);
    scene.settle();
    // The button has no use once somebody is signed in, so it is hidden and not just disabled.
    EXPECT_FALSE(scene.find("signIn")->isVisible());
    EXPECT_FALSE(scene.find("signInError")->isVisible());
    EXPECT_EQ(vm.claudeStatus()["text"].toString(), "Connected");
}

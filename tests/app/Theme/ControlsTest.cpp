/*
 * Draws the kit's controls in small scenes and compares sampled pixels, sizes and properties with
 * the theme's colours and the expected layout. Most tests load a gallery page or inline QML, find
 * items by object name, turn their scene rectangles into sample points and read a grabbed picture
 * there; two others draw nothing and search the app's QML sources as text. Motion and Theme are
 * shared objects: a test that needs running animations turns instant motion off after making its
 * scene and on again at its end, and tests that draw both looks finish by returning the appearance
 * to the system's, where they set it back.
 */
#include "AppTestKit.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QDirIterator>
#include <QFile>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

namespace {
// A point inside a button's background, clear of its label and its corners.
QPoint fillPoint(QQuickItem* button) {
    const QRectF r = sceneRect(button);
    return QPoint(int(r.left()) + 4, int(r.center().y()));
}
// Scales the alpha the colour already has instead of replacing it: an opaque colour with 0.82 ends
// at 0.82, one already at 0.5 ends at 0.41.
QColor withAlpha(QColor c, double factor) {
    c.setAlphaF(float(c.alphaF() * factor));
    return c;
}
}  // namespace

TEST(Screens, ButtonStylesDrawTheirThemeColours) {
    // Each look gets its own scene, and the expected colours are resolved for that same look, so a
    // control that kept its light colour in the dark would fail.
    for (bool dark : {false, true}) {
        Scene scene(galleryFile("Buttons.qml"), {360, 420}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        const QImage image = scene.grab();
        keep(image, dark ? "buttons-dark" : "buttons-light");
        const QColor bg = Theme::resolved("bg", dark);
        const struct {
            const char* name;
            QColor fill;
        } table[] = {
            {"ink", Theme::resolved("ink", dark)},
            {"soft", Theme::resolved("panel", dark)},
            {"quiet", Theme::resolved("panel", dark)},
            {"quietSmall", Theme::resolved("panel", dark)},
            {"link", bg},
            {"git", Theme::resolved("git", dark)},
            {"danger", composite(Theme::resolved("delBg", dark), bg)},
            {"chipOn", Theme::resolved("raised", dark)},
            {"chipOff", bg},
        };
        // "link" and "chipOff" expect the page's own background, which is how the table says that
        // they draw no fill.
        for (const auto& row : table) {
            QQuickItem* button = scene.find(row.name);
            ASSERT_TRUE(button) << row.name;
            const QPoint p = fillPoint(button);
            // The fill is laid over the page's background first, because the grabbed picture holds
            // only the blended result. The last argument is the tolerance for rounding in that
            // blend.
            EXPECT_TRUE(pixelIs(image, p.x(), p.y(), composite(row.fill, bg), 4)) << row.name << (dark ? " dark" : " light");
        }
        // A quiet button's border is Theme.line on its outline.
        const QRectF quiet = sceneRect(scene.find("quiet"));
        EXPECT_TRUE(pixelIs(image, int(quiet.left()), int(quiet.center().y()), Theme::resolved("line", dark), 4));
    }
    // The appearance is shared with the tests that follow, so it goes back to the system's choice
    // once both looks are drawn.
    Theme::shared().setAppearance(AppearanceChoice::system);
}

TEST(Screens, ButtonSizesFollowPaddingAndFullWidth) {
    Scene scene(galleryFile("Buttons.qml"), {360, 420});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    QQuickItem* ink = scene.find("ink");
    // The scene is 360 wide and the page keeps 40 of it, so a full-width button gets 320.
    EXPECT_EQ(ink->width(), 320);  // full: the width offered
    QQuickItem* quiet = scene.find("quiet");
    QFont font = QGuiApplication::font();
    // Gives 9.75 points, which is 13 pixels at 96 dots an inch. The weight has to match the
    // button's label too, or the measured width would be another font's.
    font.setPointSizeF(13 * 0.75);
    font.setWeight(QFont::Medium);
    // The expected width is the label's advance plus 28 for both sides together; the 1.5 leaves
    // room for rounding of the text's width.
    EXPECT_NEAR(quiet->width(), QFontMetricsF(font).horizontalAdvance("Cancel") + 28, 1.5);
    QQuickItem* link = scene.find("link");
    EXPECT_LT(link->height(), 20);  // no padding
    QQuickItem* pills = scene.find("pills");
    EXPECT_GT(pills->implicitHeight(), 20);
}

TEST(Screens, PressScalesTo96PercentAndBackWithInstantMotion) {
    Scene scene(galleryFile("Buttons.qml"), {360, 420});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    for (const char* name : {"ink", "soft", "git", "chipOff", "link", "pressScale"}) {
        QQuickItem* button = scene.find(name);
        // Taken before the press, while the button has its full size. Items scale about their
        // middle unless told otherwise, so the same point serves for the release.
        const QPoint centre = sceneRect(button).center().toPoint();
        QTest::mousePress(&scene.view(), Qt::LeftButton, {}, centre);
        scene.settle();
        // Motion is instant here, so one settle is enough to land on the final scale; no step in
        // between has to be waited for.
        EXPECT_DOUBLE_EQ(button->scale(), 0.96) << name;
        if (std::string(name) == "ink") {
            const QImage image = scene.grab();
            const QColor bg = Theme::resolved("bg", false);
            const QRectF r = sceneRect(button);  // the scaled rectangle
            // The pressed fill is the ink at 82% of its alpha over the background. The point is
            // measured from the scaled rectangle, whose left edge has moved in by 6.4 pixels (half
            // of 320 − 307.2).
            EXPECT_TRUE(pixelIs(image, int(r.left()) + 6, int(r.center().y()),
                                composite(withAlpha(Theme::resolved("ink", false), 0.82), bg), 4));
            EXPECT_NEAR(r.width(), 320 * 0.96, 0.01);
        }
        QTest::mouseRelease(&scene.view(), Qt::LeftButton, {}, centre);
        scene.settle();
        EXPECT_DOUBLE_EQ(button->scale(), 1.0) << name;
    }
}

TEST(Screens, PressAnimatesWhenMotionIsOn) {
    Scene scene(galleryFile("Buttons.qml"), {360, 420});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // Switched only after the scene exists, so that the page comes up at rest and the press is the
    // first thing to animate.
    Motion::shared().setInstant(false);
    QQuickItem* button = scene.find("git");
    const QPoint centre = sceneRect(button).center().toPoint();
    QTest::mousePress(&scene.view(), Qt::LeftButton, {}, centre);
    // Runs the event loop and looks again until the scale arrives, for at most three seconds. A
    // single settle could catch the spring halfway.
    QTRY_COMPARE_WITH_TIMEOUT(button->scale(), 0.96, 3000);
    QTest::mouseRelease(&scene.view(), Qt::LeftButton, {}, centre);
    QTRY_COMPARE_WITH_TIMEOUT(button->scale(), 1.0, 3000);
    Motion::shared().setInstant(true);
}

TEST(Screens, StatusDotsColourAndHalo) {
    Scene scene(galleryFile("Dots.qml"), {220, 60});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    const QImage image = scene.grab();
    keep(image, "dots");
    const QColor bg = Theme::resolved("bg", false);
    // Rounds to a whole pixel, which the colour checks below need.
    auto centre = [&](const char* name) { return sceneRect(scene.find(name)).center().toPoint(); };
    const struct {
        const char* name;
        QColor dot;
        bool halo;
    } table[] = {
        {"idleLive", Theme::resolved("working", false), true},
        {"idle", withAlpha(Theme::resolved("text3", false), 0.6), false},
        {"working", Theme::resolved("working", false), true},
        {"needsReview", Theme::resolved("review", false), false},
        {"done", withAlpha(Theme::resolved("text3", false), 0.35), false},
    };
    // Every dot is sampled twice, at its centre and just outside it, so a halo that is missing and
    // one drawn where none belongs both fail.
    for (const auto& row : table) {
        const QPoint c = centre(row.name);
        EXPECT_TRUE(pixelIs(image, c.x(), c.y(), composite(row.dot, bg), 4)) << row.name;
        // 4.5 px out: outside the 6 px dot, inside the 12 px halo.
        QColor halo = row.dot;
        // This replaces the alpha instead of scaling it, so the halo is 22% of the dot's colour.
        // Rows without a halo ignore the value and expect the bare background.
        halo.setAlphaF(0.22f);
        EXPECT_TRUE(pixelIs(image, c.x() + 4, c.y(), row.halo ? composite(halo, bg) : bg, 4)) << row.name << " halo";
    }
}

// A breathing dot steps a dozen times a second, each step a repaint: one hidden with its card or
// row must stand still.
TEST(Screens, AHiddenDotStopsBreathing) {
    Scene scene(galleryFile("Dots.qml"), {220, 60});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // Under instant motion the dot would have no breathing to observe.
    Motion::shared().setInstant(false);
    QQuickItem* pulse = scene.find("pulse");
    QQuickItem* dot = findItem(pulse, "dot");
    ASSERT_TRUE(dot);
    const double first = dot->scale();
    // Proves that the dot does breathe first; without this, a dot that never moved would pass the
    // check below.
    QTRY_VERIFY_WITH_TIMEOUT(dot->scale() != first, 3000);
    // Hides the parent, not the dot itself, as happens when a whole card goes away. Visibility
    // passes down to the children, and that is what has to stop the animation.
    pulse->parentItem()->setVisible(false);
    const double hidden = dot->scale();
    // At a dozen steps a second, 400 ms would hold four or five steps, so an animation still
    // running would have changed the scale by then.
    QTest::qWait(400);
    EXPECT_EQ(dot->scale(), hidden);
    pulse->parentItem()->setVisible(true);
    // Shown again, the dot must take up its breathing by itself.
    QTRY_VERIFY_WITH_TIMEOUT(dot->scale() != hidden, 3000);
    Motion::shared().setInstant(true);
}

TEST(Screens, SettingsRowsAndFadeText) {
    Scene scene(galleryFile("Settings.qml"), {420, 220});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    const QImage image = scene.grab();
    keep(image, "settings");
    // Gives the divider's x, or −1 for a hidden divider and −2 for a row that has none, so a
    // failed comparison tells the two cases apart.
    auto dividerX = [&](const char* row) {
        QQuickItem* divider = findItem(scene.find(row), "divider");
        return !divider ? -2.0 : divider->isVisible() ? divider->x() : -1.0;
    };
    EXPECT_EQ(dividerX("withIcon"), 44);
    EXPECT_EQ(dividerX("plain"), 14);
    EXPECT_EQ(dividerX("last"), -1);
    QQuickItem* last = scene.find("last");
    QQuickItem* plain = scene.find("plain");
    // The row without a divider is one pixel shorter, so the line's height is not left behind as
    // an empty gap.
    EXPECT_EQ(last->height() + 1, plain->height());  // no divider, no extra height

    auto* fade = scene.find("fade");
    ASSERT_TRUE(fade);
    EXPECT_TRUE(fade->property("overflows").toBool());
    const QRectF r = sceneRect(fade);
    const QColor panel = Theme::resolved("panel", false);
    // The last column of a cut line has faded to nothing.
    for (int y = int(r.top()); y < int(r.bottom()); ++y)
        EXPECT_TRUE(pixelIs(image, int(r.right()) - 1, y, panel, 12)) << "row " << y;
    // Tries the narrowest whole width that fits and the one below it. With a natural width of
    // 100.4, 101 must not overflow and 100 must. The picture was grabbed earlier, so these changes
    // do not touch the pixel checks above.
    const double natural = fade->property("naturalWidth").toDouble();
    fade->setWidth(std::ceil(natural));
    EXPECT_FALSE(fade->property("overflows").toBool());
    fade->setWidth(std::ceil(natural) - 1);
    EXPECT_TRUE(fade->property("overflows").toBool());
}

TEST(Screens, KitSwitchAndPickerDrawTheKitsColoursInBothAppearances) {
    for (bool dark : {false, true}) {
        Scene scene("import QtQuick\nimport Pevra.Theme\n"
                    "Rectangle { color: Theme.bg\n"
                    " ToggleSwitch { objectName: \"on\"; x: 20; y: 20; checked: true }\n"
                    " ToggleSwitch { objectName: \"off\"; x: 20; y: 60; checked: false }\n"
                    " MenuPicker { objectName: \"picker\"; x: 20; y: 100; width: 200\n"
                    "   model: [{title: \"Xcode 16.2\", path: \"/a\"}, {title: \"Xcode 16.3 beta\", path: \"/b\"}]\n"
                    "   textRole: \"title\"; valueRole: \"path\"; currentIndex: 1 } }",
                    {260, 160}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        const QImage image = scene.grab();
        keep(image, dark ? "kit-controls-dark" : "kit-controls-light");
        const std::string look = dark ? " dark" : " light";
        // The track beside the knob: ink when on, the line colour when off.
        const QRectF on = sceneRect(findItem(scene.find("on"), "track"));
        // The knob sits at the right when on and at the left when off, so each track is sampled
        // six pixels in from the end opposite its knob.
        EXPECT_TRUE(pixelIs(image, int(on.left()) + 6, int(on.center().y()), Theme::resolved("ink", dark), 6)) << "on" << look;
        const QRectF off = sceneRect(findItem(scene.find("off"), "track"));
        EXPECT_TRUE(pixelIs(image, int(off.right()) - 6, int(off.center().y()), Theme::resolved("line", dark), 6)) << "off" << look;
        // The picker: the panel colour (never the stock light grey in dark mode) and the chosen title.
        QQuickItem* picker = scene.find("picker");
        const QRectF box = sceneRect(picker);
        EXPECT_TRUE(pixelIs(image, int(box.left()) + 3, int(box.center().y()), Theme::resolved("panel", dark), 6)) << "picker" << look;
        // The second entry is chosen, and its title must show, not its path: textRole picks the
        // words, valueRole only the value behind them.
        EXPECT_EQ(findItem(picker, "pickerText")->property("text").toString(), "Xcode 16.3 beta");
    }
}

TEST(Screens, TheAppsViewsUseTheKitsControls) {
    // The stock switch, combo box and busy indicator keep the platform style's look (light grey in
    // dark mode); the kit has its own of each.
    const QRegularExpression stock(R"(^\s*(Switch|ComboBox|BusyIndicator|CheckBox|RadioButton)\s*\{)",
                                   QRegularExpression::MultilineOption);
    // Collects every find before judging, so one failure lists all the places to change.
    QStringList found;
    const QString root = QString::fromStdString(pevra::testkit::sourceDir()) + "/PevraApp";
    for (QDirIterator it(root, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(f.readAll());
        // The path is cut after the root and its slash, and the element's name follows it. The
        // pattern wants the name first on its line, so ToggleSwitch does not count as a Switch.
        for (auto m = stock.globalMatch(text); m.hasNext();) found << path.mid(root.size() + 1) + ": " + m.next().captured(1);
    }
    EXPECT_TRUE(found.isEmpty()) << found.join("\n").toStdString();
}

TEST(Screens, EveryTooltipOfTheAppsViewsHasAWayToShow) {
    // A tooltip's words alone show nothing: the same element must say when it is visible (on
    // hover), or a person can never read it.
    const QRegularExpression words(R"(^\s*ToolTip\.text\s*:)", QRegularExpression::MultilineOption);
    // The text of the element holding `at`: from its opening brace to its closing one, its inner
    // elements left out.
    const auto ownBlock = [](const QString& text, qsizetype at) {
        // Walks back from the match to the brace that opens its element. A closing brace met on
        // the way belongs to a finished inner element, so its opening brace is passed over: in "A
        // { B { } ToolTip.text" the walk skips B's pair and stops just after A's brace.
        qsizetype open = at;
        for (int depth = 0; open > 0; --open) {
            if (text[open - 1] == '}') ++depth;
            if (text[open - 1] == '{' && depth-- == 0) break;
        }
        QString own;
        // Walks forward from there and keeps only text at depth zero, up to the element's own
        // closing brace. A ToolTip.visible inside a child therefore does not count for its parent.
        for (qsizetype i = open, depth = 0; i < text.size(); ++i) {
            if (text[i] == '{') ++depth;
            if (text[i] == '}' && depth-- == 0) break;
            if (depth == 0) own += text[i];
        }
        return own;
    };
    QStringList unseen;
    const QString root = QString::fromStdString(pevra::testkit::sourceDir()) + "/PevraApp";
    for (QDirIterator it(root, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = words.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            if (!ownBlock(text, match.capturedStart()).contains("ToolTip.visible"))
                unseen << path.mid(root.size() + 1) + ":" + QString::number(text.left(match.capturedStart()).count(QLatin1Char('\n')) + 1);
        }
    }
    EXPECT_TRUE(unseen.isEmpty()) << unseen.join("\n").toStdString();
}

TEST(Screens, MenusAndAlertsTakeTheKitsColoursAndADestructiveButtonIsRed) {
    // A popup reads the application's palette, not its window's: the stock menu and dialog drew
    // white on the dark look.
    for (bool dark : {false, true}) {
        const char* look = dark ? " (dark)" : " (light)";
        Scene scene(R"(
import QtQuick
import QtQuick.Controls
import Pevra.Theme
Item {
    KeyedMenu {
        id: menu
        objectName: "menu"
        x: 20; y: 20
        MenuItem { text: "Rename…" }
        MenuItem { text: "Open in Xcode" }
    }
    AlertDialog {
        id: alert
        objectName: "alert"
        x: 240; y: 20
        width: 300
        title: "Discard “Tidy up”?"
        Label { text: "It can't be undone."; width: 260 }
        footer: DialogButtonBox {
            Button { objectName: "destroy"; text: "Discard Task"; palette.buttonText: Theme.del; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole }
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
    }
}
)", {600, 300}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        // Popups are QObjects but not items, so they are looked up in the object tree and not
        // among the scene's items.
        QObject* menu = scene.root()->findChild<QObject*>("menu");
        QObject* alert = scene.root()->findChild<QObject*>("alert");
        ASSERT_TRUE(menu && alert);
        // Both are opened by method name, which needs no C++ type for them. They may be open
        // together because their positions do not overlap.
        QMetaObject::invokeMethod(menu, "open");
        QMetaObject::invokeMethod(alert, "open");
        scene.settle(200);
        const QImage image = scene.grab();
        keep(image, dark ? "menus-alerts-dark" : "menus-alerts-light");
        auto* menuBox = qvariant_cast<QQuickItem*>(menu->property("background"));
        auto* alertBox = qvariant_cast<QQuickItem*>(alert->property("background"));
        ASSERT_TRUE(menuBox && alertBox);
        const QRectF m = sceneRect(menuBox), a = sceneRect(alertBox);
        // Sampled near the lower right corner, away from the rows' words, so that only the menu's
        // background is read.
        EXPECT_TRUE(pixelIs(image, int(m.right()) - 6, int(m.bottom()) - 3, Theme::resolved("popupNS", dark), 8)) << "menu" << look;
        EXPECT_TRUE(pixelIs(image, int(a.right()) - 6, int(a.center().y()), Theme::resolved("panel", dark), 8)) << "alert" << look;
        // An open popup's content lives in the window's overlay, outside the page's root, so the
        // search starts from the window's content item.
        auto* destroy = findItem(scene.view().contentItem(), "destroy");
        ASSERT_TRUE(destroy);
        const auto words = qvariant_cast<QQuickItem*>(destroy->property("contentItem"));
        ASSERT_TRUE(words);
        // Reads the label's colour property and not a pixel, since the smoothed edges of thin
        // letters rarely show the pure colour.
        EXPECT_EQ(words->property("color").value<QColor>(), Theme::resolved("del", dark)) << look;
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}

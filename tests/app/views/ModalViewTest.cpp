/*
 * Drives a ModalPanel inside a small QML scene with real mouse and key events and reads the
 * outcome back from QML properties and pixels. The first test sends every closing path through the
 * same two rounds, once with the content holding the panel and once without. The second builds its
 * own scene to follow the keyboard focus into the panel. Changes are followed by settle(), which
 * gives the scene time to act on them before it is read.
 */
#include "AppTestKit.h"
#include "Modal.h"
#include "Theme.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

TEST(Screens, ModalPanelClosesOnEveryPathUnlessItsContentHoldsIt) {
    Scene scene(galleryFile("ModalGallery.qml"), {400, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    QQuickItem* root = scene.root();
    QQuickItem* modal = scene.find("modal");
    auto presented = [&] { return modal->property("isPresented").toBool(); };
    // An ASSERT in a lambda returns from the lambda only, so a panel that fails to open is
    // reported but the test goes on.
    auto open = [&] {
        modal->setProperty("isPresented", true);
        scene.settle();
        ASSERT_TRUE(presented());
    };
    auto dismissFromContent = [&] {
        QMetaObject::invokeMethod(scene.find("content"), "dismiss");
        scene.settle();
    };
    const std::vector<std::pair<const char*, std::function<void()>>> paths = {
        {"backdrop click", [&] { QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, QPoint(10, 10)); scene.settle(); }},
        {"escape", [&] { QTest::keyClick(&scene.view(), Qt::Key_Escape); scene.settle(); }},
        {"content dismiss", dismissFromContent},
        {"app-wide request", [&] { ModalGuard::shared().postDismiss(); scene.settle(); }},
    };

    open();
    const QImage image = scene.grab();
    keep(image, "modal");
    // Black at 0.28 leaves 72% of each channel of the background: 200 becomes 144. The small
    // tolerance takes up rounding.
    QColor dim(0, 0, 0);
    dim.setAlphaF(0.28f);
    EXPECT_TRUE(pixelIs(image, 10, 10, composite(dim, Theme::resolved("bg", false)), 3));
    // (200, 150) is the middle of the 400 by 300 scene, where the panel lies; (10, 10) is on the
    // backdrop.
    EXPECT_TRUE(pixelIs(image, 200, 150, Theme::resolved("panel", false), 3));
    // A click on the panel itself does not close it.
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, QPoint(200, 150));
    scene.settle();
    EXPECT_TRUE(presented());

    // Each path is tried twice on the same open panel. While held, it must stay and raise asked by
    // exactly one; once released, the same action must close it. Setting asked back to 0 keeps the
    // paths' counts apart, and open() restores the panel for the next one.
    for (const auto& [what, attempt] : paths) {
        root->setProperty("hold", true);
        root->setProperty("asked", 0);
        attempt();
        EXPECT_TRUE(presented()) << what << " closed a held panel";
        EXPECT_EQ(root->property("asked").toInt(), 1) << what;
        root->setProperty("hold", false);
        attempt();
        EXPECT_FALSE(presented()) << what << " did not close";
        open();
    }
    modal->setProperty("isPresented", false);
    scene.settle();
    // With nothing shown the request changes nothing and clicks reach the content.
    root->setProperty("asked", 0);
    ModalGuard::shared().postDismiss();
    EXPECT_FALSE(presented());
    EXPECT_EQ(root->property("asked").toInt(), 0);
    // The same spot was dimmed while the panel was open, so the plain color shows that the
    // backdrop is gone too.
    EXPECT_TRUE(pixelIs(scene.grab(), 10, 10, Theme::resolved("bg", false), 3));
}

// A panel that puts the keyboard in one of its fields when it shows (the new-project sheet's
// name) keeps it there: typing goes into the panel, never into the field behind it.
TEST(Screens, ModalPanelLeavesTheKeyboardWhereItsContentPutIt) {
    Scene scene(R"(
import QtQuick
import Pevra.Theme
Item {
    TextInput { id: behind; objectName: "behind"; width: 200; height: 20; focus: true }
    ModalPanel {
        objectName: "modal"
        panel: Component {
            Rectangle {
                implicitWidth: 200; implicitHeight: 100
                TextInput { id: name; objectName: "name"; width: 180; height: 20 }
                Component.onCompleted: name.forceActiveFocus()
            }
        }
    }
})", {400, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // Active focus and key input depend on the window being active, so this comes before any focus
    // is set.
    scene.view().requestActivate();
    scene.settle();
    // The outer field gets the focus first; otherwise the test couldn't show that the panel takes
    // it over.
    scene.find("behind")->forceActiveFocus();
    scene.find("modal")->setProperty("isPresented", true);
    scene.settle(50);
    // Looked up only now, because the items of a Component don't exist until it is instantiated.
    auto* name = scene.find("name");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->hasActiveFocus());
    for (char c : std::string("Hello")) QTest::keyClick(&scene.view(), c);
    scene.settle();
    EXPECT_EQ(name->property("text").toString(), "Hello");
    // An empty outer field proves that no letter went astray, which the panel's own text alone
    // wouldn't rule out.
    EXPECT_EQ(scene.find("behind")->property("text").toString(), "");
    // Escape still closes the panel from its field.
    QTest::keyClick(&scene.view(), Qt::Key_Escape);
    scene.settle();
    EXPECT_FALSE(scene.find("modal")->property("isPresented").toBool());
}

#include "AppTestKit.h"
#include "Theme/Modal.h"
#include "Theme/Theme.h"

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
    QColor dim(0, 0, 0);
    dim.setAlphaF(0.28f);
    EXPECT_TRUE(pixelIs(image, 10, 10, composite(dim, Theme::resolved("bg", false)), 3));
    EXPECT_TRUE(pixelIs(image, 200, 150, Theme::resolved("panel", false), 3));
    // A click on the panel itself does not close it.
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, QPoint(200, 150));
    scene.settle();
    EXPECT_TRUE(presented());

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
    scene.view().requestActivate();
    scene.settle();
    scene.find("behind")->forceActiveFocus();
    scene.find("modal")->setProperty("isPresented", true);
    scene.settle(50);
    auto* name = scene.find("name");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->hasActiveFocus());
    for (char c : std::string("Hello")) QTest::keyClick(&scene.view(), c);
    scene.settle();
    EXPECT_EQ(name->property("text").toString(), "Hello");
    EXPECT_EQ(scene.find("behind")->property("text").toString(), "");
    // Escape still closes the panel from its field.
    QTest::keyClick(&scene.view(), Qt::Key_Escape);
    scene.settle();
    EXPECT_FALSE(scene.find("modal")->property("isPresented").toBool());
}

// A panel bigger than the view it covers (the review sheet in the window at its smallest) is
// fitted inside it with a margin, so its header and its footer's buttons stay on screen.
TEST(Screens, AModalPanelBiggerThanItsViewIsFittedInside) {
    Scene scene(R"(
import QtQuick
import Pevra.Theme
Item {
    ModalPanel {
        objectName: "modal"
        isPresented: true
        panel: Component {
            Rectangle {
                implicitWidth: 1080; implicitHeight: 720
                Rectangle { objectName: "top"; width: parent.width; height: 10 }
                Rectangle { objectName: "bottom"; y: parent.height - 10; width: parent.width; height: 10 }
            }
        }
    }
})", {900, 600});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(50);
    const QRectF view(0, 0, 900, 600);
    for (const char* name : {"top", "bottom"}) {
        auto* item = scene.find(name);
        ASSERT_TRUE(item) << name;
        EXPECT_TRUE(view.contains(sceneRect(item))) << name << " lies outside the window";
    }
    EXPECT_EQ(sceneRect(scene.find("top")).top(), 16);
    // In a big enough view the panel keeps its own size.
    scene.view().resize(1400, 900);
    scene.settle(50);
    EXPECT_EQ(sceneRect(scene.find("bottom")).bottom() - sceneRect(scene.find("top")).top(), 720);
}

// A modal layer keeps the keys while it is up, whatever beneath it asks for them meanwhile (a
// composer coming up under a sheet), leaves popups outside its area alone, and once it goes gives
// the keys to what asked last. The same for the first-run sheet's hold and the app's panels.
TEST(Screens, AModalLayerKeepsTheKeysAndHandsThemOnWhenItGoes) {
    const std::vector<std::pair<const char*, const char*>> layers = {
        {"hold", R"(
                Loader {
                    id: sheet
                    anchors.fill: parent
                    active: sheetUp
                    sourceComponent: TextInput { objectName: "field"; focus: true; Component.onCompleted: forceActiveFocus() }
                }
                FocusHold { holder: sheet; guarded: content; holding: sheet.item !== null })"},
        {"panel", R"(
                ModalPanel {
                    isPresented: sheetUp
                    panel: Component {
                        Item {
                            implicitWidth: 200; implicitHeight: 60
                            TextInput { objectName: "field"; width: 180; height: 20; Component.onCompleted: forceActiveFocus() }
                        }
                    }
                })"},
    };
    for (const auto& [kind, layer] : layers) {
        SCOPED_TRACE(kind);
        Scene scene(QString(R"(
        import QtQuick
        import Pevra.Theme
        Item {
            property bool sheetUp: false
            Item {
                id: content
                anchors.fill: parent
                TextInput { objectName: "composer"; width: 200; height: 20 }
                TextInput { objectName: "other"; y: 30; width: 200; height: 20 }
                %1
            }
            TextInput { objectName: "popup"; y: 250; width: 200; height: 20 }
        })").arg(layer),
                    {400, 300});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        auto focus = [&](const char* name) {
            scene.find(name)->forceActiveFocus();
            scene.settle();
        };
        auto type = [&](const char* text) {
            for (const char* c = text; *c; ++c) QTest::keyClick(&scene.view(), *c);
            scene.settle();
        };
        auto textOf = [&](const char* name) { return scene.find(name)->property("text").toString().toStdString(); };
        auto sheet = [&](bool up) {
            scene.root()->setProperty("sheetUp", up);
            scene.settle();
        };

        focus("other");
        sheet(true);
        type("a");
        EXPECT_EQ(textOf("field"), "a");
        EXPECT_EQ(textOf("other"), "");
        focus("composer");  // comes up beneath the sheet and asks for the keys
        EXPECT_EQ(scene.view().activeFocusItem(), scene.find("field"));
        type("b");
        EXPECT_EQ(textOf("field"), "ab");
        EXPECT_EQ(textOf("composer"), "");
        focus("popup");
        type("c");
        EXPECT_EQ(textOf("popup"), "c") << "a popup outside the layer's area keeps the keys";
        sheet(false);
        type("d");
        EXPECT_EQ(textOf("composer"), "d") << "the keys go to what asked for them under the sheet";

        // Up again with nothing asking meanwhile: they go back where they were.
        sheet(true);
        type("e");
        EXPECT_EQ(textOf("field"), "e");
        sheet(false);
        type("f");
        EXPECT_EQ(textOf("composer"), "df");
    }
}

// A panel shown over another one has the keys; the one beneath does not take them back, and
// each Escape closes the topmost, the keys going down to the panel beneath, then to the composer.
// One presented beneath a panel already up waits for that panel to go.
TEST(Screens, StackedModalPanelsHandTheKeysDownAsEachCloses) {
    Scene scene(R"(
import QtQuick
import Pevra.Theme
Item {
    TextInput { objectName: "composer"; width: 200; height: 20; focus: true }
    component Sheet: ModalPanel {
        id: sheet
        panel: Component {
            Item {
                implicitWidth: 200; implicitHeight: 60
                TextInput { objectName: sheet.objectName + "Field"; width: 180; height: 20; Component.onCompleted: forceActiveFocus() }
            }
        }
    }
    Sheet { objectName: "lower" }
    Sheet { objectName: "upper" }
})", {400, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    auto present = [&](const char* name) {
        scene.find(name)->setProperty("isPresented", true);
        scene.settle();
    };
    auto type = [&](const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(&scene.view(), *c);
        scene.settle();
    };
    auto textOf = [&](const char* name) {
        auto* item = scene.find(name);
        return item ? item->property("text").toString().toStdString() : std::string("(gone)");
    };
    auto presented = [&](const char* name) { return scene.find(name)->property("isPresented").toBool(); };

    scene.find("composer")->forceActiveFocus();
    present("lower");
    type("a");
    present("upper");
    type("b");
    EXPECT_EQ(textOf("lowerField"), "a");
    EXPECT_EQ(textOf("upperField"), "b");
    QTest::keyClick(&scene.view(), Qt::Key_Escape);
    scene.settle();
    EXPECT_FALSE(presented("upper"));
    EXPECT_TRUE(presented("lower"));
    type("c");
    EXPECT_EQ(textOf("lowerField"), "ac");
    QTest::keyClick(&scene.view(), Qt::Key_Escape);
    scene.settle();
    EXPECT_FALSE(presented("lower"));
    type("d");
    EXPECT_EQ(textOf("composer"), "d");

    present("upper");
    present("lower");  // drawn beneath the one up
    type("e");
    EXPECT_EQ(textOf("upperField"), "e");
    QTest::keyClick(&scene.view(), Qt::Key_Escape);
    scene.settle();
    type("f");
    EXPECT_EQ(textOf("lowerField"), "f");
    QTest::keyClick(&scene.view(), Qt::Key_Escape);
    scene.settle();
    type("g");
    EXPECT_EQ(textOf("composer"), "dg");
}

// Escape closes the kit's popover at every press, one popover after another, with other Escape
// shortcuts in the window at rest (a disabled one, as the composer's is while no reply runs).
#include "AppTestKit.h"

#include <QQuickItem>
#include <QTest>

namespace pevra {
namespace {

using namespace apptest;

TEST(PopoverEscape, ClosesTheOpenPopoverAtEveryPress) {
    Scene scene("import QtQuick\nimport Pevra.Theme\nItem {\n"
                "  Shortcut { sequence: \"Escape\"; enabled: false; onActivated: console.log(\"the disabled one\") }\n"
                "  Item { x: 20; y: 200; width: 40; height: 30; PopoverPanel { objectName: \"first\"\n"
                "    contentItem: Rectangle { implicitWidth: 120; implicitHeight: 60 } } }\n"
                "  Item { x: 200; y: 200; width: 40; height: 30; PopoverPanel { objectName: \"second\"\n"
                "    contentItem: Rectangle { implicitWidth: 120; implicitHeight: 60 } } }\n"
                "}\n",
                {400, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    for (const char* name : {"first", "second", "first", "first", "second", "second", "first"}) {
        QObject* popover = scene.root()->findChild<QObject*>(name);
        ASSERT_TRUE(popover);
        QMetaObject::invokeMethod(popover, "open");
        scene.settle(30);
        ASSERT_TRUE(popover->property("opened").toBool()) << name;
        QTest::keyClick(&scene.view(), Qt::Key_Escape);
        scene.settle(30);
        EXPECT_FALSE(popover->property("visible").toBool()) << name << ": Escape left it open";
        QMetaObject::invokeMethod(popover, "close");
        scene.settle(30);
    }
}

// The kit's picker opened with a click: Escape closes its list and goes no further, though the
// window has an Escape of its own (the first run's Skip setup).
TEST(PopoverEscape, ClosesAnOpenPickerListBeforeTheWindowsEscape) {
    Scene scene("import QtQuick\nimport Pevra.Theme\nItem {\n"
                "  id: window\n  property int escapes: 0\n"
                "  Shortcut { sequences: [StandardKey.Cancel]; onActivated: window.escapes++ }\n"
                "  MenuPicker { objectName: \"picker\"; x: 20; y: 20; width: 160; model: [\"Xcode 16\", \"Xcode 15\"] }\n"
                "}\n",
                {400, 300});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    auto* picker = scene.root()->findChild<QQuickItem*>("picker");
    ASSERT_TRUE(picker);
    auto* list = picker->property("popup").value<QObject*>();
    ASSERT_TRUE(list);
    for (int time = 0; time < 2; ++time) {
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, picker->mapToScene({80, 10}).toPoint());
        scene.settle(30);
        ASSERT_TRUE(list->property("opened").toBool()) << "a click opens the list";
        QTest::keyClick(&scene.view(), Qt::Key_Escape);
        scene.settle(30);
        EXPECT_FALSE(list->property("visible").toBool()) << "Escape left the list open";
        EXPECT_EQ(scene.root()->property("escapes").toInt(), 0) << "Escape went on to the window";
    }
    // With the list closed, Escape is the window's.
    QTest::keyClick(&scene.view(), Qt::Key_Escape);
    scene.settle(30);
    EXPECT_EQ(scene.root()->property("escapes").toInt(), 1);
}

}  // namespace
}  // namespace pevra

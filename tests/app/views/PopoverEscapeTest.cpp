// Escape closes the kit's popover at every press, one popover after another, with other Escape
// shortcuts in the window at rest (a disabled one, as the composer's is while no reply runs).
#include "AppTestKit.h"
#include "AppTypes.h"

#include <QQuickItem>
#include <QTest>

namespace pevra {
namespace {

using namespace apptest;

TEST(PopoverEscape, ClosesTheOpenPopoverAtEveryPress) {
    registerAppTypes();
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

}  // namespace
}  // namespace pevra

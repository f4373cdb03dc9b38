// The popovers that hang above their button, opened where the window leaves less room above it than
// they need (the button just below the window's top): Qt moves them into the window. Placed from
// their own height, which that placing changes, they re-placed themselves without end, a polish loop
// that froze the window for good. Each opens in a child process that ends at the first such
// warning, since the loop never returns.
#include "AppTestKit.h"

#include <QQuickItem>

#include <cstdio>
#include <unistd.h>

namespace pevra {
namespace {

using namespace apptest;

struct Popover {
    const char* module;
    const char* type;
    const char* popup;  // the Popup's objectName
};

void endAtPolishLoop(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (message.contains("polish() loop")) _exit(3);
}

/// In the child: opens the popover on a button at `at`; exits 0 when it settled inside the
/// window (`wholly`: all of it), 3 at a polish loop, 4 when it could not be opened or lies outside.
[[noreturn]] void openAt(const Popover& p, QPointF at, bool wholly = false) {
    qInstallMessageHandler(endAtPolishLoop);
    Scene scene(QString("import QtQuick\nimport Pevra.Theme\nimport %1\nItem { %2 { objectName: \"subject\"; x: %3; y: %4 } }\n")
                    .arg(p.module, p.type)
                    .arg(at.x())
                    .arg(at.y()),
                {600, 400});
    if (!scene.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(scene.error()));
        _exit(4);
    }
    QObject* popup = scene.root()->findChild<QObject*>(p.popup);
    if (!popup || !QMetaObject::invokeMethod(popup, "open")) _exit(4);
    scene.settle(300);
    auto* item = popup->property("contentItem").value<QQuickItem*>();
    const bool shown = popup->property("opened").toBool() && item &&
                       (wholly ? QRectF(0, 0, 600, 400).contains(sceneRect(item)) : sceneRect(item).top() >= 0);
    if (!shown && item)
        std::fprintf(stderr, "at %g,%g %gx%g\n", sceneRect(item).x(), sceneRect(item).y(), sceneRect(item).width(), sceneRect(item).height());
    _exit(shown ? 0 : 4);
}

TEST(PopoverPlacement, SettlesInTheWindowWhereThereIsNoRoomAbove) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Popover& p : {Popover{"Pevra.Phone", "DeviceSwitcher", "devicePopover"},
                             Popover{"Pevra.Phone", "SchemeMenu", "schemePopover"},
                             Popover{"Pevra.Phone", "DeviceMenu", "deviceMenu"},
                             Popover{"Pevra.Review", "GitCard", "gitMenu"},
                             Popover{"Pevra.TaskScreen", "ComposerMenu", "composerMenuPopup"}})
        EXPECT_EXIT(openAt(p, {40, 12}), ::testing::ExitedWithCode(0), "") << p.type;
}

// The same popovers on a button in the window's bottom right corner: wholly inside the window.
TEST(PopoverPlacement, StaysInsideTheWindowInItsCorner) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Popover& p : {Popover{"Pevra.Phone", "DeviceSwitcher", "devicePopover"},
                             Popover{"Pevra.Phone", "SchemeMenu", "schemePopover"},
                             Popover{"Pevra.Phone", "DeviceMenu", "deviceMenu"}})
        EXPECT_EXIT(openAt(p, {570, 372}, true), ::testing::ExitedWithCode(0), "") << p.type;
}

}  // namespace
}  // namespace pevra

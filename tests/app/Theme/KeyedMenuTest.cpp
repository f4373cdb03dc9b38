// The menu bar's menus: a long title and its keys never run together, whatever the style's
// fixed menu width.
#include "AppTestKit.h"

#include <QQuickItem>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

// Gathers the visible items of one name, since every menu row repeats the same names. Children are
// visited in order, depth first, so labels and keys collected from the same menu line up by index.
// A null item adds nothing.
void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out) {
    if (!item) return;
    if (item->objectName() == name && item->isVisible()) out.push_back(item);
    for (auto* child : item->childItems()) collect(child, name, out);
}

}  // namespace

TEST(KeyedMenu, ALongTitleKeepsClearOfItsKeys) {
    apptest::Scene scene(R"(
import QtQuick
import QtQuick.Controls
import Pevra.Theme
Item {
    KeyedMenu {
        objectName: "menu"
        KeyedMenuItem { text: "Focus Message"; shortcutText: "Ctrl+J" }
        KeyedMenuItem { text: "Open Pull Request"; shortcutText: "Ctrl+Shift+P"; enabled: false }
        KeyedMenuItem { text: "Stop Agent"; shortcutText: "Ctrl+Shift+." }
        KeyedMenuItem { text: "Project Settings…"; shortcutText: "Ctrl+Shift+," }
    }
})", {600, 400});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    auto* menu = scene.root()->findChild<QObject*>("menu");
    ASSERT_TRUE(menu);
    // The popup has to be open before collecting, because items in a closed one do not count as
    // visible.
    QMetaObject::invokeMethod(menu, "open");
    scene.settle(50);
    auto* popupItem = menu->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(popupItem);
    std::vector<QQuickItem*> labels, keys;
    collect(popupItem, "menuLabel", labels);
    collect(popupItem, "menuKeys", keys);
    // The loop below indexes both lists together, so the counts must match before it runs. The
    // disabled row counts too.
    ASSERT_EQ(labels.size(), 4u);
    ASSERT_EQ(keys.size(), 4u);
    const double width = menu->property("width").toDouble();
    const QRectF menuRect = apptest::sceneRect(popupItem->parentItem());
    for (size_t i = 0; i < labels.size(); ++i) {
        const QRectF label = apptest::sceneRect(labels[i]);
        const QRectF key = apptest::sceneRect(keys[i]);
        const std::string what = labels[i]->property("text").toString().toStdString();
        // The drawn width of the title is used, as the label's item may be wider or narrower than
        // its text.
        EXPECT_LT(label.left() + labels[i]->property("contentWidth").toDouble(), key.left()) << what;
        EXPECT_LE(key.right(), menuRect.left() + width + 0.5) << what << " runs past the menu";
    }
    apptest::keep(scene.grab(), "keyed-menu");
}

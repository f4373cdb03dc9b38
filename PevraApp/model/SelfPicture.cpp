/*
 * Takes a picture of the app's own window for a given file path, whose ending decides what is
 * shown. take starts from the first visible candidate window, or the first of all when none is
 * visible, then either moves to a modal sheet over it or, for a popover, crops to the popup found
 * in its item tree. Failures come back as a short text beside an empty image.
 */
#include "model/SelfPicture.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <optional>

namespace pevra::SelfPicture {

namespace {

// The topmost visible Qt Quick popup of the window, as its rectangle in the window.
std::optional<QRect> popupRect(QQuickWindow& window) {
    std::optional<QRect> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        for (auto* child : item->childItems()) {
            if (!child->isVisible()) continue;
            // Each match replaces the one before, so the last visible popup in the walk wins, and
            // one nested inside another beats its parent.
            if (QString(child->metaObject()->className()).contains("Popup"))
                found = child->mapRectToScene(QRectF(0, 0, child->width(), child->height())).toAlignedRect();
            walk(child);
        }
    };
    // Starts one level above the content item where there is one, so that its siblings are
    // searched too.
    walk(window.contentItem()->parentItem() ? window.contentItem()->parentItem() : window.contentItem());
    return found;
}

QWindow* sheetOf(QWindow* main) {
    for (auto* w : QGuiApplication::topLevelWindows())
        if (w != main && w->isVisible() && w->transientParent() == main && w->modality() != Qt::NonModal) return w;
    return nullptr;
}
}  // namespace

std::vector<QWindow*> candidates() {
    std::vector<QWindow*> out;
    // Hidden windows pass as well; a width of exactly 300 does not.
    for (auto* w : QGuiApplication::topLevelWindows())
        if (qobject_cast<QQuickWindow*>(w) && w->width() > 300) out.push_back(w);
    return out;
}

SelfView::Picture take(const std::string& path) {
    auto windows = candidates();
    if (windows.empty()) return {{}, "no window"};
    QWindow* main = windows.front();
    for (auto* w : windows)
        if (w->isVisible()) {
            main = w;
            break;
        }
    auto* quick = qobject_cast<QQuickWindow*>(main);
    const bool popover = path.size() >= 12 && path.compare(path.size() - 12, 12, "-popover.png") == 0;
    if (!popover)
        if (auto* sheet = qobject_cast<QQuickWindow*>(sheetOf(main))) quick = sheet;
    if (!quick || !quick->contentItem()) return {{}, "no view"};
    QImage image = quick->grabWindow();
    if (image.isNull()) return {{}, "no view"};
    if (popover)
        if (auto rect = popupRect(*quick)) {
            // The rectangle is in logical units and the grabbed image in device pixels: at a ratio
            // of 2, a 100 by 50 popup at (10, 20) is cut as 200 by 100 at (20, 40). Without a
            // popup the whole window is returned.
            const qreal ratio = image.devicePixelRatio();
            image = image.copy(QRect(rect->topLeft() * ratio, rect->size() * ratio));
        }
    return {image, std::nullopt};
}

}  // namespace pevra::SelfPicture

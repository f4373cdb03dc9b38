/*
 * Serves QML image requests from the screenshots PhoneScreen holds, scaled down or up to fit the
 * requested size with proportions kept.
 */
#include "project/ScreenshotImages.h"

#include "project/PhoneScreen.h"

#include <QQmlEngine>

namespace pevra {

ScreenshotImages::ScreenshotImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ScreenshotImages::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    QImage image = PhoneScreen::screenshotFor(id);
    // Reports the unscaled size, so it must be read before scaling replaces the image.
    if (size) *size = image.size();
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void ScreenshotImages::install(QQmlEngine& engine) { engine.addImageProvider(providerId, new ScreenshotImages); }

}  // namespace pevra

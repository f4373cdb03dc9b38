#pragma once
#include <QQuickImageProvider>

class QQmlEngine;

namespace pevra {

/// Hands QML the project models' still pictures: "image://screenshot/<screenshotSource>". The
/// date in the address changes with every new picture, so an Image reloads exactly then.
class ScreenshotImages : public QQuickImageProvider {
public:
    static constexpr const char* providerId = "screenshot";
    ScreenshotImages();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
    /// Adds the provider to a QML engine (which takes ownership).
    static void install(QQmlEngine& engine);
};

}  // namespace pevra

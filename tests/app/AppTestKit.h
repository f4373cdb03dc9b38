#pragma once
#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

/// The desktop app's UI test harness: renders QML under the offscreen platform with the bundled
/// font and instant motion, and checks sampled pixels and item geometry (never whole images).
namespace pevra::apptest {

/// A window showing one QML component. `source` is QML text (with its imports) or a file path.
class Scene {
public:
    /// `dark` picks the appearance for the whole scene; `size` is the window's. Motion is
    /// instant unless `instant` is false.
    Scene(const QString& qml, QSize size, bool dark = false, const QVariantMap& properties = {}, bool instant = true);
    ~Scene();
    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    QQuickView& view() { return *view_; }
    QQuickItem* root() const;
    /// The item with this objectName below the root (the root itself included).
    QQuickItem* find(const QString& objectName) const;
    /// Renders now and gives the window's pixels (device pixel ratio 1).
    QImage grab();
    /// Lets queued work, bindings and zero-length animations settle.
    void settle(int ms = 0);

private:
    QTemporaryDir dir_;
    std::unique_ptr<QQuickView> view_;
    QString error_;
};

/// The first item named `name` in the visual tree from `item` down (the item itself included).
QQuickItem* findItem(QQuickItem* item, const QString& name);
/// The first visible item from `item` down whose text is `text` (a menu's entry, a tooltip's
/// words), of the C++ `type` when one is named.
QQuickItem* shownText(QQuickItem* item, const QString& text, const char* type = nullptr);
/// An item's rectangle in window coordinates.
QRectF sceneRect(const QQuickItem* item);
/// Where a click on a text editor's first link lands, in window coordinates, looked for along the
/// line at `y` (its own coordinates); nothing when that line holds no link.
std::optional<QPointF> firstLinkIn(QQuickItem* editor, qreal y = 8);
/// Loads a gallery file of tests/app/Theme/qml.
QString galleryFile(const QString& name);
/// Colour distance as the largest component difference, 0 to 255.
int colorDistance(const QColor& a, const QColor& b);
/// `over` blended onto an opaque `under`, as the renderer composes it.
QColor composite(const QColor& over, const QColor& under);
/// Whether the pixel at (x, y) matches `expected` within `tolerance` (0 to 255), with a message.
::testing::AssertionResult pixelIs(const QImage& image, int x, int y, const QColor& expected, int tolerance = 3);
/// Writes the image into build/test-screens/<name>.png for people to look at.
void keep(const QImage& image, const QString& name);

/// A file of the app's sources, from its path below PevraApp/.
QString areaFile(const char* rel);

}  // namespace pevra::apptest

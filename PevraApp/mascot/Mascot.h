#pragma once
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <array>

namespace pevra {

enum class MascotMood { ready, thinking, done };

/// The mascot figure: a rounded blob with two pill eyes, laid out on a 100 × 82 grid.
namespace Mascot {

inline constexpr double gridWidth = 100, gridHeight = 82;
inline constexpr std::array<QPointF, 14> anchors = {
    QPointF{36, 0},  QPointF{58, 1},  QPointF{78, 10}, QPointF{91, 27}, QPointF{98, 50},
    QPointF{94, 70}, QPointF{82, 80}, QPointF{58, 82}, QPointF{30, 82}, QPointF{11, 77},
    QPointF{3, 63},  QPointF{1, 44},  QPointF{6, 22},  QPointF{18, 6}};
inline constexpr std::array<QPointF, 2> eyes = {QPointF{41, 40}, QPointF{56, 40}};

/// A grid point placed in `box`.
QPointF map(QPointF grid, const QRectF& box);
/// The body: a closed Catmull-Rom curve through the anchors, fitted to `box`.
QPainterPath outline(const QRectF& box);
/// The closed, smiling eye of the done mood around an eye centre.
QPainterPath smile(QPointF centre, double eyeWidth, double eyeHeight);

/// A still image `size` wide (device pixels = size × scale). With `templateEyes` the eyes are cut
/// out of the body, so they show whatever lies behind.
QImage image(double size, QColor ink, QColor paper, MascotMood mood, bool templateEyes, double scale = 1);
/// The app icon: the figure on a rounded card, `pixels` square.
QImage appIcon(bool dark, int pixels = 1024);

}  // namespace Mascot
}  // namespace pevra

/*
 * Draws the mascot from fixed grid points scaled into whatever box the caller gives. map places a
 * point, outline joins the anchors into the body, and drawEyes adds pills or smiles on top. image
 * and appIcon each prepare a transparent canvas, fill the body first and then the eyes, an order
 * that cut-out eyes depend on.
 */
#include "mascot/Mascot.h"

#include <QPainter>
#include <cmath>

namespace pevra::Mascot {

namespace {

void drawEyes(QPainter& p, const QRectF& box, QColor paper, MascotMood mood, bool templateEyes) {
    // Seven grid units wide and 17 high: a 100 × 82 box gives 7 × 17.
    const double w = 0.07 * box.width(), h = 17.0 / gridHeight * box.height();
    for (const auto& eye : eyes) {
        const QPointF c = map(eye, box);
        // DestinationOut erases what is already painted by the source's opacity, so the opaque
        // black below serves as an eraser, not a colour. SourceOver is restored after each eye.
        if (templateEyes) p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        if (mood == MascotMood::done) {
            QPen pen(templateEyes ? QColor(Qt::black) : paper, 0.9 * w, Qt::SolidLine, Qt::RoundCap);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(smile(c, w, h));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(templateEyes ? QColor(Qt::black) : paper);
            p.drawRoundedRect(QRectF(c.x() - w / 2, c.y() - h / 2, w, h), w / 2, w / 2);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

}  // namespace

QPointF map(QPointF grid, const QRectF& box) {
    return {box.left() + grid.x() / gridWidth * box.width(), box.top() + grid.y() / gridHeight * box.height()};
}

QPainterPath outline(const QRectF& box) {
    const int n = int(anchors.size());
    // Wraps the index round the closed curve. C++ remainders can be negative, hence the added n:
    // with 14 anchors, -1 becomes 13 and 15 becomes 1.
    auto P = [&](int k) { return map(anchors[std::size_t(((k % n) + n) % n)], box); };
    QPainterPath path(P(0));
    // Each control point lies a sixth of the neighbours' distance from its anchor, which makes the
    // joins smooth. For i = 0 the first is (36, 0) + (40, -5) / 6, about (42.7, -0.8) on the grid.
    for (int i = 0; i < n; ++i)
        path.cubicTo(P(i) + (P(i + 1) - P(i - 1)) / 6, P(i + 1) - (P(i + 2) - P(i)) / 6, P(i + 1));
    path.closeSubpath();
    return path;
}

QPainterPath smile(QPointF c, double w, double h) {
    // An open arc meant for stroking: the ends sit just below the centre and the middle rises 0.4
    // h above it.
    QPainterPath path(QPointF(c.x() - 1.1 * w, c.y() + 0.05 * h));
    path.cubicTo(QPointF(c.x() - 0.9 * w, c.y() - 0.55 * h), QPointF(c.x() + 0.9 * w, c.y() - 0.55 * h),
                 QPointF(c.x() + 1.1 * w, c.y() + 0.05 * h));
    return path;
}

QImage image(double size, QColor ink, QColor paper, MascotMood mood, bool templateEyes, double scale) {
    // Rounded up to whole units, with the figure centred in the spare part: size 18 gives 14.76,
    // so height 15 and a top gap of 0.12. At scale 2 the image has 36 × 30 pixels.
    const double height = std::ceil(0.82 * size);
    QImage img(int(std::ceil(size * scale)), int(std::ceil(height * scale)), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, (height - 0.82 * size) / 2, size, 0.82 * size);
    p.fillPath(outline(box), ink);
    drawEyes(p, box, paper, mood, templateEyes);
    return img;
}

QImage appIcon(bool dark, int pixels) {
    QImage img(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is in units of a 1024 square, so the 824 card leaves a margin of 100 on
    // each side at any pixel size.
    p.scale(pixels / 1024.0, pixels / 1024.0);
    const QRectF card(100, 100, 824, 824);
    const QColor cardColour = dark ? QColor(Qt::black) : QColor(Qt::white);
    p.setPen(dark ? QPen(Qt::NoPen) : QPen(QColor::fromRgbF(0.86f, 0.86f, 0.86f), 6));
    p.setBrush(cardColour);
    p.drawRoundedRect(card, 186, 186);
    const double w = 0.62 * 824, h = 0.82 * w;
    // Sits 8.24 units below the card's centre.
    const QRectF box(card.center().x() - w / 2, card.center().y() - h / 2 + 0.01 * 824, w, h);
    p.fillPath(outline(box), dark ? QColor(Qt::white) : QColor(Qt::black));
    drawEyes(p, box, cardColour, MascotMood::ready, false);
    return img;
}

}  // namespace pevra::Mascot

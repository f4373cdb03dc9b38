// The device's shape: the corner radius fitted on a mask image, and the island in a frame.
#include "simscreen/DeviceGeometry.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pevra;

namespace {
QImage roundedMask(int w, int h, double radius) {
    QImage mask(w, h, QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
    p.fillPath(path, Qt::black);
    return mask;
}

/// An upright frame, white, with optional dark shapes (x, y, w, h in pixels).
QImage frame(int w, int h, std::vector<QRect> dark) {
    QImage f(w, h, QImage::Format_ARGB32);
    f.fill(Qt::white);
    QPainter p(&f);
    for (auto& r : dark) p.fillRect(r, Qt::black);
    return f;
}
std::optional<QRectF> island(const QImage& f) { return findIsland(f.constBits(), f.width(), f.height(), f.bytesPerLine()); }
}  // namespace

TEST(DeviceShape, CornerRadiusFitsTheMaskWithinAPixel) {
    struct Case {
        int w, h;
        double radiusAt600;  // the radius the mask shows at a width of 600
    };
    const Case cases[] = {{1206, 2622, 94.8}, {600, 1304, 60}, {1179, 2556, 120}, {300, 652, 33}};
    for (const auto& c : cases) {
        double scale = c.w / 600.0;
        auto fraction = DeviceGeometry::measureCorner(roundedMask(c.w, c.h, c.radiusAt600 * scale), double(c.w) / c.h);
        ASSERT_TRUE(fraction) << c.w;
        EXPECT_NEAR(*fraction * 600, c.radiusAt600, 1.0) << c.w;
    }
    // Square corners and empty masks give no radius.
    QImage square(600, 1300, QImage::Format_ARGB32);
    square.fill(Qt::black);
    EXPECT_FALSE(DeviceGeometry::measureCorner(square, 600.0 / 1300));
    QImage empty(600, 1300, QImage::Format_ARGB32);
    empty.fill(Qt::transparent);
    EXPECT_FALSE(DeviceGeometry::measureCorner(empty, 600.0 / 1300));
}

TEST(DeviceShape, AWideMaskStopsTheScanAtItsLastRow) {
    // 600 wide but only 100 high: the rows past 99 do not exist.
    auto fraction = DeviceGeometry::measureCorner(roundedMask(1200, 200, 180), 6.0);
    ASSERT_TRUE(fraction);
    EXPECT_GT(*fraction, 0);
}

TEST(DeviceShape, MeasuredOnceAndTheDefaultWithoutAMask) {
    DeviceGeometry::forgetCacheForTesting();
    QTemporaryDir dir;
    QString path = dir.filePath("mask.png");
    ASSERT_TRUE(roundedMask(1206, 2622, 190).save(path));
    DeviceGeometry first = DeviceGeometry::measure(path, {1206, 2622});
    EXPECT_NEAR(first.cornerFraction * 600, 190 / 2.01, 1.0);
    EXPECT_NEAR(first.aspect, 1206.0 / 2622, 1e-12);
    QFile::remove(path);  // a second measurement would now fail
    EXPECT_EQ(DeviceGeometry::measure(path, {1206, 2622}), first);
    // No mask, a bad mask, no size.
    EXPECT_EQ(DeviceGeometry::measure(std::nullopt, {}).cornerFraction, 0.158);
    EXPECT_NEAR(DeviceGeometry::measure(std::nullopt, {}).aspect, 0.459954233409611, 1e-12);
    EXPECT_EQ(DeviceGeometry::measure(dir.filePath("none.png"), {100, 200}).cornerFraction, 0.158);
}

TEST(DeviceShape, IslandIsALonePillInTheTopBand) {
    // 1200 px wide: k = 3; a pill 375 x 110 px centred 33 px from the top.
    const int w = 1200, h = 2600;
    const QRect pill(600 - 187, 33, 375, 110);
    struct Case {
        const char* name;
        std::vector<QRect> dark;
        bool found;
    };
    const Case cases[] = {
        {"pill", {pill}, true},
        {"black top band", {QRect(0, 0, w, 300)}, false},
        {"bar through it", {pill, QRect(300, 80, 600, 10)}, false},
        {"too flat", {QRect(450, 33, 300, 40)}, false},
        {"off centre", {pill.translated(40, 0)}, false},
        {"touching the top", {pill.translated(0, -33)}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        auto found = island(frame(w, h, c.dark));
        EXPECT_EQ(found.has_value(), c.found) << c.name;
        if (found && c.found) {
            EXPECT_NEAR(found->x() * w, pill.x(), 0.5);
            EXPECT_NEAR(found->y() * h, pill.y(), 0.5);
            EXPECT_NEAR(found->width() * w, pill.width(), 0.5);
            EXPECT_NEAR(found->height() * h, pill.height(), 0.5);
        }
    }
    // A landscape frame or a short stride is never searched.
    QImage wide = frame(h, w, {});
    EXPECT_FALSE(island(wide));
    QImage f = frame(w, h, {pill});
    EXPECT_FALSE(findIsland(f.constBits(), w, h, w * 4 - 4));
}

TEST(DeviceShape, RememberedIslandsAreExactlyFourNumbers) {
    EXPECT_EQ(islandKey({1206.7, 2622.2}), "island.1206x2622");
    EXPECT_EQ(islandFromValue(QVariantList{0.1, 0.2, 0.3, 0.4}), QRectF(0.1, 0.2, 0.3, 0.4));
    EXPECT_FALSE(islandFromValue(QVariantList{0.1, 0.2, 0.3}));
    EXPECT_FALSE(islandFromValue(QVariantList{0.1, "x", 0.3, 0.4}));
    EXPECT_FALSE(islandFromValue(QVariant("0.1,0.2,0.3,0.4")));
}

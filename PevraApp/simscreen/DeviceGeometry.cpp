/*
 * Works out the shape of a simulated screen from pictures: the corner radius from a mask image and
 * the place of a dark pill from a frame's pixels. measure() looks in a cache shared by all threads
 * and, on a miss, lets measureCorner() draw the mask 600 pixels wide and fit a circle to its
 * top-left edge. findIsland() is separate and keeps no state; it boxes the dark pixels near the
 * top and then rejects boxes that do not look like a lone pill. islandKey() and islandFromValue()
 * serve its stored form.
 */
#include "simscreen/DeviceGeometry.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QVariant>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace pevra {

namespace {
// Held around each use of cache(), but not while a mask is loaded and measured, so two threads may
// measure the same mask and store it twice.
std::mutex cacheLock;
QHash<QString, double>& cache() {
    static QHash<QString, double> c;
    return c;
}
}  // namespace

void DeviceGeometry::forgetCacheForTesting() {
    std::lock_guard lock(cacheLock);
    cache().clear();
}

DeviceGeometry DeviceGeometry::measure(const std::optional<QString>& maskPath, QSizeF pixelSize) {
    DeviceGeometry g;
    if (pixelSize.width() > 0 && pixelSize.height() > 0) g.aspect = pixelSize.width() / pixelSize.height();
    if (!maskPath || maskPath->isEmpty()) return g;
    {
        std::lock_guard lock(cacheLock);
        auto hit = cache().constFind(*maskPath);
        if (hit != cache().constEnd()) {
            g.cornerFraction = *hit;
            return g;
        }
    }
    QImage image(*maskPath);
    // Without a result the default corner stays in g and nothing is cached.
    if (auto fraction = image.isNull() ? std::nullopt : measureCorner(image, g.aspect)) {
        std::lock_guard lock(cacheLock);
        cache().insert(*maskPath, *fraction);
        g.cornerFraction = *fraction;
    }
    return g;
}

std::optional<double> DeviceGeometry::measureCorner(const QImage& mask, double aspect) {
    if (mask.isNull() || !(aspect > 0) || !std::isfinite(aspect)) return std::nullopt;
    const int W = 600;
    double h = std::round(W / aspect);
    // Checked as a double, because converting a value out of int's range is undefined. An aspect
    // of 402/874 gives 1304 rows.
    if (!(h >= 1 && h < 100000)) return std::nullopt;
    const int H = int(h);
    QImage bitmap(W, H, QImage::Format_ARGB32);
    if (bitmap.isNull()) return std::nullopt;
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, W, H), mask);
    }
    std::vector<std::pair<int, int>> points;
    // Rows every 2 px down to 298, never past the bitmap's last row.
    for (int y = 0; y <= 298 && y < H; y += 2) {
        const QRgb* row = reinterpret_cast<const QRgb*>(bitmap.constScanLine(y));
        int found = -1;
        for (int x = 0; x < 300; ++x)
            if (qAlpha(row[x]) > 127) {
                found = x;
                break;
            }
        // Stops where the edge reaches column 0, which is the end of the arc, or where the left
        // half of the row has no covered pixel. A square corner stops at the first row and leaves
        // too few points to fit.
        if (found <= 0) break;
        points.emplace_back(found, y);
    }
    if (points.size() < 5) return std::nullopt;
    int bestR = 0;
    double bestSum = INFINITY;
    for (int r = 10; r <= 299; ++r) {
        double sum = 0;
        for (auto [x, y] : points) {
            // A circle of radius r touches the left side at row r, so lower rows say nothing about
            // it.
            if (y >= r) continue;
            // Measured at the pixel's centre row; the first covered column is where the edge
            // passes the middle of a pixel.
            double cy = y + 0.5;
            // The circle's centre is (r, r), and d is how far its edge lies from the measured
            // column. For r = 100 and y = 0 the edge is at 100 - sqrt(10000 - 99.5 * 99.5), about
            // 90.
            double d = r - std::sqrt(double(r) * r - (r - cy) * (r - cy)) - x;
            sum += d * d;
        }
        if (sum < bestSum) bestSum = sum, bestR = r;
    }
    if (bestR <= 0) return std::nullopt;
    return bestR / 600.0;
}

std::optional<QRectF> findIsland(const unsigned char* px, int w, int h, int bpr) {
    if (!px || w <= 0 || h <= w || bpr < 4 * w) return std::nullopt;
    // Sizes below are given for a frame 400 pixels wide and scaled by k. At width 1200, k is 3:
    // the top 240 rows and columns 300 to 899 are searched, and the box must be more than 84 and
    // less than 138 pixels high.
    double k = w / 400.0;
    int rows = std::min(h, int(80 * k));
    int c0 = w / 4, c1 = 3 * w / 4;
    auto dark = [&](int x, int y) {
        const unsigned char* p = px + size_t(y) * bpr + size_t(x) * 4;
        // The sum of three channels does not depend on whether red or blue comes first.
        return int(p[0]) + p[1] + p[2] < 60;
    };
    int minRow = -1, maxRow = -1, minCol = w, maxCol = -1;
    for (int y = 0; y < rows; ++y)
        for (int x = c0; x < c1; ++x)
            if (dark(x, y)) {
                if (minRow < 0) minRow = y;
                maxRow = y;
                minCol = std::min(minCol, x);
                maxCol = std::max(maxCol, x);
            }
    if (minRow < 0 || !(minCol < maxCol && minRow < maxRow)) return std::nullopt;
    int bw = maxCol - minCol + 1, bh = maxRow - minRow + 1;
    double ratio = double(bw) / bh;
    if (!(ratio > 2.6 && ratio < 4.6)) return std::nullopt;
    if (!(bh > 28 * k && bh < 46 * k)) return std::nullopt;
    // A box at the border of the searched area may be part of something larger, such as a dark
    // background.
    if (minRow < 3 || minCol <= c0 + 2 || maxCol >= c1 - 3) return std::nullopt;
    if (std::abs((minCol + maxCol) / 2.0 - w / 2.0) >= 3 * k) return std::nullopt;
    int m = int(3 * k);
    int midRow = (minRow + maxRow) / 2, midCol = (minCol + maxCol) / 2;
    auto darkAt = [&](int x, int y) { return x >= 0 && x < w && y >= 0 && y < h && dark(x, y); };
    // One point just outside each side must be lighter; otherwise the dark area goes on and the
    // box is no lone shape.
    if (darkAt(minCol - m, midRow) || darkAt(maxCol + m, midRow) || darkAt(midCol, std::max(minRow - m, 0)) ||
        darkAt(midCol, maxRow + m))
        return std::nullopt;
    return QRectF(double(minCol) / w, double(minRow) / h, double(bw) / w, double(bh) / h);
}

QString islandKey(QSizeF s) {
    return QStringLiteral("island.%1x%2").arg(qint64(s.width())).arg(qint64(s.height()));
}

std::optional<QRectF> islandFromValue(const QVariant& value) {
    QVariantList list = value.toList();
    if (list.size() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        auto t = list[i].typeId();
        if (t != QMetaType::Double && t != QMetaType::Int && t != QMetaType::LongLong && t != QMetaType::Float)
            return std::nullopt;
        v[i] = list[i].toDouble();
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

}  // namespace pevra

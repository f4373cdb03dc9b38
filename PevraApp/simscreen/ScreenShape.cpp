/*
 * Decides what is drawn at the top of a live screen and rounds the corners of its frames.
 * readMask() chooses between the device's own sensor bar image and an island; only when it asks
 * for an island does probeIsland() search the frames, and a find is stored for the next time. A
 * corner fraction set by measured() reaches clearCorners() at the next frame, through the changed
 * radius.
 */
#include "simscreen/ScreenShape.h"

#include "shell/AppDefaults.h"
#include "simscreen/SimScreenBridge.h"
#include "support/Clock.h"

#include <algorithm>
#include <cmath>

namespace pevra {

void ScreenShape::measured(const DeviceGeometry& geometry) {
    cornerFraction_ = geometry.cornerFraction;
    aspect_ = geometry.aspect;
    emit geometryChanged();
}

void ScreenShape::readMask(LiveDisplay& display) {
    // The previous display's answers go first, so a display without a readable bar image ends with
    // neither bar nor island.
    sensorBarPath_.clear();
    islandNeeded_ = false;
    islandFraction_.reset();
    if (auto bar = display.sensorBarPath()) {
        QImage image(*bar);
        if (!image.isNull() && image.width() > 0) {
            bool ink = false;
            QImage a = image.convertToFormat(QImage::Format_ARGB32);
            // One pixel with alpha above 8 is enough to count as ink, and both loops stop there.
            for (int y = 0; y < a.height() && !ink; ++y) {
                const QRgb* row = reinterpret_cast<const QRgb*>(a.constScanLine(y));
                for (int x = 0; x < a.width(); ++x)
                    if (qAlpha(row[x]) > 8) {
                        ink = true;
                        break;
                    }
            }
            if (ink) {
                sensorBarPath_ = *bar;
            } else {
                // The image loaded but is blank, so an island has to be found. A stored value that
                // isn't four numbers is ignored, which leaves the search to probeIsland().
                islandNeeded_ = true;
                auto remembered = AppDefaults::shared().value(islandKey(display.pixelSize()).toStdString());
                if (remembered && remembered->is_array() && remembered->size() == 4) {
                    bool numbers = true;
                    for (auto& v : *remembered) numbers = numbers && v.is_number();
                    if (numbers)
                        islandFraction_ = QRectF((*remembered)[0].get<double>(), (*remembered)[1].get<double>(),
                                                 (*remembered)[2].get<double>(), (*remembered)[3].get<double>());
                }
            }
        }
    }
    emit islandChanged();
}

void ScreenShape::probeIsland(LiveDisplay& display, std::chrono::steady_clock::time_point now) {
    if (!islandNeeded_ || islandFraction_ || now - lastIslandProbe_ <= Clock::seconds(0.5)) return;
    // The time is noted before the search, so a failed search also waits out the half second.
    lastIslandProbe_ = now;
    if (auto found = display.findIsland()) {
        islandFraction_ = found;
        QSizeF px = display.pixelSize();
        AppDefaults::shared().set(islandKey(px).toStdString(),
                                  JSONValue::array({found->x(), found->y(), found->width(), found->height()}));
        emit islandChanged();
    }
}

void ScreenShape::clearCorners(QImage& image) {
    // The software renderer clips nothing round, so the corners are cleared in the frame itself.
    const int w = image.width(), h = image.height();
    // The radius is held to half the shorter side, so an arc never passes the middle of the image.
    const double r = std::min({cornerFraction_ * w, w / 2.0, h / 2.0});
    // The coverage table depends on the radius alone and is rebuilt only when that changes; the
    // initial -1 forces the first build.
    if (r != cornerRadius_) {
        // Coverage of each pixel of a corner square by the quarter circle, sampled 4 x 4; only
        // the pixels not fully covered are kept.
        cornerRadius_ = r;
        corner_.clear();
        const int n = int(std::ceil(r));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                int inside = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        // Offsets run from the sample to the arc's centre at (r, r); zero or less
                        // means the sample is past the curved part and counts as inside. With r =
                        // 4, the nearest sample of pixel (0, 0) is 3.125 away on both axes, and
                        // 19.5 exceeds 16, so its coverage is 0.
                        double dx = r - (x + (sx + 0.5) / 4), dy = r - (y + (sy + 0.5) / 4);
                        inside += (dx <= 0 || dy <= 0 || dx * dx + dy * dy <= r * r) ? 1 : 0;
                    }
                if (inside < 16) corner_.push_back({x, y, inside});
            }
    }
    for (const auto& c : corner_) {
        // The table describes the top left corner and is mirrored to the other three.
        const int spots[4][2] = {{c.x, c.y}, {w - 1 - c.x, c.y}, {c.x, h - 1 - c.y}, {w - 1 - c.x, h - 1 - c.y}};
        for (auto& s : spots) {
            QRgb* p = reinterpret_cast<QRgb*>(image.scanLine(s[1])) + s[0];
            // Alpha is scaled along with the colours, which keeps a premultiplied pixel valid:
            // coverage 8 turns 200 into 100. The pointer arithmetic needs a 32-bit image.
            const int k = c.coverage;
            *p = qRgba(qRed(*p) * k / 16, qGreen(*p) * k / 16, qBlue(*p) * k / 16, qAlpha(*p) * k / 16);
        }
    }
}

}  // namespace pevra

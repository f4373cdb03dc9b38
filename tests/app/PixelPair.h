#pragma once
// Two pictures read side by side, pixel for pixel, for the live tests' comparisons.
#include <QImage>

namespace pevra::apptest {

/// Reads two pictures' pixels for comparing: straight from their rows where both hold 32-bit
/// pixels of one format (the probes' do), through QImage::pixel otherwise. A click-through
/// compares hundreds of full-window pictures, and pixel() by pixel() was a tenth of its own time.
class PixelPair {
public:
    PixelPair(const QImage& a, const QImage& b)
        : a_(a), b_(b), rows_(a.format() == b.format() && (a.format() == QImage::Format_RGB32 || a.format() == QImage::Format_ARGB32)) {}
    /// Takes row y of both for `differ`.
    void row(int y) {
        if (!rows_) return;
        ra_ = reinterpret_cast<const QRgb*>(a_.constScanLine(y));
        rb_ = reinterpret_cast<const QRgb*>(b_.constScanLine(y));
        y_ = y;
    }
    bool differ(int x, int y) const { return rows_ && y == y_ ? ra_[x] != rb_[x] : a_.pixel(x, y) != b_.pixel(x, y); }

private:
    const QImage& a_;
    const QImage& b_;
    bool rows_;
    const QRgb* ra_ = nullptr;
    const QRgb* rb_ = nullptr;
    int y_ = -1;
};

}  // namespace pevra::apptest

#pragma once
// How the click-through tells what a click did from what moves by itself (a caret, a spinner, a
// breathing dot, a live phone screen, a sheet's backdrop), on the pictures alone, so it is tested
// without a window.
#include <QImage>
#include <QRect>

#include "PixelPair.h"

#include <algorithm>
#include <vector>

namespace pevra::apptest::clickthrough {

/// What moves by itself at a place at rest: every pixel that differed between two pictures taken
/// with no input between them, over all the pairs seen so far, grown by a few pixels. One pair
/// alone often catches nothing (a spinner or a dot may look the same in two pictures taken right
/// after each other), so the pairs add up.
class NoiseMask {
public:
    void add(const QImage& a, const QImage& b) {
        if (a.isNull() || a.size() != b.size()) return;
        sizeTo(a.size());
        PixelPair pair(a, b);
        for (int y = 0; y < a.height(); ++y) {
            pair.row(y);
            for (int x = 0; x < a.width(); ++x)
                if (pair.differ(x, y)) mark(x, y);
        }
    }
    /// Marks the pixels every one of `masks` marks.
    void addWhereAll(const std::vector<NoiseMask>& masks) {
        if (masks.empty() || masks.front().picture().isNull()) return;
        sizeTo(masks.front().picture().size());
        for (int y = 0; y < mask_.height(); ++y)
            for (int x = 0; x < mask_.width(); ++x)
                if (std::all_of(masks.begin(), masks.end(), [&](const NoiseMask& m) { return m.covers(x, y); }))
                    mask_.scanLine(y)[x] = 255;
    }
    bool covers(int x, int y) const { return !mask_.isNull() && mask_.valid(x, y) && mask_.constScanLine(y)[x] != 0; }
    bool empty() const {
        for (int y = 0; y < mask_.height(); ++y) {
            const uchar* line = mask_.constScanLine(y);
            if (std::any_of(line, line + mask_.width(), [](uchar v) { return v != 0; })) return false;
        }
        return true;
    }
    /// White where things move, black elsewhere (null before any pair).
    const QImage& picture() const { return mask_; }

    static constexpr int grow = 4;

private:
    void sizeTo(QSize size) {
        if (mask_.size() == size) return;
        mask_ = QImage(size, QImage::Format_Grayscale8);
        mask_.fill(0);
    }
    void mark(int x, int y) {
        for (int dy = -grow; dy <= grow; ++dy) {
            if (y + dy < 0 || y + dy >= mask_.height()) continue;
            uchar* line = mask_.scanLine(y + dy);
            for (int dx = -grow; dx <= grow; ++dx)
                if (x + dx >= 0 && x + dx < mask_.width()) line[x + dx] = 255;
        }
    }
    QImage mask_;
};

/// What a click changed in the picture beyond the noise: the pixels (every third) and where.
struct Change {
    int pixels = 0;
    /// Of them, those on or right around the clicked item (its pressed look, its toggle, its
    /// caret, the focus frame round it).
    int atItem = 0;
    /// Where they lie, all of them.
    QRect region;
    explicit operator bool() const { return pixels > 0; }
};

/// How far round the clicked item a change still counts as on it.
constexpr int itemMargin = 8;

inline Change changeBetween(const QImage& before, const QImage& after, const NoiseMask& noise, const QRectF& item = {}) {
    Change c;
    if (before.size() != after.size()) {
        c.pixels = c.atItem = 1 << 20;
        c.region = QRect(QPoint(0, 0), after.size());
        return c;
    }
    const QRect near = item.toAlignedRect().adjusted(-itemMargin, -itemMargin, itemMargin, itemMargin);
    PixelPair pair(before, after);
    for (int y = 0; y < after.height(); y += 3) {
        pair.row(y);
        for (int x = 0; x < after.width(); x += 3)
            if (pair.differ(x, y) && !noise.covers(x, y)) {
                ++c.pixels;
                if (!item.isEmpty() && near.contains(x, y)) ++c.atItem;
                c.region |= QRect(x, y, 1, 1);
            }
    }
    return c;
}

/// What the pictures say of a click.
enum class Verdict {
    /// Nothing changed beyond what moves by itself.
    nothing,
    /// The click's doing: the clickable items changed with it (a menu, a sheet, a page, a row).
    changed,
    /// The picture alone changed (a toggle, a pressed look, a count): the click's, or something
    /// that moves by itself but stood still while the noise was sampled; a second look tells.
    unsure,
};

inline Verdict judge(const Change& change, bool itemsChanged) {
    if (!change) return Verdict::nothing;
    return itemsChanged ? Verdict::changed : Verdict::unsure;
}

/// The second look at a change of the picture alone, given the pictures taken after it a moment
/// apart with no input: what moved in every pair of them moves by itself (what a click brought, a
/// fade or a slide, settles within a pair) and joins the noise. The change left beyond it.
inline Change secondLook(const QImage& before, const QImage& after, NoiseMask& noise, const std::vector<QImage>& later,
                         const QRectF& item = {}) {
    if (later.size() >= 3) {
        std::vector<NoiseMask> pairs(later.size() - 1);
        for (size_t i = 0; i + 1 < later.size(); ++i) pairs[i].add(later[i], later[i + 1]);
        noise.addWhereAll(pairs);
    }
    return changeBetween(before, after, noise, item);
}

}  // namespace pevra::apptest::clickthrough

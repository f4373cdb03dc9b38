// The click-through's comparison of pictures, on small drawn pictures: what moves by itself at
// rest (a spinner) never counts as a click's doing, however the noise was caught.
#include "ClickCompare.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace pevra::apptest::clickthrough;

namespace {

const QRect spinner(150, 10, 12, 12);
const QRectF button(20, 20, 40, 20);
const QRect elsewhere(100, 80, 30, 12);

/// A plain window with the spinner at `turn` and what else is given filled in.
QImage window(int turn, std::initializer_list<QRect> filled = {}) {
    QImage image(200, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(button, Qt::lightGray);
    p.fillRect(spinner, Qt::white);
    p.fillRect(QRect(spinner.x() + (turn % 2) * 6, spinner.y(), 6, 12), Qt::darkGray);
    for (const QRect& r : filled) p.fillRect(r, Qt::black);
    return image;
}

/// The spinner stood still between the first two pictures, and turned later.
NoiseMask sampled(int pictures) {
    const int turns[] = {0, 0, 1, 1, 0};
    NoiseMask noise;
    for (int i = 1; i < pictures; ++i) noise.add(window(turns[i - 1]), window(turns[i]));
    return noise;
}

TEST(ClickCompare, TwoPicturesAtOnceOftenCatchNoNoise) {
    EXPECT_TRUE(sampled(2).empty());
    EXPECT_FALSE(sampled(4).empty());
}

struct Case {
    const char* what;
    int noisePictures;
    QImage after;
    bool itemsChanged;
    Verdict verdict;
    /// Whether some of the change lies on or right round the button.
    bool atItem;
};

TEST(ClickCompare, OnlyTheClicksOwnDoingCounts) {
    const QImage before = window(0);
    const Case cases[] = {
        {"nothing moved", 4, window(0), false, Verdict::nothing, false},
        {"only the spinner turned", 4, window(1), false, Verdict::nothing, false},
        {"the spinner turned, the noise caught on one pair only", 2, window(1), false, Verdict::unsure, false},
        {"the button pressed in while the spinner turned", 4, window(1, {button.toRect().adjusted(2, 2, -2, -2)}), false,
         Verdict::unsure, true},
        {"a focus frame just round the button", 4, window(0, {QRect(16, 15, 48, 3)}), false, Verdict::unsure, true},
        {"a change away from the button, the items as they were", 4, window(1, {elsewhere}), false, Verdict::unsure, false},
        {"a change away from the button, with new items", 4, window(1, {elsewhere}), true, Verdict::changed, false},
        {"the window resized", 4, QImage(300, 120, QImage::Format_RGB32), false, Verdict::unsure, true},
    };
    for (const auto& c : cases) {
        const Change change = changeBetween(before, c.after, sampled(c.noisePictures), button);
        EXPECT_EQ(judge(change, c.itemsChanged), c.verdict) << c.what;
        EXPECT_EQ(change.atItem > 0, c.atItem) << c.what;
    }
}

TEST(ClickCompare, TheSecondLookTakesWhatKeepsMovingAsNoise) {
    const QImage before = window(0);
    // The spinner turns in every picture after the click: it moves by itself, and the click did
    // nothing more.
    {
        NoiseMask noise = sampled(2);
        const Change change = secondLook(before, window(1), noise, {window(0), window(1), window(0)}, button);
        EXPECT_FALSE(change);
        EXPECT_FALSE(noise.empty());
        // Later clicks know it already.
        EXPECT_FALSE(changeBetween(before, window(1), noise, button));
    }
    // A count that changed once, beside the spinner: it stays the click's doing.
    {
        NoiseMask noise = sampled(2);
        const Change change = secondLook(before, window(1, {elsewhere}), noise,
                                         {window(0, {elsewhere}), window(1, {elsewhere}), window(0, {elsewhere})}, button);
        ASSERT_TRUE(change);
        EXPECT_TRUE(elsewhere.contains(change.region));
    }
    // What the click brought fades in over the first pair and then stands: not noise.
    {
        NoiseMask noise = sampled(4);
        const Change change = secondLook(before, window(0, {elsewhere}), noise,
                                         {window(0, {elsewhere.adjusted(0, 0, -20, 0)}), window(0, {elsewhere}), window(0, {elsewhere})},
                                         button);
        EXPECT_TRUE(change);
    }
}

// Rows read straight and pixels read one by one see the same change, whatever the formats.
TEST(ClickCompare, EveryFormatPairSeesTheSameChange) {
    const std::pair<QImage::Format, QImage::Format> pairs[] = {
        {QImage::Format_RGB32, QImage::Format_RGB32},
        {QImage::Format_ARGB32, QImage::Format_ARGB32},
        {QImage::Format_RGB32, QImage::Format_ARGB32},
        {QImage::Format_RGB888, QImage::Format_RGB888},
    };
    for (const auto& [fa, fb] : pairs) {
        const QImage before = window(0).convertToFormat(fa);
        const QImage after = window(0, {elsewhere}).convertToFormat(fb);
        const Change c = changeBetween(before, after, NoiseMask{});
        EXPECT_GT(c.pixels, 0) << fa << " " << fb;
        EXPECT_TRUE(elsewhere.contains(c.region)) << fa << " " << fb;
        const auto slow = [](const QImage& i) { return i.convertToFormat(QImage::Format_RGB888); };
        EXPECT_EQ(c.pixels, changeBetween(slow(before), slow(after), NoiseMask{}).pixels) << fa << " " << fb;
        EXPECT_FALSE(changeBetween(before, window(0).convertToFormat(fb), NoiseMask{})) << fa << " " << fb;
    }
}

}  // namespace

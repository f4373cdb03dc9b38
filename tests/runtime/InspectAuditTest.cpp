// Contrast, text reading and the accessibility audit over in-memory screens and pictures.
#include "InspectAudit.h"
#include "InspectFakeTree.h"
#include "InspectPixels.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <fmt/format.h>

using namespace pevra::runtime;
using namespace pevra::runtime::inspect;
using fake::Tree;

namespace {

// Checks the pixel measurements and the accessibility audit without a device. Canvas paints small
// bitmaps whose colours are known, and Pixels measures contrast on them or matches a recogniser's
// words to elements. The audit tests build a fake Tree of views, hand it a picture and recognised
// lines where needed, and run audit through an Inspector. Two results, contrast and overlaps, are
// also compared with slow, plain versions written out here, over screens drawn from a seeded
// generator.
struct Canvas {
    Bitmap b;
    Canvas(long w, long h, int grey = 255) {
        b.width = w, b.height = h;
        // The grey goes into all four bytes of each pixel, so the fourth byte of a default canvas
        // is 255 as well.
        b.data.assign(std::size_t(w * h * 4), std::uint8_t(grey));
    }
    // Writes the three colour bytes and leaves the fourth as it was. There is no bounds check, so
    // callers clip their coordinates first.
    void set(long x, long y, int r, int g, int bl) {
        auto* p = &b.data[std::size_t((y * b.width + x) * 4)];
        p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(bl);
    }
    // Edges are truncated to whole pixels and the far edge is left out: {10, 10, 40, 40} paints
    // columns and rows 10 to 49. The rectangle must lie inside the canvas.
    void fill(Rect r, int grey) {
        for (long y = long(r.y); y < long(r.y + r.height); ++y)
            for (long x = long(r.x); x < long(r.x + r.width); ++x) set(x, y, grey, grey, grey);
    }
    // The scale is pixels per point. The result of over is dereferenced at once, so the bitmap
    // must be one that it accepts.
    Pixels pixels(double scale = 1) const { return *Pixels::over(b, scale); }
    /// The same picture as a toolkit draws it: blue first.
    Pixels bgrPixels(double scale = 1) const {
        // Works on a copy, so the canvas keeps its red-first bytes and the two pictures can be
        // compared.
        Bitmap swapped = b;
        swapped.order = ChannelOrder::bgr;
        // Only the first and third byte of a pixel trade places; green and the fourth byte stay
        // where they are.
        for (std::size_t i = 0; i + 3 < swapped.data.size(); i += 4) std::swap(swapped.data[i], swapped.data[i + 2]);
        return *Pixels::over(std::move(swapped), scale);
    }
};

// Contrast ratio of two greys from 0 to 255. A grey has three equal channels, so its table entry
// is its luminance. The lighter goes on top, so the order of the arguments does not matter: 0 and
// 255 give 1.05 / 0.05 = 21.
double ratioOver(int fg, int bg) {
    const double a = Pixels::linear()[std::size_t(fg)], b = Pixels::linear()[std::size_t(bg)];
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace

TEST(InspectPixels, LinearTableSwitchesCurveAfterTen) {
    const auto& t = Pixels::linear();
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 1);
    // 10/255 = 0.0392 is still on the straight part, 10/255/12.92 = 0.0030353. For 11 the straight
    // part would give 0.0033388, and the tolerance is tight enough to tell that from the power
    // curve's 0.0033465.
    EXPECT_NEAR(t[10], 0.0030353, 1e-7);
    EXPECT_NEAR(t[11], 0.0033465, 1e-7);
}

TEST(InspectPixels, ContrastFindsBackgroundAndForeground) {
    // 4×4: four white pixels are the background; the twelve others, three in each of four darks, are all
    // candidates, and the least distant of them is the foreground.
    Canvas four(8, 8);
    // Row 0 stays white and rows 1 to 3 take the darks in runs of three. Twelve candidates are
    // just enough for a result, and the twelfth most distant is taken, so the answer is 120, which
    // is #787878.
    const int darks[] = {0, 40, 80, 120};
    for (int i = 0; i < 12; ++i) four.set(i % 4, 1 + i / 4, darks[i / 3], darks[i / 3], darks[i / 3]);
    // Alternating columns: a full sample ties black and white (black, the lower bucket, wins); every second
    // column sees only white.
    Canvas stripes(500, 409);
    for (long y = 0; y < 409; ++y)
        for (long x = 1; x < 500; x += 2) stripes.set(x, y, 0, 0, 0);
    // Rows of 250 and 255 share a bucket: their mean is the background.
    Canvas nearWhite(100, 100);
    // 250 and 255 both give 31 when shifted right by three, so they are counted together. Outside
    // the black block 4800 pixels of each remain; their mean is 252.5, cut to 252, or FC.
    for (long y = 0; y < 100; y += 2) nearWhite.fill({0, double(y), 100, 1}, 250);
    nearWhite.fill({0, 40, 20, 20}, 0);
    Canvas text(100, 100), inverse(100, 100, 0);
    text.fill({10, 10, 40, 40}, 0);
    inverse.fill({10, 10, 40, 40}, 255);

    // An empty fg means that no contrast may be found. A result with fg set but no ratio has only
    // its colours checked. The canvases are held by reference and must outlive the table.
    struct Case {
        const char* name;
        const Canvas& canvas;
        Rect frame;
        std::optional<double> ratio;
        std::string fg, bg;
    } cases[] = {
        {"black text on white", text, {0, 0, 100, 100}, 21, "#000000", "#FFFFFF"},
        {"white text on black", inverse, {0, 0, 100, 100}, 21, "#FFFFFF", "#000000"},
        {"flat", text, {60, 60, 30, 30}, std::nullopt, "", ""},
        {"3 px wide after clipping", text, {97, 0, 50, 50}, std::nullopt, "", ""},
        {"off the picture", text, {200, 200, 50, 50}, std::nullopt, "", ""},
        {"4x4", four, {0, 0, 4, 4}, ratioOver(120, 255), "#787878", "#FFFFFF"},
        {"200,000 px: every pixel, tie to black", stripes, {0, 0, 500, 400}, 21, "#FFFFFF", "#000000"},
        {"200,001 px: every second pixel", stripes, {0, 0, 489, 409}, std::nullopt, "", ""},
        {"one bucket, mean colour", nearWhite, {0, 0, 100, 100}, std::nullopt, "#000000", "#FCFCFC"},
        {"not finite", text, {NAN, 0, 10, 10}, std::nullopt, "", ""},
        {"beyond 64 bits", text, {0, 0, 1e300, 10}, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        auto got = c.canvas.pixels().contrast(c.frame);
        if (c.fg.empty()) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        if (c.ratio) {
            EXPECT_NEAR(got->ratio, *c.ratio, 1e-9) << c.name;
        }
        EXPECT_EQ(got->fg, c.fg) << c.name;
        EXPECT_EQ(got->bg, c.bg) << c.name;
    }
    // Points become pixels at the picture's scale: 25 points are the 50 pixels around the black block.
    auto scaled = text.pixels(2).contrast({0, 0, 25, 25});
    // Scale 2 makes the frame 50×50 pixels, of which the block covers 1600 of 2500, so black is
    // the background. Unscaled, it would cover only 225 of 625 and white would win.
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->bg, "#000000");
}

namespace {

/// Contrast measured the plain way, one sample after another, to hold the fast one to.
std::optional<Pixels::Contrast> plainContrast(const Bitmap& b, double scale, Rect e) {
    // Edges are scaled, truncated towards zero and clipped to the picture, with the far edge left
    // out: x = -10.3 at scale 1.5 becomes -15, then 0. Frames must be finite, since the conversion
    // to an integer has no defined result otherwise.
    const long long x0 = std::max(0LL, (long long)std::trunc(e.x * scale));
    const long long x1 = std::min<long long>(b.width, (long long)std::trunc((e.x + e.width) * scale));
    const long long y0 = std::max(0LL, (long long)std::trunc(e.y * scale));
    const long long y1 = std::min<long long>(b.height, (long long)std::trunc((e.y + e.height) * scale));
    // Fewer than four pixels either way after clipping gives no result.
    if (x1 - x0 < 4 || y1 - y0 < 4) return std::nullopt;
    // Above 200,000 pixels every second row and column is sampled, so about a quarter of the
    // pixels are read.
    const long long step = (x1 - x0) * (y1 - y0) <= 200000 ? 1 : 2;
    const auto& lin = Pixels::linear();
    // One counter for each colour cut to five bits a channel: 32 × 32 × 32 = 32768.
    std::vector<std::uint32_t> counts(32768);
    std::vector<double> lum;
    std::vector<std::size_t> offsets, buckets;
    for (long long y = y0; y < y1; y += step)
        for (long long x = x0; x < x1; x += step) {
            const std::size_t o = std::size_t((y * b.width + x) * 4);
            const int r = b.data[o], g = b.data[o + 1], bl = b.data[o + 2];
            const std::size_t bucket = std::size_t((r >> 3) << 10 | (g >> 3) << 5 | (bl >> 3));
            ++counts[bucket];
            buckets.push_back(bucket);
            // Luminance is the weighted sum of the linear channels. The weights add up to 1, so
            // white comes out as 1 and black as 0.
            lum.push_back(0.2126 * lin[std::size_t(r)] + 0.7152 * lin[std::size_t(g)] + 0.0722 * lin[std::size_t(bl)]);
            offsets.push_back(o);
        }
    const std::size_t n = lum.size();
    // The fullest bucket is the background. max_element returns the first of equal counts, so a
    // tie goes to the lower bucket, which is the darker one for greys.
    const std::size_t bg = std::size_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
    double sumL = 0;
    std::uint64_t sr = 0, sg = 0, sb = 0, in = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (buckets[i] == bg) sumL += lum[i], sr += b.data[offsets[i]], sg += b.data[offsets[i] + 1], sb += b.data[offsets[i] + 2], ++in;
    // The background's luminance is the mean over the bucket's samples, not the luminance of its
    // mean colour. The bucket is the fullest of at least four samples, so the divisor is never 0.
    const double Lb = sumL / double(in);
    std::vector<std::pair<double, std::size_t>> candidates;
    // Samples within 0.04 of the background's luminance count as background, which keeps slight
    // shading from passing for text.
    for (std::size_t i = 0; i < n; ++i)
        if (std::abs(lum[i] - Lb) > 0.04) candidates.emplace_back(std::abs(lum[i] - Lb), i);
    const std::size_t c = candidates.size();
    // At least 12 samples and at least one in 500 must stand out: 10,000 samples need 20
    // candidates, 200,000 need 400.
    if (c < std::max<std::size_t>(12, n / 500)) return std::nullopt;
    // The sort is stable so that equal distances keep their sampling order; otherwise the pixel
    // whose colour is reported could change between samples of equal luminance.
    std::stable_sort(candidates.begin(), candidates.end(), [](auto& a, auto& b) { return a.first > b.first; });
    // The foreground is not the most distant sample but one a little way down the list, so that a
    // few stray pixels do not decide it. With 1600 candidates out of 10,000 samples the rank is
    // min(80, 100) = 80. At least 12 candidates exist here, so the rank stays within the list.
    const std::size_t k = std::max<std::size_t>(12, std::min(c / 20, n / 100));
    const std::size_t f = candidates[k - 1].second;
    const double Lf = lum[f];
    auto hex = [](unsigned r, unsigned g, unsigned b) { return fmt::format("#{:02X}{:02X}{:02X}", r, g, b); };
    Pixels::Contrast out;
    out.ratio = (std::max(Lf, Lb) + 0.05) / (std::min(Lf, Lb) + 0.05);
    out.fg = hex(b.data[offsets[f]], b.data[offsets[f] + 1], b.data[offsets[f] + 2]);
    // The reported background is the mean of each channel, cut to a whole number: 252.5 prints as
    // FC.
    out.bg = hex(unsigned(sr / in), unsigned(sg / in), unsigned(sb / in));
    return out;
}

}  // namespace

TEST(InspectPixels, ContrastAgreesWithPlainSampling) {
    // Screens of flat boxes with specks of stray colours (edges of drawn text), measured over many frames,
    // both sampling steps and a fractional scale.
    std::mt19937 random(7);
    // The generator has a fixed seed, so a failing screen and frame number can be met again by
    // running the same build.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const int palette[][3] = {{255, 255, 255}, {0, 0, 0}, {250, 250, 250}, {120, 120, 120}, {30, 90, 200}, {217, 217, 217}};
    int measured = 0;
    for (int screen = 0; screen < 6; ++screen) {
        Canvas c(520, 430);
        for (int box = 0; box < 40; ++box) {
            const int* colour = palette[pick(6)];
            const long x = pick(500), y = pick(410), w = 1 + pick(120), h = 1 + pick(60);
            // Boxes may start near the right or bottom edge, and set does not check bounds, so
            // they are clipped here.
            for (long yy = y; yy < std::min(y + h, 430L); ++yy)
                for (long xx = x; xx < std::min(x + w, 520L); ++xx) c.set(xx, yy, colour[0], colour[1], colour[2]);
        }
        for (int speck = 0; speck < 3000; ++speck) c.set(pick(520), pick(430), pick(256), pick(256), pick(256));
        const double scale = screen % 2 ? 1.5 : 1;
        const Pixels pixels = c.pixels(scale), bgr = c.bgrPixels(scale);
        // The blue-first picture must give back the canvas's own bytes, the fourth included,
        // before its measurements are worth comparing.
        ASSERT_EQ(bgr.rgb(), std::vector<std::uint8_t>(c.b.data.begin(), c.b.data.end())) << screen;
        for (int i = 0; i < 60; ++i) {
            // Frame 0 asks for the whole picture, 223,600 pixels, and is the one that reaches the
            // coarser sampling. The largest of the others, about 452×302 pixels at scale 1.5,
            // stays under 200,000. Offsets reach below zero so that clipping is tried too.
            const Rect frame = i == 0 ? Rect{0, 0, 520, 430} : Rect{pick(400) - 10.3, pick(300) - 10.7, 2 + pick(300) + 0.5, 2 + pick(200) + 0.25};
            const auto want = plainContrast(c.b, scale, frame);
            const auto got = pixels.contrast(frame);
            ASSERT_EQ(bool(got), bool(want)) << screen << " " << i;
            // Blue first in memory measures the same colours.
            const auto fromBgr = bgr.contrast(frame);
            ASSERT_EQ(bool(fromBgr), bool(want)) << screen << " " << i;
            if (!want) continue;
            // The two byte orders must agree exactly, whereas the plain version is allowed 1e-9.
            EXPECT_EQ(fromBgr->ratio, got->ratio) << screen << " " << i;
            EXPECT_EQ(fromBgr->fg, got->fg) << screen << " " << i;
            EXPECT_EQ(fromBgr->bg, got->bg) << screen << " " << i;
            ++measured;
            EXPECT_NEAR(got->ratio, want->ratio, 1e-9) << screen << " " << i;
            EXPECT_EQ(got->fg, want->fg) << screen << " " << i;
            EXPECT_EQ(got->bg, want->bg) << screen << " " << i;
        }
    }
    // Of 360 frames more than 200 must give a contrast; otherwise the test could pass by finding
    // nothing on both sides.
    EXPECT_GT(measured, 200);
}

TEST(InspectPixels, ContrastSeesAStrokeAnywhereAlongFlatRows) {
    // Rows of one colour but for a dark stroke, at every column of a row 67 samples long: at its
    // start, inside a group of four, across the 64th sample, among the last three; the unused
    // fourth byte varying too, which no colour comparison may see.
    for (long column = 0; column < 67; ++column) {
        Canvas c(80, 40);
        for (long y = 0; y < 40; ++y)
            for (long x = 0; x < 80; ++x) c.b.data[std::size_t((y * 80 + x) * 4 + 3)] = std::uint8_t(x * 7 + y);
        // The stroke covers 25 of the 35 rows in the frame, so there are 25 candidates, above the
        // 12 needed, and each column must give a result.
        for (long y = 5; y < 30; ++y) c.set(column, y, 20, 20, 20);
        // The frame ends at sample 67 although the canvas goes on to 80, so the last samples of a
        // row are not the end of the picture's row.
        const Rect frame{0, 2, 67, 35};
        const auto want = plainContrast(c.b, 1, frame);
        const auto got = c.pixels().contrast(frame);
        // Both must have found something, because both are dereferenced below.
        ASSERT_TRUE(want && got) << column;
        EXPECT_EQ(got->fg, want->fg) << column;
        EXPECT_EQ(got->bg, want->bg) << column;
        EXPECT_NEAR(got->ratio, want->ratio, 1e-9) << column;
    }
}

namespace {

/// A recogniser's box (bottom-left fractions) for a top-left rectangle on a 100×100 point picture.
nlohmann::json box(double x, double y, double w, double h) { return nlohmann::json::array({x / 100, 1 - (y + h) / 100, w / 100, h / 100}); }
// Boxes count from the bottom left: a word at 20,5 that is 8 wide and 10 high becomes 0.2, 1 -
// 15/100 = 0.85, 0.08, 0.1. A second word at y + 10 therefore sits directly under the first at the
// default height.
nlohmann::json word(const std::string& text, double x, double y, double w = 20, double h = 10) {
    return {{"text", text}, {"box", box(x, y, w, h)}};
}
Element element(std::int64_t ref, const std::string& label, Rect frame) {
    Element e;
    e.ref = ref, e.label = label, e.frame = frame, e.role = "text";
    return e;
}

}  // namespace

TEST(InspectPixels, ReadFindsCutAndSplitText) {
    const Pixels pixels = Canvas(100, 100).pixels();
    int calls = 0;
    // The recogniser is passed as a callable so that it can be left uncalled: with no elements
    // there is nothing to match its words to.
    auto reading = pixels.read({}, [&] {
        ++calls;
        return nlohmann::json::array();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(reading.cut.empty() && reading.split.empty());

    // cut pairs a ref with the text as drawn, split pairs a ref with the words broken across rows.
    // "Contin" over "ue" is a split of Continue, but "Continu" over "e" is not reported, nor "Ca"
    // over "at", which does not spell Cat. An element with an ellipsis is listed as cut and not
    // also as split, as the sixth in that case shows.
    struct Case {
        const char* name;
        std::vector<Element> elements;
        nlohmann::json lines;
        std::vector<std::pair<std::int64_t, std::string>> cut;
        std::vector<std::pair<std::int64_t, std::vector<std::string>>> split;
    } cases[] = {
        {"an ellipsis of the label's own",
         {element(1, "Loading\u2026", {0, 0, 50, 20}), element(2, "Loading...", {0, 30, 50, 20}),
          element(3, "Loading", {0, 60, 50, 20})},
         nlohmann::json::array({{{"words", {word("Load", 0, 5), word("Load", 0, 35), word("Load", 0, 65)}},
                       {"ellipses", {box(20, 5, 8, 10), box(20, 35, 8, 10), box(20, 65, 8, 10)}}}}),
         {{3, "Load\u2026"}},
         {}},
        {"reading order within 4 points of a row",
         {element(1, "Go", {0, 0, 100, 40})},
         nlohmann::json::array({{{"words", {word("B", 50, 3), word("A", 10, 0)}}, {"ellipses", {box(70, 0, 8, 10)}}}}),
         {{1, "A B\u2026"}},
         {}},
        {"reading order across rows",
         {element(1, "Go", {0, 0, 100, 40})},
         nlohmann::json::array({{{"words", {word("B", 50, 0), word("A", 10, 5)}}, {"ellipses", {box(70, 0, 8, 10)}}}}),
         {{1, "B A\u2026"}},
         {}},
        {"a cut element without words", {element(1, "Go", {0, 0, 100, 40})},
         nlohmann::json::array({{{"ellipses", {box(70, 0, 8, 10)}}}}), {{1, "\u2026"}}, {}},
        {"split words",
         {element(1, "Continue", {0, 0, 40, 20}), element(2, "Continue", {50, 0, 40, 20}),
          element(3, "Do it, Done", {0, 30, 40, 20}), element(4, "Cat", {50, 30, 40, 20}),
          element(5, "Continue", {0, 60, 40, 20}), element(6, "Continue", {50, 60, 40, 20})},
         nlohmann::json::array({{{"words",
                        {word("Contin", 0, 0), word("ue", 0, 10), word("Continu", 50, 0), word("e", 50, 10),
                         word("Do", 0, 30), word("ne", 0, 40), word("Ca", 50, 30), word("at", 50, 40),
                         word("CONTINUE", 0, 60), word("Contin", 50, 60), word("ue", 50, 70)}},
                       {"ellipses", {box(80, 70, 8, 8)}}}}),
         {{6, "Contin ue\u2026"}},
         {{1, {"Continue"}}, {3, {"Done"}}}},
        {"owner by centre, 2 points of tolerance",
         {element(1, "Big", {0, 0, 100, 100}), element(2, "Small", {10, 10, 20, 20}), element(3, "Twin", {50, 10, 20, 20}),
          element(4, "Twin", {50, 10, 20, 20}), element(5, "Edge", {10, 60, 20, 20})},
         nlohmann::json::array({{{"ellipses",
                        {box(15, 15, 4, 4),  // in the big one and the small one: the small one
                         box(55, 15, 4, 4),  // in both twins: the earlier
                         box(29.5, 65, 4, 4),  // centre 1.5 beyond the right edge: still the edge one
                         box(6, 65, 4, 4)}}}}),  // centre exactly 2 before the left edge: the edge one
         {{2, "\u2026"}, {3, "\u2026"}, {5, "\u2026"}},
         {}},
        {"exactly 2 points beyond the right or bottom edge",
         {element(1, "Edge", {10, 10, 20, 20})},
         nlohmann::json::array({{{"ellipses", {box(30, 15, 4, 4), box(15, 30, 4, 4)}}}}),
         {},
         {}},
        {"malformed records are skipped",
         {element(1, "Word", {0, 0, 100, 100})},
         nlohmann::json::array({7, {{"words", {{{"text", 3}, {"box", box(0, 0, 5, 5)}}, {{"text", "x"}, {"box", {1, 2}}}}}},
                      {{"ellipses", "no"}}}),
         {},
         {}},
    };
    for (const auto& c : cases) {
        auto r = pixels.read(c.elements, [&] { return c.lines; });
        // The results hold whole elements; they are reduced to refs so that they can be compared
        // and printed.
        std::vector<std::pair<std::int64_t, std::string>> cut;
        for (const auto& [e, text] : r.cut) cut.emplace_back(e.ref, text);
        std::vector<std::pair<std::int64_t, std::vector<std::string>>> split;
        for (const auto& [e, words] : r.split) split.emplace_back(e.ref, words);
        EXPECT_EQ(cut, c.cut) << c.name;
        EXPECT_EQ(split, c.split) << c.name;
    }
}

TEST(InspectAudit, FileNameTest) {
    // The nearest pairs mark the limits: closeButton2x counts as a file name and closeButton does
    // not, and hero.png counts while hero.PNG does not.
    for (const char* yes : {"icon_close", "hero.png", "IMG-Banner", "closeButton2x", "iPhone15", "ic-x", "a_b"})
        EXPECT_TRUE(looksLikeFileName(yes)) << yes;
    for (const char* no : {"a_", "hero.PNG", "close button.png", "Settings", "", "OK", "closeButton"})
        EXPECT_FALSE(looksLikeFileName(no)) << no;
}

namespace {

// An empty title leaves buttonTitle unset instead of storing an empty string, which is how the
// tests make a button without a label.
Facts auditButton(const std::string& title, Rect frame, std::uint64_t traits = 0) {
    Facts f = Tree::view("UIButton", frame, kControl | kButton);
    if (!title.empty()) f.buttonTitle = title;
    f.traits = traits;
    return f;
}

// The text is set as the view's own text and not as an accessibility label, unlike drawnText
// below.
Facts labelView(const std::string& text, Rect frame) {
    Facts f = Tree::view("UILabel", frame, kLabel);
    f.accessibilityElement = true;
    f.traits = kTraitStaticText;
    f.text = text;
    return f;
}

/// Drawn text that is no UILabel, as a hosting view's element would be.
Facts drawnText(const std::string& text, Rect frame) {
    Facts f = Tree::view("Text", frame);
    f.accessibilityElement = true;
    f.traits = kTraitStaticText;
    f.accessibilityLabel = text;
    return f;
}

/// A label that fits its frame, in that font.
void measure(Tree& t, ObjectId id, Rect frame, double fontSize, bool bold = false) {
    LabelFacts l;
    l.width = frame.width, l.height = frame.height;
    // Ten points narrower than the frame, so the label fits until a test raises the value.
    l.intrinsicWidth = frame.width - 10;
    t.labels[id] = l;
    t.fonts[id] = {fontSize, bold};
}

struct Found {
    std::string label, kind, detail;
    bool operator==(const Found&) const = default;
};
// Lets a failed comparison print the issues as readable text instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Found& f) { return o << f.label << " | " << f.kind << " | " << f.detail; }

// Keeps the audit's order, so comparing two lists checks the order of the issues too.
std::vector<Found> found(const nlohmann::json& issues) {
    std::vector<Found> out;
    for (const auto& i : issues) out.push_back({i["label"], i["kind"], i["detail"]});
    return out;
}

std::vector<std::string> lineList(const std::string& text) { return pevra::Text::split(text, '\n'); }

}  // namespace

TEST(InspectAudit, FixtureScreenGivesTheExpectedIssues) {
    Tree t;
    // One pixel a point, so the 402×874 canvas can be painted with the same numbers as the frames.
    t.scale = 1;
    const ObjectId w = t.window();
    Canvas picture(402, 874);
    // Elements are numbered in the order they are added, and the expected texts name some of them
    // (#1, #7, #24), so a new view belongs after these or the numbers must change with it.
    auto add = [&](Facts f) { return t.add(w, std::move(f)); };
    // Touch targets.
    add(auditButton("Save", {10, 10, 43.4, 44}));
    // Save at 43.4 points is reported and Edit at 43.6 is not: a width slightly under 44 is let
    // through.
    add(auditButton("Edit", {60, 10, 43.6, 44}));
    const ObjectId bar = add(Tree::view("UINavigationBar", {0, 60, 402, 44}, kNavigationBar));
    // At 20×20 this is far too small, yet nothing is expected for it, because it sits in a
    // navigation bar.
    t.add(bar, auditButton("Back", {10, 70, 20, 20}));
    // Starting two points off the screen, this button is passed over, while Edge, one point off,
    // is still reported.
    add(auditButton("Out", {-2, 110, 30, 30}));
    add(auditButton("Edge", {-1, 150, 30, 30}));
    // Labels.
    add(auditButton("icon_close", {110, 10, 44, 44}));
    add(auditButton("", {160, 10, 44, 44}));
    Facts slider = Tree::view("UISlider", {210, 10, 100, 44}, kControl | kSlider);
    // The slider has a value but no label, and no issue is expected for it.
    slider.accessibilityValue = "50%";
    add(slider);
    Facts own = auditButton("", {320, 10, 44, 44});
    // Without this identifier the button would be reported as having no label, like the one before
    // the slider.
    own.accessibilityIdentifier = "pevra.close";
    add(own);
    // Contrast: grey 144 on white is 3.2:1, grey 151 is 2.9:1.
    struct Shade {
        Facts facts;
        int grey;
        double fontSize;
        bool bold;
    } shades[] = {
        {labelView("Faint", {10, 200, 100, 30}), 144, 17, false},
        {labelView("Faint big", {120, 200, 100, 30}), 144, 18, false},
        {labelView("Faint bold", {230, 200, 100, 30}), 144, 14, true},
        {auditButton("Faint button", {10, 240, 100, 44}), 144, 0, false},
        {labelView("Pale", {10, 300, 100, 30}), 151, 17.9, false},
        {labelView("Pale bold", {120, 300, 100, 30}), 151, 13.9, true},
        {labelView("Pale big", {230, 300, 100, 30}), 151, 18, false},
        {auditButton("Pale button", {10, 340, 100, 44}), 151, 0, false},
        {auditButton("Pale off", {120, 340, 100, 44}, kTraitNotEnabled), 151, 0, false},
    };
    for (auto& s : shades) {
        const Rect f = s.facts.frame;
        const ObjectId id = add(s.facts);
        if (s.fontSize > 0) measure(t, id, f, s.fontSize, s.bold);
        // The block stands for the text: 600 pixels of the shade inside a 100×30 or 100×44 frame,
        // enough to be found while white stays the commonest colour.
        picture.fill({f.x + 10, f.y + 10, 60, 10}, s.grey);
    }
    // A label too narrow for its text, and one that shrinks its font instead.
    const ObjectId cut = add(labelView("A long title", {10, 400, 100, 21}));
    measure(t, cut, {10, 400, 100, 21}, 17);
    // Wider than the 100 points it has, so the text is cut; the expected message drops the
    // fraction and says 150.
    t.labels[cut].intrinsicWidth = 150.7;
    const ObjectId shrinks = add(labelView("Shrinks", {120, 400, 100, 21}));
    t.labels[shrinks] = t.labels[cut];
    // The same measurements as the cut label, so this flag alone is what keeps it from being
    // reported.
    t.labels[shrinks].shrinksToFit = true;
    const ObjectId wraps = add(labelView("Wraps to three lines", {230, 400, 100, 21}));
    measure(t, wraps, {230, 400, 100, 21}, 17);
    // With 0 lines the text may wrap freely, so its height decides: it needs 63.5 points at a
    // width of 100 and has 21. Its intrinsic width of 90 would fit.
    t.labels[wraps].lines = 0;
    t.fitting[wraps] = {0, 0, 100, 63.5};
    // Drawn text: cut, split.
    add(drawnText("Loading", {10, 450, 100, 30}));
    add(auditButton("Continue", {120, 450, 60, 60}));
    // Recognised on the whole 402×874 point screen.
    auto onScreen = [](double x, double y, double w, double h) {
        return nlohmann::json::array({x / 402, 1 - (y + h) / 874, w / 402, h / 874});
    };
    auto screenWord = [&](const std::string& text, double x, double y) {
        return nlohmann::json{{"text", text}, {"box", onScreen(x, y, 20, 10)}};
    };
    // The word and the ellipsis of the first line fall inside Loading's frame, and the two pieces
    // below inside Continue's, one row under the other. That placement alone ties them to their
    // elements.
    t.recognised = nlohmann::json::array({{{"words", {screenWord("Load", 10, 455)}}, {"ellipses", {onScreen(35, 455, 8, 10)}}},
                                {{"words", {screenWord("Contin", 125, 455)}}},
                                {{"words", {screenWord("ue", 125, 475)}}}});
    // Overlapping texts; a text inside a larger one is not reported.
    add(labelView("Title", {10, 700, 200, 30}));
    // Title spans 700 to 730 and Subtitle 710 to 740, so they share 200×20 points; the later of
    // the two is the one reported.
    add(labelView("Subtitle", {10, 710, 200, 30}));
    add(labelView("Caption", {250, 700, 120, 40}));
    add(labelView("Inner", {250, 700, 100, 39.5}));
    // The picture is handed over only after all the shades have been painted.
    t.picture = picture.b;

    Inspector inspector(t);
    const Audit a = audit(inspector, t);
    const std::vector<Found> expected = {
        {"Save", "small target", "43\u00D744 pt to touch; 44\u00D744 is the minimum (a larger frame or .contentShape)"},
        {"Edge", "small target", "30\u00D730 pt to touch; 44\u00D744 is the minimum (a larger frame or .contentShape)"},
        {"icon_close", "file name label", "VoiceOver reads \"icon_close\", an image's file name: give it .accessibilityLabel"},
        {"", "no label", "VoiceOver reads it only as \"button\": give it .accessibilityLabel"},
        {"Faint", "below 4.5:1",
         "3.2:1 (#909090 on #FFFFFF): readable as secondary text, too faint for anything a person must read"},
        {"Pale", "low contrast", "2.9:1 (#979797 on #FFFFFF); text needs 4.5:1"},
        {"Pale bold", "low contrast", "2.9:1 (#979797 on #FFFFFF); text needs 4.5:1"},
        {"Pale big", "low contrast", "2.9:1 (#979797 on #FFFFFF); large text needs 3.0:1"},
        {"Pale button", "low contrast", "2.9:1 (#979797 on #FFFFFF); a control needs 3.0:1"},
        {"A long title", "cut off", "the text needs 150\u00D721 pt but has 100\u00D721: let it wrap or grow"},
        {"Wraps to three lines", "cut off", "the text needs 100\u00D763 pt but has 100\u00D721: let it wrap or grow"},
        {"Loading", "cut off", "drawn as \"Load\u2026\": let it wrap (no .lineLimit, or a larger one), or give it room"},
        {"Continue", "word split",
         "\"Continue\" broken mid-word across lines: too narrow at this text size (stack it vertically at "
         "accessibility sizes, or ViewThatFits)"},
        {"Subtitle", "overlaps", "runs into #24 \"Title\" (200\u00D720 pt): stack them, or let one wrap"},
    };
    EXPECT_EQ(found(a.issues), expected) << a.summary;
    // The issues are indexed by position below, so a wrong count has to stop the test here.
    ASSERT_EQ(a.issues.size(), expected.size());
    const nlohmann::json& faint = a.issues[4];
    EXPECT_EQ(faint["ratio"], 3.2);
    EXPECT_EQ(faint["foreground"], "#909090");
    EXPECT_EQ(faint["role"], "text");
    EXPECT_EQ(faint["frame"], nlohmann::json::array({10, 200, 100, 30}));
    // The frame keeps its fraction although the message prints 43.
    EXPECT_EQ(a.issues[0]["frame"][2], 43.4);
    const auto summary = lineList(a.summary);
    ASSERT_EQ(summary.size(), expected.size() + 1);
    // Kinds are listed from the most frequent down, and equal counts keep the order in which they
    // first occur among the issues.
    EXPECT_EQ(summary[0],
              "14 issues on this screen: 4 low contrast, 3 cut off, 2 small target, 1 file name label, 1 no label, "
              "1 below 4.5:1, 1 word split, 1 overlaps");
    EXPECT_EQ(summary[1], "#1 button \"Save\" [10,10 43\u00D744] small target: " + expected[0].detail);
    EXPECT_EQ(summary[4], "#7 button [160,10 44\u00D744] no label: " + expected[3].detail);
    // One recognition serves the whole screen, however many elements are matched against it.
    EXPECT_EQ(t.recognitions, 1);
}

TEST(InspectAudit, SummaryCountsAndCaps) {
    // Sixty issues are listed in full. With 61 there are the heading, 60 lines and the "1 more"
    // line, 62 in all.
    struct Case {
        int buttons;
        std::size_t lineCount;
        std::string head, last;
    } cases[] = {
        {0, 1, "no accessibility issues found on this screen (1 elements)", ""},
        {1, 2, "1 issue on this screen: 1 no label", ""},
        {60, 61, "60 issues on this screen: 60 no label", ""},
        {61, 62, "61 issues on this screen: 61 no label", "\u2026 1 more"},
    };
    for (const auto& c : cases) {
        Tree t;
        const ObjectId w = t.window();
        Facts own = auditButton("", {0, 0, 44, 44});
        // Gives the button the same identifier as in the fixture. It is left out of the count as
        // well: the heading speaks of one element, which is Fine.
        own.accessibilityIdentifier = "pevra.close";
        t.add(w, own);
        t.add(w, auditButton("Fine", {50, 0, 44, 44}));
        // Eight to a row and 50 points apart, the 44-point buttons neither touch nor leave the
        // screen, so the missing label is the only issue each can have.
        for (int i = 0; i < c.buttons; ++i) t.add(w, auditButton("", {double(i % 8) * 50, 50 + double(i / 8) * 50, 44, 44}));
        Inspector inspector(t);
        const Audit a = audit(inspector, t);
        const auto l = lineList(a.summary);
        EXPECT_EQ(l.size(), c.lineCount) << c.buttons;
        EXPECT_EQ(l[0], c.head);
        if (!c.last.empty()) {
            EXPECT_EQ(l.back(), c.last);
        }
        // The cap applies to the summary alone; the list of issues stays complete.
        EXPECT_EQ(a.issues.size(), std::size_t(c.buttons));
    }
}

TEST(InspectAudit, APresentedSheetHidesTheScreenUnderIt) {
    Tree t;
    const ObjectId w = t.window(0, 900);
    const ObjectId overlay = t.window(1);
    t.add(w, auditButton("", {10, 10, 44, 44}));  // under the sheet
    const ObjectId sheet = t.add(w, Tree::view("SheetView", {0, 400, 402, 474}));
    t.add(sheet, auditButton("", {10, 410, 44, 44}));
    // This button is in a second window and not under the sheet, so it must still be audited.
    t.add(overlay, auditButton("", {300, 10, 44, 44}));
    // The controller of the first window presents the one whose view is the sheet; these two
    // entries are what make the sheet count as presented.
    t.controllers[900].presented = 901;
    t.controllers[901].view = sheet;
    Inspector inspector(t);
    Audit a = audit(inspector, t);
    std::vector<double> ys;
    for (const auto& i : a.issues) ys.push_back(i["frame"][1]);
    EXPECT_EQ(ys, (std::vector<double>{10, 410})) << a.summary;  // the overlay window's, then the sheet's
    // The hidden button is also at y = 10, so only x = 300 shows that the first issue comes from
    // the overlay.
    EXPECT_EQ(a.issues[0]["frame"][0], 300);

    // A sheet on its way out no longer counts.
    t.controllers[901].beingDismissed = true;
    // The same inspector is used again, so the second audit has to read the changed controllers
    // afresh.
    a = audit(inspector, t);
    EXPECT_EQ(a.issues.size(), 3u) << a.summary;
}

TEST(InspectAudit, HostViewsAndSystemSizes) {
    Tree t;
    const ObjectId w = t.window();
    const ObjectId stepper = t.add(w, Tree::view("UIStepper", {0, 0, 94, 32}, kStepper | kControl));
    const ObjectId inner = t.add(stepper, Tree::view("UIView", {0, 0, 40, 32}));
    Facts element;
    element.className = "AccessibilityElement";
    // The element has no parent view and is tied to the tree only through its container.
    const ObjectId e = t.add(0, element);
    t.containers[e] = inner;
    // A loop of containers gives up after 12 objects.
    const ObjectId a = t.add(0, element), b = t.add(0, element);
    t.containers[a] = b, t.containers[b] = a;
    EXPECT_EQ(hostView(t, e), inner);
    // The stepper is two steps up, above the inner view, so the check has to go on past the host
    // view to its ancestors.
    EXPECT_TRUE(systemSized(t, e));
    EXPECT_EQ(hostView(t, a), 0u);
    EXPECT_FALSE(systemSized(t, a));
    EXPECT_FALSE(systemSized(t, w));
}

TEST(InspectAudit, OverlapsAgreeWithEveryPairCompared) {
    // Crowded screens of texts and buttons, some on the same left edge, some nested, some touching:
    // the audit's overlaps are those found by comparing every pair in the elements' order.
    std::mt19937 random(11);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    int reported = 0;
    for (int screen = 0; screen < 4; ++screen) {
        Tree t;
        const ObjectId w = t.window();
        std::vector<Rect> frames;
        for (int i = 0; i < 300; ++i) {
            // Left edges fall on multiples of 5, which makes shared edges common, and the halves
            // and quarters bring in fractions that the messages must cut off.
            Rect f{pick(76) * 5.0, pick(780) + 0.5 * pick(2), 3.0 + pick(80), 3.0 + pick(40) + 0.25 * pick(2)};
            if (!frames.empty() && pick(5) == 0) {
                // Inside, or a point beyond, one already placed.
                const Rect& o = frames[std::size_t(pick(int(frames.size())))];
                // The first form lies wholly inside the other. The second starts two points before
                // its right edge, so the two share at most 2 points of width, which does not yet
                // count as an overlap.
                f = pick(2) ? Rect{o.x + 1, o.y + 1, std::max(1.0, o.width - 2), std::max(1.0, o.height - 2)}
                            : Rect{o.x + o.width - 2, o.y, 30, o.height};
            }
            frames.push_back(f);
            const std::string name = "T" + std::to_string(i);
            // About two in three are texts. Buttons are mixed in because two buttons running into
            // each other are not reported, while a text and a button are.
            t.add(w, pick(3) ? labelView(name, f) : auditButton(name, f));
        }
        Inspector inspector(t);
        const Audit a = audit(inspector, t);

        struct Candidate {
            const Element* e;
            bool text, reported = false;
        };
        std::vector<Candidate> candidates;
        for (const auto& e : inspector.last())
            if (!e.label.empty() && (e.role == "text" || e.role == "button")) candidates.push_back({&e, e.role == "text"});
        // One point of slack on every side, so a text that sticks out by no more than that still
        // counts as nested.
        auto inside = [](const Rect& in, const Rect& out) {
            return in.x >= out.x - 1 && in.y >= out.y - 1 && in.x + in.width <= out.x + out.width + 1 &&
                   in.y + in.height <= out.y + out.height + 1;
        };
        std::vector<std::pair<std::int64_t, std::string>> want;
        // An element already reported is neither reported again nor used to accuse later ones, so
        // the order of the pairs decides the result. The earlier element is the one named in the
        // message.
        for (std::size_t i = 0; i < candidates.size(); ++i)
            for (std::size_t j = i + 1; j < candidates.size() && !candidates[i].reported; ++j) {
                const Rect& fa = candidates[i].e->frame;
                const Rect& fb = candidates[j].e->frame;
                const double x0 = std::max(fa.x, fb.x), y0 = std::max(fa.y, fb.y);
                const double cw = std::min(fa.x + fa.width, fb.x + fb.width) - x0;
                const double ch = std::min(fa.y + fa.height, fb.y + fb.height) - y0;
                // The shared area must be more than 2 points both ways, and at least one of the
                // two must be text.
                if (!(cw > 2 && ch > 2) || candidates[j].reported || (!candidates[i].text && !candidates[j].text)) continue;
                if (inside(fa, fb) || inside(fb, fa)) continue;
                // It must also exceed a fifth of the smaller frame: a 10×10 text that shares 4×5
                // points with a larger one is at exactly 20 of 100 and passes.
                if (!(cw * ch > 0.2 * std::min(fa.width * fa.height, fb.width * fb.height))) continue;
                candidates[j].reported = true;
                want.emplace_back(candidates[j].e->ref, fmt::format("runs into #{} \"{}\" ({}\u00D7{} pt): stack them, or let one wrap",
                                                                  candidates[i].e->ref, candidates[i].e->label,
                                                                  std::int64_t(cw), std::int64_t(ch)));
            }
        // The pairs were found in the order of the earlier element, so 1 with 5 comes before 2
        // with 3. Sorting puts them in the order of the reported refs, which the audit's own list
        // must already have.
        std::sort(want.begin(), want.end());
        std::vector<std::pair<std::int64_t, std::string>> got;
        for (const auto& issue : a.issues)
            if (issue["kind"] == "overlaps") got.emplace_back(issue["ref"].get<std::int64_t>(), issue["detail"].get<std::string>());
        EXPECT_EQ(got, want) << screen;
        reported += int(got.size());
    }
    // Makes sure the random screens really produced overlaps, since two empty lists would also
    // agree.
    EXPECT_GT(reported, 100);
}

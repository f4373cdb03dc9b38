/*
 * Checks ScreenshotDiff::compare on small pictures built in memory. Each test saves its pictures
 * as PNG files in a temporary folder and compares them by path; where a diff picture is written,
 * single pixels of it are read back. Picture does the writing and pixels() the reading, both as
 * 8-bit RGBA, so expected colours can stand as four plain bytes.
 */
#include "TestKit.h"

#include "simulator/ScreenshotDiff.h"
#include "support/Files.h"
#include "support/PevraError.h"

#include <gtest/gtest.h>
#include <png.h>
#include <vector>

using namespace pevra;
using namespace pevra::testkit;

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> rgba;  // straight alpha, as PNG stores it
    Picture(int w, int h, std::array<uint8_t, 4> fill) : width(w), height(h) {
        for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), fill.begin(), fill.end());
    }
    // Pixels lie row by row, four bytes each: in a picture 100 wide, (1, 1) starts at byte 404.
    // There is no range check, so x and y must lie inside the picture.
    void set(int x, int y, std::array<uint8_t, 4> c) { std::copy(c.begin(), c.end(), rgba.begin() + (y * width + x) * 4); }
    std::string save(const std::string& path) const {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = PNG_FORMAT_RGBA;
        EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr));
        return path;
    }
};

std::vector<uint8_t> pixels(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    // Set after the header is read, since that call fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which works out the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
    return out;
}

}  // namespace

TEST(ScreenshotDiff, PercentagesAndPictures) {
    TempDir dir;
    Picture a(100, 100, {10, 10, 10, 255}), b(100, 100, {10, 10, 10, 255});
    auto same = ScreenshotDiff::compare(a.save(dir / "a.png"), b.save(dir / "b.png"), 0, dir / "same.png");
    EXPECT_EQ(same.differentPercent, 0);
    EXPECT_EQ(same.width, 100);
    ASSERT_EQ(same.diffPath, dir / "same.png");
    auto grey = pixels(dir / "same.png");
    EXPECT_EQ((std::vector<uint8_t>(grey.begin(), grey.begin() + 4)), (std::vector<uint8_t>{153, 153, 153, 255}));

    // Three channels differ by 8 each, 24 in sum. A tolerance of 24 still takes such a pixel as
    // equal, 23 does not: 25 of 10000 pixels, 0.25 percent. The diagonal starts at (0, 0), so the
    // diff picture's first pixel is a marked one and its second is not.
    for (int i = 0; i < 25; ++i) b.set(i, i, {18, 18, 18, 255});  // d = 24
    b.save(dir / "b.png");
    EXPECT_EQ(ScreenshotDiff::compare(dir / "a.png", dir / "b.png", 24).differentPercent, 0);
    auto r = ScreenshotDiff::compare(dir / "a.png", dir / "b.png", 23, dir / "diff.png");
    EXPECT_DOUBLE_EQ(r.differentPercent, 0.25);
    EXPECT_FALSE(ScreenshotDiff::compare(dir / "a.png", dir / "b.png", 23).diffPath);
    auto d = pixels(dir / "diff.png");
    EXPECT_EQ((std::vector<uint8_t>(d.begin(), d.begin() + 4)), (std::vector<uint8_t>{255, 40, 40, 255}));
    EXPECT_EQ((std::vector<uint8_t>(d.begin() + 4, d.begin() + 8)), (std::vector<uint8_t>{153, 153, 153, 255}));
    // A place no file can be made (below a file): the comparison stands, no picture path.
    auto unwritten = ScreenshotDiff::compare(dir / "a.png", dir / "b.png", 23, dir / "a.png/diff.png");
    EXPECT_DOUBLE_EQ(unwritten.differentPercent, 0.25);
    EXPECT_FALSE(unwritten.diffPath);
}

TEST(ScreenshotDiff, AlphaIsPremultipliedAndNotCompared) {
    TempDir dir;
    // Premultiplied, {200, 100, 50, 0} is black, so the first pixels match although their alphas
    // are 255 and 0. Only the second pixel, white against black, differs: one of two, 50 percent.
    Picture black(2, 1, {0, 0, 0, 255}), clear(2, 1, {200, 100, 50, 0});
    clear.set(1, 0, {255, 255, 255, 255});
    auto r = ScreenshotDiff::compare(black.save(dir / "a.png"), clear.save(dir / "b.png"), 0, dir / "d.png");
    EXPECT_DOUBLE_EQ(r.differentPercent, 50);
    auto d = pixels(dir / "d.png");
    // A matching pixel is drawn pale: 0 becomes 150 here, as 10 becomes 153 in the test above.
    EXPECT_EQ((std::vector<uint8_t>(d.begin(), d.begin() + 4)), (std::vector<uint8_t>{150, 150, 150, 255}));
}

TEST(ScreenshotDiff, Refusals) {
    TempDir dir;
    // Both hold 329160 pixels, so a check of the pixel count alone would not tell them apart.
    Picture tall(390, 844, {0, 0, 0, 255}), wide(844, 390, {0, 0, 0, 255});
    tall.save(dir / "tall.png");
    wide.save(dir / "wide.png");
    dir.write("text.png", "not a picture");
    auto message = [&](const std::string& a, const std::string& b) {
        try {
            ScreenshotDiff::compare(a, b, 0, dir / "d.png");
        } catch (const PevraError& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(message(dir / "tall.png", dir / "wide.png"), "size mismatch 390x844 vs 844x390");
    EXPECT_EQ(message(dir / "tall.png", dir / "text.png"), "could not read images");
    EXPECT_EQ(message(dir / "missing.png", dir / "tall.png"), "could not read images");
    EXPECT_FALSE(Files::exists(dir / "d.png"));
}

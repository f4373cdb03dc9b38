/*
 * Checks three sources for an app's picture: PNGs in a project's asset catalogs, PNGs in built
 * apps under the home folder's DerivedData, and a tile drawn from the app's name. The search tests
 * lay out small file trees in temporary folders and give competing images different widths, so the
 * width of the result tells which file won. The tile tests read pixels back: the corners for the
 * gradient, and a mask of near-white pixels for the letter.
 */
#include "tasks/AppIconFinder.h"
#include "TestKit.h"
#include "support/Files.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

using namespace pevra;
namespace Icons = pevra::AppIconFinder;

namespace {

// A PNG of `width` pixels; noisy ones are large files, flat ones small.
void png(const std::string& path, int width, bool noisy) {
    Files::createDirectories(Files::deletingLastComponent(path));
    QImage image(width, width, QImage::Format_RGB32);
    image.fill(Qt::gray);
    if (noisy) {
        // Seeded with the width, so each run writes the same noise and the order of file sizes
        // does not change.
        QRandomGenerator random{uint32_t(width)};
        for (int y = 0; y < width; ++y)
            for (int x = 0; x < width; ++x) image.setPixel(x, y, random.generate());
    }
    // A failed ASSERT leaves only this helper; the calling test goes on and fails on the width it
    // finds.
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

// The width of the icon found, 0 for none.
int found(const testkit::TempDir& dir) {
    auto image = Icons::fromAssets(QString::fromStdString(dir.path()));
    return image ? image->width() : 0;
}

// The gradient stays below this limit: at its bright corner the value is 0.86 * 255 = 219, but a
// saturation of 0.38 brings the lowest channel to about 136.
bool whiteish(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

// Which pixels of the tile are the letter's.
std::vector<bool> letterMask(const QImage& tile) {
    // Stored row by row, so pixel (x, y) is at y * width + x; the letter test indexes the mask
    // that way.
    std::vector<bool> mask;
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x) mask.push_back(whiteish(tile.pixel(x, y)));
    return mask;
}

// How many pixels two masks disagree on: letters over different gradients differ only at a few
// edge pixels.
long differing(const std::vector<bool>& a, const std::vector<bool>& b) {
    // Both masks must have the same size, since the loop runs over the first and indexes the
    // second.
    long n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

}  // namespace

TEST(AppIconFinder, AssetsPickTheRightSetAndTheLargestFile) {
    struct Case {
        const char* name;
        std::function<void(const testkit::TempDir&)> make;
        int width;  // of the icon found, 0 for none
    };
    const Case cases[] = {
        {"largest file, not most pixels",
         [](auto& d) {
             // Noise hardly compresses, so this 300 pixel image is a larger file than the flat 600
             // pixel one below. The size on disk decides, not the pixels or the number in the
             // name.
             png(d / "Assets.xcassets/AppIcon.appiconset/icon-1024.png", 300, true);
             png(d / "Assets.xcassets/AppIcon.appiconset/icon-2048.png", 600, false);
             png(d / "Assets.xcassets/AppIcon.appiconset/small.PNG", 40, false);
             d.write("Assets.xcassets/AppIcon.appiconset/Contents.json", "{}");
         },
         300},
        {"AppIcon.appiconset before a shorter path",
         [](auto& d) {
             // The set's exact name wins over both the shorter path and the larger, noisy file of
             // the other set.
             png(d / "Sources/Deep/Nested/Assets.xcassets/AppIcon.appiconset/a.png", 64, false);
             png(d / "Old.xcassets/BetaIcon.appiconset/b.png", 32, true);
         },
         64},
        {"otherwise the shorter path",
         [](auto& d) {
             // Neither set is called AppIcon.appiconset, so the length of the path decides.
             png(d / "Sources/Deep/Nested/Assets.xcassets/Beta.appiconset/a.png", 64, false);
             png(d / "Old.xcassets/Gamma.appiconset/b.png", 32, false);
         },
         32},
        {"a set without PNGs passes to the next",
         [](auto& d) {
             d.write("Assets.xcassets/AppIcon.appiconset/Contents.json", "{}");
             png(d / "Other.xcassets/Spare.appiconset/b.png", 48, false);
         },
         48},
        {"only Contents.json", [](auto& d) { d.write("Assets.xcassets/AppIcon.appiconset/Contents.json", "{}"); }, 0},
        {"an unreadable largest PNG passes to the next set",
         [](auto& d) {
             // 400000 bytes make this the largest file of its set, but it does not decode. The
             // search then leaves the whole set: fine.png beside it would give 20, and the
             // expected 24 comes from the next set.
             d.write("Assets.xcassets/AppIcon.appiconset/broken.png", std::string(400000, 'x'));
             png(d / "Assets.xcassets/AppIcon.appiconset/fine.png", 20, false);
             png(d / "Legacy.xcassets/Old.appiconset/old.png", 24, false);
         },
         24},
        {"skipped and hidden folders are never searched",
         [](auto& d) {
             // Each folder holds an icon that would otherwise count, so searching a single one of
             // them would turn the expected 0 into 16. Sub/Pods shows that the names are skipped
             // below the top level too.
             for (const char* f : {"Pods", "build", "DerivedData", "node_modules", ".build", "Carthage", ".pevra",
                                   ".hidden", "Sub/Pods", "Tool.xcodeproj", "Built.app"})
                 png(d / (std::string(f) + "/A.xcassets/AppIcon.appiconset/a.png"), 16, false);
         },
         0},
        {"sets inside a set are not looked for",
         [](auto& d) { png(d / "A.appiconset/B.xcassets/AppIcon.appiconset/a.png", 16, false); }, 0},
        {"links are not followed, link loops end",
         [](auto& d) {
             // The slash binds tighter than the plus, so the process id and the rest are appended
             // to the joined path. The icon lands beside the temporary folder and can be reached
             // from inside it only through the link.
             png(d / "../outside-" + std::to_string(::getpid()) + "/A.xcassets/AppIcon.appiconset/a.png", 16, false);
             ::symlink((d / "../outside-" + std::to_string(::getpid())).c_str(), (d / "linked").c_str());
             // The link inside this folder points back at the folder, so a search that followed it
             // would keep going deeper.
             Files::createDirectories(d / "loop");
             ::symlink((d / "loop").c_str(), (d / "loop/again").c_str());
         },
         0},
    };
    EXPECT_FALSE(Icons::fromAssets("/nonexistent/project"));
    for (const auto& c : cases) {
        testkit::TempDir dir;
        c.make(dir);
        EXPECT_EQ(found(dir), c.width) << c.name;
        // The folder made by the link case lies beside the temporary one, not in it, so it is
        // removed separately.
        Files::removeAll(dir / ("../outside-" + std::to_string(::getpid())));
    }
}

TEST(AppIconFinder, AssetsLookAtTwentyThousandEntries) {
    // One folder, then 19998 files and the set in it: whatever the listing order, the set is at
    // most the 20000th entry met.
    testkit::TempDir dir;
    Files::createDirectories(dir / "x");
    // Opening for writing creates an empty file. The count is 1 folder + 19998 files + 1 set =
    // 20000, so a lower limit could miss the set when it is listed last.
    for (int i = 0; i < 19998; ++i) QFile(QString::fromStdString(dir / ("x/f" + std::to_string(i)))).open(QIODevice::WriteOnly);
    png(dir / "x/AppIcon.appiconset/a.png", 16, false);
    EXPECT_EQ(found(dir), 16);
}

TEST(AppIconFinder, BuiltAppsGiveTheLongestAppIconName) {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    // Points the search for built apps at the temporary home instead of the real one.
    env.set("HOME", home.path());
    const std::string products = "/Build/Products/Debug-iphonesimulator/Shop.app/";
    const std::string derived = home / "Library/Developer/Xcode/DerivedData/";
    EXPECT_FALSE(Icons::fromBuiltApp("Shop"));
    // The decoys come first: this folder belongs to another project, and the next one has the
    // right prefix but no file whose name starts with AppIcon.
    png(derived + "Other-abc" + products + "AppIcon60x60@2x.png", 10, false);
    png(derived + "Pevra-none" + products + "Icon.png", 11, false);
    png(derived + "Pevra-xyz" + products + "AppIcon60x60@2x.png", 120, false);
    png(derived + "Pevra-xyz" + products + "AppIcon76x76@2x~ipad.png", 152, false);
    // The longest name and the widest image, yet it must lose: the upper-case extension is not
    // taken here. That leaves the 24 characters of the 76x76 name against the 19 of the 60x60 one.
    png(derived + "Pevra-xyz" + products + "AppIcon83.5x83.5@2x~ipad.PNG", 167, false);
    auto icon = Icons::fromBuiltApp("Shop");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 152);
    // The app's name has to match the .app folder, and only Shop.app exists.
    EXPECT_FALSE(Icons::fromBuiltApp("Cart"));
}

TEST(AppIconFinder, TileHuesComeFromTheName) {
    const struct {
        const char* name;
        // The end hue lies 29 degrees after the start and wraps at 360: for "My App", 348 + 29 =
        // 377 becomes 17. "Shop" and "shop" differ because case counts.
        int hue, endHue;  // degrees at the top-left and bottom-right pixels
    } table[] = {{"Shop", 85, 114}, {"shop", 237, 266}, {"My App", 348, 17}};
    for (const auto& row : table) {
        // tileHue gives a fraction of the circle and must hit the degree exactly; the pixel checks
        // below allow for rounding to 8-bit colours.
        EXPECT_NEAR(Icons::tileHue(row.name) * 360, row.hue, 1e-9) << row.name;
        QImage tile = Icons::tile(row.name);
        ASSERT_EQ(tile.size(), QSize(256, 256));
        EXPECT_NEAR(tile.pixelColor(0, 0).hsvHue(), row.hue, 2) << row.name;
        EXPECT_NEAR(tile.pixelColor(0, 0).hsvSaturationF(), 0.38, 0.02) << row.name;
        EXPECT_NEAR(tile.pixelColor(0, 0).valueF(), 0.86, 0.02) << row.name;
        EXPECT_NEAR(tile.pixelColor(255, 255).hsvHue(), row.endHue, 3) << row.name;
        EXPECT_NEAR(tile.pixelColor(255, 255).valueF(), 0.72, 0.02) << row.name;
        EXPECT_EQ(tile, Icons::tile(row.name)) << "the same name draws the same tile";
        // The store draws it on a worker thread.
        EXPECT_EQ(std::async(std::launch::async, [&] { return Icons::tile(row.name); }).get(), tile) << row.name;
    }
}

TEST(AppIconFinder, TileShowsTheFirstLetterInWhite) {
    const auto z = letterMask(Icons::tile("  zeta"));
    const long letter = std::count(z.begin(), z.end(), true);
    // Leading blanks are dropped and the letter is capitalised, so both names draw a Z. Up to 2
    // percent of the letter's pixels may differ at the edges, while a B must differ by more than
    // 20 percent.
    EXPECT_LT(differing(z, letterMask(Icons::tile("\tZorro"))), letter / 50);
    EXPECT_GT(differing(z, letterMask(Icons::tile("beta"))), letter / 5);
    // A Z: long bars at its top and bottom, a thin diagonal between, centred, a little low.
    auto row = [&](int y) {
        // First and last white column and their number; an empty row gives -1, -1 and 0.
        int first = -1, last = -1, count = 0;
        for (int x = 0; x < 256; ++x)
            if (z[size_t(y) * 256 + x]) {
                if (first < 0) first = x;
                last = x;
                ++count;
            }
        return std::tuple{first, last, count};
    };
    int top = -1, bottom = -1;
    for (int y = 0; y < 256; ++y)
        if (std::get<2>(row(y)) > 0) {
            if (top < 0) top = y;
            bottom = y;
        }
    ASSERT_GE(top, 0) << "no white letter";
    // Three rows in from the edge, past the softened outline, where the bar is at full width.
    EXPECT_GT(std::get<2>(row(top + 3)), 50);
    EXPECT_GT(std::get<2>(row(bottom - 3)), 50);
    EXPECT_LT(std::get<2>(row((top + bottom) / 2)), 40);
    auto [midFirst, midLast, midCount] = row((top + bottom) / 2);
    // The middle of the diagonal is also the middle of the letter, so its centre column shows
    // whether the Z is centred.
    EXPECT_NEAR((midFirst + midLast) / 2.0, 128, 12);
    EXPECT_GT((top + bottom) / 2.0, 128) << "the letter sits below the centre";
    // No name: the gradient alone.
    auto none = letterMask(Icons::tile(""));
    // This also shows that the gradient alone has no near-white pixels, which the letter counts
    // above rely on.
    EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
    // A name of blanks is empty once trimmed, so it gets no letter either.
    EXPECT_EQ(letterMask(Icons::tile("  \t")), none);
}

// The real `Pevra` on an X server of its own: the review sheet of the checkout, two added rows
// clicked, a right click, "Discard 2 selected lines": the file loses exactly those lines.
#include "LiveApp.h"
#include "support/Files.h"

#include <QImage>

#include <gtest/gtest.h>

namespace pevra {
namespace {

using namespace testkit;

bool greenish(QRgb c) { return qGreen(c) > qRed(c) + 6 && qGreen(c) > qBlue(c) + 3; }

/// The checkout card at the sidebar's foot: its git-tinted outline, found upwards from the bottom
/// along one column; the top and bottom rows of the outline.
std::optional<std::pair<int, int>> cardOutline(const QImage& image, int x) {
    auto tinted = [&](int y) {
        QRgb c = image.pixel(x, y);
        return qBlue(c) > qRed(c) + 12 && qBlue(c) > qGreen(c) + 15 && qRed(c) > 140;
    };
    int bottom = -1;
    for (int y = image.height() - 1; y > 0; --y) {
        if (bottom < 0 && tinted(y)) bottom = y;
        else if (bottom >= 0 && y < bottom - 20 && tinted(y)) return std::make_pair(y, bottom);
    }
    return std::nullopt;
}

/// The lowest row of the solid git colour (the Commit button) left of `maxX`, above `maxY` (the
/// card, whose symbol is drawn in that colour too).
int commitButtonBottom(const QImage& image, int maxX, int maxY) {
    int found = -1;
    for (int y = 0; y < std::min(maxY, image.height()); ++y)
        for (int x = 0; x < std::min(maxX, image.width()); ++x) {
            QRgb c = image.pixel(x, y);
            if (std::abs(qRed(c) - 107) < 14 && std::abs(qGreen(c) - 84) < 14 && std::abs(qBlue(c) - 173) < 14) found = y;
        }
    return found;
}

/// The first run of image rows that are mostly the added lines' green: [top, bottom) and its left.
std::optional<std::tuple<int, int, int>> addedBand(const QImage& image) {
    int top = -1, left = image.width();
    for (int y = 0; y < image.height(); ++y) {
        int count = 0, first = -1;
        for (int x = 0; x < image.width(); ++x)
            if (greenish(image.pixel(x, y))) {
                ++count;
                if (first < 0) first = x;
            }
        bool band = count > 400;
        if (band && top < 0) top = y;
        if (band) left = std::min(left, first);
        if (!band && top >= 0) return std::make_tuple(top, y, left);
    }
    return std::nullopt;
}

TEST(ReviewLive, DiscardTwoTickedLinesInTheRealApp) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "SampleTodos"});
    LiveProject& p = live.project;
    apptest::copySample(p.folder);
    Files::writeAtomically(p.folder + "/notes.txt", "a\nb\n");
    apptest::commitAll(p.folder, "");
    Files::writeAtomically(p.folder + "/notes.txt", "a\nx\ny\nz\nb\n");
    ASSERT_TRUE(live.start());
    auto opened = live.reply({"open", "folder=" + p.folder});
    ASSERT_EQ(opened["ok"], true) << opened.dump() << live.output();
    ASSERT_TRUE(eventually([&] { return live.reply({"diag"})["selectedProject"] == "SampleTodos"; }, waitSeconds(60)));
    ASSERT_EQ(live.reply({"select", "page=none"})["ok"], true);  // past the first-run sheet
    ASSERT_TRUE(live.windowShows());
    const apptest::XInput& x = live.input;
    auto grab = [&] {
        QImage shot = live.windowShot();
        EXPECT_FALSE(shot.isNull());
        return shot;
    };
    // The sheet opens as a person opens it: the checkout card, then "Review changes" in its menu.
    std::optional<std::pair<int, int>> card;
    ASSERT_TRUE(eventually([&] { return (card = cardOutline(grab(), 150)).has_value(); }, waitSeconds(60)))
        << (apptest::keep(grab(), "review-live-card"), "no checkout card");
    x.click(QPointF(150, (card->first + card->second) / 2));
    int commitBottom = -1;
    ASSERT_TRUE(eventually([&] { return (commitBottom = commitButtonBottom(grab(), 400, card->first)) > 0; }, waitSeconds(30)))
        << (apptest::keep(grab(), "review-live-menu"), "no commit box");
    apptest::keep(grab(), "review-live-menu");
    x.click(QPointF(100, commitBottom + 38));
    // The sheet fades in; the picture kept and the rows clicked are those of the settled sheet.
    auto settled = live.probe.until(
        [](const apptest::Probe& pr) { return pr.shows("counts") && pr.opacityOf("counts") == 1; }, waitSeconds(30));
    ASSERT_TRUE(settled && settled->shows("counts") && settled->opacityOf("counts") == 1) << live.shown(settled);
    std::optional<std::tuple<int, int, int>> band;
    QImage sheet;
    ASSERT_TRUE(eventually(
        [&] {
            if ((sheet = live.windowShot()).isNull()) return false;
            band = addedBand(sheet);
            return band.has_value() && std::get<1>(*band) - std::get<0>(*band) >= 50;
        },
        waitSeconds(60)))
        << "the sheet's added rows never showed" << (apptest::keep(sheet, "review-live-sheet"), "");
    apptest::keep(sheet, "review-live-sheet");
    auto [top, bottom, left] = *band;
    const int column = left + 120, rowHeight = (bottom - top) / 3;
    auto at = [&](int row) { return QPointF(column, top + rowHeight * row + rowHeight / 2); };
    x.click(at(0));
    x.click(at(2));
    x.click(at(2), 3);
    // The menu opens at the pointer; its entry names both ticked lines once the clicks are taken.
    const QString discard = "Discard 2 selected lines";
    auto menu = live.probe.until([&](const apptest::Probe& pr) { return pr.rectOfText(discard).has_value(); }, waitSeconds(30));
    ASSERT_TRUE(menu && menu->rectOfText(discard)) << live.shown(menu);
    x.click(menu->rectOfText(discard)->center());
    EXPECT_TRUE(eventually([&] { return Files::read(p.folder + "/notes.txt") == std::optional<std::string>("a\ny\nb\n"); },
                           waitSeconds(30)))
        << Files::read(p.folder + "/notes.txt").value_or("<gone>");
    EXPECT_EQ(live.quit(), 0) << live.output();
}

}  // namespace
}  // namespace pevra

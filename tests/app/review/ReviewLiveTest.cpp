// The real `Pevra` on an X server of its own: the review sheet of the checkout, two added rows
// clicked, a right click, "Discard 2 selected lines": the file loses exactly those lines.
#include "LiveWindow.h"
#include "AppTestKit.h"
#include "LiveRun.h"
#include "control/Instances.h"
#include "platform/Shell.h"
#include "support/Files.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

namespace pevra {
namespace {

using namespace testkit;

using Display = apptest::LiveDisplay;

JSONValue ctl(const LiveProject& p, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ctl"};
    all.insert(all.end(), args.begin(), args.end());
    LiveRun run(p.pevra, all, p.folder);
    run.finish(waitSeconds(300));
    return Json::parse(run.output()).value_or(JSONValue());
}

void git(const std::string& folder, std::vector<std::string> args) {
    Shell::Options o;
    o.cwd = folder;
    std::vector<std::string> all = {"-c", "user.name=t", "-c", "user.email=t@e"};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_TRUE(Shell::run("/usr/bin/git", all, o).ok());
}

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

/// The lowest row of the solid git colour (the Commit button) left of `maxX`.
int commitButtonBottom(const QImage& image, int maxX) {
    int found = -1;
    for (int y = 0; y < image.height(); ++y)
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
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    Display display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("SampleTodos");
    std::filesystem::copy(sourceDir() + "/Examples/SampleTodos", p.folder, std::filesystem::copy_options::recursive);
    Files::writeAtomically(p.folder + "/notes.txt", "a\nb\n");
    git(p.folder, {"init", "-q", "-b", "main"});
    git(p.folder, {"add", "-A"});
    git(p.folder, {"commit", "-qm", "first"});
    Files::writeAtomically(p.folder + "/notes.txt", "a\nx\ny\nz\nb\n");
    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");

    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << app->output();
    auto opened = ctl(p, {"open", "folder=" + p.folder});
    ASSERT_EQ(opened["ok"], true) << opened.dump() << app->output();
    ASSERT_TRUE(eventually([&] { return ctl(p, {"diag"})["selectedProject"] == "SampleTodos"; }, waitSeconds(60)));
    ASSERT_EQ(ctl(p, {"select", "page=none"})["ok"], true);  // past the first-run sheet

    auto xdotool = [&](const std::vector<std::string>& args) {
        Shell::Options o;
        o.env = {{"DISPLAY", display.name}};
        o.timeout = waitSeconds(20);
        return Shell::run("/usr/bin/xdotool", args, o).out;
    };
    // The display is the test's own: the largest mapped window is the app's.
    std::string window;
    int area = 0;
    std::istringstream list(xdotool({"search", "--onlyvisible", "--name", ".*"}));
    for (std::string id; list >> id;) {
        auto geometry = xdotool({"getwindowgeometry", "--shell", id});
        int w = 0, h = 0;
        std::istringstream lines(geometry);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("WIDTH=", 0) == 0) w = std::stoi(line.substr(6));
            if (line.rfind("HEIGHT=", 0) == 0) h = std::stoi(line.substr(7));
        }
        if (w * h > area) {
            area = w * h;
            window = id;
        }
    }
    ASSERT_FALSE(window.empty());

    const std::string shot = p.folder + "/../review.png";
    auto grab = [&] {
        EXPECT_EQ(ctl(p, {"appshot", "path=" + shot})["ok"], true);
        return QImage(QString::fromStdString(shot));
    };
    // The sheet opens as a person opens it: the checkout card, then "Review changes" in its menu.
    std::optional<std::pair<int, int>> card;
    ASSERT_TRUE(eventually([&] { return (card = cardOutline(grab(), 150)).has_value(); }, waitSeconds(60)))
        << (apptest::keep(grab(), "review-live-card"), "no checkout card");
    xdotool({"mousemove", "--window", window, "150", std::to_string((card->first + card->second) / 2), "click", "1"});
    int commitBottom = -1;
    ASSERT_TRUE(eventually([&] { return (commitBottom = commitButtonBottom(grab(), 400)) > 0; }, waitSeconds(30)))
        << (apptest::keep(grab(), "review-live-menu"), "no commit box");
    apptest::keep(grab(), "review-live-menu");
    xdotool({"mousemove", "--window", window, "100", std::to_string(commitBottom + 38), "click", "1"});
    std::optional<std::tuple<int, int, int>> band;
    ASSERT_TRUE(eventually(
        [&] {
            if (ctl(p, {"appshot", "path=" + shot})["ok"] != true) return false;
            band = addedBand(QImage(QString::fromStdString(shot)));
            return band.has_value() && std::get<1>(*band) - std::get<0>(*band) >= 50;
        },
        waitSeconds(60)))
        << "the sheet's added rows never showed"
        << (apptest::keep(QImage(QString::fromStdString(shot)), "review-live-sheet"), "");
    apptest::keep(QImage(QString::fromStdString(shot)), "review-live-sheet");
    auto [top, bottom, left] = *band;
    const int x = left + 120, rowHeight = (bottom - top) / 3;
    auto at = [&](int row) { return std::to_string(top + rowHeight * row + rowHeight / 2); };
    xdotool({"mousemove", "--window", window, std::to_string(x), at(0), "click", "1"});
    xdotool({"mousemove", "--window", window, std::to_string(x), at(2), "click", "1"});
    xdotool({"mousemove", "--window", window, std::to_string(x), at(2), "click", "3"});
    // The menu opens at the pointer; its first entry is "Discard 2 selected lines".
    xdotool({"mousemove", "--window", window, std::to_string(x + 40), std::to_string(top + rowHeight * 2 + rowHeight / 2 + 16),
             "click", "1"});
    EXPECT_TRUE(eventually([&] { return Files::read(p.folder + "/notes.txt") == std::optional<std::string>("a\ny\nb\n"); },
                           waitSeconds(30)))
        << Files::read(p.folder + "/notes.txt").value_or("<gone>");
    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
}

}  // namespace
}  // namespace pevra

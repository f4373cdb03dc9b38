/*
 * Checks how a status and a live flag become a dot's colour name, opacity and breathing, first as
 * plain data from statusDotLook, then as real colours that StatusDots resolves through the shared
 * Theme.
 */
#include "Theme/StatusDots.h"
#include "Theme/Theme.h"

#include <gtest/gtest.h>

using namespace pevra;

TEST(StatusDots, StatusAndLivenessMapToColourAndBreathing) {
    // Each status stands here with both live values, and only "idle" depends on the flag: live
    // gives "working" at 1, breathing, while not live gives "text3" at 0.6, still.
    const struct {
        const char* status;
        bool live;
        DotLook want;
    } table[] = {
        {"idle", true, {"working", 1, true}},       {"idle", false, {"text3", 0.6, false}},
        {"working", true, {"working", 1, true}},    {"working", false, {"working", 1, true}},
        {"needsReview", true, {"review", 1, false}}, {"needsReview", false, {"review", 1, false}},
        {"done", true, {"text3", 0.35, false}},     {"done", false, {"text3", 0.35, false}},
    };
    for (const auto& row : table) {
        const DotLook got = statusDotLook(row.status, row.live);
        EXPECT_EQ(got.color, row.want.color) << row.status << " live " << row.live;
        EXPECT_DOUBLE_EQ(got.alpha, row.want.alpha) << row.status << " live " << row.live;
        EXPECT_EQ(got.animating, row.want.animating) << row.status << " live " << row.live;
    }
}

TEST(StatusDots, LookResolvesUnderTheAppearance) {
    StatusDots dots;
    // The appearance belongs to the shared Theme, so it is set before each look is asked for and
    // put back to system at the end.
    Theme::shared().setAppearance(AppearanceChoice::dark);
    QColor c = dots.look("idle", false)["color"].value<QColor>();
    QColor want = Theme::resolved("text3NS", true);
    EXPECT_NEAR(c.redF(), want.redF(), 1e-4);
    EXPECT_NEAR(c.alphaF(), 0.6, 1e-3);
    Theme::shared().setAppearance(AppearanceChoice::light);
    EXPECT_EQ(dots.look("working", true)["color"].value<QColor>(), Theme::resolved("working", false));
    EXPECT_TRUE(dots.look("working", false)["animating"].toBool());
    Theme::shared().setAppearance(AppearanceChoice::system);
}

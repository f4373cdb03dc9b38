// Where the simulated screen is drawn and how view points become device points and edges.
#include "simscreen/ScreenGeometry.h"

#include <gtest/gtest.h>

using namespace pevra;

namespace {
ScreenGeometry phone(const char* orientation, QSizeF bounds = {500, 1000}) {
    ScreenGeometry g;
    g.bounds = bounds;
    g.pixelSize = {1206, 2622};
    g.screenPoints = {402, 874};
    g.orientation = orientation;
    return g;
}
void expectNear(QPointF a, QPointF b, double tolerance = 1e-6) {
    EXPECT_NEAR(a.x(), b.x(), tolerance) << "x";
    EXPECT_NEAR(a.y(), b.y(), tolerance) << "y";
}
}  // namespace

TEST(ScreenGeometry, FitsTheUprightScreenAndTurnsItForLandscape) {
    struct Case {
        const char* orientation;
        QSizeF bounds;
        double inset;
        QRectF portrait, drawn;
    };
    const double s1 = 1000.0 / 2622;
    const Case cases[] = {
        // Tall view, portrait: the height decides.
        {"portrait", {500, 1000}, 0, {(500 - 1206 * s1) / 2, 0, 1206 * s1, 1000}, {(500 - 1206 * s1) / 2, 0, 1206 * s1, 1000}},
        // Wide view, landscape: the screen's long side lies along the width.
        {"landscapeRight", {1000, 500}, 0, {}, {}},
        // An unknown orientation is portrait.
        {"sideways", {500, 1000}, 0, {(500 - 1206 * s1) / 2, 0, 1206 * s1, 1000}, {(500 - 1206 * s1) / 2, 0, 1206 * s1, 1000}},
    };
    for (const auto& c : cases) {
        ScreenGeometry g = phone(c.orientation, c.bounds);
        g.inset = c.inset;
        if (std::string(c.orientation) == "landscapeRight") {
            // min(1000 / 2622, 500 / 1206): the height of the view decides.
            double s = std::min(1000.0 / 2622, 500.0 / 1206);
            QRectF p = g.portraitRect();
            EXPECT_NEAR(p.width(), 1206 * s, 1e-9);
            EXPECT_NEAR(p.height(), 2622 * s, 1e-9);
            EXPECT_NEAR(p.center().x(), 500, 1e-9);
            EXPECT_NEAR(p.center().y(), 250, 1e-9);
            QRectF d = g.drawnRect();
            EXPECT_NEAR(d.width(), p.height(), 1e-9);
            EXPECT_NEAR(d.height(), p.width(), 1e-9);
            EXPECT_NEAR(d.center().x(), 500, 1e-9);
            continue;
        }
        EXPECT_NEAR(g.portraitRect().x(), c.portrait.x(), 1e-9) << c.orientation;
        EXPECT_NEAR(g.portraitRect().width(), c.portrait.width(), 1e-9) << c.orientation;
        EXPECT_EQ(g.drawnRect(), g.portraitRect()) << c.orientation;
    }
    // The inset narrows the fit but the screen stays centred in the full bounds.
    ScreenGeometry inset = phone("portrait", {600, 1000});
    inset.inset = 50;
    EXPECT_NEAR(inset.portraitRect().height(), 900, 1e-9);
    EXPECT_NEAR(inset.portraitRect().center().y(), 500, 1e-9);
    // Nothing known: a 402 x 874 device.
    ScreenGeometry none;
    none.bounds = {402, 874};
    none.pixelSize = {};
    EXPECT_EQ(none.portraitRect(), QRectF(0, 0, 402, 874));
}

TEST(ScreenGeometry, MapsViewPointsToDevicePointsInEveryOrientation) {
    for (const char* o : {"portrait", "landscapeLeft", "landscapeRight", "portraitUpsideDown"}) {
        ScreenGeometry g = phone(o, {800, 800});
        for (QPointF device : {QPointF(10, 20), QPointF(201, 437), QPointF(390, 860)}) {
            QPointF view = g.viewPoint(device);
            EXPECT_TRUE(g.drawnRect().adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(view)) << o;
            auto back = g.devicePoint(view, false);
            ASSERT_TRUE(back) << o;
            expectNear(*back, device, 1e-6);
        }
    }
    // landscapeRight: 10 view points right of the centre is 10 view points above it upright.
    ScreenGeometry right = phone("landscapeRight", {800, 800});
    expectNear(right.unturned(QPointF(410, 400)), QPointF(400, 390));
    expectNear(right.unturned(10, 0), QPointF(0, -10));
    ScreenGeometry flipped = phone("portraitUpsideDown", {800, 800});
    expectNear(flipped.unturned(QPointF(410, 420)), QPointF(390, 380));
    expectNear(flipped.unturned(10, 20), QPointF(-10, -20));
}

TEST(ScreenGeometry, OutsideTheScreenIsNothingUnlessClampedToTheNearestEdge) {
    ScreenGeometry g = phone("portrait", {500, 1000});
    QRectF r = g.drawnRect();
    QPointF left(r.left() - 20, 500);
    EXPECT_FALSE(g.devicePoint(left, false));
    auto clamped = g.devicePoint(left, true);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->x(), 0);
    EXPECT_NEAR(clamped->y(), 437, 1e-6);
    auto below = g.devicePoint({250, 2000}, true);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->y(), 874);
}

TEST(ScreenGeometry, EdgesWithinEightDevicePoints) {
    struct Case {
        const char* orientation;
        QPointF device;  // where the click lands on the upright screen
        int edge;
    };
    const Case cases[] = {
        {"portrait", {201, 870}, 3}, {"portrait", {201, 3}, 1},   {"portrait", {3, 437}, 2},
        {"portrait", {399, 437}, 4}, {"portrait", {201, 437}, 0}, {"portrait", {201, 860}, 0},
        // Near a corner the nearer edge wins.
        {"portrait", {5, 871}, 3}, {"portrait", {2, 868}, 2},
        // Turned screens report the upright screen's edge.
        {"landscapeRight", {201, 870}, 3}, {"landscapeLeft", {3, 437}, 2}, {"portraitUpsideDown", {201, 3}, 1},
    };
    for (const auto& c : cases) {
        ScreenGeometry g = phone(c.orientation, {900, 900});
        EXPECT_EQ(g.edge(g.viewPoint(c.device)), c.edge) << c.orientation << " " << c.device.x() << "," << c.device.y();
    }
}

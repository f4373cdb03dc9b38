#include "mascot/Mascot.h"
#include "mascot/MascotItem.h"
#include "mascot/MascotLoop.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QPainter>

#include <gtest/gtest.h>

using namespace pevra;

TEST(Mascot, TheOutlinePassesThroughEveryAnchorAndClosesWhereItStarts) {
    const auto path = Mascot::outline(QRectF(0, 0, 100, 82));
    // One move, then three elements per cubic segment, the last of each being the anchor.
    ASSERT_EQ(path.elementCount(), 1 + 3 * 14);
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(36, 0));
    for (int i = 0; i < 14; ++i) {
        const QPointF end = path.elementAt(1 + 3 * i + 2);
        EXPECT_EQ(end, Mascot::anchors[std::size_t((i + 1) % 14)]) << i;
        // Smooth: the handles on both sides of an anchor are collinear with it.
        const QPointF before = path.elementAt(1 + 3 * i + 1);
        const QPointF after = path.elementAt(1 + 3 * ((i + 1) % 14));
        const QPointF a = end - before, b = after - end;
        EXPECT_NEAR(a.x() * b.y() - a.y() * b.x(), 0, 1e-9) << i;
    }
    EXPECT_EQ(path.currentPosition(), QPointF(36, 0));
    // Fitted into another box, anchors scale with it.
    const auto wide = Mascot::outline(QRectF(10, 20, 200, 164));
    EXPECT_EQ(QPointF(wide.elementAt(0)), QPointF(10 + 72, 20));
}

TEST(Mascot, TemplateEyesAreHolesAndPaintedEyesTakeThePaper) {
    const QColor ink(20, 20, 20), paper(250, 0, 0);
    for (auto mood : {MascotMood::ready, MascotMood::thinking}) {
        const auto templ = Mascot::image(200, ink, paper, mood, true);
        const auto painted = Mascot::image(200, ink, paper, mood, false);
        ASSERT_EQ(templ.size(), QSize(200, 164));
        const QRectF box(0, 0, 200, 164);
        const QPoint eye = Mascot::map(Mascot::eyes[0], box).toPoint();
        const QPoint body(100, 130);
        EXPECT_EQ(qAlpha(templ.pixel(eye)), 0);
        EXPECT_EQ(templ.pixelColor(body), ink);
        EXPECT_EQ(painted.pixelColor(eye), paper);
    }
    EXPECT_EQ(Mascot::image(18, ink, paper, MascotMood::ready, true).height(), 15);
    // Done eyes are arcs: the pill's centre stays body, a point on the arc's top is a hole.
    const auto done = Mascot::image(200, ink, paper, MascotMood::done, true);
    const QRectF box(0, 0, 200, 164);
    const QPointF c = Mascot::map(Mascot::eyes[0], box);
    EXPECT_EQ(qAlpha(done.pixel(QPointF(c.x(), c.y() - 0.4 * 34).toPoint())), 0);
}

TEST(Mascot, AppIconsSwapCardAndInk) {
    for (bool dark : {false, true}) {
        const auto icon = Mascot::appIcon(dark, 1024);
        const QColor card = dark ? QColor(Qt::black) : QColor(Qt::white);
        const QColor ink = dark ? QColor(Qt::white) : QColor(Qt::black);
        EXPECT_EQ(icon.pixelColor(150, 512), card) << dark;   // card beside the body
        EXPECT_EQ(icon.pixelColor(512, 700), ink) << dark;    // body
        EXPECT_EQ(qAlpha(icon.pixel(20, 20)), 0) << dark;      // outside the card
        EXPECT_EQ(icon.pixelColor(100, 512) == card, dark) << dark;  // the light card's grey edge
    }
    EXPECT_EQ(Mascot::appIcon(false, 512).size(), QSize(512, 512));
}

namespace {

struct Loop : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    bool visible = true, reduce = false;
    double draw = 0.5;
    MascotLoop::Seams seams{[this] { return draw; }, [this] { return visible; }, [this] { return reduce; }};
    void SetUp() override { Clock::setCurrent(clock); }
    void TearDown() override { Clock::setCurrent(nullptr); }
    void advance(double seconds) {
        for (double t = 0; t < seconds; t += 0.05) {
            clock->advance(0.05);
            QCoreApplication::processEvents();
        }
    }
};

}  // namespace

TEST_F(Loop, BlinksOnlyWhileVisibleAndMotionIsAllowed) {
    MascotLoop loop(seams);
    int blinks = 0;
    QObject::connect(&loop, &MascotLoop::blinkChanged, [&] { blinks += loop.blink(); });
    visible = false;
    loop.configure(MascotMood::ready, 100, true);
    advance(30);
    EXPECT_EQ(blinks, 0);
    EXPECT_EQ(loop.actions(), 0);
    visible = true;
    reduce = true;
    advance(30);
    EXPECT_EQ(blinks, 0);
    reduce = false;
    advance(4.1);  // the next pause (4 s at this draw) ends
    EXPECT_EQ(blinks, 1);
    EXPECT_FALSE(loop.blink());  // reopened after the short close
}

TEST_F(Loop, ThinkingGlancesAwayFromWhereTheEyesAreAndStillRecentres) {
    MascotLoop loop(seams);
    draw = 0.2;  // the coin says glance, the pick takes the first choice left
    loop.configure(MascotMood::thinking, 100, true);
    advance(1.0);
    EXPECT_DOUBLE_EQ(loop.gaze(), -3.5);
    advance(1.0);
    EXPECT_DOUBLE_EQ(loop.gaze(), 0);  // never stays put
    advance(1.0);
    EXPECT_DOUBLE_EQ(loop.gaze(), -3.5);
    loop.configure(MascotMood::ready, 100, true);
    EXPECT_DOUBLE_EQ(loop.gaze(), 0);
    loop.configure(MascotMood::ready, 100, false);
    const int before = loop.actions();
    advance(30);
    EXPECT_EQ(loop.actions(), before);
}

TEST_F(Loop, TheLiveViewDrawsClosedEyesWhenDone) {
    MascotItem item(nullptr, seams);
    item.setSize(QSizeF(100, 82));
    item.setInk(Qt::black);
    item.setPaper(Qt::white);
    QImage img(100, 82, QImage::Format_ARGB32_Premultiplied);
    auto render = [&] {
        img.fill(Qt::transparent);
        QPainter p(&img);
        item.paint(&p);
    };
    render();
    EXPECT_EQ(img.pixelColor(41, 40), QColor(Qt::white));
    item.setMood(int(MascotMood::done));
    render();
    EXPECT_EQ(img.pixelColor(41, 45), QColor(Qt::black));  // the pill's lower half is gone
}

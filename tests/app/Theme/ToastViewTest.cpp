/*
 * Drives the toast pill in a real scene. Most tests load ToastGallery.qml, show a toast through
 * the shared Toasts, then find the item named toastPill and check its geometry, pixels or reaction
 * to the mouse. State flows both ways, since hovering, clicking and swiping the pill change
 * Toasts::shared(). The scene needs time to catch up after a show, a dismissal or a mouse event,
 * hence the settle() before results are read. The last test calls the host's swipe rule directly.
 */
#include "AppTestKit.h"
#include "Theme/Theme.h"
#include "Theme/Toasts.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

namespace {

// The pill's background: its two shadows, the dark base and Theme.inverseSurface at 74% over
// what lies beneath.
QColor glassOver(QColor under) {
    // Six layers of black at 0.1/6 let 0.983^6, about 0.904, of the background through; with the
    // next shadow 0.81 is left, of which the base passes 0.45 and the surface 0.26. Roughly a
    // tenth of the background still shows, so the expected colour has to be worked out for each
    // look.
    for (int i = 0; i < 6; ++i) under = composite(QColor::fromRgbF(0, 0, 0, 0.1f / 6), under);
    under = composite(QColor::fromRgbF(0, 0, 0, 0.1f), under);
    const QColor base = composite(QColor::fromRgbF(0.11f, 0.11f, 0.12f, 0.55f), under);
    QColor surface = Theme::resolved("inverseSurface", false);
    surface.setAlphaF(0.74f);
    return composite(surface, base);
}

// Toasts::shared() outlives a test, so a toast or a pause left over would reach the next one.
// Declared first in the tests, this is destroyed last, after the scene.
struct ToastsClear {
    ~ToastsClear() {
        while (Toasts::shared().current()) Toasts::shared().dismiss();
        Toasts::shared().setPaused(false);
    }
};

}  // namespace

TEST(Screens, ToastPillOnTopCentreLooksTheSameInLightAndDark) {
    ToastsClear clear;
    for (bool dark : {false, true}) {
        Scene scene(galleryFile("ToastGallery.qml"), {600, 200}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        Toast t;
        t.title = "Committed 3 files";
        t.subtitle = "pevra/fix-login";
        t.icon = "checkmark";
        t.tint = "working";
        t.duration = 60;
        Toasts::shared().show(t);
        scene.settle();
        QQuickItem* pill = scene.find("toastPill");
        ASSERT_TRUE(pill);
        const QRectF r = sceneRect(pill);
        EXPECT_EQ(r.top(), 14);
        EXPECT_NEAR(r.center().x(), 300, 1);
        EXPECT_GE(r.height(), 28 + 14);  // the badge, or the two lines of text when taller
        EXPECT_LE(r.width(), 420);
        EXPECT_FALSE(findItem(pill, "arrow")->isVisible());
        EXPECT_TRUE(findItem(pill, "subtitle")->isVisible());

        const QImage image = scene.grab();
        keep(image, dark ? "toast-dark" : "toast-light");
        const QColor bg = Theme::resolved("bg", dark);
        // Right of the text, inside the capsule.
        EXPECT_TRUE(pixelIs(image, int(r.right()) - 10, int(r.center().y()), glassOver(bg), 4));
        // The border inside the outline is brighter at the top than at the bottom.
        const int x = int(r.right()) - 30;
        // QRectF's bottom is top plus height, so the last pixel row is one less: 14 and 42 give
        // 56, row 55. At x, 30 px in from the right, a pill that high is past its rounded end of
        // radius 21.
        const int top = image.pixelColor(x, int(r.top())).lightness();
        const int bottom = image.pixelColor(x, int(r.bottom()) - 1).lightness();
        EXPECT_GT(top, bottom + 20);
        EXPECT_GT(bottom, glassOver(bg).lightness());
        // The icon is drawn in the dark value of its tint whatever the appearance.
        const QRectF icon = sceneRect(findItem(pill, "icon"));
        bool tinted = false;
        const QColor tint = Theme::resolved("working", true);
        // Stops at the first pixel close enough. One is sufficient, and the distance of 24 allows
        // for thin strokes softened by antialiasing.
        for (int y = int(icon.top()); y < int(icon.bottom()) && !tinted; ++y)
            for (int x = int(icon.left()); x < int(icon.right()) && !tinted; ++x)
                tinted = colorDistance(image.pixelColor(x, y), tint) <= 24;
        EXPECT_TRUE(tinted) << "no pixel of the icon in the working tint";
        // Without this the dark pass would queue its toast behind this one, which has 60 seconds
        // to run, and would look at the old toast.
        Toasts::shared().dismiss();
        scene.settle();
        EXPECT_FALSE(scene.find("toastPill"));
    }
}

TEST(Screens, ToastHostClickRunsTheActionAndHoverPauses) {
    ToastsClear clear;
    Scene scene(galleryFile("ToastGallery.qml"), {600, 200});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    int ran = 0;
    Toast t;
    t.title = "Pull request opened";
    t.duration = 60;
    t.action = [&] { ++ran; };
    Toasts::shared().show(t);
    scene.settle();
    QQuickItem* pill = scene.find("toastPill");
    ASSERT_TRUE(pill);
    EXPECT_TRUE(findItem(pill, "arrow")->isVisible());
    EXPECT_FALSE(findItem(pill, "subtitle")->isVisible());
    EXPECT_EQ(pill->height(), 28 + 14);  // one line: the badge sets the height
    const QPoint centre = sceneRect(pill).center().toPoint();

    // The pointer comes onto the pill after it landed.
    scene.settle(300);
    QTest::mouseMove(&scene.view(), centre);
    scene.settle();
    EXPECT_TRUE(Toasts::shared().paused());
    // Well clear of the pill, which is centred on x 300 and at most 420 wide, so it starts no
    // further left than 90.
    QTest::mouseMove(&scene.view(), QPoint(10, 150));
    scene.settle();
    EXPECT_FALSE(Toasts::shared().paused());

    // Outside the pill the host lets the pointer through and changes nothing.
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, QPoint(10, 150));
    scene.settle();
    EXPECT_TRUE(Toasts::shared().current());
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, centre);
    scene.settle();
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(Toasts::shared().current());
    EXPECT_FALSE(Toasts::shared().paused());  // a pill that leaves under the pointer unpauses
}

// A pill that lands under a pointer at rest (the person working there) counts down; the pointer
// moving on it pauses it as before.
TEST(Screens, APillLandingUnderARestingPointerCountsDownUntilThePointerMoves) {
    ToastsClear clear;
    Scene scene(galleryFile("ToastGallery.qml"), {600, 200});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    const QPoint underPill(300, 30);
    // The pointer has to be in place before show(), so that the pill comes to the pointer and not
    // the other way round.
    QTest::mouseMove(&scene.view(), underPill);
    scene.settle();
    Toast t;
    t.title = "Saved ContentView.swift";
    t.subtitle = "Reloading in the simulator";
    t.duration = 60;
    Toasts::shared().show(t);
    scene.settle();
    QQuickItem* pill = scene.find("toastPill");
    ASSERT_TRUE(pill);
    // Guards the premise: were the point off the pill, the unpaused checks would pass for the
    // wrong reason.
    ASSERT_TRUE(sceneRect(pill).contains(underPill));
    EXPECT_FALSE(Toasts::shared().paused());
    scene.settle(300);
    EXPECT_FALSE(Toasts::shared().paused());
    // Ends at (304, 32), still on the pill, so it is the movement that pauses and not crossing the
    // pill's edge.
    QTest::mouseMove(&scene.view(), underPill + QPoint(4, 2));
    scene.settle();
    EXPECT_TRUE(Toasts::shared().paused());
    QTest::mouseMove(&scene.view(), QPoint(10, 150));
    scene.settle();
    EXPECT_FALSE(Toasts::shared().paused());
}

TEST(Screens, DraggingThePillFollowsUpwardOnlyAndASwipeDismisses) {
    ToastsClear clear;
    Scene scene(galleryFile("ToastGallery.qml"), {600, 200});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    Toast t;
    t.title = "Swipe me";
    t.duration = 60;
    Toasts::shared().show(t);
    scene.settle();
    QQuickItem* pill = scene.find("toastPill");
    ASSERT_TRUE(pill);
    QPoint at = sceneRect(pill).center().toPoint();
    const double restY = pill->y();

    // Downward: the pill stays, pressed, and is not dismissed.
    QTest::mousePress(&scene.view(), Qt::LeftButton, {}, at);
    for (int dy = 4; dy <= 20; dy += 4) {
        QTest::mouseMove(&scene.view(), at + QPoint(0, dy), 20);
        scene.settle();
    }
    EXPECT_EQ(pill->y(), restY);
    EXPECT_DOUBLE_EQ(pill->scale(), 0.97);
    QTest::mouseRelease(&scene.view(), Qt::LeftButton, {}, at + QPoint(0, 20), 200);
    scene.settle();
    EXPECT_TRUE(Toasts::shared().current());
    EXPECT_DOUBLE_EQ(pill->scale(), 1.0);

    // Upward, slowly, past 18 px: the pill follows and goes.
    QTest::mousePress(&scene.view(), Qt::LeftButton, {}, at);
    for (int dy = 4; dy <= 28; dy += 4) {
        QTest::mouseMove(&scene.view(), at - QPoint(0, dy), 30);
        scene.settle();
    }
    EXPECT_LT(pill->y(), restY - 10);
    // The pointer rests 300 ms before the release, so it is the 28 px travelled, past the limit of
    // 18, that dismisses and not a flick.
    QTest::mouseRelease(&scene.view(), Qt::LeftButton, {}, at - QPoint(0, 28), 300);
    scene.settle();
    EXPECT_FALSE(Toasts::shared().current());
}

TEST(Screens, UpwardSwipeDismissesAndDownwardDoesNot) {
    ToastsClear clear;
    Scene scene(galleryFile("ToastGallery.qml"), {600, 200});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    QQuickItem* host = scene.find("host");
    QVariant result;
    // Either value can dismiss: the distance travelled when it goes strictly beyond 18 px upward
    // (-19 does, -18 doesn't), or a predicted end far enough up, as -61 is, even when the pointer
    // itself is 30 px below its start.
    for (auto [translation, predicted, dismisses] :
         {std::tuple{-19.0, -19.0, true}, {-18.0, -18.0, false}, {-18.0, -61.0, true}, {-5.0, -61.0, true},
          {30.0, 30.0, false}, {30.0, -61.0, true}}) {
        // QML functions take and return QVariant here, so the result and both doubles are passed
        // in that type.
        QMetaObject::invokeMethod(host, "swipeDismisses", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, translation),
                                  Q_ARG(QVariant, predicted));
        EXPECT_EQ(result.toBool(), dismisses) << translation << " " << predicted;
    }
}

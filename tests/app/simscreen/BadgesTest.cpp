// The numbered markers over the live screen: each box scaled to the view, its badge a circle of
// 38 device points limited to 15...22 view points, centred 3 points inside the box's top-left
// corner, numbered by position; the layers follow the count of markers.
#include "AppTestKit.h"
#include "FakeBridge.h"
#include "simscreen/FramebufferItem.h"
#include "simscreen/FramebufferView.h"
#include "simscreen/ScreenDiagnostics.h"
#include "ProjectFakes.h"
#include "Theme/Toast.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testing;
using namespace pevra::projecttest;

namespace {

QVariantMap box(QRectF r, const char* colour) { return {{"rect", r}, {"color", QColor(colour)}}; }

/// A booted fake device for the screen, put back when the test ends (also when an assertion ends it early).
struct FakeScreen {
    FakeScreen() {
        auto bridge = std::make_shared<FakeBridge>();
        bridge->boot("B");
        FramebufferView::setBridge(bridge);
        FramebufferView::showToast() = [](const Toast&) {};
    }
    ~FakeScreen() {
        GlobalPool::waitIdle(testkit::waitSeconds(30));
        FramebufferView::setBridge(nullptr);
    }
};

/// The live screen in `window` at `size`; its scale, or 0 when it never showed.
double showScreen(QQuickView& window, QSize size) {
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.engine()->addImportPath("qrc:/");  // the screen's QML module
    window.setSource(QUrl("qrc:/Pevra/SimScreen/FramebufferSimulator.qml"));
    if (window.status() != QQuickView::Ready) return 0;
    window.resize(size);
    window.show();
    QQuickItem* root = window.rootObject();
    root->setProperty("udid", "B");
    auto* view = qobject_cast<FramebufferView*>(root->property("view").value<QObject*>());
    auto* item = qobject_cast<FramebufferItem*>(root->property("item").value<QObject*>());
    if (!pumpUntil([&] { return view->live(); })) {
        ADD_FAILURE() << ScreenDiagnostics::attachInfo().toStdString();
        return 0;
    }
    return item->screenScale();
}

}  // namespace

TEST(Badges, SizedByTheScreensScaleAndNumberedByPosition) {
    FakeScreen screen;
    struct Case {
        QSize window;
        double diameter;  // 38 x scale, within 15...22
    };
    // The stand-in screen is 402 x 874 points: these windows show it at 1/4, 1/2 and 1 point per point.
    const std::vector<Case> cases = {{{101, 219}, 15}, {{201, 437}, 19}, {{402, 874}, 22}};
    for (const auto& c : cases) {
        QQuickView window;
        const double s = showScreen(window, c.window);
        ASSERT_GT(s, 0);
        QQuickItem* root = window.rootObject();

        for (const QVariantList& markers : {QVariantList{box({40, 100, 120, 44}, "#ff3b30"), box({200, 300, 80, 80}, "#34c759"),
                                                         box({10, 600, 300, 60}, "#007aff")},
                                            QVariantList{box({60, 60, 50, 50}, "#ff9500")}}) {
            root->setProperty("markers", markers);
            pumpUntil([] { return false; }, 0.05);
            for (int i = 0; i < 4; ++i) {
                auto* marker = apptest::findItem(root, QString("marker%1").arg(i + 1));
                if (i >= markers.size()) {
                    EXPECT_TRUE(!marker || !marker->isVisible()) << "marker " << i + 1 << " of " << markers.size();
                    continue;
                }
                ASSERT_TRUE(marker) << i;
                auto* badge = apptest::findItem(root, QString("badge%1").arg(i + 1));
                ASSERT_TRUE(badge) << i;
                const QRectF r = markers[i].toMap()["rect"].toRectF();
                const QPointF topLeft = marker->parentItem()->mapToScene(QPointF(r.x() * s, r.y() * s));
                EXPECT_NEAR(marker->mapToScene(QPointF()).x(), topLeft.x(), 0.5);
                EXPECT_NEAR(marker->width(), r.width() * s, 0.5);
                EXPECT_NEAR(badge->width(), c.diameter, 0.01) << c.window.width();
                EXPECT_NEAR(badge->height(), c.diameter, 0.01);
                const QPointF centre = badge->mapToScene(QPointF(badge->width() / 2, badge->height() / 2));
                EXPECT_NEAR(centre.x(), topLeft.x() + 3, 0.5);
                EXPECT_NEAR(centre.y(), topLeft.y() + 3, 0.5);
                EXPECT_EQ(badge->property("color").value<QColor>(), markers[i].toMap()["color"].value<QColor>());
                QString digit;
                for (auto* child : badge->childItems())
                    if (child->property("text").isValid()) digit = child->property("text").toString();
                EXPECT_EQ(digit, QString::number(i + 1));
            }
        }
    }
}

// The pick highlight: the first one shows where it is, a moved one springs to its new place, a removed
// one fades out where it was.
TEST(Badges, ThePickHighlightShowsInPlaceSpringsWhenMovedAndFadesOut) {
    FakeScreen screen;
    QQuickView window;
    const double s = showScreen(window, {402, 874});
    ASSERT_GT(s, 0);
    QQuickItem* root = window.rootObject();
    auto* pick = apptest::findItem(root, "pickHighlight");
    ASSERT_TRUE(pick);
    EXPECT_FALSE(pick->isVisible());

    // Read before any frame passes: an animated move has not started to move yet.
    root->setProperty("highlight", box({40, 100, 120, 44}, "#ff3b30"));
    EXPECT_TRUE(pick->isVisible());
    EXPECT_NEAR(pick->x(), 40 * s, 0.5) << "the first highlight flew in";
    EXPECT_NEAR(pick->width(), 120 * s, 0.5);

    root->setProperty("highlight", box({200, 300, 80, 80}, "#34c759"));
    EXPECT_NEAR(pick->x(), 40 * s, 0.5) << "a moved highlight jumped";
    EXPECT_TRUE(pumpUntil([&] { return std::abs(pick->x() - 200 * s) < 0.5 && std::abs(pick->width() - 80 * s) < 0.5; }))
        << pick->x() << " " << pick->width();

    root->setProperty("highlight", QVariant());
    EXPECT_TRUE(pick->isVisible()) << "a removed highlight vanished at once";
    EXPECT_NEAR(pick->x(), 200 * s, 0.5);
    EXPECT_TRUE(pumpUntil([&] { return !pick->isVisible(); }));

    root->setProperty("highlight", box({10, 600, 300, 60}, "#007aff"));
    EXPECT_NEAR(pick->x(), 10 * s, 0.5) << "a highlight shown again flew from the last one";
}

/*
 * Checks how items wrap into lines, first on the plain functions flowMeasure and flowPlace, then
 * on the QML items that lay out real children. The functions work as a pair: measuring gives the
 * size for a width limit, and placing breaks the same items again inside bounds of that size, so
 * both must agree on every line break. The remaining tests cover pills and changing text squeezed
 * into too little room, and the order of the fades when a text changes.
 */
#include "AppTestKit.h"
#include "Theme/Motion.h"
#include "Theme/WrapLayout.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace pevra;

// Gaps are 8 both ways. Two items of 50 need 50 + 8 + 50 = 108, so a limit of 108 holds both and
// 107 puts each on its own line, 3 * 20 + 2 * 8 = 76 high. The measured width is that of the
// widest line, but no more than the limit: an item of 200 in 100 reports 100.
TEST(WrapLayout, MeasureAndPlaceTable) {
    const std::vector<QSizeF> three{{50, 20}, {50, 20}, {50, 20}};
    const struct {
        const char* what;
        std::vector<QSizeF> items;
        std::optional<double> width;
        QSizeF size;
        std::vector<QPointF> origins;  // placed in bounds of the measured width
    } table[] = {
        {"no items", {}, 300, {0, 0}, {}},
        {"unlimited width: one line", three, std::nullopt, {166, 20}, {{0, 0}, {58, 0}, {116, 0}}},
        {"second right edge exactly at the width", three, 108, {108, 48}, {{0, 0}, {58, 0}, {0, 28}}},
        {"one point narrower: three lines", three, 107, {50, 76}, {{0, 0}, {0, 28}, {0, 56}}},
        {"an item wider than the line sits alone", {{200, 10}, {30, 10}}, 100, {100, 28}, {{0, 0}, {0, 18}}},
        {"zero width: a line each", three, 0, {0, 76}, {{0, 0}, {0, 28}, {0, 56}}},
        {"mixed heights: next line below the tallest", {{40, 10}, {40, 30}, {40, 10}}, 90, {88, 48},
         {{0, 0}, {48, 0}, {0, 38}}},
    };
    for (const auto& row : table) {
        const QSizeF size = flowMeasure(row.items, 8, 8, row.width);
        EXPECT_EQ(size, row.size) << row.what;
        // Without a limit the bounds take the measured width, 166 for the three items, which must
        // be just enough to keep them on one line.
        const double boundsWidth = row.width.value_or(size.width());
        EXPECT_EQ(flowPlace(row.items, 8, 8, QRectF(0, 0, boundsWidth, size.height())), row.origins) << row.what;
    }
}

TEST(WrapLayout, BoundsAtTheMeasuredWidthReproduceTheLines) {
    const std::vector<QSizeF> items{{70, 20}, {35, 20}, {90, 20}, {20, 20}, {60, 20}};
    // At 130 the lines are 70 + 8 + 35 = 113, 90 + 8 + 20 = 118, and 60 alone. The measured width
    // is 118, and breaking again at 118 must give the same three lines, although the second now
    // fits exactly.
    for (double width : {100.0, 130.0, 173.0, 250.0}) {
        const QSizeF size = flowMeasure(items, 8, 6, width);
        const auto narrow = flowPlace(items, 8, 6, QRectF(10, 5, size.width(), size.height()));
        const auto wide = flowPlace(items, 8, 6, QRectF(10, 5, width, size.height()));
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(narrow[i].y(), wide[i].y()) << "width " << width << " item " << i;
        // The bounds start at (10, 5), so the first item shows that placing adds their origin.
        EXPECT_EQ(narrow.front(), QPointF(10, 5));
    }
}

TEST(WrapLayout, ItemPlacesItsChildren) {
    apptest::Scene scene(R"(
import QtQuick
import Pevra.Theme
Item {
    WrapLayout {
        objectName: "flow"
        width: 108
        spacing: 8
        lineSpacing: 4
        Repeater {
            model: 3
            Rectangle { objectName: "box" + index; implicitWidth: 50; implicitHeight: 20 + index * 5; color: "red" }
        }
    }
    WrapLayout {
        objectName: "pair"
        width: 108
        Repeater { model: 2; Rectangle { implicitWidth: 50; implicitHeight: 20 } }
    }
    FlowPills { objectName: "empty"; items: [] }
})", {300, 200});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    auto* flow = scene.find("flow");
    ASSERT_TRUE(flow);
    scene.settle();
    EXPECT_EQ(scene.find("box0")->position(), QPointF(0, 0));
    EXPECT_EQ(scene.find("box1")->position(), QPointF(58, 0));
    // Two boxes fill the width of 108, so the third wraps. The first line is as high as box1, 20 +
    // 5 = 25, and the line spacing of 4 puts the next at 29.
    EXPECT_EQ(scene.find("box2")->position(), QPointF(0, 29));
    // The third box is 20 + 2 * 5 = 30 high, and no line spacing follows the last line.
    EXPECT_EQ(flow->implicitHeight(), 29 + 30);
    EXPECT_EQ(scene.find("pair")->implicitHeight(), 20);  // one line, nothing after it
    auto* empty = scene.find("empty");
    EXPECT_EQ(empty->implicitWidth(), 0);
    EXPECT_EQ(empty->implicitHeight(), 0);
}

// A suggestion longer than the column (the task column squeezed by the files beside it) stays
// inside the flow, its title cut at the tail.
TEST(FlowPills, APillLongerThanTheFlowStaysInsideIt) {
    apptest::Scene scene(R"(
import QtQuick
import Pevra.Theme
Item {
    FlowPills { objectName: "pills"; x: 10; width: 220; items: ["Short one", "Add a settings screen with a dark mode switch"] }
})", {260, 120});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    auto* pills = scene.find("pills");
    ASSERT_TRUE(pills);
    int seen = 0;
    for (auto* child : pills->childItems()) {
        // The Repeater that creates the pills is itself a child item, and is not a pill to
        // measure.
        if (child->inherits("QQuickRepeater")) continue;
        ++seen;
        EXPECT_GE(child->x(), 0);
        // Positions are relative to the flow, so its own x of 10 plays no part. The extra 0.5
        // allows for rounding.
        EXPECT_LE(child->x() + child->width(), 220.5) << child->property("title").toString().toStdString();
    }
    // Without this count the loop would also pass on a flow that had created no pills.
    EXPECT_EQ(seen, 2);
    apptest::keep(scene.grab(), "flow-pills-narrow");
}

// A cross-fading text given less than its natural width (the steps line beside its chip in a
// narrow column) is cut at its tail instead of drawing over what follows it.
TEST(MorphText, NarrowerThanItsTextItIsCutAtTheTail) {
    apptest::Scene scene(R"(
import QtQuick
import Pevra.Theme
Item {
    Row {
        spacing: 8
        MorphText { objectName: "line"; text: "Edited ContentView.swift"; font.pixelSize: 13; width: Math.min(implicitWidth, 80) }
        Rectangle { objectName: "chip"; width: 30; height: 16; color: "green" }
    }
})", {200, 40});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    auto* line = scene.find("line");
    auto* current = scene.find("morphCurrent");
    ASSERT_TRUE(line && current);
    // The natural width must stay the full one even while the text is cut; the scene's width
    // binding reads it, and the cut is only tested if it exceeds 80.
    EXPECT_GT(line->implicitWidth(), 80);
    EXPECT_LE(current->property("contentWidth").toDouble(), 80.5);
    EXPECT_TRUE(current->property("truncated").toBool());
    // Compares where the drawn text ends, not where its item ends, with the start of the chip.
    EXPECT_LE(apptest::sceneRect(current).left() + current->property("contentWidth").toDouble(),
              apptest::sceneRect(scene.find("chip")).left());
}

// A change fades the old words out, then the new ones in: at no moment are both drawn over each
// other (the task header's "Working" under "Needs your review").
TEST(MorphText, TheOldWordsAreGoneBeforeTheNewOnesShow) {
    apptest::Scene scene(R"(
import QtQuick
import Pevra.Theme
MorphText { objectName: "line"; text: "Working"; font.pixelSize: 13; width: 200 }
)", {200, 30}, false, {}, false);  // animated
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    auto* previous = scene.find("morphPrevious");
    auto* current = scene.find("morphCurrent");
    ASSERT_TRUE(previous && current);
    scene.root()->setProperty("text", "Needs your review");
    double both = 0;
    bool ended = false;
    for (int sample = 0; sample < 200 && !ended; ++sample) {
        QTest::qWait(5);
        // The smaller opacity is high only while both texts show. A plain cross-fade would reach
        // about 0.5 halfway, while fading one out before the other comes in keeps it near 0. The
        // highest sample is kept.
        both = std::max(both, std::min(previous->opacity(), current->opacity()));
        ended = previous->opacity() == 0 && current->opacity() == 1;
    }
    EXPECT_TRUE(ended) << "the change settles";
    EXPECT_LT(both, 0.1) << "the two texts drawn over each other at once";
    EXPECT_EQ(current->property("text").toString(), "Needs your review");
    Motion::shared().setInstant(true);
}

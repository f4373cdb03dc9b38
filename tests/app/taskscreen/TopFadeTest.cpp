// The transcript's top 22 px fade out. A GPU renderer draws it as an alpha mask, so whatever lies
// behind the list shows through; Qt Quick's software renderer skips shader effects, and there a
// gradient of the card's own colour stands in. The app's tests render on the software renderer,
// and Qt Quick picks its renderer once a process, so the GPU half runs this program again with
// OpenGL on an X server of its own (Mesa draws it).
#include "AppTestKit.h"
#include "LiveWindow.h"
#include "TaskScreenKit.h"

#include "taskscreen/TaskPaneVM.h"
#include "Theme/Theme.h"

#include <QFileInfo>
#include <QSGRendererInterface>

#include <filesystem>

using namespace pevra;
using namespace pevra::screentest;

namespace {

bool onGpu() { return qEnvironmentVariable("PEVRA_TEST_RENDERER") == "opengl"; }

const QColor stripeA("#d02020");
const QColor stripeB("#2040d0");

// Columns 20 px wide of two colours: a background that changes along the faded edge.
const char* stripes = R"(
    Row {
        Repeater {
            model: 60
            Rectangle { width: 20; height: 2000; color: index % 2 ? "#2040d0" : "#d02020" }
        }
    }
)";

QColor stripeAt(int x) { return (x / 20) % 2 ? stripeB : stripeA; }

QString maskScene() {
    return QString(R"(
import QtQuick
import Pevra.TaskScreen
Item {
    %1
    Rectangle {
        objectName: "masked"
        y: 40; width: 400; height: 100
        color: "#10a010"
        layer.enabled: true
        layer.effect: TopFadeMask { fadeHeight: 22 }
    }
}
)").arg(stripes);
}

QString transcriptScene() {
    return QString(R"(
import QtQuick
import Pevra.TaskScreen
Item {
    property var paneObject
    %1
    Transcript { objectName: "conversation"; anchors.fill: parent; pane: paneObject }
}
)").arg(stripes);
}

/// The largest distance of row `y`'s pixels in [x0, x1) from what `expected` gives for each x.
int worstInRow(const QImage& image, int y, int x0, int x1, const std::function<QColor(int)>& expected) {
    int worst = 0;
    for (int x = x0; x < x1; ++x)
        worst = std::max(worst, apptest::colorDistance(image.pixelColor(x, y), expected(x)));
    return worst;
}

std::vector<ChatMessage> longConversation() {
    std::vector<ChatMessage> out;
    for (int i = 0; i < 12; ++i) {
        out.push_back(ChatMessage::make(ChatMessage::Kind::user, "Make the title bigger, number " + std::to_string(i)));
        out.push_back(ChatMessage::make(ChatMessage::Kind::assistant,
                                        "I made the title bigger and moved the list down a little, so that the "
                                        "header has room to breathe. Tell me if it should be bigger still."));
    }
    return out;
}

/// How many pixels below the faded edge differ from the stripes: the conversation drawn there.
int drawnOverStripes(const QImage& image) {
    int drawn = 0;
    for (int y = 40; y < 380; ++y)
        for (int x = 0; x < 600; ++x)
            if (apptest::colorDistance(image.pixelColor(x, y), stripeAt(x)) > 40) ++drawn;
    return drawn;
}

}  // namespace

class TopFade : public TaskScreen {
protected:
    /// A task's pane and its transcript on screen (the scene goes first, then the pane).
    struct Shown {
        std::unique_ptr<TaskPaneVM> pane;
        std::unique_ptr<apptest::Scene> scene;
    };
    /// A transcript at the end of a long conversation, over the stripes.
    Shown showTranscript(bool dark) {
        TaskVM& t = task(dark ? "Dark" : "Light");
        chat(t).conversation().setMessages(longConversation());
        Shown shown;
        shown.pane = std::make_unique<TaskPaneVM>(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
        shown.scene = std::make_unique<apptest::Scene>(
            transcriptScene(), QSize(600, 400), dark, QVariantMap{{"paneObject", QVariant::fromValue<QObject*>(shown.pane.get())}});
        EXPECT_TRUE(shown.scene->ok()) << shown.scene->error().toStdString();
        shown.scene->settle(50);
        return shown;
    }
};

TEST_F(TopFade, AMaskOnAGpuRendererLetsTheBackgroundThroughTheTopEdge) {
    if (!onGpu()) {
        if (!QFileInfo::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        apptest::LiveDisplay display("800x600x24");
        ASSERT_FALSE(display.name.empty()) << "no X server";
        testkit::ScopedEnv env;
        env.set("DISPLAY", display.name);
        env.set("QT_QPA_PLATFORM", "xcb");
        env.set("QT_QUICK_BACKEND", std::nullopt);
        env.set("PEVRA_TEST_RENDERER", "opengl");
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string out;
        const int status = apptest::runProgram(
            self, {std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()}, std::nullopt, &out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(Text::contains(out, "[  PASSED  ] 1 test")) << out;
        return;
    }

    // The effect alone: a green block fades in over its top 22 px, linearly from clear, and the
    // stripes behind it show through in proportion.
    {
        apptest::Scene scene(maskScene(), QSize(400, 200));
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        ASSERT_EQ(scene.view().rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
        const QImage image = scene.grab();
        const QColor green("#10a010");
        for (int row = 0; row < 30; ++row) {
            const double alpha = std::min(1.0, (row + 0.5) / 22.0);
            QColor over = green;
            over.setAlphaF(alpha);
            EXPECT_LE(worstInRow(image, 40 + row, 0, 400, [&](int x) { return apptest::composite(over, stripeAt(x)); }),
                      4)
                << "row " << row << " of the block";
        }
        // Above the block the stripes alone.
        EXPECT_LE(worstInRow(image, 39, 0, 400, stripeAt), 2);
        apptest::keep(image, "taskscreen-topfade-mask");
    }

    // The transcript: its first row is the stripes exactly, text and all faded away, while
    // further down the conversation draws.
    for (bool dark : {false, true}) {
        auto [pane, scene] = showTranscript(dark);
        auto* list = scene->find("transcript");
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->property("masked").toBool());
        EXPECT_FALSE(scene->find("topFade")->isVisible());
        const QImage image = scene->grab();
        // (The first row's own alpha is 0.5 / 22.)
        EXPECT_LE(worstInRow(image, 0, 0, 600, stripeAt), 8);
        EXPECT_GT(drawnOverStripes(image), 500) << "the conversation is not drawn";
        apptest::keep(image, dark ? "taskscreen-topfade-dark" : "taskscreen-topfade-light");
    }
}

TEST_F(TopFade, TheSoftwareRendererGetsAGradientOfTheCardsColourAndStillDrawsTheList) {
    if (onGpu()) GTEST_SKIP() << "the software renderer's case";
    for (bool dark : {false, true}) {
        auto [pane, scene] = showTranscript(dark);
        auto* list = scene->find("transcript");
        ASSERT_TRUE(list);
        EXPECT_FALSE(list->property("masked").toBool());
        EXPECT_TRUE(scene->find("topFade")->isVisible());
        const QImage image = scene->grab();
        // The gradient starts in the card's colour (the stripes are covered) and is clear at 22 px.
        const QColor bg = Theme::shared().bg();
        EXPECT_LE(worstInRow(image, 0, 0, 600, [&](int) { return bg; }), 8);  // the first row at 0.5 / 22
        EXPECT_GT(drawnOverStripes(image), 500) << "the conversation is not drawn";
        apptest::keep(image, dark ? "taskscreen-topfade-software-dark" : "taskscreen-topfade-software-light");
    }
}

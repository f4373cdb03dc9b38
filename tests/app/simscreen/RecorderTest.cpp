// Recording the app's own window to H.264 video: both modes, refusals, links at the path, and a
// window that goes away mid-recording.
#include "simscreen/WindowRecorder.h"
#include "support/Clock.h"

#include <QTest>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace pevra;

namespace {

// Real-time limit in milliseconds for one pumpRecorderUntil call, well above the longest recording
// asked for here, which is 5 seconds.
constexpr int recorderWaitMs = 30000;

// The square crosses 400 pixels each second, so that frames taken at different times differ. The
// caller owns the view, and destroying it takes the window away from a running recording.
std::unique_ptr<QQuickView> movingWindow(QSize size) {
    auto view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view->engine());
    component.setData(R"(
        import QtQuick
        Rectangle {
            color: "#203040"
            Rectangle {
                width: 80; height: 80; color: "orange"; y: 40
                NumberAnimation on x { from: 0; to: 400; duration: 1000; loops: Animation.Infinite }
            }
        })", QUrl());
    view->setContent(QUrl(), &component, component.create());
    view->resize(size);
    view->show();
    return view;
}

struct VideoProbe {
    QString codec;
    int width = 0, height = 0;
    double duration = 0;
};
// Reads the first video stream and the container's length through ffprobe. The result is nullopt
// when ffprobe does not finish within 20 seconds or exits with an error. A file without a video
// stream still gives a value, with an empty codec and zero sizes, so callers check the codec too.
std::optional<VideoProbe> probe(const QString& path) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height",
                        "-show_entries", "format=duration", "-of", "json", path});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return std::nullopt;
    QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QJsonObject s = o["streams"].toArray().at(0).toObject();
    return VideoProbe{s["codec_name"].toString(), s["width"].toInt(), s["height"].toInt(),
                 o["format"].toObject()["duration"].toString().toDouble()};
}

/// Runs GUI work until `done` holds; bounded.
bool pumpRecorderUntil(const std::function<bool()>& done) {
    // QElapsedTimer runs on real time, so this limit still works when a test installs a
    // ManualClock.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > recorderWaitMs) return false;
        // The recording makes progress through events on this thread; a plain sleep here would
        // leave it stuck until the limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// What a Done callback reported. The error is empty both before the callback and after a success,
// so tests look at the count first; the count also shows a callback that came twice.
struct Outcome {
    int calls = 0;
    std::optional<QString> error;
};
// The callback keeps a reference, so the Outcome must outlive the recording it is given to.
WindowRecorder::Done into(Outcome& o) {
    return [&o](std::optional<QString> e) {
        ++o.calls;
        o.error = std::move(e);
    };
}

}  // namespace

TEST(WindowRecorder, BothModesWriteTwoSecondsOfEvenSizedH264) {
    auto window = movingWindow({641, 401});
    QTemporaryDir dir;
    for (bool shots : {true, false}) {
        QString path = dir.filePath(shots ? "shots.mp4" : "stream.mp4");
        Outcome o;
        // start returns the reason for a refusal, and nullopt once the recording is under way. How
        // it ended comes later, through the callback.
        ASSERT_FALSE(WindowRecorder::start(path, 2, 30, 1, shots, into(o)));
        EXPECT_NE(WindowRecorder::current(), nullptr);
        ASSERT_TRUE(pumpRecorderUntil([&] { return o.calls > 0; }));
        EXPECT_EQ(o.calls, 1);
        EXPECT_FALSE(o.error) << o.error.value_or("").toStdString();
        // The recorder has to be free again by the time the callback has been seen, or the second
        // pass of this loop would be refused.
        EXPECT_EQ(WindowRecorder::current(), nullptr);
        auto p = probe(path);
        ASSERT_TRUE(p) << (shots ? "shots" : "stream");
        EXPECT_EQ(p->codec, "h264");
        EXPECT_EQ(p->width % 2, 0);
        EXPECT_EQ(p->height % 2, 0);
        // With a device pixel ratio of 1, 641 / 2 = 320.5 is cut to 320 and 401 / 2 = 200.5 to
        // 200.
        EXPECT_EQ(p->width, 320);  // half the window's pixels, cut to even
        EXPECT_EQ(p->height, 200);
        EXPECT_NEAR(p->duration, 2.0, 0.3) << (shots ? "shots" : "stream");
        // Nothing else is left beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".part").size(), 0);
    }
}

TEST(WindowRecorder, RefusesASecondRecordingAndWindowsItCannotUse) {
    QTemporaryDir dir;
    Outcome none;
    EXPECT_EQ(WindowRecorder::start(dir.filePath("a.mp4"), 1, 30, 1, true, into(none)), QString("no window"));
    // This window stays open during the later calls, so the recorder has to pass over it and find
    // the 400 by 300 one.
    auto narrow = movingWindow({300, 400});
    EXPECT_EQ(WindowRecorder::start(dir.filePath("a.mp4"), 1, 30, 1, true, into(none)), QString("no window"));
    auto window = movingWindow({400, 300});
    // The scale makes the width 400 / 2 * 0.001 = 0.2 pixels, which leaves no even size above
    // zero.
    EXPECT_EQ(WindowRecorder::start(dir.filePath("a.mp4"), 1, 30, 0.001, true, into(none)),
              QString("the window is too small to record"));
    Outcome first, second;
    ASSERT_FALSE(WindowRecorder::start(dir.filePath("a.mp4"), 0.5, 30, 1, false, into(first)));
    EXPECT_EQ(WindowRecorder::start(dir.filePath("b.mp4"), 0.5, 30, 1, true, into(second)),
              QString("already recording"));
    ASSERT_TRUE(pumpRecorderUntil([&] { return first.calls > 0; }));
    EXPECT_FALSE(first.error);
    // Refusals come back from start alone. The counts are read after the first recording has
    // ended, so a late callback for a refused one would show here.
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(none.calls, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("b.mp4")));
}

TEST(WindowRecorder, ALinkAtThePathIsReplacedAndItsTargetLeftAlone) {
    auto window = movingWindow({400, 300});
    QTemporaryDir dir;
    QString target = dir.filePath("precious.txt");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    QString path = dir.filePath("video.mp4");
    // Writing straight to the path would follow this link and overwrite precious.txt; the recorder
    // has to replace the link itself.
    ASSERT_TRUE(QFile::link(target, path));
    Outcome o;
    ASSERT_FALSE(WindowRecorder::start(path, 0.5, 10, 1, true, into(o)));
    ASSERT_TRUE(pumpRecorderUntil([&] { return o.calls > 0; }));
    EXPECT_FALSE(o.error);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep me");
    auto p = probe(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->codec, "h264");
}

TEST(WindowRecorder, AWindowGoneMidwayKeepsTheFramesSoFar) {
    auto window = movingWindow({400, 300});
    QTemporaryDir dir;
    QString path = dir.filePath("cut.mp4");
    Outcome o;
    ASSERT_FALSE(WindowRecorder::start(path, 5, 30, 1, true, into(o)));
    QElapsedTimer t;
    t.start();
    // Lets frames gather for 600 ms of the 5 seconds before the window is destroyed.
    ASSERT_TRUE(pumpRecorderUntil([&] { return t.elapsed() > 600; }));
    window.reset();
    ASSERT_TRUE(pumpRecorderUntil([&] { return o.calls > 0; }));
    // Both hold at once: the callback reports an error, and the file is still a playable video of
    // the frames taken before it.
    ASSERT_TRUE(o.error);
    EXPECT_EQ(*o.error, "the window couldn't be captured");
    EXPECT_EQ(WindowRecorder::current(), nullptr);
    auto p = probe(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->codec, "h264");
    EXPECT_GT(p->duration, 0.2);
    // The video ends near the moment the window went; it is not stretched to the 5 seconds asked
    // for.
    EXPECT_LT(p->duration, 2.0);
}

TEST(WindowRecorder, VideoSizeAndFrameRateLimits) {
    // Size times pixel ratio, halved, times scale, then cut to even: 1001 * 2 / 2 * 1 = 1001
    // becomes 1000. With a scale of 0.5 below, 500.5 becomes 500.
    EXPECT_EQ(WindowRecorder::videoSize({1001, 700}, 2, 1), QSize(1000, 700));
    EXPECT_EQ(WindowRecorder::videoSize({641, 401}, 1, 1), QSize(320, 200));
    EXPECT_EQ(WindowRecorder::videoSize({1001, 700}, 2, 0.5), QSize(500, 350));
    // 3 / 2 = 1.5 cuts down to 0, and an empty size stands for one that can't be recorded.
    EXPECT_TRUE(WindowRecorder::videoSize({3, 3}, 1, 1).isEmpty());
    EXPECT_TRUE(WindowRecorder::videoSize({1000, 700}, 2, qInf()).isEmpty());
    EXPECT_TRUE(WindowRecorder::videoSize({1000, 700}, 2, qQNaN()).isEmpty());
    // Rates are held between 1 and 120, fractions are kept, and NaN counts as the lowest rate.
    EXPECT_EQ(WindowRecorder::clampFps(0), 1);
    EXPECT_EQ(WindowRecorder::clampFps(-5), 1);
    EXPECT_EQ(WindowRecorder::clampFps(qQNaN()), 1);
    EXPECT_EQ(WindowRecorder::clampFps(29.97), 29.97);
    EXPECT_EQ(WindowRecorder::clampFps(500), 120);
}

TEST(WindowRecorder, TheControlHandlerWaitsOnItsOwnThreadForTheEnd) {
    auto window = movingWindow({400, 300});
    QTemporaryDir dir;
    auto handler = WindowRecorder::handler();
    // The outer optional tells whether the handler has returned, the inner one holds its error, so
    // a success is a set outer value around nullopt.
    std::optional<std::optional<std::string>> first, second;
    // The handler blocks its caller until the recording ends, while this thread must keep handling
    // events for it to get there. Hence a thread of its own.
    std::thread caller([&] { first = handler(dir.filePath("ctl.mp4").toStdString(), 0.5, 30, 1, false); });
    // The second call starts only once the first recording is registered; otherwise either of them
    // could be the one refused.
    ASSERT_TRUE(pumpRecorderUntil([&] { return WindowRecorder::current() != nullptr; }));
    std::thread again([&] { second = handler(dir.filePath("other.mp4").toStdString(), 0.5, 30, 1, true); });
    ASSERT_TRUE(pumpRecorderUntil([&] { return first.has_value() && second.has_value(); }));
    caller.join();
    again.join();
    EXPECT_EQ(*first, std::nullopt);
    EXPECT_EQ(*second, std::optional<std::string>("already recording"));
    auto p = probe(dir.filePath("ctl.mp4"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->codec, "h264");
}

TEST(WindowRecorder, ARecordingWithoutAnEndGivesUpThirtySecondsLate) {
    auto window = movingWindow({400, 300});
    QTemporaryDir dir;
    auto clock = std::make_shared<ManualClock>();
    // Installed before start, so that the recording's time limit is measured on the clock this
    // test moves.
    Clock::setCurrent(clock);
    Outcome o;
    ASSERT_FALSE(WindowRecorder::start(dir.filePath("late.mp4"), 1, 30, 1, true, into(o)));
    // The clock jumps past the limit before the recording could end on its own.
    clock->advance(1 + WindowRecorder::overrun + 0.1);
    ASSERT_TRUE(pumpRecorderUntil([&] { return o.calls > 0; }));
    // Takes the manual clock out again before the checks, so that later tests do not run on it.
    Clock::setCurrent(nullptr);
    EXPECT_EQ(o.error, std::optional<QString>("the recording didn't finish"));
    EXPECT_EQ(WindowRecorder::current(), nullptr);
    // Its late end changes nothing.
    QTest::qWait(300);
    // The recording gave up first, so whatever finishes during the wait must not call back a
    // second time.
    EXPECT_EQ(o.calls, 1);
}

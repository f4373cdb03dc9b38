// The live screen on a booted stand-in device through the real simulator bridge: what is drawn
// equals the framebuffer at mapped points, upright and turned, and a click presses the scripted
// app's button; without the HID builder, one toast and no device input.
#include "BridgeTestKit.h"
#include "LiveDisplay.h"
#include "simscreen/FramebufferItem.h"
#include "simscreen/FramebufferView.h"
#include "simscreen/ScreenDiagnostics.h"
#include "Theme/Toast.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace pevra::testkit {
namespace {

constexpr int guiWaitMs = 30000;

bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > guiWaitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

/// Paints the four quarters of the device's framebuffer and counts a new frame, as the device does.
struct Framebuffer {
    int width = 0, height = 0, stride = 0;
    explicit Framebuffer(const std::string& path) : path_(path) {
        int fd = ::open(path.c_str(), O_RDWR);
        uint32_t header[5] = {};
        EXPECT_EQ(::pread(fd, header, sizeof header, 4), ssize_t(sizeof header));
        ::close(fd);
        width = int(header[1]), height = int(header[2]), stride = int(header[3]);
    }
    static constexpr QRgb quarters[4] = {0xffd02020, 0xff20c040, 0xff2040e0, 0xfff0f0f0};
    void paintQuarters() {
        int fd = ::open(path_.c_str(), O_RDWR);
        size_t size = 32 + size_t(stride) * height;
        auto* base = static_cast<unsigned char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(base + 32 + size_t(y) * stride);
            for (int x = 0; x < width; ++x) row[x] = quarters[(y >= height / 2) * 2 + (x >= width / 2)];
        }
        uint64_t counter;
        std::memcpy(&counter, base + 24, 8);
        ++counter;
        std::memcpy(base + 24, &counter, 8);
        munmap(base, size);
        ::close(fd);
    }
    std::string path_;
};

class LiveScreenTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        FramebufferView::setBridge(nullptr);
        FramebufferView::forgetWarningsForTesting();
        FramebufferView::showToast() = [this](const Toast& t) { toasts.push_back(t); };
    }
    void TearDown() override {
        window.reset();
        FramebufferView::showToast() = [](const Toast&) {};
        BridgeTest::TearDown();
    }
    /// The wrapper in an offscreen window, on a device.
    QQuickItem* show(const std::string& udid) {
        window = std::make_unique<QQuickView>();
        window->setResizeMode(QQuickView::SizeRootObjectToView);
        window->engine()->addImportPath("qrc:/");  // the screen's QML module
        window->setSource(QUrl("qrc:/Pevra/SimScreen/FramebufferSimulator.qml"));
        EXPECT_EQ(window->status(), QQuickView::Ready);
        window->resize(700, 900);
        window->show();
        QQuickItem* root = window->rootObject();
        root->setProperty("udid", QString::fromStdString(udid));
        return root;
    }
    /// The device's four quarters drawn at their centres in `shot`, each within `tolerance` (the
    /// sum of the channels' differences).
    void expectQuarters(const QImage& shot, int tolerance, const std::string& label) {
        ScreenGeometry g = item()->screenGeometry();
        QSizeF S = g.portraitScreen();
        const QPointF centres[4] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
        for (int q = 0; q < 4; ++q) {
            QPointF v = item()->mapToScene(g.viewPoint({centres[q].x() * S.width(), centres[q].y() * S.height()}));
            QColor seen = shot.pixelColor(int(v.x()), int(v.y()));
            QColor wanted = QColor::fromRgb(Framebuffer::quarters[q]);
            EXPECT_LE(std::abs(seen.red() - wanted.red()) + std::abs(seen.green() - wanted.green()) +
                          std::abs(seen.blue() - wanted.blue()),
                      tolerance)
                << label << " quarter " << q << " " << seen.name().toStdString();
        }
    }
    FramebufferView* view() { return qobject_cast<FramebufferView*>(window->rootObject()->property("view").value<QObject*>()); }
    FramebufferItem* item() { return qobject_cast<FramebufferItem*>(window->rootObject()->property("item").value<QObject*>()); }

    std::unique_ptr<QQuickView> window;
    std::vector<Toast> toasts;
};

TEST_F(LiveScreenTest, DrawsTheFramebufferAtMappedPointsAndClicksPressTheAppsButton) {
    auto device = devices_.addBooted();
    FakeApp app(device.udid, "Fake");
    QQuickItem* root = show(device.udid);
    ASSERT_TRUE(pumpUntil([&] { return view()->live(); })) << ScreenDiagnostics::attachInfo().toStdString();
    EXPECT_TRUE(toasts.empty());
    Framebuffer fb(deviceFolder(device.udid) + "/framebuffer");
    ASSERT_GT(fb.width, 0);
    // The surface's seed is the device's frame counter.
    auto display = PevraSimDisplay::forUDID(device.udid, developerDir());
    uint32_t seed = display->seed();
    fb.paintQuarters();
    EXPECT_EQ(display->seed(), seed + 1);
    ASSERT_TRUE(pumpUntil([&] { return qRed(view()->frame().pixel(fb.width / 4, fb.height / 4)) == 0xd0; }));

    for (const char* orientation : {"portrait", "landscapeRight"}) {
        root->setProperty("orientation", orientation);
        double angle = QString(orientation) == "portrait" ? 0 : 90;
        ASSERT_TRUE(pumpUntil([&] { return item()->displayAngle() == angle; }));
        expectQuarters(window->grabWindow(), 12, orientation);
    }

    // The app's button "Press me" at (20, 120, 120, 44) of 393 x 852 points, clicked turned.
    ScreenGeometry g = item()->screenGeometry();
    QSizeF S = g.portraitScreen();
    QPointF press = item()->mapToScene(g.viewPoint({80.0 / 393 * S.width(), 142.0 / 852 * S.height()}));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, press.toPoint());
    ASSERT_TRUE(eventually([&] { return !app.of("pressed").empty(); }));
    EXPECT_EQ(app.of("pressed")[0]["id"], 2);

    // A drag: one touch that moves and lifts where the pointer let go.
    QPointF from = item()->mapToScene(g.viewPoint({200, 600})), to = item()->mapToScene(g.viewPoint({200, 300}));
    size_t before = app.of("touch").size();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, from.toPoint());
    for (int i = 1; i <= 5; ++i) {
        QPointF at = from + (to - from) * (i / 5.0);
        QMouseEvent move(QEvent::MouseMove, window->mapFromGlobal(window->mapToGlobal(at)), window->mapToGlobal(at),
                         Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(window.get(), &move);
        QTest::qWait(20);
    }
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, to.toPoint());
    ASSERT_TRUE(eventually([&] {
        auto t = app.of("touch");
        return t.size() > before && t.back()["phase"] == "ended";
    }));
    auto touches = app.of("touch");
    std::vector<JSONValue> drag(touches.begin() + long(before), touches.end());
    ASSERT_GE(drag.size(), 3u);
    EXPECT_EQ(drag.front()["phase"], "began");
    EXPECT_EQ(drag[1]["phase"], "moved");
    EXPECT_NEAR(drag.front()["y"].get<double>(), 600.0 / 874, 0.01);
    EXPECT_NEAR(drag.back()["y"].get<double>(), 300.0 / 874, 0.01);
}

TEST_F(LiveScreenTest, WithoutTheHidBuilderOneToastAndTheScreenStillLive) {
    env_.set("PEVRA_SIMFW_ABSENT", std::string("IndigoHIDMessageForMouseNSEvent"));
    auto device = devices_.addBooted();
    FakeApp app(device.udid, "Fake");
    QQuickItem* root = show(device.udid);
    ASSERT_TRUE(pumpUntil([&] { return view()->live(); }));
    EXPECT_EQ(view()->input(), nullptr);
    // Another attachment to the same device tells nothing new.
    root->setProperty("udid", "");
    root->setProperty("udid", QString::fromStdString(device.udid));
    ASSERT_TRUE(pumpUntil([&] { return view()->live(); }));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Simulator input is limited");
    EXPECT_TRUE(toasts[0].subtitle.value_or("").startsWith("SimulatorKit: SimulatorKit has no IndigoHIDMessageForMouseNSEvent"));
    EXPECT_TRUE(ScreenDiagnostics::attachInfo().contains("input: app only ("));
    // Without a session a click goes nowhere (no device input, no crash).
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(350, 450));
    QTest::qWait(200);
    EXPECT_TRUE(app.of("touch").empty());
}

}  // namespace
}  // namespace pevra::testkit

namespace pevra::testkit {
namespace {

class LiveScreenX11 : public LiveScreenTest {};

// Runs inside Xvfb (started by the test below): a real X11 click made with xdotool. Elsewhere it
// skips, so the suite lists it as a test of its own.
TEST_F(LiveScreenX11, AnXdotoolClickPressesTheAppsButton) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "runs under Xvfb only";
    auto device = devices_.addBooted();
    FakeApp app(device.udid, "Fake");
    show(device.udid);
    Framebuffer(deviceFolder(device.udid) + "/framebuffer").paintQuarters();
    // The click is aimed from the item's layout: wait until the window has its size and has drawn
    // the device, so the point is where the screen really is when X delivers the click.
    ASSERT_TRUE(pumpUntil([&] {
        return view()->live() && window->isExposed() && window->size() == QSize(700, 900) && item()->width() > 0 &&
               view()->frameNumber() > 0;
    })) << "live " << view()->live() << ", exposed " << window->isExposed() << ", window " << window->width() << "x"
        << window->height() << ", item width " << item()->width() << ", frames " << view()->frameNumber() << ", display "
        << qgetenv("DISPLAY").toStdString();
    QTest::qWait(100);
    ScreenGeometry g = item()->screenGeometry();
    QSizeF S = g.portraitScreen();
    QPointF press = item()->mapToScene(g.viewPoint({80.0 / 393 * S.width(), 142.0 / 852 * S.height()}));
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", "--sync", "--window", QString::number(window->winId()), QString::number(int(press.x())),
                              QString::number(int(press.y())), "click", "1"});
    ASSERT_TRUE(xdotool.waitForFinished(20000));
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !app.of("pressed").empty(); }));
    EXPECT_EQ(app.of("pressed")[0]["id"], 2);
}

// The software renderer draws the frame fitted to the screen's drawn size (its paints while the
// reload's glow moves over the screen then copy it instead of scaling it again), and fits it anew
// when the screen's size changes; what shows is the device's picture either way.
TEST_F(LiveScreenTest, UnderTheSoftwareRendererTheFrameIsFittedOnceToTheDrawnSize) {
    auto device = devices_.addBooted();
    show(device.udid);
    ASSERT_TRUE(pumpUntil([&] { return view()->live(); })) << ScreenDiagnostics::attachInfo().toStdString();
    Framebuffer fb(deviceFolder(device.udid) + "/framebuffer");
    fb.paintQuarters();
    ASSERT_TRUE(pumpUntil([&] { return qRed(view()->frame().pixel(fb.width / 4, fb.height / 4)) == 0xd0; }));
    QSize before;
    for (QSize size : {QSize(700, 900), QSize(400, 600)}) {
        window->resize(size);
        const auto fitted = [&] {
            return (item()->portraitRect().size() * window->effectiveDevicePixelRatio()).toSize();
        };
        ASSERT_TRUE(pumpUntil([&] {
            window->grabWindow();
            return window->rootObject()->width() == size.width() && fitted() != before && item()->textureSize() == fitted();
        })) << size.width() << " " << item()->textureSize().width() << " " << fitted().width();
        before = fitted();
        EXPECT_LT(item()->textureSize().width(), fb.width);
        expectQuarters(window->grabWindow(), 0, std::to_string(size.width()));
    }
}

TEST(LiveScreenUnderX11, AClickFromXdotoolReachesTheDevice) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "no Xvfb or xdotool";
    // A server on a number of its own: `xvfb-run -a` beside another test's may pick the same one.
    LiveDisplay display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display.name));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_QUICK_BACKEND", "software");
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=LiveScreenX11.*"});
    ASSERT_TRUE(run.waitForFinished(int(waitSeconds(120) * 1000)));
    QString out = QString::fromLocal8Bit(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace
}  // namespace pevra::testkit

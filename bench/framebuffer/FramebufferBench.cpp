// The live simulator screen in an offscreen window: from a damage notice until the window has
// swapped a frame showing that seed (median of N), against a bare copy of the same framebuffer
// into a QImage, both in this run; goal within 6x. Then the process CPU of a still screen over
// S seconds against the same window drawing 60 frames a second; goal at most 2%.
#include "simscreen/FramebufferItem.h"
#include "simscreen/FramebufferView.h"
#include "simscreen/SimScreenBridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/resource.h>
#include <vector>

using namespace pevra;

namespace {

/// A 1206 x 2622 framebuffer in memory that draws when told.
class BenchDisplay : public LiveDisplay {
public:
    BenchDisplay() : pixels(size_t(w) * h) {}
    QSizeF pixelSize() const override { return QSizeF(w, h); }
    std::optional<uint32_t> seed() override { return seed_.load(); }
    bool copyFrame(QImage& into) override {
        if (into.width() != w || into.height() != h) into = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y) std::memcpy(into.scanLine(y), pixels.data() + size_t(y) * w, size_t(w) * 4);
        return true;
    }
    std::optional<QRectF> findIsland() override { return std::nullopt; }
    bool refresh() override { return true; }
    bool observe(std::function<void()> d, std::function<void()>) override {
        std::lock_guard lock(mutex);
        damage = std::move(d);
        return true;
    }
    void stopObserving() override {
        std::lock_guard lock(mutex);
        damage = nullptr;
    }
    std::optional<QString> maskPath() const override { return std::nullopt; }
    std::optional<QString> sensorBarPath() const override { return std::nullopt; }

    /// The device draws a frame: new pixels, the next seed; nobody is told yet.
    uint32_t paint(uint32_t colour) {
        std::fill(pixels.begin(), pixels.end(), colour);
        return ++seed_;
    }
    /// The damage notice, as the device sends it once a frame is drawn.
    void notify() {
        std::function<void()> d;
        {
            std::lock_guard lock(mutex);
            d = damage;
        }
        if (d) d();
    }
    uint32_t draw(uint32_t colour) {
        uint32_t s = paint(colour);
        notify();
        return s;
    }

    const int w = 1206, h = 2622;
    std::vector<uint32_t> pixels;
    std::atomic<uint32_t> seed_{1};
    std::mutex mutex;
    std::function<void()> damage;
};

class BenchBridge : public SimScreenBridge {
public:
    std::shared_ptr<BenchDisplay> made = std::make_shared<BenchDisplay>();
    std::shared_ptr<LiveDisplay> display(const std::string&, const std::string&, std::string*) override { return made; }
    std::shared_ptr<LiveInput> input(const std::string&, const std::string&, std::string* e) override {
        if (e) *e = "none in a benchmark";
        return nullptr;
    }
};

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool pumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10;
    auto bridge = std::make_shared<BenchBridge>();
    FramebufferView::setBridge(bridge);

    QQuickView window;
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.engine()->addImportPath("qrc:/");  // the screen's QML module
    window.setSource(QUrl("qrc:/Pevra/SimScreen/FramebufferSimulator.qml"));
    window.resize(600, 1000);
    window.show();
    QQuickItem* root = window.rootObject();
    auto* view = qobject_cast<FramebufferView*>(root->property("view").value<QObject*>());
    root->setProperty("udid", "BENCH");
    if (!pumpUntil([&] { return view->live(); })) {
        std::fprintf(stderr, "never attached\n");
        return 1;
    }

    // Damage to a swapped frame showing that seed.
    uint32_t wanted = 0;
    bool shown = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (view->presentedSeed() == wanted) shown = true;
    }, Qt::DirectConnection);
    std::vector<double> latencies, copies;
    QImage bare;
    for (int i = 0; i < frames; ++i) {
        pumpUntil([] { return false; }, 20);  // let the last frame settle
        shown = false;
        // The clock starts with the damage notice: the device's own drawing is not ours to count.
        wanted = bridge->made->paint(i % 2 ? 0xff204080u : 0xff806040u);
        QElapsedTimer t;
        t.start();
        bridge->made->notify();
        if (!pumpUntil([&] { return shown; })) {
            std::fprintf(stderr, "frame %d never shown\n", i);
            return 1;
        }
        latencies.push_back(t.nsecsElapsed() / 1e6);
        // The bare copy of the same frame, measured beside it so both see the same machine.
        {
            QElapsedTimer c;
            c.start();
            bridge->made->copyFrame(bare);
            copies.push_back(c.nsecsElapsed() / 1e6);
        }
    }
    double shownMs = median(latencies), copyMs = median(copies);
    std::printf("damage to swapped frame: median %.3f ms of %d\n", shownMs, frames);
    std::printf("bare framebuffer copy:   median %.3f ms\n", copyMs);
    std::printf("ratio %.2fx (goal <= 6x)\n", shownMs / copyMs);

    // A still screen sleeps; the same window at 60 frames a second draws every frame.
    auto cpuOver = [&](bool drawing) {
        double start = cpuSeconds();
        QEventLoop loop;
        QTimer frames;
        uint32_t colour = 0;
        QObject::connect(&frames, &QTimer::timeout, [&] { bridge->made->draw(++colour % 2 ? 0xff204080u : 0xff806040u); });
        if (drawing) frames.start(16);
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        return cpuSeconds() - start;
    };
    pumpUntil([] { return false; }, 1500);  // past the 30 still ticks: asleep
    double still = cpuOver(false), busy = cpuOver(true);
    std::printf("still screen CPU %.3f s, 60 fps CPU %.3f s over %.0f s: %.2f%% (goal <= 2%%)\n", still, busy,
                seconds, busy > 0 ? 100 * still / busy : 0.0);
    return 0;
}

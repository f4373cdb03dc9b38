// The live screen in a window over a real project model running the UIKit catalog on a booted
// stand-in iPhone 16 Pro: clicks and keys on the screen reach the app through the screen's own
// input mapping, checked on the app's element tree, and what the window shows equals the device's
// framebuffer. Every wait is bounded; nothing is timed.
#include "simscreen/FramebufferItem.h"
#include "simscreen/FramebufferView.h"
#include "simscreen/ScreenDiagnostics.h"
#include "LiveProject.h"
#include "SimTestKit.h"
#include "Theme/Toast.h"
#include "control/SessionOperations.h"
#include "support/Text.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <regex>

using namespace pevra;
using namespace pevra::projecttest;
using State = Session::State;

namespace {

void collectStrings(const JSONValue& v, std::string& out) {
    if (v.is_string()) out += v.get<std::string>() + "\n";
    else if (v.is_structured())
        for (const auto& c : v) collectStrings(c, out);
}

/// The app's element tree as the agent reads it: one line per element with its frame in points.
std::string tree(ProjectVM& vm) {
    auto port = vm.session();
    if (!port) return "(no session)";
    try {
        std::string out;
        collectStrings(port->runtimeCommand(JSONValue{{"cmd", "describe"}}, answerLimit), out);
        return out;
    } catch (const std::exception& e) {
        return e.what();
    }
}

/// The frame of the first element whose line holds `mark` (an id="..." or a quoted label).
std::optional<QRectF> frameOf(const std::string& described, const std::string& mark) {
    std::istringstream lines(described);
    static const std::regex frame("\\[(-?[0-9.]+),(-?[0-9.]+) ([0-9.]+)\u00D7([0-9.]+)\\]");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (Text::contains(line, mark) && std::regex_search(line, m, frame))
            return QRectF(std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]));
    }
    return std::nullopt;
}

/// An image's mean colour over a square `footprint` pixels wide around a point.
QColor average(const QImage& image, QPointF centre, double footprint) {
    int half = std::max(0, int(footprint / 2));
    int r = 0, g = 0, b = 0, n = 0;
    for (int y = int(centre.y()) - half; y <= int(centre.y()) + half; ++y)
        for (int x = int(centre.x()) - half; x <= int(centre.x()) + half; ++x) {
            if (!image.valid(x, y)) continue;
            QColor c = image.pixelColor(x, y);
            r += c.red(), g += c.green(), b += c.blue(), ++n;
        }
    return n ? QColor(r / n, g / n, b / n) : QColor();
}

class CatalogScreen : public ::testing::Test {
protected:
    void SetUp() override {
        devices.add("iPhone 16 Pro", testkit::kIPhone16Pro);
        folder = home.home() + "/UIKitCatalog";
        testkit::copyFixtureRepository("UIKitCatalog", folder);
        ProjectVM::showToast() = [this](Toast t) { toasts.push_back(std::move(t)); };
        FramebufferView::setBridge(nullptr);
        FramebufferView::forgetWarningsForTesting();
        FramebufferView::showToast() = [this](const Toast& t) { toasts.push_back(t); };
        SessionOperations::install(registry);
        vm = std::make_unique<ProjectVM>(folder, registry, std::make_shared<LiveFactory>(), &defaults);
    }
    void TearDown() override {
        window.reset();
        if (vm->session()) vm->stop(false);
        vm->stopping().wait_for(std::chrono::duration<double>(testkit::waitSeconds(120)));
        GlobalPool::waitIdle(testkit::waitSeconds(30));
        vm.reset();
        ProjectVM::showToast() = [](Toast) {};
        FramebufferView::showToast() = [](const Toast&) {};
    }
    FramebufferView* view() { return qobject_cast<FramebufferView*>(window->rootObject()->property("view").value<QObject*>()); }
    FramebufferItem* item() { return qobject_cast<FramebufferItem*>(window->rootObject()->property("item").value<QObject*>()); }

    /// Where a point of the device lands in the window.
    QPoint at(QPointF devicePoint) { return item()->mapToScene(item()->screenGeometry().viewPoint(devicePoint)).toPoint(); }

    /// Clicks the middle of the element marked `mark` once the app shows it.
    void tap(const std::string& mark) {
        std::optional<QRectF> f;
        ASSERT_TRUE(pumpUntil([&] { return bool(f = frameOf(tree(*vm), mark)); }, answerLimit)) << mark << "\n" << tree(*vm);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, at(f->center()));
    }

    /// The window's pixels equal the device's framebuffer at a grid of points of `area`.
    void expectDrawnAsFramebuffer(QRectF area) {
        // The app may still be animating: take a grab during which no new device frame came in,
        // so the window shows exactly the frame held.
        QImage shot, frame;
        ASSERT_TRUE(pumpUntil([&] {
            quint64 before = view()->frameNumber();
            shot = window->grabWindow();
            frame = view()->frame();
            return view()->frameNumber() == before;
        }, answerLimit));
        ASSERT_FALSE(frame.isNull());
        double scale = frame.width() / item()->screenGeometry().portraitScreen().width();
        int compared = 0;
        for (double fx : {0.2, 0.5, 0.8})
            for (double fy : {0.2, 0.5, 0.8}) {
                QPointF p(area.x() + fx * area.width(), area.y() + fy * area.height());
                QPoint w = at(p);
                // Both sides over the same 5 x 5 window pixels: a single pixel of text set against
                // the framebuffer's filtered footprint would differ on every stroke.
                QColor want = average(frame, QPointF(p.x() * scale, p.y() * scale), 5 * scale / item()->screenScale());
                QColor seen = average(shot, QPointF(w), 5);
                EXPECT_LE(std::abs(seen.red() - want.red()) + std::abs(seen.green() - want.green()) +
                              std::abs(seen.blue() - want.blue()),
                          24)
                    << "at " << p.x() << "," << p.y() << " seen " << seen.name().toStdString() << " framebuffer "
                    << want.name().toStdString();
                ++compared;
            }
        EXPECT_EQ(compared, 9);
    }

    testkit::StandinHome home;
    testkit::DeviceSet devices;
    std::string folder;
    AppDefaults defaults{Defaults::standardDomain};
    SessionRegistry registry;
    std::unique_ptr<ProjectVM> vm;
    std::unique_ptr<QQuickView> window;
    std::vector<Toast> toasts;
};

TEST_F(CatalogScreen, ClicksAndTypingOnTheScreenReachTheApp) {
    ASSERT_TRUE(pumpUntil([&] { return !vm->status()->preparing(); }, testkit::waitSeconds(120)));
    vm->startWhenPrepared();
    ASSERT_TRUE(pumpUntil([&] { return vm->status()->state() == State::ready || vm->status()->state() == State::failed; }, startLimit));
    ASSERT_EQ(vm->status()->state(), State::ready) << logged(*vm);
    ASSERT_TRUE(vm->session()->device());
    const std::string udid = vm->session()->device()->udid;

    window = std::make_unique<QQuickView>();
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    window->engine()->addImportPath("qrc:/");  // the screen's QML module
    window->setSource(QUrl("qrc:/Pevra/SimScreen/FramebufferSimulator.qml"));
    ASSERT_EQ(window->status(), QQuickView::Ready);
    window->resize(700, 900);
    window->show();
    window->rootObject()->setProperty("vm", QVariant::fromValue<QObject*>(vm.get()));
    window->rootObject()->setProperty("udid", QString::fromStdString(udid));
    ASSERT_TRUE(pumpUntil([&] { return view()->live() && !view()->frame().isNull(); }, answerLimit))
        << ScreenDiagnostics::attachInfo().toStdString();
    ASSERT_TRUE(view()->input()) << ScreenDiagnostics::attachInfo().toStdString();
    EXPECT_TRUE(toasts.empty()) << toasts[0].title.toStdString();

    // The add button opens the composer; a click in its field and typed keys fill it.
    ASSERT_TRUE(pumpUntil([&] { return Text::contains(tree(*vm), "items.table"); }, answerLimit)) << tree(*vm);
    tap("\"Add\"");
    tap("id=\"composer.title\"");
    for (QChar c : QString::fromUtf8("Milk é")) {
        Qt::Key key = c == ' ' ? Qt::Key_Space : c.isLetter() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, window.get(), key, QString(c), {});
        QTest::sendKeyEvent(QTest::Release, window.get(), key, QString(c), {});
    }
    ASSERT_TRUE(pumpUntil([&] { return Text::contains(tree(*vm), "value=\"Milk é\""); }, answerLimit)) << tree(*vm);
    auto field = frameOf(tree(*vm), "id=\"composer.title\"");
    ASSERT_TRUE(field);
    // The typed text is drawn: the window shows the device's pixels over the field.
    pumpUntil([] { return false; }, 0.5);
    expectDrawnAsFramebuffer(*field);
    QSizeF S = item()->screenGeometry().portraitScreen();
    expectDrawnAsFramebuffer(QRectF(0, 0, S.width(), S.height()));

    // Return pressed on the screen submits the field: the item is added and the list shows it.
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] {
        auto t = tree(*vm);
        return Text::contains(t, "\"Milk é\"") && !Text::contains(t, "composer.title");
    }, answerLimit)) << tree(*vm);

    // A second screen: the controls tab, where a click on the counter counts.
    tap("\"Controls\"");
    tap("id=\"controls.counter\"");
    ASSERT_TRUE(pumpUntil([&] { return Text::contains(tree(*vm), "Tapped 1 times"); }, answerLimit)) << tree(*vm);
    auto counter = frameOf(tree(*vm), "id=\"controls.counter\"");
    ASSERT_TRUE(counter);
    expectDrawnAsFramebuffer(*counter);

    // A drag up the controls screen, below its controls, scrolls it: the counter goes up with it.
    const QPointF from(S.width() / 2, S.height() * 0.8), to(S.width() / 2, S.height() * 0.4);
    QTest::mousePress(window.get(), Qt::LeftButton, {}, at(from));
    for (int i = 1; i <= 12; ++i) {
        QTest::mouseMove(window.get(), at(from + (to - from) * (i / 12.0)));
        pumpUntil([] { return false; }, 0.03);
    }
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, at(to));
    ASSERT_TRUE(pumpUntil([&] {
        auto moved = frameOf(tree(*vm), "id=\"controls.counter\"");
        return !moved || moved->y() < counter->y() - 100;
    }, answerLimit)) << tree(*vm);
}

}  // namespace

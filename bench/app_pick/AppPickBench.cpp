// 1,000 pointer positions hovered in pick mode over a cached list of 2,000 elements (the hit
// test, the hover's replace-or-keep, the list-age check) against a bare loop over the same
// rectangles doing the same half-open tests and smallest-area choice. GUI-thread CPU time.
#include "AppBenchKit.h"
#include "shell/AppDefaults.h"
#include "BenchKit.h"
#include "project/ProjectVM.h"
#include "platform/Defaults.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <filesystem>
#include <random>

using namespace pevra;

namespace {

constexpr int elementCount = 2000;
constexpr int pointCount = 1000;

struct Rect {
    double x, y, w, h;
};

// The fixed seed gives the same rectangles on each run of a build. Positions reach 380 across and
// 760 down, since y is doubled; widths run from 8 to 200 and heights from 4 to 100, so rectangles
// overlap and the smallest-area choice has work to do.
std::vector<Rect> makeRects() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(0, 380), size(8, 200);
    std::vector<Rect> out;
    for (int i = 0; i < elementCount; ++i) out.push_back({pos(rng), pos(rng) * 2, size(rng), size(rng) / 2});
    return out;
}

/// A ready app whose element list is the given rectangles.
struct ElementsPort : bench::IdlePort {
    ElementsPort(std::shared_ptr<Session> s, JSONValue elements) : IdlePort(std::move(s)), elements_(std::move(elements)) {}
    Session::State state() const override { return Session::State::ready; }
    // The same list answers every command, whatever it asks.
    JSONValue runtimeCommand(JSONValue, double) override { return {{"ok", true}, {"elements", elements_}}; }
    JSONValue elements_;
};
using Factory = bench::ReadyFactory<ElementsPort, JSONValue>;

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QGuiApplication is made, as that is when the platform plugin is chosen;
    // a platform already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string home = std::filesystem::temp_directory_path() / ("pevra-bench-pick-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    QGuiApplication app(argc, argv);
    ProjectVM::showToast() = [](Toast) {};
    AppDefaults defaults(Defaults::standardDomain);
    // The clock stands still, so the cached list is never asked for again while hovering.
    Clock::setCurrent(std::make_shared<ManualClock>());

    const auto rects = makeRects();
    const char* roles[] = {"button", "text", "image", "group", "cell"};
    JSONValue elements = JSONValue::array();
    // Roles go round by index, so elements 3, 8, 13 and so on are groups; the bare loop's i % 5 ==
    // 3 depends on this order.
    for (size_t i = 0; i < rects.size(); ++i)
        elements.push_back({{"ref", "e" + std::to_string(i)}, {"role", roles[i % 5]}, {"label", "Row " + std::to_string(i)},
                            {"frame", {rects[i].x, rects[i].y, rects[i].w, rects[i].h}}});
    std::vector<QPointF> points;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> px(0, 402), py(0, 874);
    for (int i = 0; i < pointCount; ++i) points.emplace_back(px(rng), py(rng));

    SessionRegistry registry;
    ProjectVM vm(home + "/App", registry, std::make_shared<Factory>(elements), &defaults);
    while (vm.status()->preparing()) QCoreApplication::processEvents();
    vm.start();
    // The list arrives while events are processed, so the wait below lets all 2,000 elements land
    // before the timing starts.
    vm.picks()->setPickMode(true);
    while (vm.picks()->pickElements().size() != rects.size()) QCoreApplication::processEvents();

    int hits = 0;
    const double model = bench::bestCpuMs(5, [&] {
        for (const auto& p : points) {
            vm.picks()->hover(p);
            hits += vm.picks()->pickHover().has_value();
        }
    });
    // Both counters add up over the repeats of their timing call, so the two calls must keep the
    // same repeat count for the totals to agree.
    int bareHits = 0;
    const double bare = bench::bestCpuMs(5, [&] {
        for (const auto& p : points) {
            const Rect* best = nullptr;
            for (size_t i = 0; i < rects.size(); ++i) {
                const Rect& r = rects[i];
                // Left and top edges belong to the rectangle, right and bottom ones do not: x = 10
                // with w = 20 takes 10 but not 30.
                if (!(r.x <= p.x() && p.x() < r.x + r.w && r.y <= p.y() && p.y() < r.y + r.h)) continue;
                if (i % 5 == 3) continue;  // the group
                // The strict comparison keeps the earlier element when two areas are equal.
                if (!best || r.w * r.h < best->w * best->h) best = &r;
            }
            bareHits += best != nullptr;
        }
    });
    vm.stop(false);
    vm.stopping().wait();
    Clock::setCurrent(nullptr);
    std::filesystem::remove_all(home);
    // The ratio means something only if both sides did the same work. This compares how many
    // points hit something, not which element each one hit.
    if (hits != bareHits) {
        std::printf("app pick: hit counts differ (%d vs %d)\n", hits, bareHits);
        return 1;
    }
    std::printf("app pick, %d points over %d elements: hover %.2f ms, bare loop %.2f ms, ratio %.2f (goal <= 3)\n", pointCount,
                elementCount, model, bare, model / bare);
    return 0;
}

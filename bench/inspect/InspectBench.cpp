// Describes a near-800-line screen of the stand-in UIKit and audits it, each against one toolkit
// render of the same screen in the same run, and prints the ratios (goals: describe at most 0.5,
// audit at most 1.5).
//
// All three are warmed up first, then timed in alternating rounds on this thread's processor time:
// each round's ratios compare work done moments apart, and the middle ratio over the rounds is the
// figure. Timing each side in a block of its own on the wall clock let the load of the moment, not the
// work, decide the ratio.
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "InspectAudit.h"
#include "InspectToolkit.h"

using namespace pevra::runtime::inspect;

int main() {
    if (!::dlopen(PEVRA_INSPECT_SCREEN, RTLD_NOW | RTLD_GLOBAL)) {
        std::printf("inspect: the screen library is missing: %s\n", ::dlerror());
        return 1;
    }
    auto build = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "pevra_bench_inspect_screen"));
    auto screen = reinterpret_cast<void (*)(double*, double*, double*)>(::dlsym(RTLD_DEFAULT, "uik_screen"));
    auto renderInto = reinterpret_cast<int (*)(void*, int, int, int)>(::dlsym(RTLD_DEFAULT, "uik_render_into"));
    if (!build || !screen || !renderInto) {
        std::printf("inspect: the toolkit is missing\n");
        return 1;
    }
    build(780);
    double w = 0, h = 0, scale = 1;
    screen(&w, &h, &scale);
    const int width = int(w * scale), height = int(h * scale);
    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) * 4);
    renderInto(pixels.data(), width, height, width * 4);  // lays the screen out

    auto tree = toolkitTree();
    if (!tree) {
        std::printf("inspect: the toolkit cannot be read\n");
        return 1;
    }
    Inspector inspector(*tree);
    const std::string text = inspector.describe(true);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    const Audit first = audit(inspector, *tree);

    renderInto(pixels.data(), width, height, width * 4);
    inspector.describe(true);
    audit(inspector, *tree);

    constexpr int rounds = 21;
    auto cpuMs = [](auto&& f) {
        const double start = pevra::bench::threadCpuNowMs();
        f();
        return pevra::bench::threadCpuNowMs() - start;
    };
    std::vector<double> renders, describes, audits, describeRatios, auditRatios;
    for (int round = 0; round < rounds; ++round) {
        const double render = cpuMs([&] { renderInto(pixels.data(), width, height, width * 4); });
        const double describe = cpuMs([&] { inspector.describe(true); });
        const double audited = cpuMs([&] { audit(inspector, *tree); });
        renders.push_back(render), describes.push_back(describe), audits.push_back(audited);
        describeRatios.push_back(describe / render), auditRatios.push_back(audited / render);
    }
    using pevra::bench::spread;
    std::printf("inspect: %zu lines, %zu issues; one render %.2f ms (median processor time of %d rounds)\n", lines,
                first.issues.size(), spread(renders).median, rounds);
    std::printf("inspect describe: %.2f ms, %.2fx a render (goal <= 0.5)\n", spread(describes).median,
                spread(describeRatios).median);
    std::printf("inspect audit: %.2f ms, %.2fx a render (goal <= 1.5)\n", spread(audits).median,
                spread(auditRatios).median);
    return 0;
}

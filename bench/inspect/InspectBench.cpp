// Describes a near-800-line screen of the stand-in UIKit and audits it, each against one toolkit
// render of the same screen in the same run, and prints the ratios (goals: describe at most 0.5,
// audit at most 3).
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

    const double render = pevra::bench::bestMs(7, [&] { renderInto(pixels.data(), width, height, width * 4); });
    const double describe = pevra::bench::bestMs(7, [&] { inspector.describe(true); });
    const double audited = pevra::bench::bestMs(7, [&] { audit(inspector, *tree); });
    std::printf("inspect: %zu lines, %zu issues; one render %.2f ms\n", lines, first.issues.size(), render);
    std::printf("inspect describe: %.2f ms, %.2fx a render (goal <= 0.5)\n", describe, describe / render);
    std::printf("inspect audit: %.2f ms, %.2fx a render (goal <= 3)\n", audited, audited / render);
    return 0;
}

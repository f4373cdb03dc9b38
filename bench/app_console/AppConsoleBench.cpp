// 100,000 console lines sent from a session thread in bursts of 2,000. Measured on the GUI thread
// only: taking each burst in (the flush, the batch insert, the block trim, the error count)
// against appending the same lines to a std::deque with the same trims and counting errors.
#include "AppBenchKit.h"
#include "BenchKit.h"
#include "shell/AppDefaults.h"
#include "platform/Defaults.h"
#include "project/ProjectVM.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <thread>

using namespace pevra;

namespace {

constexpr int total = 100000;
constexpr int burst = 2000;

using Factory = bench::ReadyFactory<bench::IdlePort>;

std::vector<std::string> makeLines() {
    std::vector<std::string> lines;
    lines.reserve(total);
    for (int i = 0; i < total; ++i)
        lines.push_back(i % 50 == 0 ? "Fatal error: index out of range at step " + std::to_string(i)
                                    : "2026-03-04 14:00:00.123 SampleTodos[4242] row " + std::to_string(i) + " drawn in 0.4 ms");
    return lines;
}

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The GUI thread's milliseconds for all bursts through the model.
double throughModel(const std::vector<std::string>& lines, AppDefaults& defaults, int& errors) {
    auto clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    SessionRegistry registry;
    ProjectVM vm("/tmp/pevra-bench-console/App", registry, std::make_shared<Factory>(), &defaults);
    while (vm.status()->preparing()) QCoreApplication::processEvents();
    vm.start();
    auto engine = vm.session()->engine();
    double gui = 0;
    for (int from = 0; from < total; from += burst) {
        std::thread([&] {
            for (int i = from; i < from + burst; ++i) engine->send(Session::Event::appConsole(lines[size_t(i)]));
        }).join();
        const int batches = vm.console()->lines().batches();
        double start = threadCpuMs();
        while (vm.console()->lines().batches() == batches) {
            clock->advance(RunConsole::flushDelay);
            QCoreApplication::processEvents();
        }
        gui += threadCpuMs() - start;
    }
    errors = vm.console()->unreadErrors();
    vm.stop(false);
    vm.stopping().wait();
    Clock::setCurrent(nullptr);
    return gui;
}

// The same lines appended to a deque, trimmed the same way, errors counted.
double throughDeque(const std::vector<std::string>& lines, int& errors) {
    std::deque<std::string> console;
    errors = 0;
    double start = threadCpuMs();
    for (int from = 0; from < total; from += burst) {
        for (int i = from; i < from + burst; ++i) {
            console.push_back(lines[size_t(i)]);
            if (SessionBasics::looksLikeError(lines[size_t(i)])) ++errors;
        }
        if (console.size() > 5000) console.erase(console.begin(), console.begin() + std::ptrdiff_t(console.size() - 4000));
    }
    return threadCpuMs() - start;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private home: the model's choices are written to the defaults file.
    std::string home = std::filesystem::temp_directory_path() / ("pevra-bench-console-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    QGuiApplication app(argc, argv);
    ProjectVM::showToast() = [](Toast) {};
    AppDefaults defaults(Defaults::standardDomain);
    const auto lines = makeLines();
    int modelErrors = 0, dequeErrors = 0;
    double model = 1e300, plain = 1e300;
    for (int round = 0; round < 3; ++round) {
        model = std::min(model, throughModel(lines, defaults, modelErrors));
        plain = std::min(plain, throughDeque(lines, dequeErrors));
    }
    defaults.waitForWrites();
    std::filesystem::remove_all(home);
    if (modelErrors != dequeErrors) {
        std::printf("app console: error counts differ (%d vs %d)\n", modelErrors, dequeErrors);
        return 1;
    }
    std::printf("app console, %d lines in bursts of %d: GUI thread %.1f ms, deque %.1f ms, ratio %.2f (goal <= 4)\n", total,
                burst, model, plain, model / plain);
    return 0;
}

// The engine's own time per hot reload on the UIKit fixture: from the watcher's batch reaching
// change intake to the inject command being written, less the compile and link the record names.
// The baseline is the same frontend and link commands run bare, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "BenchSession.h"
#include "compile/DirectJobs.h"
#include "session/Session.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

using namespace pevra;
using namespace pevra::bench;

int main(int argc, char** argv) {
    const int saves = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    bench::StandinHome standin("pevra-bench-reload", "00000000-0000-4000-8000-000000000001");
    const std::string& home = standin.path;
    const std::string folder = home + "/UIKitCatalog";
    std::filesystem::copy(std::string(PEVRA_FIXTURES) + "/projects/UIKitCatalog", folder,
                          std::filesystem::copy_options::recursive);
    const std::string file = folder + "/UIKitCatalog/ItemsViewController.swift";

    auto session = Session::create(Session::Config(folder, std::nullopt, std::nullopt, PEVRA_RUNTIME_LIBRARY));
    bench::ReloadMarks marks;
    marks.attach(*session);
    int status = 0;
    try {
        session->start();
        // Warm-up: the thunk compiler's job template is made at start, in the background.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::vector<double> overhead, compile;
        std::string last = "\"Items\"";  // the table's title, set in viewDidLoad
        const std::regex compiled("compile ([0-9]+)ms");
        for (int i = 0; i < saves; ++i) {
            marks.reset();
            size_t before = session->history().size();
            std::string next = fmt::format("\"Row {}\"", i);
            auto text = Files::read(file).value_or("");
            Files::writeAtomically(file, Text::replacingAll(text, last, next));
            last = next;
            if (!pollUntil([&] { return session->history().size() > before; }, 300, std::chrono::milliseconds(10))) throw PevraError("no reload record");
            auto r = session->history().back();
            std::smatch m;
            if (r.outcome != Session::ReloadRecord::Outcome::hot || !std::regex_search(r.detail, m, compiled))
                throw PevraError("reload not hot: " + r.detail);
            std::lock_guard g(marks.lock);
            if (!marks.intake || !marks.inject) throw PevraError("timing hook not called");
            double c = std::stod(m[1].str());
            overhead.push_back(msBetween(*marks.intake, *marks.inject) - c);
            compile.push_back(c);
        }

        // Baseline: the last reload's frontend and link commands, run bare.
        auto r = session->history().back();
        const std::string dir = session->thunksDir() + "/" + std::to_string(r.id);
        std::vector<std::string> sources;
        for (const auto& name : Files::list(dir).value_or(std::vector<std::string>{}))
            if (Text::endsWith(name, ".thunk.swift")) sources.push_back(dir + "/" + name);
        auto modules = session->modules();
        auto m = std::find_if(modules.begin(), modules.end(), [](auto& x) { return x.moduleName == "UIKitCatalog"; });
        if (m == modules.end() || sources.empty()) throw PevraError("no module or sources for the baseline");
        auto t = DirectJobs::templateFor(*m, session->thunksDir() + "/warmup");
        const std::string bare = dir + "/bare";
        Files::createDirectories(bare);
        auto objects = DirectJobs::objectPaths(sources, bare);
        auto front = DirectJobs::frontendArguments(t, sources, objects, "PevraBare");
        auto link = DirectJobs::linkArguments(t, objects, bare + "/bare.dylib", false, true);
        std::vector<double> bareMs;
        for (int i = 0; i < 3; ++i) {
            Shell::Options o;
            o.cwd = m->workingDirectory;
            o.timeout = 600;
            auto start = Steady::now();
            auto a = Shell::run(front.executable, front.arguments, o);
            auto b = Shell::run(link.executable, link.arguments, o);
            if (!a.ok() || !b.ok()) throw PevraError("bare compile failed: " + a.err + b.err);
            bareMs.push_back(msBetween(start, Steady::now()));
        }
        const double base = median(bareMs);
        std::vector<double> repeats(overhead.begin() + 1, overhead.end());
        std::printf("reload: bare compile+link %.0f ms (median of 3); record compile first %.0f ms, repeats %.0f ms\n",
                    base, compile[0], median(std::vector<double>(compile.begin() + 1, compile.end())));
        std::printf("reload: overhead first %.1f ms, ratio %.3f (goal < 0.10)\n", overhead[0], overhead[0] / base);
        std::printf("reload: overhead repeats %.1f ms (median of %zu), ratio %.3f (goal < 0.10)\n", median(repeats),
                    repeats.size(), median(repeats) / base);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_reload: %s\n", e.what());
        status = 1;
    }
    session->stop(true);
    return status;
}

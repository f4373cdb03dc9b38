// The engine's own time per hot reload on the UIKit fixture: from the watcher's batch reaching
// change intake (or, when the reload takes the compile guessed in the watcher's quiet time, from
// when that guess began reading the save) to the inject command being written, less the part of
// the replacement library's frontend and link processes that fell inside that span. The baseline is the same two processes, with the same arguments and
// options, run bare in the same run and timed on the same clock points: from just before the first
// starts to just after the second ends.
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
#include "session/Session.h"
#include "support/Files.h"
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
        std::vector<double> overhead, compile, planning, setUp, after;
        int early = 0;
        std::string last = "\"Items\"";  // the table's title, set in viewDidLoad
        // A thunk reload's "compile" holds its link already (a note may say how much: "link …ms of
        // it"); an injected file's record gives its link beside it.
        const std::regex compiled("compile ([0-9]+)ms"), linked("compile [0-9]+ms, link ([0-9]+)ms");
        for (int i = 0; i < saves; ++i) {
            marks.reset();
            size_t before = session->history().size();
            std::string next = fmt::format("\"Row {}\"", i);
            auto text = Files::read(file).value_or("");
            Files::writeAtomically(file, Text::replacingAll(text, last, next));
            last = next;
            if (!pollUntil([&] { return session->history().size() > before; }, 300, std::chrono::milliseconds(10))) throw PevraError("no reload record");
            auto r = session->history().back();
            std::smatch m, l;
            if (r.outcome != Session::ReloadRecord::Outcome::hot || !std::regex_search(r.detail, m, compiled))
                throw PevraError("reload not hot: " + r.detail);
            std::lock_guard g(marks.lock);
            if (!marks.intake || !marks.inject) throw PevraError("timing hook not called");
            // The engine's part runs from intake to the inject command, or from when the quiet
            // time's guess began reading the save when that guess is the compile the reload took:
            // its planning and job set-up are the engine's work before the compile could start.
            const bool guessed = marks.early && marks.read && *marks.early < *marks.intake;
            const Steady::time_point from = guessed ? std::min(*marks.read, *marks.intake) : *marks.intake;
            const double span = msBetween(from, *marks.inject);
            // Taken off: the frontend and link processes, timed as the bare baseline is, from just
            // before the first starts to just after the second ends, as far as they fell in the span.
            double c = 0, inside = 0;
            if (marks.compile && marks.linked) {
                c = msBetween(*marks.compile, *marks.linked);
                const auto a = std::max(*marks.compile, from), b = std::min(*marks.linked, *marks.inject);
                inside = b > a ? msBetween(a, b) : 0.0;
            } else {
                // An injected file's record gives its own compile and link, timed from its start.
                c = std::stod(m[1].str());
                if (std::regex_search(r.detail, l, linked)) c += std::stod(l[1].str());
                inside = std::min(c, span);
            }
            if (guessed) early += 1;
            if (inside >= span) throw PevraError(fmt::format("the compile ({:.0f} ms) fills the whole span ({:.0f} ms): nothing left to measure", c, span));
            if (guessed && marks.compile && marks.linked) {
                planning.push_back(msBetween(*marks.read, *marks.early));
                setUp.push_back(msBetween(*marks.early, *marks.compile));
                after.push_back(msBetween(std::max(*marks.linked, *marks.intake), *marks.inject));
            }
            overhead.push_back(span - inside);
            compile.push_back(c);
        }

        // Baseline: the last reload's replacement compiled and linked bare, with its arguments.
        std::vector<double> bareMs;
        for (int i = 0; i < 3; ++i)
            bareMs.push_back(bareCompileMs(*session, session->history().back(), file, "UIKitCatalog", "PevraBare"));
        const double base = median(bareMs);
        if (base <= 0) throw PevraError("the bare compile measured nothing");
        std::vector<double> repeats(overhead.begin() + 1, overhead.end());
        std::printf("reload: %d of %d saves began compiling in the quiet time before intake\n", early, saves);
        if (!planning.empty())
            std::printf("reload: of the overhead, medians: planning the guess %.1f ms, to its first process %.1f ms, "
                        "from its link (or intake) to inject %.1f ms\n",
                        median(planning), median(setUp), median(after));
        std::printf("reload: bare compile+link %.0f ms (median of 3); record compile+link first %.0f ms, repeats %.0f ms\n",
                    base, compile[0], median(std::vector<double>(compile.begin() + 1, compile.end())));
        std::printf("reload: overhead first %.1f ms, ratio %.4f (goal < 0.10)\n", overhead[0], overhead[0] / base);
        std::printf("reload: overhead repeats %.1f ms (median of %zu), ratio %.4f (goal < 0.10)\n", median(repeats),
                    repeats.size(), median(repeats) / base);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_reload: %s\n", e.what());
        status = 1;
    }
    session->stop(true);
    return status;
}

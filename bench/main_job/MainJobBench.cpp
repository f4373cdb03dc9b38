// The main job's speed: a body edit of the sample app's ContentView saved, until the device's
// framebuffer holds a frame showing it (watcher, change intake, compile, link, inject, rerender,
// draw), against the bare compile and link of the same replacement source with the commands the
// engine ran, measured in the same run after each edit. Goal: at most 1.05x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "BenchSession.h"
#include "compile/Autolink.h"
#include "compile/DirectJobs.h"
#include "reload/HotReload.h"
#include "session/Session.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/SampleProject.h"

using namespace pevra;
using namespace pevra::bench;

int main(int argc, char** argv) {
    const int saves = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    bench::StandinHome standin("pevra-bench-main-job", "00000000-0000-4000-8000-000000000001");
    const std::string& home = standin.path;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const std::string folder = home + "/Developer/" + SampleProject::name;
    SampleProject::install(std::string(PEVRA_SOURCE_DIR) + "/Examples/SampleTodos", folder);
    const std::string file = folder + "/SampleTodos/ContentView.swift";

    auto session = Session::create(Session::Config(folder, std::nullopt, std::nullopt, PEVRA_RUNTIME_LIBRARY));
    bench::ReloadMarks marks;
    marks.attach(*session);
    int status = 0;
    try {
        session->start();
        auto device = session->device();
        if (!device) throw PevraError("the session has no device");
        Framebuffer screen(home + "/Library/Developer/CoreSimulator/Devices/" + device->udid + "/framebuffer");
        if (!pollUntil([&] { return screen.frame() > 0; }, 120)) throw PevraError("the app never drew");

        struct Round {
            double toPixels, bare, toIntake, toInject, toEarly;
        };
        std::vector<Round> rounds;
        std::string last = "\"To-dos\"";
        for (int i = 0; i <= saves; ++i) {
            // The screen settles first, so the next changed frame can only be the edit's.
            std::string before = screen.pixels();
            for (int quiet = 0; quiet < 100; ++quiet) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!screen.differsFrom(before)) break;
                before = screen.pixels();
            }
            marks.reset();
            const size_t records = session->history().size();
            const std::string next = fmt::format("\"Edit {}\"", i);
            const std::string text = Text::replacingAll(Files::read(file).value_or(""), last, next);
            last = next;
            Files::writeAtomically(file, text);
            const auto saved = Steady::now();
            // Only a new frame is compared with the old pixels: the poll must not take a core from the compiler.
            uint64_t seen = screen.frame();
            auto drawn = pollUntil(
                [&] {
                    const uint64_t frame = screen.frame();
                    if (frame == seen) return false;
                    seen = frame;
                    // A frame before the inject command is the app's own (a first layout settling).
                    std::lock_guard g(marks.lock);
                    return marks.inject && screen.differsFrom(before);
                },
                300);
            if (!drawn) throw PevraError(fmt::format("edit {} never reached the screen", i));
            if (!pollUntil([&] { return session->history().size() > records; }, 300))
                throw PevraError("no reload record");
            auto r = session->history().back();
            if (r.outcome != Session::ReloadRecord::Outcome::hot) throw PevraError("reload not hot: " + r.detail);

            // The same replacement source compiled and linked bare, with the engine's commands.
            const double bareMs = bareCompileMs(*session, r, file, "SampleTodos", "PevraBare" + std::to_string(i));

            std::lock_guard g(marks.lock);
            Round round{msBetween(saved, *drawn), bareMs, marks.intake ? msBetween(saved, *marks.intake) : 0,
                        marks.inject ? msBetween(saved, *marks.inject) : 0,
                        marks.early ? msBetween(saved, *marks.early) : 0};
            std::printf("main job: %s %.0f ms to pixels (compile begun %.0f, intake %.0f, inject %.0f); bare %.0f ms; %s\n",
                        i == 0 ? "warm-up" : fmt::format("edit {}", i).c_str(), round.toPixels, round.toEarly,
                        round.toIntake, round.toInject, round.bare, r.detail.c_str());
            if (i > 0) rounds.push_back(round);
        }
        auto column = [&](double Round::*member) {
            std::vector<double> v;
            for (const auto& r : rounds) v.push_back(r.*member);
            return median(v);
        };
        const double pixels = column(&Round::toPixels), bare = column(&Round::bare);
        std::printf("main job: medians: save to the compile's start %.0f ms, to intake %.0f ms (the watcher's quiet "
                    "time), to the inject command %.0f ms\n",
                    column(&Round::toEarly), column(&Round::toIntake), column(&Round::toInject));
        std::printf("main job: save to new pixels %.0f ms, bare compile+link %.0f ms (medians of %d edits)\n", pixels, bare,
                    saves);
        std::printf("main job: %d of %d compiles begun during the quiet time were taken\n", session->reloader().earlyTaken.load(),
                    session->reloader().earlyStarted.load());
        std::printf("main job: ratio %.2f (goal <= 1.05)\n", pixels / bare);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_main_job: %s\n", e.what());
        status = 1;
    }
    session->stop(true);
    return status;
}

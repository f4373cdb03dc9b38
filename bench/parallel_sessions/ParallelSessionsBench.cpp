// Several live sessions in one process, as the app hosts one per task: N copies of the sample app,
// each with its own clone device and session in one SessionRegistry, started together. Then each
// session saves the same kind of body edit, first one session at a time (the others idle), then
// all at once. Times are save to new pixels on each device's framebuffer, compared with N = 1 in
// the same run. Goals at N = 8: one at a time within 1.2x, all at once within 2.5x.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <memory>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "BenchSession.h"
#include "control/SessionRegistry.h"
#include "session/Session.h"
#include "support/Files.h"
#include "support/Text.h"
#include "xcode/SampleProject.h"

using namespace pevra;
using namespace pevra::bench;

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t at = size_t(std::max(0.0, std::ceil(p * double(v.size())) - 1));
    return v[std::min(at, v.size() - 1)];
}

/// One task: its project copy, session, device screen and the times its saves took.
struct Task {
    std::string folder, file, last = "\"To-dos\"";
    std::shared_ptr<Session> session;
    ReloadMarks marks;
    std::unique_ptr<Framebuffer> screen;
    std::string failure;
    double startMs = 0;
    std::vector<double> alone, together;
    int edits = 0;

    bool failed() const { return !failure.empty(); }

    // The screen settles first, so the next changed frame can only be the edit's.
    std::string settled() {
        std::string before = screen->pixels();
        for (int quiet = 0; quiet < 100; ++quiet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!screen->differsFrom(before)) break;
            before = screen->pixels();
        }
        return before;
    }

    /// Saves the next edit and waits for its pixels; the time in ms, or nothing with `failure` set.
    std::optional<double> save(const std::string& before) {
        marks.reset();
        const size_t records = session->history().size();
        const std::string next = fmt::format("\"Edit {}\"", ++edits);
        Files::writeAtomically(file, Text::replacingAll(Files::read(file).value_or(""), last, next));
        last = next;
        const auto saved = Steady::now();
        uint64_t seen = screen->frame();
        auto drawn = pollUntil(
            [&] {
                const uint64_t frame = screen->frame();
                if (frame == seen) return false;
                seen = frame;
                std::lock_guard g(marks.lock);
                return marks.inject && screen->differsFrom(before);
            },
            300, std::chrono::milliseconds(1));
        if (!drawn) {
            failure = fmt::format("edit {} never reached the screen", edits);
            return std::nullopt;
        }
        if (!pollUntil([&] { return session->history().size() > records; }, 300)) {
            failure = "no reload record";
            return std::nullopt;
        }
        auto r = session->history().back();
        if (r.outcome != Session::ReloadRecord::Outcome::hot) {
            failure = "reload not hot: " + r.detail;
            return std::nullopt;
        }
        return msBetween(saved, *drawn);
    }
};

/// The processes started for this run (HOME at or under the run's), the resident kB of those named like the app,
/// and this process's resident kB.
struct Census {
    int processes = 0;
    std::vector<long> appKB;
    long engineKB = 0;
    long engineThreads = 0;
    std::map<std::string, int> names;
};

/// A "Name: value" line of a process's status, as a number (kB for sizes).
long statusValue(const std::string& pid, std::string_view name) {
    auto status = Files::read("/proc/" + pid + "/status");
    if (!status) return 0;
    for (auto line : Text::split(*status, '\n'))
        if (Text::startsWith(line, name) && line.size() > name.size() && line[name.size()] == ':')
            return std::atol(std::string(line.substr(name.size() + 1)).c_str());
    return 0;
}

long residentKB(const std::string& pid) { return statusValue(pid, "VmRSS"); }

/// CPU seconds used so far by this process and by the processes started for this run.
double cpuSeconds(const std::string& home) {
    auto ticks = [](const std::string& pid) {
        auto stat = Files::read("/proc/" + pid + "/stat");
        if (!stat) return 0.0;
        auto close = stat->rfind(')');
        if (close == std::string::npos) return 0.0;
        auto fields = Text::split(std::string_view(*stat).substr(close + 2), ' ');
        // utime and stime are the 14th and 15th fields; the state is the 3rd.
        if (fields.size() < 13) return 0.0;
        return std::atof(std::string(fields[11]).c_str()) + std::atof(std::string(fields[12]).c_str());
    };
    double total = ticks("self");
    const std::string marker = "HOME=" + home;
    DIR* dir = ::opendir("/proc");
    if (!dir) return 0;
    while (auto* e = ::readdir(dir)) {
        std::string pid = e->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == std::to_string(::getpid())) continue;
        auto env = Files::read("/proc/" + pid + "/environ");
        if (!env) continue;
        for (auto entry : Text::split(*env, '\0'))
            if (entry == marker || Text::startsWith(entry, marker + "/")) {
                total += ticks(pid);
                break;
            }
    }
    ::closedir(dir);
    return total / double(::sysconf(_SC_CLK_TCK));
}

/// CPU seconds of the compilers and linkers this process has waited for.
double childCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Census census(const std::string& home, const std::string& appName) {
    Census c;
    c.engineKB = residentKB("self");
    c.engineThreads = statusValue("self", "Threads");
    const std::string self = std::to_string(::getpid());
    const std::string marker = "HOME=" + home;
    DIR* dir = ::opendir("/proc");
    if (!dir) return c;
    while (auto* e = ::readdir(dir)) {
        std::string pid = e->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == self) continue;
        auto env = Files::read("/proc/" + pid + "/environ");
        if (!env) continue;
        bool ours = false;
        for (auto entry : Text::split(*env, '\0'))
            // The apps' HOME is their data folder inside the device set under the run's home.
            if (entry == marker || Text::startsWith(entry, marker + "/")) ours = true;
        if (!ours) continue;
        c.processes += 1;
        auto comm = Files::read("/proc/" + pid + "/comm");
        const std::string name(Text::trim(comm.value_or("?")));
        c.names[name] += 1;
        if (name == appName) c.appKB.push_back(residentKB(pid));
    }
    ::closedir(dir);
    return c;
}

struct Result {
    int n = 0, failed = 0;
    double startMedian = 0, startMax = 0;
    double aloneMedian = 0, aloneP95 = 0, togetherMedian = 0, togetherP95 = 0;
    double idleCores = 0, cpuPerSave = 0;
    double bareTogetherMedian = 0;
    std::vector<double> aloneTimes;
    Census census;
};

Result runWith(int n, int saves) {
    Result out;
    out.n = n;
    StandinHome standin(fmt::format("pevra-bench-parallel-{}", n).c_str(), "00000000-0000-4000-8000-000000000001");
    const std::string& home = standin.path;
    SessionRegistry registry;
    std::vector<std::unique_ptr<Task>> tasks;
    for (int k = 0; k < n; ++k) {
        auto t = std::make_unique<Task>();
        t->folder = fmt::format("{}/Developer/Task{}/{}", home, k + 1, SampleProject::name);
        SampleProject::install(std::string(PEVRA_SOURCE_DIR) + "/Examples/SampleTodos", t->folder);
        t->file = t->folder + "/SampleTodos/ContentView.swift";
        t->session = Session::create(Session::Config(t->folder, std::nullopt, std::nullopt, PEVRA_RUNTIME_LIBRARY));
        t->marks.attach(*t->session);
        registry.add(t->session);
        tasks.push_back(std::move(t));
    }

    // All start together; each is ready when its app has drawn.
    {
        std::vector<std::thread> starts;
        for (auto& t : tasks)
            starts.emplace_back([&t = *t, &home] {
                const auto begin = Steady::now();
                try {
                    t.session->start();
                    auto device = t.session->device();
                    if (!device) throw PevraError("the session has no device");
                    t.screen = std::make_unique<Framebuffer>(home + "/Library/Developer/CoreSimulator/Devices/" +
                                                             device->udid + "/framebuffer");
                    if (!pollUntil([&] { return t.screen->frame() > 0; }, 180)) throw PevraError("the app never drew");
                    t.startMs = msBetween(begin, Steady::now());
                } catch (const std::exception& e) {
                    t.failure = std::string("start: ") + e.what();
                }
            });
        for (auto& s : starts) s.join();
    }
    std::set<std::string> udids;
    std::set<uint16_t> ports;
    for (auto& t : tasks)
        if (!t->failed()) {
            if (!udids.insert(t->session->device()->udid).second) t->failure = "shares its device with another session";
            if (!ports.insert(t->session->link->port()).second) t->failure = "shares its runtime port with another session";
        }
    // A warm-up edit each, one at a time: the first reload of a session pays for its warm compiler.
    for (auto& t : tasks)
        if (!t->failed()) t->save(t->settled());

    // What the idle sessions cost: their apps, devices and this process over two quiet seconds.
    {
        const double before = cpuSeconds(home);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        out.idleCores = (cpuSeconds(home) - before) / 2;
    }
    const double childrenBefore = childCpuSeconds();
    std::atomic<int> saved{0};

    // One at a time: the others idle.
    for (int round = 0; round < saves; ++round)
        for (auto& t : tasks)
            if (!t->failed())
                if (auto ms = t->save(t->settled())) {
                    t->alone.push_back(*ms);
                    saved += 1;
                }

    // All at once: every session saves within the same moment.
    for (int round = 0; round < saves; ++round) {
        std::vector<Task*> live;
        for (auto& t : tasks)
            if (!t->failed()) live.push_back(t.get());
        std::barrier ready(std::ptrdiff_t(live.size()));
        std::vector<std::thread> savers;
        for (auto* t : live)
            savers.emplace_back([t, &ready, &saved] {
                const std::string before = t->settled();
                ready.arrive_and_wait();
                if (auto ms = t->save(before)) {
                    t->together.push_back(*ms);
                    saved += 1;
                }
            });
        for (auto& s : savers) s.join();
    }
    const double childrenAfter = childCpuSeconds();
    // The machine's own share: each session's last replacement compiled and linked bare, all at once.
    std::vector<double> bare;
    {
        std::vector<Task*> live;
        for (auto& t : tasks)
            if (!t->failed()) live.push_back(t.get());
        std::mutex lock;
        std::barrier ready(std::ptrdiff_t(live.size()));
        std::vector<std::thread> compilers;
        for (size_t k = 0; k < live.size(); ++k)
            compilers.emplace_back([t = live[k], k, &ready, &lock, &bare] {
                const auto record = t->session->history().back();
                ready.arrive_and_wait();
                try {
                    const double ms = bareCompileMs(*t->session, record, t->file, "SampleTodos", fmt::format("PevraBare{}", k));
                    std::lock_guard g(lock);
                    bare.push_back(ms);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "bench_parallel_sessions: bare compile: %s\n", e.what());
                }
            });
        for (auto& c : compilers) c.join();
    }
    out.bareTogetherMedian = median(bare);
    out.cpuPerSave = saved ? (childrenAfter - childrenBefore) * 1000 / saved.load() : 0;
    out.census = census(home, SampleProject::name);

    std::vector<double> starts, alone, together;
    for (auto& t : tasks) {
        if (t->failed()) {
            out.failed += 1;
            std::printf("parallel sessions: N=%d %s failed: %s\n", n, t->folder.c_str(), t->failure.c_str());
            continue;
        }
        starts.push_back(t->startMs);
        alone.insert(alone.end(), t->alone.begin(), t->alone.end());
        together.insert(together.end(), t->together.begin(), t->together.end());
        std::printf("parallel sessions: N=%d %s: start %.0f ms; alone median %.0f p95 %.0f; together median %.0f p95 %.0f\n",
                    n, Files::lastComponent(Files::deletingLastComponent(t->folder)).c_str(), t->startMs,
                    median(t->alone), percentile(t->alone, 0.95), median(t->together), percentile(t->together, 0.95));
    }
    out.startMedian = median(starts);
    out.startMax = starts.empty() ? 0 : *std::max_element(starts.begin(), starts.end());
    out.aloneTimes = alone;
    out.aloneMedian = median(alone);
    out.aloneP95 = percentile(alone, 0.95);
    out.togetherMedian = median(together);
    out.togetherP95 = percentile(together, 0.95);

    std::vector<std::thread> stops;
    for (auto& t : tasks)
        stops.emplace_back([&t = *t, &registry] {
            t.session->stop(true);
            registry.remove(t.session);
        });
    for (auto& s : stops) s.join();
    return out;
}

/// The cores this process may run on (taskset narrows them), not the machine's.
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
}

double loadAverage() {
    double one = 0;
    if (auto text = Files::read("/proc/loadavg")) one = std::atof(text->c_str());
    return one;
}

}  // namespace

int main(int argc, char** argv) {
    const int most = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 64) : 8;
    const int saves = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<Result> results;
    int status = 0;
    // One session is measured first and again last: the machine's load drifts over a run.
    std::vector<int> sizes;
    for (int n = 1; n <= most; n *= 2) sizes.push_back(n);
    if (most > 1) sizes.push_back(1);
    std::vector<double> baseline;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int n = sizes[i];
        try {
            Result r = runWith(n, saves);
            if (r.failed) status = 1;
            if (n == 1 && !r.failed) baseline.insert(baseline.end(), r.aloneTimes.begin(), r.aloneTimes.end());
            if (i == 0 || n > 1) results.push_back(std::move(r));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_parallel_sessions: N=%d: %s\n", n, e.what());
            status = 1;
        }
    }
    if (baseline.empty()) {
        std::printf("parallel sessions: no single-session baseline\n");
        return 1;
    }
    Result one;
    one.aloneMedian = median(baseline);
    std::printf("parallel sessions: one session's save to pixels, first and last run together: median %.0f ms\n",
                one.aloneMedian);
    std::printf("parallel sessions: %d cores, load %.1f at the end\n", usableCores(), loadAverage());
    for (const auto& r : results) {
        long apps = 0;
        for (long kb : r.census.appKB) apps += kb;
        std::printf("parallel sessions: N=%d%s start median %.0f ms (max %.0f); save to pixels alone median %.0f p95 %.0f "
                    "(%.2fx); together median %.0f p95 %.0f (%.2fx); %d processes; engine %ld MB in %ld threads, apps %zu x %.0f "
                    "MB\n",
                    r.n, r.failed ? fmt::format(" ({} failed)", r.failed).c_str() : "", r.startMedian, r.startMax,
                    r.aloneMedian, r.aloneP95, r.aloneMedian / one.aloneMedian, r.togetherMedian, r.togetherP95,
                    r.togetherMedian / one.aloneMedian, r.census.processes, r.census.engineKB / 1024, r.census.engineThreads,
                    r.census.appKB.size(), r.census.appKB.empty() ? 0.0 : double(apps) / double(r.census.appKB.size()) / 1024);
    }
    for (const auto& r : results) {
        std::string names;
        for (const auto& [name, count] : r.census.names) names += fmt::format(" {} x{}", name, count);
        std::printf("parallel sessions: N=%d processes:%s; idle they use %.2f cores; a save's compile and link take "
                    "%.0f ms of CPU; %d bare compiles and links at once take %.0f ms (median), the saves together "
                    "%.2fx that\n",
                    r.n, names.c_str(), r.idleCores, r.cpuPerSave, r.n, r.bareTogetherMedian,
                    r.bareTogetherMedian > 0 ? r.togetherMedian / r.bareTogetherMedian : 0.0);
    }
    const Result& last = results.back();
    std::printf("parallel sessions: N=%d alone median %.2fx (goal <= 1.2), together p95 %.2fx (goal <= 2.5) of one "
                "session's median; together p95 %.2fx of its own alone median\n",
                last.n, last.aloneMedian / one.aloneMedian, last.togetherP95 / one.aloneMedian,
                last.togetherP95 / last.aloneMedian);
    // With fewer cores than sessions the ratio above measures the cores; against as many bare
    // compiles run at once it measures the sessions.
    if (last.bareTogetherMedian <= 0) {
        std::printf("parallel sessions: N=%d: no bare compiles at once to compare with\n", last.n);
        return 1;
    }
    std::printf("parallel sessions: N=%d together median %.0f ms against %d bare compiles and links at once %.0f ms: "
                "%.2fx (%d cores)\n",
                last.n, last.togetherMedian, last.n, last.bareTogetherMedian, last.togetherMedian / last.bareTogetherMedian,
                usableCores());
    return status;
}

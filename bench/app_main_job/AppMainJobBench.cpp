// The desktop app's main job: a save of the sample's ContentView until the window shows the new
// pixels inside its simulator screen, against `bench_main_job`'s save to new pixels for the
// engine alone (`pevra run`), measured in the same run. Then the app's idle CPU with the ready
// checkout on screen. Goals: at most 1.1x; under 2% of one core.
#include "../BenchSession.h"
#include "platform/Defaults.h"
#include "support/Json.h"
#include "xcode/SampleProject.h"

#include <fmt/format.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <regex>
#include <sys/wait.h>

using namespace pevra;
using namespace pevra::bench;

namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

/// The largest mapped top-level window on the display: the app's.
xcb_window_t appWindow(xcb_connection_t* c) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t best = 0;
    int area = 0;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return 0;
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* attr = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
        auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
        if (attr && geo && attr->map_state == XCB_MAP_STATE_VIEWABLE && geo->width * geo->height > area) {
            area = geo->width * geo->height;
            best = kids[i];
        }
        free(attr);
        free(geo);
    }
    free(tree);
    return best;
}

/// The window's pixels inside `r`, as the X server holds them.
std::string pixels(xcb_connection_t* c, xcb_window_t w, const Rect& r) {
    auto* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, int16_t(r.x), int16_t(r.y), uint16_t(r.w), uint16_t(r.h), ~0u),
        nullptr);
    if (!image) return {};
    std::string out(reinterpret_cast<const char*>(xcb_get_image_data(image)), size_t(xcb_get_image_data_length(image)));
    free(image);
    return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

bool ends(pid_t pid, double seconds) {
    return pollUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, seconds, std::chrono::milliseconds(50))
        .has_value();
}

/// The app's CPU time so far (user and system, its threads included), in seconds.
double cpuSeconds(pid_t pid) {
    const std::string stat = Files::read("/proc/" + std::to_string(pid) + "/stat").value_or("");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    auto fields = Text::split(stat.substr(close + 2), ' ');
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(::sysconf(_SC_CLK_TCK));
}

/// The simulator screen's rect in the window, from a probe of the running app.
std::optional<Rect> screenRect(const std::string& probes, int& n) {
    Files::writeAtomically(probes + "/request", "");
    ++n;
    const std::string items = probes + "/" + std::to_string(n) + ".items.json";
    if (!pollUntil([&] { return Files::exists(probes + "/" + std::to_string(n) + ".json"); }, 30,
                   std::chrono::milliseconds(20)))
        return std::nullopt;
    auto all = Json::parse(Files::read(items).value_or("")).value_or(JSONValue());
    for (const auto& item : all["items"])
        if (item.contains("screen")) {
            const auto& s = item["screen"];
            Rect r{int(s[0].get<double>()) + 2, int(s[1].get<double>()) + 2, int(s[2].get<double>()) - 4,
                   int(s[3].get<double>()) - 4};
            if (r.w > 50 && r.h > 50) return r;
        }
    return std::nullopt;
}

std::string ctl(const std::string& folder, const std::vector<std::string>& args) {
    Shell::Options o;
    o.cwd = folder;
    o.timeout = 120;
    std::vector<std::string> all = {"ctl"};
    all.insert(all.end(), args.begin(), args.end());
    return Shell::run(std::string(PEVRA_BINARY_DIR) + "/pevra", all, o).out;
}

/// `bench_main_job`'s median save to new pixels for the engine alone.
std::optional<double> engineFigure(int saves) {
    Shell::Options o;
    o.timeout = 1800;
    auto r = Shell::run(std::string(PEVRA_BINARY_DIR) + "/bench/main_job/bench_main_job", {std::to_string(saves)}, o);
    std::smatch m;
    const std::string out = r.out;
    if (!std::regex_search(out, m, std::regex("save to new pixels ([0-9.]+) ms"))) {
        std::fprintf(stderr, "%s%s", r.out.c_str(), r.err.c_str());
        return std::nullopt;
    }
    // Its own split of the same save, beside the app's.
    for (const auto& line : Text::split(out, '\n'))
        if (Text::startsWith(line, "main job: medians")) std::printf("pevra run's %s\n", line.c_str() + 10);
    return std::stod(m[1]);
}


/// Processor time by where it went, from /proc: the app's threads by name, the compilers and
/// linkers it ran and waited for, and the other programs the save wakes (the person's app, the
/// simulator, the X server), in milliseconds.
using CpuTable = std::map<std::string, double>;

double ticksMs(const std::string& statPath, bool children = false) {
    const std::string stat = Files::read(statPath).value_or("");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    auto fields = Text::split(stat.substr(close + 2), ' ');
    if (fields.size() < 15) return 0;
    const size_t at = children ? 13 : 11;
    return (std::stod(fields[at]) + std::stod(fields[at + 1])) * 1000 / double(::sysconf(_SC_CLK_TCK));
}

std::string commOf(const std::string& dir) { return std::string(Text::trim(Files::read(dir + "/comm").value_or("?"))); }

/// Whether process `pid` is this run's: started under its home, or the X server of its display
/// (other programs on a shared machine run the same tools).
bool ours(const std::string& pid, const std::string& comm, const std::string& home) {
    const std::string dir = "/proc/" + pid;
    if (comm == "Xvfb") {
        const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        for (const auto& arg : Text::split(Files::read(dir + "/cmdline").value_or(""), '\0'))
            if (!display.empty() && arg == display) return true;
        return false;
    }
    for (const auto& entry : Text::split(Files::read(dir + "/environ").value_or(""), '\0'))
        if (entry == "HOME=" + home) return true;
    return false;
}

CpuTable cpuTable(pid_t app, const std::string& home) {
    CpuTable t;
    const std::string self = "/proc/" + std::to_string(app);
    for (const auto& tid : Files::list(self + "/task").value_or(std::vector<std::string>{}))
        t["app: " + commOf(self + "/task/" + tid)] += ticksMs(self + "/task/" + tid + "/stat");
    t["app's finished children (compile, link)"] = ticksMs(self + "/stat", true);
    for (const auto& pid : Files::list("/proc").value_or(std::vector<std::string>{})) {
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])) || pid == std::to_string(app)) continue;
        const std::string comm = commOf("/proc/" + pid);
        if ((comm == "Xvfb" || comm == "SampleTodos" || Text::startsWith(comm, "swift") || comm == "ld" ||
             Text::contains(comm, "sim")) &&
            ours(pid, comm, home))
            t[comm] += ticksMs("/proc/" + pid + "/stat");
    }
    return t;
}

/// The device framebuffer the app shows: the one drawn last under `home`.
std::optional<std::string> drawnFramebuffer(const std::string& home) {
    const std::string devices = home + "/Library/Developer/CoreSimulator/Devices";
    std::optional<std::string> best;
    struct stat bestStat {};
    for (const auto& udid : Files::list(devices).value_or(std::vector<std::string>{})) {
        const std::string path = devices + "/" + udid + "/framebuffer";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && (!best || st.st_mtim.tv_sec > bestStat.st_mtim.tv_sec)) best = path, bestStat = st;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int saves = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_app_main_job: needs an X display (app_main_job.sh starts one)\n");
        return 1;
    }
    int status = 0;
    pid_t app = 0;
    {
        StandinHome standin("pevra-bench-app-main-job", "00000000-0000-4000-8000-000000000002");
        const std::string& home = standin.path;
        const std::string folder = home + "/Developer/" + SampleProject::name;
        const std::string file = folder + "/SampleTodos/ContentView.swift";
        const std::string probes = home + "/probes";
        const std::string log = home + "/app.log";
        try {
            SampleProject::install(std::string(PEVRA_SOURCE_DIR) + "/Examples/SampleTodos", folder);
            Files::createDirectories(home + "/Applications");
            Files::createDirectories(probes);
            ::symlink((std::string(PEVRA_BINARY_DIR) + "/standin/Xcode.app").c_str(), (home + "/Applications/Xcode.app").c_str());
            Files::createDirectories(home + "/Library/Preferences");
            Files::writeAtomically(home + "/Library/Preferences/" + Defaults::standardDomain + ".json",
                                   JSONValue{{"onboardingDone", true}, {"tourDone", true}}.dump());
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("TMPDIR", home.c_str(), 1);

            // The app with the sample's checkout running on its phone.
            app = spawn({PEVRA_APP_BINARY, "--probe-dir", probes}, log);
            // Every wait for the app ends with an error, at once when the app has gone.
            const auto running = [&] {
                if (::waitpid(app, nullptr, WNOHANG) != app) return true;
                app = 0;
                throw PevraError("the app exited");
            };
            std::string opened;
            if (!pollUntil([&] { return running() && Text::contains(opened = ctl(folder, {"open", "folder=" + folder}), "\"ok\": true"); },
                           600, std::chrono::milliseconds(500)))
                throw PevraError("the app did not open the sample: " + opened);
            if (!pollUntil([&] { return running() && Text::contains(ctl(folder, {"status"}), "\"state\": \"ready\""); }, 600,
                           std::chrono::milliseconds(500)))
                throw PevraError("the sample never ran");
            int n = 0;
            std::optional<Rect> screen;
            pollUntil([&] { return (screen = screenRect(probes, n)).has_value(); }, 60, std::chrono::milliseconds(200));
            if (!screen) throw PevraError("no simulator screen in the window");
            // The band of the navigation title that the edits change: the rest of the screen and
            // the frame around it (a reload's glow) change on their own.
            *screen = Rect{screen->x + screen->w * 15 / 100, screen->y + screen->h * 6 / 100, screen->w * 70 / 100,
                           screen->h * 8 / 100};
            xcb_connection_t* x = xcb_connect(nullptr, nullptr);
            if (xcb_connection_has_error(x)) throw PevraError("no X connection");
            const xcb_window_t window = appWindow(x);

            // The device's own framebuffer splits each save: up to the frame the person's app drew
            // (the engine and the simulator, as `pevra run` measures), then the app's part (copy,
            // scene graph, the window's paint).
            const auto fbPath = drawnFramebuffer(home);
            if (!fbPath) throw PevraError("no device framebuffer under " + home);
            Framebuffer device(*fbPath);

            // PEVRA_BENCH_PROFILE=<file>: the app's processor samples over the timed saves, for `perf report`.
            const char* profile = std::getenv("PEVRA_BENCH_PROFILE");
            pid_t perf = 0;
            std::vector<double> rounds, toDevice, toWindow;
            std::map<std::string, std::vector<double>> cpu;
            std::string last = "\"To-dos\"";
            for (int i = 0; i <= saves; ++i) {
                // The screen settles first, so the next change can only be the edit's.
                std::string before = pixels(x, window, *screen);
                for (int quiet = 0; quiet < 50; ++quiet) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(40));
                    const std::string now = pixels(x, window, *screen);
                    if (now == before) break;
                    before = now;
                }
                const std::string deviceBefore = device.pixels();
                uint64_t deviceFrame = device.frame();
                const CpuTable cpuBefore = cpuTable(app, home);
                const std::string next = fmt::format("\"Edit {}\"", i);
                Files::writeAtomically(file, Text::replacingAll(Files::read(file).value_or(""), last, next));
                last = next;
                const auto saved = Steady::now();
                std::optional<Steady::time_point> onDevice;
                auto drawn = pollUntil(
                    [&] {
                        if (!onDevice && device.frame() != deviceFrame) {
                            deviceFrame = device.frame();
                            if (device.differsFrom(deviceBefore)) onDevice = Steady::now();
                        }
                        // A change in the window before the device drew the edit is the window's own
                        // (a first screen still settling), not the edit's.
                        return onDevice && pixels(x, window, *screen) != before;
                    },
                    300, std::chrono::milliseconds(2));
                if (!drawn) throw PevraError(fmt::format("edit {} never reached the window", i));
                const CpuTable cpuAfter = cpuTable(app, home);
                const double total = msBetween(saved, *drawn), engine = msBetween(saved, *onDevice);
                std::printf("app main job: %s %.0f ms to pixels in the window (device framebuffer %.0f ms, then the "
                            "window %.0f ms)\n",
                            i == 0 ? "warm-up" : fmt::format("edit {}", i).c_str(), total, engine, total - engine);
                if (i == 0 && profile) perf = spawn({"/usr/bin/perf", "record", "-e", "cpu-clock", "-F", "2000", "-g", "-p",
                                                     std::to_string(app), "-o", profile}, home + "/perf.log");
                if (i > 0) {
                    rounds.push_back(total);
                    toDevice.push_back(engine);
                    toWindow.push_back(total - engine);
                    for (const auto& [name, ms] : cpuAfter) {
                        auto was = cpuBefore.find(name);
                        cpu[name].push_back(ms - (was == cpuBefore.end() ? 0 : was->second));
                    }
                }
                // The reload's later frames (the app's own settling) pass before the next save.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            xcb_disconnect(x);
            if (perf > 0) {
                ::kill(perf, SIGINT);
                ::waitpid(perf, nullptr, 0);
            }

            // Idle: the ready checkout on screen, nothing asked of the app.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const double idleSeconds = 10, cpu0 = cpuSeconds(app);
            std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
            const double idle = 100 * (cpuSeconds(app) - cpu0) / idleSeconds;

            ::kill(app, SIGTERM);
            if (!ends(app, 120)) ::kill(app, SIGKILL);
            app = 0;

            auto engine = engineFigure(saves);
            if (!engine) throw PevraError("bench_main_job gave no figure");
            const double inApp = median(rounds);
            std::printf("app main job: medians: save to the device's framebuffer %.0f ms, then to the window %.0f ms\n",
                        median(toDevice), median(toWindow));
            // Whose processor time a save took between the write and the window's pixels.
            std::vector<std::pair<double, std::string>> busiest;
            for (auto& [name, v] : cpu) {
                v.resize(size_t(saves), 0);  // a thread that came late took nothing in the earlier saves
                if (double m = median(v); m >= 5) busiest.emplace_back(m, name);
            }
            std::sort(busiest.rbegin(), busiest.rend());
            std::printf("app main job: processor time a save (medians, ms):");
            for (const auto& [ms, name] : busiest) std::printf(" %s %.0f;", name.c_str(), ms);
            std::printf("\n");
            std::printf("app main job: save to new pixels in the window %.0f ms, pevra run %.0f ms (medians of %d edits)\n",
                        inApp, *engine, saves);
            std::printf("app main job: ratio %.2f (goal <= 1.10)\n", inApp / *engine);
            std::printf("app main job: idle CPU with the ready checkout on screen %.2f%% of one core (goal < 2%%)\n", idle);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_app_main_job: %s\n%s", e.what(), Files::read(log).value_or("").c_str());
            status = 1;
        }
        if (app > 0) {
            ::kill(app, SIGKILL);
            ::waitpid(app, nullptr, 0);
        }
    }
    return status;
}

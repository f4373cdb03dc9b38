#pragma once
// What the benchmarks that run a session share: a private home with the stand-in tools and device,
// and the session's reload marks. Their targets define PEVRA_BINARY_DIR.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "compile/Autolink.h"
#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "platform/Shell.h"
#include "reload/HotReload.h"
#include "session/Session.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"

namespace pevra::bench {

using Steady = std::chrono::steady_clock;

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double msBetween(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

/// Polls every `every` until `f` holds or `seconds` pass; the time it first held.
template <typename F>
std::optional<Steady::time_point> pollUntil(F f, double seconds,
                                            std::chrono::microseconds every = std::chrono::microseconds(500)) {
    auto end = Steady::now() + std::chrono::duration<double>(seconds);
    while (Steady::now() < end) {
        if (f()) return Steady::now();
        std::this_thread::sleep_for(every);
    }
    return std::nullopt;
}

/// A shut-down "iPhone 16" of iOS 18.5 in the stand-in simulator's device set under `home`.
inline void addStandinDevice(const std::string& home, const std::string& udid) {
    const std::string folder = home + "/Library/Developer/CoreSimulator/Devices/" + udid;
    Files::createDirectories(folder + "/data");
    Files::writeAtomically(folder + "/device.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                           "<key>UDID</key><string>" + udid + "</string>\n"
                           "<key>name</key><string>iPhone 16</string>\n"
                           "<key>deviceType</key><string>com.apple.CoreSimulator.SimDeviceType.iPhone-16</string>\n"
                           "<key>runtime</key><string>com.apple.CoreSimulator.SimRuntime.iOS-18-5</string>\n"
                           "<key>state</key><integer>1</integer>\n</dict></plist>\n");
}

/// The replacement source of hot reload `r` of `file` (module `moduleName`) compiled and linked
/// again, bare, with the commands the engine ran, into "<its folder>/bare"; the milliseconds.
/// Throws when a step fails.
inline double bareCompileMs(Session& session, const Session::ReloadRecord& r, const std::string& file,
                            const std::string& moduleName, const std::string& tag) {
    const std::string dir = session.reloader().thunksDir() + "/" + std::to_string(r.id);
    std::vector<std::string> sources, texts;
    for (const auto& name : Files::list(dir).value_or(std::vector<std::string>{}))
        if (Text::endsWith(name, ".thunk.swift")) sources.push_back(dir + "/" + name);
    auto modules = session.modules();
    auto m = std::find_if(modules.begin(), modules.end(), [&](auto& x) { return x.moduleName == moduleName; });
    if (m == modules.end() || sources.empty()) throw PevraError("no module or replacement source: " + r.detail);
    texts.push_back(*Files::read(file));
    std::vector<std::string> extra;
    std::optional<Session::ArgsRewrite> rewrite;
    const std::string bare = dir + "/bare";
    Files::createDirectories(bare);
    session.workQueue->sync([&] {
        extra = session.reloader().overlayArguments(texts, m->moduleName);
        for (const auto& [_, overlay] : session.reloader().sameModuleOverlays(texts, m->moduleName, {file})) {
            extra.push_back("-I");
            extra.push_back(overlay);
        }
        rewrite = session.frozenRewrite(bare);
    });
    extra.push_back("-enable-testing");
    auto t = DirectJobs::templateFor(*m, session.reloader().thunksDir() + "/warmup");
    auto objects = DirectJobs::objectPaths(sources, bare);
    auto front = DirectJobs::frontendArguments(t, sources, objects, tag);
    front.arguments.insert(front.arguments.end(), extra.begin(), extra.end());
    if (rewrite) front.arguments = (*rewrite)(front.arguments);
    // Run as the engine runs them: its folder, a process group of their own.
    Shell::Options o;
    o.cwd = FileInjection::workingFolder(*m);
    if (o.cwd->empty()) o.cwd.reset();
    o.group = true;
    o.timeout = 600;
    auto start = Steady::now();
    auto a = Shell::run(front.executable, front.arguments, o);
    if (!a.ok()) throw PevraError("bare compile failed: " + a.err);
    auto link = DirectJobs::linkArguments(t, objects, bare + "/bare.dylib", false, !Autolink::covered(objects, *m));
    auto b = Shell::run(link.executable, link.arguments, o);
    if (!b.ok()) throw PevraError("bare link failed: " + b.err);
    return msBetween(start, Steady::now());
}

/// HOME and the tool root pointed at a fresh folder with one stand-in device, for one run; the
/// simulators it booted are shut down and the folder removed at the end (after the session stopped).
struct StandinHome {
    const std::string path;

    StandinHome(const char* prefix, const std::string& udid) : path(Files::makeTemporaryDirectory(prefix)) {
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("PEVRA_TOOL_ROOT", (std::string(PEVRA_BINARY_DIR) + "/standin/root").c_str(), 1);
        addStandinDevice(path, udid);
    }
    ~StandinHome() {
        Shell::Options o;
        o.timeout = 30;
        Shell::xcrun({"simctl", "shutdown", "all"}, o);
        Files::removeAll(path);
    }
    StandinHome(const StandinHome&) = delete;
    StandinHome& operator=(const StandinHome&) = delete;
};

/// When the latest save reached the change intake, when the quiet time's guess began reading it and
/// began its compile,
/// when its library's frontend started and its link ended, and when its inject command went out,
/// as the session reports them.
struct ReloadMarks {
    std::mutex lock;
    std::optional<Steady::time_point> intake, inject, read, early, compile, linked;

    void attach(Session& session) {
        session.reloader().reloadTiming = [this](std::string_view point, Steady::time_point at) {
            std::lock_guard g(lock);
            (point == "intake"    ? intake
             : point == "read"    ? read
             : point == "early"   ? early
             : point == "compile" ? compile
             : point == "linked"  ? linked
                                  : inject) = at;
        };
    }
    void reset() {
        std::lock_guard g(lock);
        intake.reset();
        inject.reset();
        read.reset();
        early.reset();
        compile.reset();
        linked.reset();
    }
};

/// The device's framebuffer, mapped read-only: a 32-byte header (the frame counter at 24), then rows.
class Framebuffer {
public:
    explicit Framebuffer(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 32) throw PevraError("no framebuffer at " + path);
        size_ = size_t(st.st_size);
        void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) throw PevraError("the framebuffer could not be mapped");
        base_ = static_cast<const uint8_t*>(map);
        uint32_t h[5];
        std::memcpy(h, base_ + 4, sizeof h);
        if (std::memcmp(base_, "PVFB", 4) != 0 || 32 + size_t(h[3]) * h[2] > size_)
            throw PevraError("the framebuffer's header does not match its size");
        pixels_ = size_t(h[3]) * h[2];
    }
    ~Framebuffer() { ::munmap(const_cast<uint8_t*>(base_), size_); }
    uint64_t frame() const {
        uint64_t f;
        std::memcpy(&f, base_ + 24, sizeof f);
        return f;
    }
    std::string pixels() const { return std::string(reinterpret_cast<const char*>(base_) + 32, pixels_); }
    bool differsFrom(const std::string& before) const { return std::memcmp(before.data(), base_ + 32, pixels_) != 0; }

private:
    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t pixels_ = 0;
};

}  // namespace pevra::bench

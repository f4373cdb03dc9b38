#pragma once
// A project whose build is recorded in its session's state folder, with every file's time set by
// the test, so build currency is decided by the dates the test chose and not by the clock.
#include <fcntl.h>
#include <sys/stat.h>

#include "TestSession.h"
#include "support/Text.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra::testkit {

/// Sets a file's modification time to `seconds` since 1970 (not following links).
inline void setTime(const std::string& path, double seconds) {
    timespec t{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct RecordedProject {
    static constexpr double old = 1000;     // every file's time unless a test says otherwise
    static constexpr double stamp = 2000;   // the recorded build's
    static constexpr double edited = 3000;  // saved after the build

    TestSession t;
    std::string app;
    std::vector<std::string> sources;

    /// `count` Swift sources in one module "App", a recorded app bundle and a complete record.
    explicit RecordedProject(int count = 20) : t("Recorded") {
        for (int i = 0; i < count; ++i) sources.push_back(write("App/File" + std::to_string(i) + ".swift", "let v" + std::to_string(i) + " = 1\n"));
        app = t->stateDir() + "/DerivedData/Build/Products/Debug-iphonesimulator/App.app";
        Files::writeAtomically(app + "/Info.plist", infoPlist("com.example.app", "App"));
        Files::writeAtomically(app + "/App", "ELF");
        t->setSettings(AppBuildSettings{"com.example.app", app, "App", "App", "App"});
        ModuleCompileInfo m;
        m.moduleName = "App";
        m.arch = "arm64";
        m.sourceFiles = sources;
        state("modules.json", ModuleCompileInfo::encodeList({m}));
        state("links.json", "[]");
        state("links-recorded", "");
        state("build-stamp", std::to_string(stamp));
    }

    static std::string infoPlist(const std::string& id, const std::string& exe) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>" + id + "</string>"
               "<key>CFBundleExecutable</key><string>" + exe + "</string></dict></plist>\n";
    }

    /// A project file, dated `time`.
    std::string write(const std::string& rel, const std::string& text, double time = old) {
        std::string path = t.folder + "/" + rel;
        Files::writeAtomically(path, text);
        setTime(path, time);
        return path;
    }
    void state(const std::string& name, const std::string& text) { Files::writeAtomically(t->stateDir() + "/" + name, text); }
    /// build-resources.json holding the current digests of the given files.
    void recordDigests(const std::vector<std::string>& files) {
        JSONValue map = JSONValue::object();
        for (const auto& f : files) map[f] = *BuildSupport::digest(f);
        state("build-resources.json", map.dump());
    }
    /// currentBuild's reason, or "current" when the build is current.
    std::string verdict() {
        std::optional<std::string> reason;
        auto date = t->builder().currentBuild(reason);
        if (date) return reason ? "current, but a reason was set" : "current";
        return reason.value_or("no reason given");
    }
};

}  // namespace pevra::testkit

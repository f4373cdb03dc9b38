// Build currency and snapshot refresh on a generated project of Swift sources and resources.
// Goals: currentBuild within 2x of a bare walk of the folder with stat; a refresh that reuses
// every stored snapshot at most 0.2x of one that parses every file.
#include "../BenchKit.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "session/Session.h"
#include "support/Files.h"
#include "xcode/ModuleCompileInfo.h"

using namespace pevra;
using pevra::bench::bestMs;

namespace {

// The number n goes into both type names and into the values, so no two files share a declaration
// or the same text, and each one gives the parser a SwiftUI view and a class with a method to
// read.
std::string source(int n) {
    std::string i = std::to_string(n);
    return "import SwiftUI\n\nstruct Row" + i + ": View {\n    @State private var count = " + i +
           "\n    let title: String\n\n    var body: some View {\n        HStack {\n            Text(title)\n"
           "            Spacer()\n            Button(\"Add\") { count += 1 }\n        }\n        .padding()\n    }\n}\n\n"
           "final class Model" + i + " {\n    var value = " + i + "\n    func bump(by step: Int = 1) -> Int {\n"
           "        value += step\n        return value\n    }\n}\n";
}

// Sets access and modification time alike, in whole seconds: the cast drops any fraction. It has
// to follow the write, which would stamp the file with the present time again.
void setTime(const std::string& path, double seconds) {
    timespec t{static_cast<time_t>(seconds), 0};
    timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

/// Every entry below the folder, with lstat: what any walk of the folder must at least do.
size_t bareWalk(const std::string& folder) {
    size_t count = 0;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that can't be opened counts as zero entries and the walk goes on elsewhere.
    if (!dir) return 0;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // Without this the walk would descend into the same folder through "." and climb out of it
        // through "..".
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        ++count;
        // lstat describes a link itself, not its target, so a link to a folder is counted but not
        // entered and can't lead the walk in a circle.
        if (S_ISDIR(st.st_mode)) count += bareWalk(path);
    }
    ::closedir(dir);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int sources = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int resources = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    const std::string home = Files::makeTemporaryDirectory("pevra-bench");
    ::setenv("HOME", home.c_str(), 1);
    const std::string folder = home + "/Project";
    // Seconds since 1970. Every generated source and resource is dated 1000 and the build 2000, so
    // by their times none has changed since the build.
    constexpr double old = 1000, built = 2000;

    std::vector<ModuleCompileInfo> modules(10);
    for (int i = 0; i < sources; ++i) {
        // File 1234 goes to Module4/Group12/File1234.swift: the remainder by 10 picks the module,
        // the hundreds pick the group, so a group folder holds at most ten files.
        std::string path = folder + "/Module" + std::to_string(i % 10) + "/Group" + std::to_string(i / 100) + "/File" +
                           std::to_string(i) + ".swift";
        Files::writeAtomically(path, source(i));
        setTime(path, old);
        modules[i % 10].sourceFiles.push_back(path);
    }
    for (int m = 0; m < 10; ++m) {
        // The names match the folders written above. With fewer than ten sources the last modules
        // keep an empty file list.
        modules[m].moduleName = "Module" + std::to_string(m);
        modules[m].arch = "arm64";
    }
    JSONValue digests = JSONValue::object();
    for (int i = 0; i < resources; ++i) {
        std::string path = folder + "/Module" + std::to_string(i % 10) + "/Assets.xcassets/Image" + std::to_string(i) +
                           ".imageset/Contents.json";
        Files::writeAtomically(path, "{\"images\": [{\"idiom\": \"universal\", \"filename\": \"" + std::to_string(i) + ".png\"}]}");
        setTime(path, old);
        // Taken once the file's text and time are final, and keyed by its full path; the whole map
        // becomes build-resources.json below.
        digests[path] = *BuildSupport::digest(path);
    }

    auto session = Session::create(Session::Config(folder, std::nullopt, std::nullopt, "/r.so"));
    const std::string state = session->stateDir();
    // From here a finished build is laid out by hand, its app bundle, settings and records, so
    // currentBuild has something to judge without any build being run.
    const std::string app = state + "/DerivedData/Build/Products/Debug-iphonesimulator/App.app";
    Files::writeAtomically(app + "/Info.plist",
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>b"
                           "</string><key>CFBundleExecutable</key><string>App</string></dict></plist>");
    Files::writeAtomically(app + "/App", "x");
    session->setSettings(AppBuildSettings{"b", app, "App", "App", "App"});
    Files::writeAtomically(state + "/modules.json", ModuleCompileInfo::encodeList(modules));
    Files::writeAtomically(state + "/links.json", "[]");
    Files::writeAtomically(state + "/links-recorded", "");
    // The same moment is handed to setBuildStarted below; the two must stay equal, and later than
    // the files' times.
    Files::writeAtomically(state + "/build-stamp", std::to_string(built));
    Files::writeAtomically(state + "/build-resources.json", digests.dump());

    size_t entries = 0;
    std::optional<std::string> reason;
    bool current = false;
    // Timed once and kept apart, since taking the best of several calls would hide what only the
    // first one pays.
    double firstCheck = bestMs(1, [&] { current = session->builder().currentBuild(reason).has_value(); });
    // The walk and the check in turn, each in this thread's CPU time (its system calls included):
    // on a busy machine wall-clock time mostly measures the other programs.
    double walk = 1e300, check = 1e300;
    // Three times the rounds, nine pairs by default, keeping the smallest time of each side. The
    // starting 1e300 gives way to the first measurement.
    for (int i = 0; i < rounds * 3; ++i) {
        walk = std::min(walk, pevra::bench::bestCpuMs(1, [&] { entries = bareWalk(folder); }));
        check = std::min(check, pevra::bench::bestCpuMs(1, [&] { current = session->builder().currentBuild(reason).has_value(); }));
    }

    session->setModules(modules);
    session->builder().setBuildStarted(BuildSupport::dateFrom1970(built));
    // Waiting belongs to the timed work: the span ends when the snapshots are done, not when the
    // refresh has been asked for.
    auto refresh = [&] {
        session->builder().refreshSnapshots();
        session->snapshots().wait();
    };
    double parseAll = bestMs(rounds, [&] {
        // Removed anew in each round, because the refresh before it leaves a file whose snapshots
        // would be reused.
        Files::removeAll(state + "/snapshots.json");
        refresh();
    });
    refresh();  // leaves a complete snapshots.json
    double reuse = bestMs(rounds, refresh);

    // Shows whether the last check accepted the laid-out build, or its reason if not; a check that
    // stopped early would make the times below mean little.
    std::printf("session build: %d Swift sources, %d resources, %zu entries, build %s\n", sources, resources, entries,
                current ? "current" : reason.value_or("?").c_str());
    std::printf("bare walk with stat:        %.1f ms (CPU)\n", walk);
    std::printf("currentBuild, first call:   %.1f ms (canonical paths resolved)\n", firstCheck);
    std::printf("currentBuild:               %.1f ms (CPU)\n", check);
    // Both sides are CPU times, so they can be divided; the first call above is timed apart from
    // them. A missed goal shows only in the print, as the exit status stays 0.
    std::printf("ratio currentBuild/walk:    %.2f (goal: 1.50 or less)\n", check / walk);
    std::printf("refresh parsing every file: %.1f ms\n", parseAll);
    std::printf("refresh reusing snapshots:  %.1f ms\n", reuse);
    std::printf("ratio reuse/parse:          %.2f (goal: 0.20 or less)\n", reuse / parseAll);
    // The session is stopped and released before the project folder it was created on is deleted.
    session->stop(false);
    session.reset();
    Files::removeAll(home);
    return 0;
}

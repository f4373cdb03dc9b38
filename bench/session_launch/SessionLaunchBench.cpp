// Bringing the installed app up to date in place after one of its files changed, against
// installing the whole bundle with the simulator tool, on a stand-in device under a private home.
// Goal: at most 0.3x of the install.
#include "../BenchKit.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "session/Session.h"
#include "simulator/Simulator.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

using namespace pevra;
using pevra::bench::bestMs;

// Builds a synthetic app bundle, installs it on a newly created simulator device, then times two
// ways of bringing that device up to date. The full install is measured first, so the bundle is
// already there when the session starts syncing a one-file change. Both figures are the best of
// the same number of rounds. The exit status tells whether the last sync replaced exactly one
// file, not whether the ratio met the goal.
int main(int argc, char** argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 2000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string root = Files::makeTemporaryDirectory("pevra-bench-launch");
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("PEVRA_TOOL_ROOT", (std::string(PEVRA_BINARY_DIR) + "/standin/root").c_str(), 1);

    const std::string bundleID = "dev.pevra.Bench";
    std::string app = root + "/Build/Bench.app";
    Files::createDirectories(app);
    Files::writeAtomically(app + "/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>CFBundleIdentifier</key><string>" + bundleID + "</string>"
                           "<key>CFBundleExecutable</key><string>Bench</string></dict></plist>\n");
    Files::writeAtomically(app + "/Bench", std::string(1 << 20, 'x'));
    for (int i = 0; i < files; ++i) {
        // The remainder spreads the files over at most 20 folders: files 7 and 27 both land in
        // Assets7.
        std::string rel = "Assets" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".dat";
        Files::createDirectories(Files::deletingLastComponent(app + "/" + rel));
        // Sizes cycle from 4096 to 65536 bytes and the fill letter from a to z; file 7 is 32768
        // bytes of 'h'.
        Files::writeAtomically(app + "/" + rel, std::string(size_t(4096 + (i % 16) * 4096), char('a' + i % 26)));
    }

    Shell::Options o;
    o.timeout = 120;
    auto created = Shell::xcrun({"simctl", "create", "Bench" + Simulator::ownedSuffix,
                                 "com.apple.CoreSimulator.SimDeviceType.iPhone-16",
                                 "com.apple.CoreSimulator.SimRuntime.iOS-18-5"}, o);
    std::string udid(Text::trim(created.out));
    // Boot runs only after a successful create, since it needs the id that create printed.
    if (!created.ok() || !Shell::xcrun({"simctl", "boot", udid}, o).ok()) {
        std::fprintf(stderr, "session launch bench: no stand-in device (%s)\n", created.err.c_str());
        return 1;
    }
    std::optional<SimDevice> device;
    for (const auto& d : Simulator::allDevices())
        if (d.udid == udid) device = d;

    auto session = Session::create(Session::Config(root + "/Bench", std::nullopt, std::nullopt, ""));
    session->setDevice(*device);
    session->setSettings(AppBuildSettings{bundleID, app, "Bench", "Bench", "Bench"});

    double install = bestMs(rounds, [&] { Simulator::install(*device, app); });

    // One file changes between rounds, keeping its size, so the comparison reads its bytes.
    int changed = 0, round = 0;
    std::string timing;
    std::string victim = app + "/Assets7/file7.dat";
    std::string original = *Files::read(victim);
    double inPlace = bestMs(rounds, [&] {
        std::string bytes = original;
        // Each round edits a new copy of the original, so only the middle byte differs, here at
        // offset 16384. The digit moves on every round (0, 1, 2), so no round writes the same
        // bytes as the one before it.
        bytes[bytes.size() / 2] = char('0' + round++ % 10);
        Files::writeAtomically(victim, bytes);
        session->workQueue->sync([&] {
            auto synced = session->installer().syncInstalledApp();
            // -1 marks a sync that gave no result; in the last round it makes the exit status 1.
            changed = synced ? synced->files : -1;
            if (synced) timing = synced->timing;
        });
    });

    session->stop(false);
    Shell::xcrun({"simctl", "shutdown", "all"}, o);
    Files::removeAll(root);
    std::printf("session launch: %d files, the in-place update replaced %d (last: %s)\n", files + 2, changed,
                timing.c_str());
    std::printf("  in-place update %.1f ms, simctl install %.1f ms, ratio %.2f (goal <= 0.3)\n", inPlace, install,
                inPlace / install);
    return changed == 1 ? 0 : 1;
}

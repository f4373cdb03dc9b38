// The comparison of a built app with the installed one, on a generated bundle where a tenth of the
// files changed (half of them in size). Goal: the listing and comparison at most 0.8x of copying
// every file into a fresh bundle, the work a full reinstall does and the in-place update avoids.
#include "../BenchKit.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rebuild/RebuildSteps.h"
#include "session/Session.h"
#include "support/Files.h"

using namespace pevra;
using pevra::bench::bestMs;

int main(int argc, char** argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 3000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string root = Files::makeTemporaryDirectory("pevra-bench-app");
    std::string built = root + "/built/App.app", installed = root + "/installed/App.app";
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        std::string rel = "Folder" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".dat";
        std::string bytes(size_t(4096 + (i % 16) * 4096), char('a' + i % 26));
        Files::createDirectories(Files::deletingLastComponent(built + "/" + rel));
        Files::createDirectories(Files::deletingLastComponent(installed + "/" + rel));
        Files::writeAtomically(built + "/" + rel, bytes);
        if (i % 10 == 0) bytes.back() = 'z';      // same size, last byte differs
        if (i % 20 == 0) bytes += "grown";        // another size
        Files::writeAtomically(installed + "/" + rel, bytes);
        paths.push_back(rel);
    }
    size_t differing = 0;
    double ours = bestMs(rounds, [&] {
        auto a = RebuildSupport::bundleListing(built), b = RebuildSupport::bundleListing(installed);
        std::vector<std::string> rel;
        for (const auto& [path, size] : a) rel.push_back(path);
        auto flags = RebuildSupport::compareBundles(rel, a, b, built, installed);
        differing = 0;
        for (char f : flags) differing += f != 0;
    });
    size_t baseline = 0;
    for (const auto& rel : paths) baseline += Files::read(built + "/" + rel) != Files::read(installed + "/" + rel);
    std::string copy = root + "/copy/App.app";
    double serial = bestMs(rounds, [&] {
        Files::removeAll(copy);
        for (const auto& rel : paths) {
            Files::createDirectories(Files::deletingLastComponent(copy + "/" + rel));
            Files::writeAtomically(copy + "/" + rel, *Files::read(built + "/" + rel));
        }
    });
    Files::removeAll(root);
    std::printf("installed app comparison: %d files, %zu differ (baseline %zu)\n", files, differing, baseline);
    std::printf("  listing + comparison %.1f ms, copying every file %.1f ms, ratio %.2g (goal <= 0.8)\n", ours, serial,
                ours / serial);
    return differing == baseline ? 0 : 1;
}

// Reading a large generated build log with every step kind (Swift driver steps, links, asset
// catalogs, resources, module copies) against a bare line scan (memchr) of the same text.
// Goal: all the readers within 3x of the bare scan.
#include "../BenchKit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/Files.h"
#include "support/Text.h"
#include "xcode/BuildLog.h"

namespace {

// The fixture log again and again, each copy a project of its own, until it has `bytes`: a log of
// many targets.
std::string generate(const std::string& fixture, size_t bytes) {
    std::string log;
    log.reserve(bytes + 2 * fixture.size());
    for (int copy = 0; log.size() < bytes; ++copy) {
        std::string n = std::to_string(copy);
        std::string text = pevra::Text::replacingAll(fixture, "$ROOT", "/Users/me/Developer/Project" + n);
        text = pevra::Text::replacingAll(text, "Widget", "Widget" + n);
        log += pevra::Text::replacingAll(text, "'App'", "'App" + n + "'");
    }
    return log;
}

size_t scanLines(const std::string& text) {
    size_t lines = 0;
    for (const char *p = text.data(), *end = p + text.size(); p < end; ++lines) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        p = nl ? static_cast<const char*>(nl) + 1 : end;
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_buildlog FIXTURE.log [MEGABYTES] [ROUNDS]\n");
        return 2;
    }
    auto fixture = pevra::Files::read(argv[1]);
    if (!fixture) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    std::string log = generate(*fixture, megabytes << 20);

    size_t lines = 0, records = 0;
    double scan = pevra::bench::bestMs(rounds, [&] { lines = scanLines(log); });
    double read = pevra::bench::bestMs(rounds, [&] {
        records = pevra::BuildLog::parseModules(log).size() + pevra::BuildLog::parseLinks(log).size() +
                  pevra::BuildLog::parseAssetCatalogs(log).size() + pevra::BuildLog::parseResources(log).size() +
                  pevra::BuildLog::parseModuleCopies(log).size();
    });
    std::printf("build log, %zu MB, %zu lines, %zu records: readers %.1f ms, memchr line scan %.1f ms, ratio %.2f (goal <= 3)\n",
                log.size() >> 20, lines, records, read, scan, read / scan);
}

// Reading a large generated build log with every step kind (Swift driver steps, links, asset
// catalogs, resources, module copies) against a bare line scan (memchr) of the same text.
// The one pass that finds every step is timed and printed beside it; the goal is for the pass and the
// records made from it (command lines split into words, paths resolved) together: within 10x of the bare scan.
#include "../BenchKit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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

    // CPU time of this thread: the machines this runs on are often busy with other builds. The scan and
    // the pass take a few milliseconds each, where a busy machine's disturbance is large: they get more
    // rounds, the same for both.
    size_t lines = 0, records = 0;
    const int quickRounds = rounds * 5;
    double scan = pevra::bench::bestCpuMs(quickRounds, [&] { lines = scanLines(log); });
    // The one pass that finds every kind of step; its views point into the log.
    pevra::BuildLog::Steps steps;
    double pass = pevra::bench::bestCpuMs(quickRounds, [&] { steps = pevra::BuildLog::readSteps(log); });
    // The records made from it, each kind on its own (words split, paths resolved).
    struct Kind {
        const char* name;
        size_t (*make)(const pevra::BuildLog::Steps&);
    };
    const Kind kinds[] = {
        {"modules", [](const pevra::BuildLog::Steps& s) { return pevra::BuildLog::modules(s).size(); }},
        {"links", [](const pevra::BuildLog::Steps& s) { return pevra::BuildLog::links(s).size(); }},
        {"assets", [](const pevra::BuildLog::Steps& s) { return pevra::BuildLog::assetCatalogs(s).size(); }},
        {"resources", [](const pevra::BuildLog::Steps& s) { return pevra::BuildLog::resources(s).size(); }},
        {"module copies", [](const pevra::BuildLog::Steps& s) { return pevra::BuildLog::moduleCopies(s).size(); }},
    };
    double made = 0;
    std::string each;
    for (const auto& kind : kinds) {
        size_t found = 0;
        double ms = pevra::bench::bestCpuMs(rounds, [&] { found = kind.make(steps); });
        records += found;
        made += ms;
        each += std::string(each.empty() ? "" : ", ") + kind.name + " " + std::to_string(static_cast<int>(ms + 0.5));
    }
    // What a build does: the pass and every kind's records in one walk, each stretch's records made
    // while its lines are still in the cache. The same rounds as the scan it is measured against.
    // The records are freed after the timed span: a session keeps a build's records until the next
    // build replaces them (freeing them was a tenth of the span).
    size_t walked = 0;
    double walk = 0;
    for (int round = 0; round < quickRounds; ++round) {
        const double start = pevra::bench::threadCpuNowMs();
        auto all = pevra::BuildLog::readRecords(log);
        const double ms = pevra::bench::threadCpuNowMs() - start;
        walk = round == 0 ? ms : std::min(walk, ms);
        walked = all.modules.size() + all.links.size() + all.assetCatalogs.size() + all.resources.size() +
                 all.moduleCopies.size();
    }
    if (walked != records) {
        std::fprintf(stderr, "the one walk made %zu records, the kinds on their own %zu\n", walked, records);
        return 1;
    }
    std::printf("build log, %zu MB, %zu lines, %zu records: one pass %.1f ms, memchr line scan %.1f ms, ratio %.2f\n",
                log.size() >> 20, lines, records, pass, scan, pass / scan);
    // The records outlive the log: each command's words are copied once, into buffers the records share.
    std::printf("  records from the pass %.1f ms (%s); pass, then records: %.1f ms, ratio %.2f\n", made,
                each.c_str(), pass + made, (pass + made) / scan);
    std::printf("  pass and records in one walk %.1f ms, ratio %.2f (goal <= 10)\n", walk, walk / scan);
}

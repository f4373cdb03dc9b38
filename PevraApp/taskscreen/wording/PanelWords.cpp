/*
 * Derives the short labels, colour names and groups the side panels show from raw values: times,
 * console lines, audit kinds, simulator devices and pull requests. The functions are independent
 * of each other and keep no state. Where several rules could match one input, the first in code
 * order wins, so the order of the tests is part of the result.
 */
#include "taskscreen/wording/PanelWords.h"

#include "support/Text.h"

#include <ctime>

namespace pevra::PanelWords {

std::string stamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // `localtime_r` fills the caller's own struct, so calls on several threads do not share a
    // buffer.
    localtime_r(&t, &local);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H.%M.%S", &local);
    return buf;
}

ConsoleLevel consoleLevel(const std::string& line) {
    // The words below are matched against the lowercased line, so a new one must be written in
    // lower case. Bytes that are not UTF-8 are repaired first.
    const auto lower = Text::lowercased(Text::repairUTF8(line));
    auto any = [&](std::initializer_list<const char*> words) {
        for (auto w : words)
            if (lower.find(w) != std::string::npos) return true;
        return false;
    };
    // Class-runtime chatter mentions errors but is not one; "fatal error" is a fault, not an error.
    if (any({"objc[", "[debug]"})) return ConsoleLevel::debug;
    // The tests run from severe to mild, so "[Pevra] reload failed" is an error and not runtime,
    // and "Assertion failed" is a fault because "assert" is tried before "failed".
    if (any({"fatal error", "[fault]", "exception", "assert", "crash"})) return ConsoleLevel::fault;
    if (any({"error", "[error]", "failed"})) return ConsoleLevel::error;
    if (any({"warning", "[warn", "\u26A0\uFE0F", "deprecated"})) return ConsoleLevel::warning;
    if (any({"[pevra]"})) return ConsoleLevel::runtime;
    if (Text::startsWith(lower, "dev.")) return ConsoleLevel::debug;
    return ConsoleLevel::plain;
}

const char* levelName(ConsoleLevel level) {
    switch (level) {
    case ConsoleLevel::fault: return "fault";
    case ConsoleLevel::error: return "error";
    case ConsoleLevel::warning: return "warning";
    case ConsoleLevel::runtime: return "runtime";
    case ConsoleLevel::debug: return "debug";
    case ConsoleLevel::plain: return "plain";
    }
    return "plain";
}

std::string auditColor(const std::string& kind) {
    if (kind == "low contrast" || kind == "cut off" || kind == "word split" || kind == "overlaps") return "systemRed";
    if (kind == "no label" || kind == "file name label") return "systemOrange";
    return "systemYellow";
}

// A device whose name begins with neither family, such as "Apple TV", appears in no group.
std::vector<std::pair<std::string, std::vector<SimDevice>>> deviceFamilies(const std::vector<SimDevice>& devices) {
    std::vector<std::pair<std::string, std::vector<SimDevice>>> groups;
    for (const char* family : {"iPhone", "iPad"}) {
        std::vector<SimDevice> members;
        for (auto& d : devices)
            if (Text::startsWith(d.name, family)) members.push_back(d);
        if (!members.empty()) groups.emplace_back(family, std::move(members));
    }
    return groups;
}

std::string osName(const std::string& runtime) {
    std::vector<std::string> dotted;
    for (auto& p : Text::split(runtime, '.'))
        if (!p.empty()) dotted.push_back(p);
    const std::string last = dotted.empty() ? runtime : dotted.back();
    std::vector<std::string> pieces;
    for (auto& p : Text::split(last, '-'))
        if (!p.empty()) pieces.push_back(p);
    // Without this test `begin() + 1` below would run past the end of an empty list, as for a
    // runtime of "--". For "iOS-17-0-1" the pieces are iOS, 17, 0 and 1, giving "iOS 17.0.1".
    if (pieces.empty()) return runtime;
    return pieces[0] + " " + Text::joined(std::vector<std::string>(pieces.begin() + 1, pieces.end()), ".");
}

std::string prTint(const GitHub::PR& pr) {
    using S = GitHub::PR::State;
    using C = GitHub::PR::Checks;
    switch (pr.state) {
    case S::merged: return "working";
    case S::closed: return "text3";
    case S::open: break;
    }
    // Bad news is tested first: an approved pull request with failing checks shows "review".
    if (pr.checks == C::failing || pr.changesRequested) return "review";
    if (pr.checks == C::passing || pr.approved) return "working";
    return "text2";
}

}  // namespace pevra::PanelWords

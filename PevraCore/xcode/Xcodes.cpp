/*
 * Finds Xcode bundles by reading their version.plist and decides which one is in use. active()
 * lists the installed bundles, then tries the developer folder from Shell, then the one from
 * xcode-select, and at last takes the first of the sorted list. The xcode-select answer and its
 * time sit in one process-wide record behind a mutex, which selectedDeveloperDir() fills and
 * forgetSelection() clears.
 */
#include "xcode/Xcodes.h"

#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/Tools.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/PropertyList.h"
#include "support/Text.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace pevra::Xcodes {

namespace {

using Steady = Clock::TimePoint::clock;

// A set time with an absent answer is a remembered failure, so a failing xcode-select is not
// started again within the minute either.
struct Selected {
    std::mutex lock;
    std::optional<std::string> answer;
    std::optional<Steady::time_point> at;  // absent: the distant past
};
Selected& selected() {
    static Selected s;
    return s;
}

std::optional<Xcode> readXcode(const std::string& bundle) {
    auto plist = PropertyList::read(bundle + "/Contents/version.plist");
    if (!plist || !plist->is_object()) return std::nullopt;
    return Xcode{bundle, Json::string(*plist, "CFBundleShortVersionString", "?"), Json::string(*plist, "ProductBuildVersion")};
}

}  // namespace

std::string Xcode::name() const { return Text::replacingAll(Files::lastComponent(path), ".app", ""); }

std::vector<Xcode> installed() {
    std::vector<Xcode> found;
    for (const std::string& folder : {Tools::path("/Applications"), Paths::home() + "/Applications"}) {
        auto names = Files::list(folder);
        if (!names) continue;
        for (const auto& name : *names) {
            if (!Text::startsWith(name, "Xcode") || !Text::endsWith(name, ".app")) continue;
            if (auto x = readXcode(folder + "/" + name)) found.push_back(*x);
        }
    }
    // The sort is stable, so bundles of equal version keep the order they were found in:
    // "/Applications" before the home folder.
    std::stable_sort(found.begin(), found.end(), [](const Xcode& a, const Xcode& b) { return Text::compareNumeric(a.version, b.version) > 0; });
    return found;
}

std::optional<Xcode> at(const std::string& developerDir) {
    static const std::string tail = "/Contents/Developer";
    if (!Text::endsWith(developerDir, tail)) return std::nullopt;
    return readXcode(developerDir.substr(0, developerDir.size() - tail.size()));
}

std::optional<std::string> selectedDeveloperDir() {
    auto& s = selected();
    // Held while the child process runs: callers arriving meanwhile wait and then use its answer
    // instead of starting their own.
    std::lock_guard lock(s.lock);
    auto now = Clock::current().now();
    if (s.at && now - *s.at < std::chrono::seconds(60)) return s.answer;
    std::optional<std::string> answer;
    try {
        Shell::Options limited;
        limited.timeout = 20;
        auto r = Shell::run("/usr/bin/xcode-select", {"-p"}, limited);
        if (r.ok()) answer = std::string(Text::trim(r.out, " \t\r\n\v\f"));
    } catch (const std::exception&) {
        // No xcode-select: nothing is selected, and the newest installed Xcode is used.
    }
    s.answer = answer;
    // The clock is read again after the run, so a slow xcode-select does not use up part of the 60
    // seconds.
    s.at = Clock::current().now();
    return answer;
}

void forgetSelection() {
    auto& s = selected();
    std::lock_guard lock(s.lock);
    s.answer.reset();
    s.at.reset();
}

std::optional<Xcode> active() {
    auto all = installed();
    // A folder named through a link ("Xcode.app" linked to "Xcode-16.2.app", a tool root of links)
    // is the listed Xcode it leads to: the choosers show the list's entry as the one in use.
    auto lookup = [&](const std::string& dir) -> std::optional<Xcode> {
        const std::string real = Paths::canonical(dir);
        for (const auto& x : all)
            if (x.developerDir() == dir || Paths::canonical(x.developerDir()) == real) return x;
        // An Xcode kept outside the two listed folders still counts when its version.plist can be
        // read.
        return at(dir);
    };
    if (auto chosen = Shell::developerDir())
        if (auto x = lookup(*chosen)) return x;
    // A selection that is no Xcode bundle, such as the command line tools folder, falls through to
    // the newest installed.
    if (auto sel = selectedDeveloperDir())
        if (auto x = lookup(*sel)) return x;
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<std::string> activePath() {
    if (auto xcode = active()) return xcode->path;
    return std::nullopt;
}

}  // namespace pevra::Xcodes

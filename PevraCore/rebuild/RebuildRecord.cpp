// The texts a rebuild leaves in its record and its events.
#include "livestate/RebuildSupport.h"
#include "rebuild/RebuildSteps.h"

#include <fmt/format.h>

namespace pevra {

// Each part adds its own leading separator, so an absent part leaves nothing behind: a direct
// rebuild with no other input reads "rebuilt directly and relaunched (reason)". The slowest step
// appears only from two steps on, since a lone step would just be compared with itself; 1340 ms
// prints as "1.3s".
std::string RebuildSupport::rebuildDetail(bool direct, const std::string& reason, const std::vector<std::string>& carried,
                                   const std::optional<std::string>& returned,
                                   const std::vector<SessionTypes::ReloadRecord::Step>& steps) {
    std::string detail = std::string(direct ? "rebuilt directly" : "rebuilt") + " and relaunched (" + reason + ")";
    if (!carried.empty()) {
        detail += "; ";
        for (size_t i = 0; i < carried.size(); ++i) detail += (i ? ", " : "") + carried[i];
        detail += " went on incrementally from xcodebuild's build";
    }
    if (returned) detail += "; " + *returned;
    SessionTypes::ReloadRecord r;
    r.steps = steps;
    if (steps.size() >= 2)
        if (auto slow = r.slowest()) detail += fmt::format("; slowest step: {} {:.1f}s", slow->name, double(slow->ms) / 1000);
    return detail;
}

std::optional<std::string> RebuildSupport::rebuildStepsText(const std::vector<SessionTypes::ReloadRecord::Step>& steps) {
    if (steps.size() < 2) return std::nullopt;
    std::string list;
    // An empty list marks the first step, which gets no comma: steps of 1200 and 340 ms read
    // "compile 1200ms, link 340ms".
    for (const auto& s : steps) list += fmt::format("{}{} {}ms", list.empty() ? "" : ", ", s.name, s.ms);
    SessionTypes::ReloadRecord r;
    r.steps = steps;
    auto slow = r.slowest();
    return fmt::format("rebuild steps: {}; slowest: {} {:.1f}s", list, slow->name, double(slow->ms) / 1000.0);
}

std::vector<std::string> RebuildSupport::withEdits(std::vector<std::string> files, const std::vector<std::string>& edits,
                                            const std::function<std::string(const std::string&)>& canonical) {
    // Paths are compared in canonical form, but the caller's spelling is what gets returned.
    std::set<std::string> seen;
    for (const auto& f : files) seen.insert(canonical(f));
    // insert reports true only for a path not met before, so an edit listed twice, or already
    // among the files, is not appended again.
    for (const auto& e : edits)
        if (seen.insert(canonical(e)).second) files.push_back(e);
    return files;
}

}  // namespace pevra

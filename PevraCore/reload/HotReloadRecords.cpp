/*
 * Closes a reload and keeps its leftovers in bounds. finish timestamps the record, stores and
 * announces it, and on every tenth id has pruneThunks delete old numbered folders; failureDetail
 * words an error according to whether the app is still there. Pruning consults the host's launch
 * images and overlays, so folders they point to survive.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

using namespace SessionTypes;

// The state changes only from reloading, so one set meanwhile by something else is kept. The
// duration must be filled in before the record is stored and sent.
void HotReload::finish(ReloadRecord& record, Date started) {
    if (host_.state() == State::reloading) host_.setState(State::ready);
    auto elapsed = std::chrono::duration<double>(std::chrono::system_clock::now() - started).count();
    record.durationMs = static_cast<int64_t>(elapsed * 1000);
    host_.appendHistory(record);
    if (record.id % 10 == 0) pruneThunks(40);
    host_.send(Event::reload(record));
    // A hot reload leaves a pending rebuild still to be done, so its compile can start early.
    if (record.outcome == ReloadRecord::Outcome::hot && host_.pendingRebuild()) host_.compileAhead();
}

// Once the app is gone, the error is likely just a consequence, so the text tells of the quit
// instead and adds up to twelve non-empty lines of the last crash, if there is one.
std::string HotReload::failureDetail(const std::exception& error) const {
    if (host_.appConnected() && host_.app()) return error.what();
    std::string text =
        "the app quit during the reload; the next save relaunches it, without the edit it was taking";
    const std::optional<std::string> crash = host_.lastCrash();
    if (crash) {
        std::vector<std::string> lines;
        for (auto& line : Text::split(*crash, '\n')) {
            if (line.empty()) continue;
            lines.push_back(line);
            if (lines.size() == 12) break;
        }
        text += "\ncrash:\n" + Text::joined(lines, "\n");
    }
    return text;
}

namespace {
// The whole name as a decimal integer: an optional sign, then digits only.
std::optional<long long> reloadNumber(const std::string& name) {
    size_t i = (!name.empty() && (name[0] == '+' || name[0] == '-')) ? 1 : 0;
    if (i == name.size()) return std::nullopt;
    for (size_t j = i; j < name.size(); ++j)
        if (name[j] < '0' || name[j] > '9') return std::nullopt;
    // strtoll sets errno on overflow but doesn't clear it on success, so an older ERANGE would
    // reject a good number.
    errno = 0;
    long long n = std::strtoll(name.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return n;
}
}  // namespace

// Only folders with numeric names are candidates, so others, such as the warmup folder
// readyOverlay uses, stay.
void HotReload::pruneThunks(int keep) {
    const std::string dir = thunksDir();
    auto entries = Files::list(dir);
    if (!entries) return;
    // A launch image's library and a live overlay's folder are still read after the pruning.
    std::set<std::string> inUse;
    // Reduces a path to its first component below dir: an overlay in 12/overlay holds folder 12.
    auto holder = [&](const std::string& path) {
        const std::string prefix = dir + "/";
        if (path.rfind(prefix, 0) != 0) return;
        auto rest = path.substr(prefix.size());
        inUse.insert(rest.substr(0, rest.find('/')));
    };
    for (const auto& [_, image] : host_.files().launchImages()) holder(image.dylib);
    for (const auto& [_, byFile] : host_.files().overlaysByModule())
        for (const auto& [__, overlay] : byFile) holder(overlay->dir);

    std::vector<std::pair<long long, std::string>> numbered;
    for (const auto& name : *entries)
        if (auto n = reloadNumber(name)) numbered.push_back({*n, name});
    // Sorted by value, so 9 comes before 10, as it would not by name.
    std::sort(numbered.begin(), numbered.end());
    // With 43 numbered folders and keep at 40, the three lowest are considered; one in use is
    // skipped and no other goes in its place.
    size_t drop = numbered.size() > size_t(std::max(keep, 0)) ? numbered.size() - size_t(std::max(keep, 0)) : 0;
    for (size_t i = 0; i < drop; ++i) {
        if (inUse.count(numbered[i].second)) continue;
        try {
            Files::removeAll(dir + "/" + numbered[i].second);
        } catch (...) {
            // A folder that will not go now goes at a later pruning.
        }
    }
}

}  // namespace pevra

// A moved or renamed Swift file arrives as a deleted path and a new one in one batch. Pairing them
// keeps the app's live code and the build-time snapshot with the file under its new name.
#include <algorithm>
#include <climits>
#include <utility>

#include "reload/HotReload.h"
#include "livestate/FileTable.h"
#include "livestate/SessionBasics.h"
#include "livestate/BuildSupport.h"
#include "support/Files.h"
#include "support/Text.h"
#include "xcode/XcodeProjectFile.h"

namespace pevra {

using namespace SessionTypes;

// Returns new path to old path, and moves the host's state for each pair as it goes. A path is
// gone only if the file no longer exists while builtModule still knows it, and taken keeps one
// gone file from serving two new ones.
std::map<std::string, std::string> HotReload::pairMovedFiles(const std::vector<std::string>& files) {
    std::map<std::string, std::string> pairs;
    std::vector<std::string> gone;
    for (const auto& f : files)
        if (Text::endsWith(f, ".swift") && !Files::exists(f) && builtModule(f)) gone.push_back(f);
    if (gone.empty()) return pairs;
    std::set<std::string> taken;

    for (const auto& n : files) {
        if (!Text::endsWith(n, ".swift") || !Files::exists(n)) continue;
        if (auto known = host_.files().knownFile(n); known && known->ignored) continue;
        std::optional<std::string> partner;
        auto own = builtModule(n);
        if (own) {
            // A file of the build that reappeared: only a file moving back to where it was.
            if (host_.files().isAdopted(n, own->first.moduleName)) continue;
            for (const auto& g : gone) {
                auto known = host_.files().knownFile(g);
                if (!taken.count(g) && known && known->movedFrom == n) {
                    partner = g;
                    break;
                }
            }
        } else {
            // A file new to the build can only pair within the module its folder suggests, so the
            // same text deleted from another module is not mistaken for it.
            auto guessed = inferModule(n, host_.modules());
            if (!guessed) continue;
            auto text = readSource(n);
            if (!text) continue;
            auto keysOf = [](const FileSnapshot& s) {
                std::set<std::string> keys;
                for (const auto& [k, _] : s.decls) keys.insert(k);
                return keys;
            };
            const auto newKeys = keysOf(SourceModel(*text, n).snapshot(0, std::nullopt));
            const int64_t hash = BuildSupport::textHash(*text);
            long best = -1;
            for (const auto& g : gone) {
                auto gm = builtModule(g);
                if (!gm || gm->first.moduleName != guessed->module.moduleName || taken.count(g)) continue;
                auto snap = host_.snapshot(g);
                if (!snap) continue;
                long score;
                auto known = host_.files().knownFile(g);
                // Text equal to the snapshot or to the last reloaded text is the strongest
                // evidence, so its score beats whatever number of shared keys another file has.
                if ((snap->source && *snap->source == *text) || (known && known->reloadedText == hash)) {
                    score = LONG_MAX;
                } else {
                    auto oldKeys = keysOf(*snap);
                    long shared = 0;
                    for (const auto& k : oldKeys) shared += newKeys.count(k);
                    // At least half of the old declarations must survive. With five old keys,
                    // three shared ones pass (6 is not below 5) and two fail (4 is below 5).
                    if (oldKeys.empty() || 2 * shared < long(oldKeys.size())) continue;
                    score = shared;
                }
                // Strictly greater, so the earliest of equal candidates in the batch is kept.
                if (score > best) {
                    best = score;
                    partner = g;
                }
            }
        }
        if (!partner) continue;
        const std::string g = *partner;
        taken.insert(g);
        // Read before the unadopt below, since an adopted file may be known to builtModule through
        // its adoption alone.
        const std::string M = builtModule(g)->first.moduleName;
        pairs[n] = g;
        // A file returning to its place in the build keeps the snapshot it already has; otherwise
        // the old file's snapshot is stored under the new path.
        if (!(own && host_.snapshot(n))) {
            if (auto snap = host_.snapshot(g)) {
                snap->path = n;
                host_.putSnapshot(n, *snap);
            }
        }
        auto& was = host_.files().fileState(g);
        auto& now = host_.files().fileState(n);
        now.takeLiveFrom(was);
        if (was.liveModule == M && !was.liveAdded.empty()) host_.files().setLiveAdded(n, M, std::exchange(was.liveAdded, {}));
        host_.files().moveLiveSave(g, n);
        if (host_.files().isAdopted(g, M)) host_.files().unadopt(g);

        // The first place is carried through a chain of moves. After A moves to B and B to C, C
        // remembers A, so a later move from C back to A finds its partner through movedFrom.
        std::string origin = g;
        if (was.movedFrom) origin = *std::exchange(was.movedFrom, std::nullopt);
        // Only a path the build doesn't list needs adopting. One that moved back is in the
        // module's sources again and starts with no origin to remember.
        if (!own) {
            host_.files().adopt(n, M);
            now.movedFrom = origin;
        }
        was.dirty = false;
        host_.send(Event::info(Files::lastComponent(n) + " is " + Files::lastComponent(g) +
                         " moved: the app has its code already"));
        if (auto c = host_.container())
            if (auto note = XcodeProjectFile::follow(g, n, *c)) host_.send(Event::info(*note));
    }
    return pairs;
}

}  // namespace pevra

// A moved or renamed Swift file arrives as a deleted path and a new one in one batch. Pairing them
// keeps the app's live code and the build-time snapshot with the file under its new name.
#include <algorithm>
#include <climits>
#include <utility>

#include "session/Session.h"
#include "support/Files.h"
#include "support/Text.h"
#include "xcode/XcodeProjectFile.h"

namespace pevra {

std::map<std::string, std::string> Session::pairMovedFiles(const std::vector<std::string>& files) {
    std::map<std::string, std::string> pairs;
    std::vector<std::string> gone;
    for (const auto& f : files)
        if (Text::endsWith(f, ".swift") && !Files::exists(f) && builtModule(f)) gone.push_back(f);
    if (gone.empty()) return pairs;
    std::set<std::string> taken;

    for (const auto& n : files) {
        if (!Text::endsWith(n, ".swift") || !Files::exists(n)) continue;
        if (auto known = files_.knownFile(n); known && known->ignored) continue;
        std::optional<std::string> partner;
        auto own = builtModule(n);
        if (own) {
            // A file of the build that reappeared: only a file moving back to where it was.
            if (files_.isAdopted(n, own->first.moduleName)) continue;
            for (const auto& g : gone) {
                auto known = files_.knownFile(g);
                if (!taken.count(g) && known && known->movedFrom == n) {
                    partner = g;
                    break;
                }
            }
        } else {
            auto guessed = inferModule(n, modules());
            if (!guessed) continue;
            auto text = readSource(n);
            if (!text) continue;
            auto keysOf = [](const FileSnapshot& s) {
                std::set<std::string> keys;
                for (const auto& [k, _] : s.decls) keys.insert(k);
                return keys;
            };
            const auto newKeys = keysOf(SourceModel(*text, n).snapshot(0, std::nullopt));
            const int64_t hash = textHash(*text);
            long best = -1;
            for (const auto& g : gone) {
                auto gm = builtModule(g);
                if (!gm || gm->first.moduleName != guessed->module.moduleName || taken.count(g)) continue;
                auto snap = snapshots_.snapshot(g);
                if (!snap) continue;
                long score;
                auto known = files_.knownFile(g);
                if ((snap->source && *snap->source == *text) || (known && known->reloadedText == hash)) {
                    score = LONG_MAX;
                } else {
                    auto oldKeys = keysOf(*snap);
                    long shared = 0;
                    for (const auto& k : oldKeys) shared += newKeys.count(k);
                    if (oldKeys.empty() || 2 * shared < long(oldKeys.size())) continue;
                    score = shared;
                }
                if (score > best) {
                    best = score;
                    partner = g;
                }
            }
        }
        if (!partner) continue;
        const std::string g = *partner;
        taken.insert(g);
        const std::string M = builtModule(g)->first.moduleName;
        pairs[n] = g;
        if (!(own && snapshots_.snapshot(n))) {
            if (auto snap = snapshots_.snapshot(g)) {
                snap->path = n;
                snapshots_.put(n, *snap);
            }
        }
        auto& was = files_.fileState(g);
        auto& now = files_.fileState(n);
        now.takeLiveFrom(was);
        if (was.liveModule == M && !was.liveAdded.empty()) files_.setLiveAdded(n, M, std::exchange(was.liveAdded, {}));
        files_.moveLiveSave(g, n);
        if (files_.isAdopted(g, M)) files_.unadopt(g);

        std::string origin = g;
        if (was.movedFrom) origin = *std::exchange(was.movedFrom, std::nullopt);
        if (!own) {
            files_.adopt(n, M);
            now.movedFrom = origin;
        }
        was.dirty = false;
        send(Event::info(Files::lastComponent(n) + " is " + Files::lastComponent(g) +
                         " moved: the app has its code already"));
        if (auto c = container())
            if (auto note = XcodeProjectFile::follow(g, n, *c)) send(Event::info(*note));
    }
    return pairs;
}

}  // namespace pevra

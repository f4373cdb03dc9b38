#include "session/Session.h"

#include "reload/HotReload.h"

#include <algorithm>

#include "platform/Paths.h"
#include "platform/FileWatcher.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

// The session's own value types and helpers, named as its members name them.
using namespace SessionTypes;
using namespace BuildSupport;
using namespace RebuildSupport;

void Session::startWatching() {
    auto c = container();
    auto roots = SessionBasics::watchRoots(modules(), c ? std::optional<std::string>(c->path) : std::nullopt, stateDir());
    send(Event::info("watching " + std::to_string(roots.size()) + " folder(s)"));
    std::weak_ptr<Session> weak = weak_from_this();
    auto next = FileWatcher::create(roots, limits.watchDebounce, [weak](const std::vector<std::string>& batch) {
        auto self = weak.lock();
        if (!self) return;
        self->changes_.noteBatch(std::chrono::system_clock::now());
        self->workQueue->async([weak, batch] {
            if (auto self = weak.lock()) {
                self->handleChanges(batch, /*forced=*/false, 1);
                // An early compile this batch did not take must not outlive it.
                self->reloader().dropEarly();
            }
        });
    });
    next->onPending([weak](const std::vector<std::string>& files) {
        if (auto self = weak.lock()) self->reloader().savesPending(files);
    });
    // A stop that came meanwhile has taken the watcher already: this one never starts.
    watch_.replace(next, [this] { return isStopped(); });
}

bool Session::ownsPath(const std::string& path) const {
    const std::string file = Paths::canonical(path);
    auto c = container();
    std::vector<std::string> roots = SessionBasics::watchRoots(modules(), c ? std::optional<std::string>(c->path) : std::nullopt, stateDir());
    roots.push_back(config().folder);
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        return Text::startsWith(file, Paths::canonical(root) + "/");
    });
}

}  // namespace pevra

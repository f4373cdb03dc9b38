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

std::vector<std::string> SessionBasics::watchRoots(const std::vector<ModuleCompileInfo>& modules,
                                             const std::optional<std::string>& containerPath,
                                             const std::string& stateDir) {
    std::string stateRoot = Paths::canonical(stateDir);
    std::set<std::string> folders;
    for (const auto& m : modules)
        for (const auto& file : m.sourceFiles) {
            std::string folder = Files::deletingLastComponent(file);
            // Generated sources are rewritten by every build; watching them would loop.
            if (Text::contains(folder, "/DerivedData/") || Text::contains(folder, "/Intermediates.noindex/") ||
                Text::startsWith(Paths::canonical(folder), stateRoot + "/"))
                continue;
            folders.insert(folder);
        }
    if (containerPath) folders.insert(Files::deletingLastComponent(*containerPath));
    std::vector<std::string> roots;
    for (const auto& folder : folders) {
        bool covered = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
            return folder == root || Text::startsWith(folder, root + "/");
        });
        if (!covered) roots.push_back(folder);
    }
    return roots;
}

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

std::string SessionBasics::rebuildReason(const std::string& path, const std::string& name) {
    std::string ext = Text::lowercased(Files::extension(path));
    if (Text::contains(path, ".xcassets")) return "asset catalog changed";
    if (Text::endsWith(path, "project.pbxproj")) return "project file changed";
    if (ext == "m" || ext == "mm" || ext == "c" || ext == "cc" || ext == "cpp")
        return name + " changed (Objective-C or C source: compiled into the app, not hot reloaded)";
    if (ext == "h" || ext == "hpp") return name + " changed (a header)";
    if (ext == "storyboard" || ext == "xib") return name + " changed (Interface Builder file)";
    if (ext == "plist" || ext == "entitlements" || ext == "xcconfig") return name + " changed (build configuration)";
    return name + " changed (resource)";
}

}  // namespace pevra

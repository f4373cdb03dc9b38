// Relaunching the app from the current build, and taking it back to the screen it was on.
#include "platform/Paths.h"
#include "reload/ReloadSupport.h"
#include "link/RuntimeLinkWire.h"
#include "session/Session.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>

#include <fmt/format.h>

namespace pevra {

// The session's own value types and helpers, named as its members name them.
using namespace SessionTypes;
using namespace BuildSupport;
using namespace RebuildSupport;

namespace {

/// The Swift files edited since the build whose saved text no batch has taken in yet: still in the
/// watcher's quiet time, or in a batch queued behind the caller. Work queue only.
std::vector<std::string> savesNotTakenIn(Session& s) {
    std::vector<std::string> out;
    for (const auto& path : s.builder().editsSinceBuild()) {
        if (!Text::endsWith(path, ".swift")) continue;
        auto text = ReloadSupport::readSource(path);
        if (!text) continue;
        const int64_t hash = textHash(*text);
        const FileState* known = s.files().knownFile(path);
        if (known && (known->takenText == hash || known->reloadedText == hash || known->crashedEdit == hash)) continue;
        out.push_back(path);
    }
    return out;
}

}  // namespace

Session::NavCapture Session::captureScreen(bool wanted) {
    NavCapture capture;
    if (!wanted) return capture;
    capture.asked = true;
    if (!link->isConnected()) return capture;
    try {
        auto reply = link->send(JSONValue{{"cmd", linkwire::cmd::navPath}}, navLimits.path);
        if (capturable(reply)) capture.path = std::move(reply);
    } catch (const std::exception&) {
        // An app that does not answer is on a screen nobody can find the way back to.
    }
    return capture;
}

std::optional<JSONValue> Session::restoreScreen(const JSONValue& path) {
    if (!capturable(path)) return std::nullopt;
    const auto& steps = path.at("steps");
    try {
        return link->send(JSONValue{{"cmd", linkwire::cmd::navRestore}, {"steps", steps}}, restoreLimit(steps.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> Session::replayEditsSinceBuild(const std::vector<std::string>& except) {
    std::set<std::string> skip;
    for (const auto& e : except) skip.insert(Paths::standardized(e));
    std::vector<std::string> files, crashed;
    for (const auto& path : builder_.editsSinceBuild()) {
        if (skip.count(Paths::standardized(path))) continue;
        auto known = files_.knownFile(path);
        auto text = known && known->crashedEdit ? ReloadSupport::readSource(path) : std::nullopt;
        if (text && textHash(*text) == *known->crashedEdit) {
            crashed.push_back(Files::lastComponent(path));
            continue;
        }
        files.push_back(path);
    }
    if (!crashed.empty())
        send(Event::warning("not reloading " + Text::joined(crashed, ", ") +
                            " into the fresh process: its edit stopped the app during its reload. " +
                            config().rebuildAction + " takes it in; saving it again tries it live"));
    if (files.empty()) return files;
    send(Event::info(fmt::format("reloading {} file(s) edited since the build into the fresh process", files.size())));
    changes_.addPending();
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak, files] {
        if (auto self = weak.lock()) self->handleChanges(files, true, 1);
    });
    return files;
}

void Session::takeInUnseenSavesLocked() {
    assertLocked();
    // Only a running app takes a reload; one that is gone gets the edits by the replay alone. Saves
    // the person keeps from reloading (a hold, reloads turned off) stay for the replay too.
    const State now = state();
    if (now == State::failed || now == State::appExited || !currentApp() || !link->isConnected()) return;
    if (held() || !config().autoReload) return;
    auto files = savesNotTakenIn(*this);
    if (files.empty()) return;
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(Files::lastComponent(f));
    send(Event::info("reloading " + Text::joined(names, ", ") + " before the relaunch, so the app starts with what was saved"));
    handleChanges(std::move(files), /*forced=*/false, 0);
}

std::pair<bool, std::string> Session::relaunchLocked(std::optional<bool> returnToScreen) {
    assertLocked();
    takeInUnseenSavesLocked();
    auto capture = captureScreen(returnToScreen.value_or(config().returnToScreen));
    auto images = files_.launchImages();
    std::vector<std::string> current;
    for (const auto& [path, image] : images) {
        auto text = Files::read(path);
        if (text && Text::isValidUTF8(*text) && textHash(*text) == image.textHash) current.push_back(path);
    }

    auto& clock = Clock::current();
    auto start = clock.now();
    try {
        refuseWhenStopped();
        launcher_.installAndLaunchLocked(std::nullopt);
    } catch (const std::exception& e) {
        setState(State::failed);
        send(Event::error(std::string("relaunch failed: ") + e.what()));
        return {false, e.what()};
    }
    setState(State::ready);
    std::string detail =
        fmt::format("relaunched in {:.1f}s", std::chrono::duration<double>(clock.now() - start).count());
    // Only the images the runtime says reached the app's code gave it their values.
    std::map<std::string, LaunchImage> missed;
    for (const auto& path : launcher_.missedEarly) {
        if (auto image = images.find(path); image != images.end()) missed.insert(images.extract(image));
        std::erase(current, path);
    }
    if (auto names = launchNames(images); !names.empty()) detail += "; started with the new " + Text::joined(names, ", ");
    if (const auto missedNames = launchNames(missed); !missedNames.empty())
        detail += "; the app started with the built " + Text::joined(missedNames, ", ") +
                  " (its early image reached none of the app's code)";
    if (capture.path) {
        auto reply = restoreScreen(*capture.path);
        if (reply && reply->is_object() && reply->contains("detail") && reply->at("detail").is_string())
            detail += "; " + reply->at("detail").get<std::string>();
        else
            detail += "; the app didn't answer on the way back to its screen";
    } else if (capture.asked) {
        detail += "; it was on its first screen";
    }
    send(Event::info(detail));
    // A file whose image missed is replayed like any edit: its reload asks for the rebuild.
    replayEditsSinceBuild(current);
    return {true, detail};
}

}  // namespace pevra

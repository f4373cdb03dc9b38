/*
 * Decides whether any app window can be seen, with the rule kept apart from the gathering of facts
 * so that it can be run on made-up ones.
 */
#include "shell/Visibility.h"

#include "shell/ScreenState.h"

#include <QGuiApplication>
#include <QWindow>

namespace pevra {

bool anyWindowVisible(const VisibilityFacts& facts) {
    if (facts.recording) return true;
    if (facts.locked || facts.asleep) return false;
    for (const auto& window : facts.windows)
        if (window.visible && window.exposed) return true;
    return false;
}

std::function<bool()>& recordingHook() {
    static std::function<bool()> hook;
    return hook;
}

bool anyWindowVisible() {
    VisibilityFacts facts;
    // The hook starts empty, and calling an empty std::function throws, hence the test before the
    // call.
    facts.recording = recordingHook() && recordingHook()();
    facts.locked = ScreenState::shared().locked();
    facts.asleep = ScreenState::shared().asleep();
    for (QWindow* window : QGuiApplication::topLevelWindows())
        facts.windows.push_back({window->isVisible(), window->isExposed()});
    return anyWindowVisible(facts);
}

}  // namespace pevra

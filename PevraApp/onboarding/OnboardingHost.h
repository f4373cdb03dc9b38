#pragma once
#include "Theme/Toast.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace pevra {

class AppDefaults;
class SignIn;

/// Where the first-run flow meets the app.
struct OnboardingHost {
    AppDefaults* defaults = nullptr;            // "onboardingDone", "onboardingStartStep"
    std::function<void()> dismiss;              // the sheet goes away
    std::function<void(const std::string&)> open;  // a folder opened with its checkout task selected
    std::function<void(Toast)> toast;
    std::string cliPath;                        // the command-line tool Claude Code runs
    std::optional<std::string> runtimeDylib;
    SignIn* signIn = nullptr;                   // the shared browser sign-in; none: no sign-in
    std::function<void(const QString&)> copy;   // none: the clipboard
};

}  // namespace pevra

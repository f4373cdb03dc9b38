/*
 * Asks GitHub off the GUI thread whether a stored sign-in still works and, when it does not, shows
 * a toast whose click opens the project settings. The model is looked up only at the click,
 * through a guarded shell pointer, so a toast that outlives the shell does nothing.
 */
#include "shell/GitHubNotice.h"

#include "shell/AppShell.h"
#include "shell/CommandTable.h"
#include "shell/GuiPost.h"
#include "Theme/Toasts.h"
#include "git/GitHub.h"

#include <QPointer>

namespace pevra::GitHubNotice {

bool signInExpired() {
    try {
        // Without a token, && skips the blocking request.
        return GitHub::token().has_value() && !GitHub::verify();
    } catch (const std::exception&) {
        return false;  // no secret store: nothing stored, nothing to announce
    }
}

Toast expired(std::function<MenuModel*()> model) {
    Toast toast;
    toast.title = "GitHub sign-in has expired";
    toast.subtitle = "Reconnect in project settings";
    toast.icon = "link";
    toast.tint = "review";
    toast.duration = 6;
    toast.action = [model = std::move(model)] {
        if (auto* m = model ? model() : nullptr) m->showSettingsPage(SettingsPage::project(SettingsPage::Tab::github));
    };
    return toast;
}

void checkAtLaunch(AppShell& shell) {
    // The queued step holds its own reference to this temporary GuiPost until it has answered.
    GuiPost::of(&shell)->run(signInExpired, [shell = QPointer<AppShell>(&shell)](bool isExpired) {
        if (!isExpired) return;
        Toasts::shared().show(expired([shell]() -> MenuModel* { return shell ? shell->model() : nullptr; }));
    });
}

}  // namespace pevra::GitHubNotice

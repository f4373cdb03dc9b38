#pragma once
#include "Theme/Toast.h"

#include <functional>

namespace pevra {

class AppShell;
class MenuModel;

/// A stored GitHub sign-in that GitHub no longer takes, told once at launch; a click on the
/// notice opens the project settings on their GitHub tab.
namespace GitHubNotice {

/// Whether a stored sign-in stopped working. Asks GitHub, so it blocks: call it off the GUI
/// thread. Nothing stored, no secret store, or GitHub out of reach: false.
bool signInExpired();
/// The notice; its click asks the model `model` gives at that moment (none: nothing happens).
Toast expired(std::function<MenuModel*()> model);
/// Asks off the GUI thread, then shows the notice when the sign-in expired.
void checkAtLaunch(AppShell& shell);

}  // namespace GitHubNotice

}  // namespace pevra

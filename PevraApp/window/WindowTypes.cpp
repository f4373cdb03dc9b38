#include "window/WindowTypes.h"

#include "onboarding/CoachAnchor.h"
#include "tasks/GitIdentityVM.h"
#include "window/FolderChooser.h"
#include "mascot/MascotItem.h"
#include "shell/PevraCommand.h"
#include "window/ProjectPanel.h"
#include "home/RebuildButton.h"
#include "window/SidebarPeek.h"
#include "home/WelcomeCreation.h"
#include "window/WindowState.h"

#include <QQmlEngine>

namespace pevra {

void registerWindowTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    qmlRegisterType<MascotItem>("Pevra.Window", 1, 0, "MascotView");
    qmlRegisterType<SidebarPeek>("Pevra.Window", 1, 0, "SidebarPeek");
    qmlRegisterType<ProjectPanel>("Pevra.Window", 1, 0, "ProjectPanel");
    qmlRegisterType<FolderChooser>("Pevra.Window", 1, 0, "FolderChooser");
    qmlRegisterType<WelcomeCreation>("Pevra.Window", 1, 0, "WelcomeCreation");
    qmlRegisterType<RebuildButton>("Pevra.Window", 1, 0, "RebuildControl");
    qmlRegisterType<WindowState>("Pevra.Window", 1, 0, "WindowState");
    qmlRegisterType<CommandReceiver>("Pevra.Window", 1, 0, "CommandReceiver");
    // The one question a merge asks when git has no name and address.
    qmlRegisterSingletonInstance("Pevra.Window", 1, 0, "GitIdentity", &GitIdentityVM::shared());
    // The sidebar marks the tour's places.
    registerOnboardingTypes();
}

}  // namespace pevra

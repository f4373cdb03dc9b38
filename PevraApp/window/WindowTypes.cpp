#include "WindowTypes.h"

#include "CoachAnchor.h"
#include "GitIdentityVM.h"
#include "FolderChooser.h"
#include "MascotItem.h"
#include "PevraCommand.h"
#include "ProjectPanel.h"
#include "RebuildButton.h"
#include "SidebarPeek.h"
#include "WelcomeCreation.h"
#include "WindowState.h"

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

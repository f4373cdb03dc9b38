#include "WindowTypes.h"

#include "CoachAnchor.h"
#include "MascotItem.h"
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
    qmlRegisterType<WelcomeCreation>("Pevra.Window", 1, 0, "WelcomeCreation");
    qmlRegisterType<RebuildButton>("Pevra.Window", 1, 0, "RebuildControl");
    qmlRegisterType<WindowState>("Pevra.Window", 1, 0, "WindowState");
    // The sidebar marks the tour's places.
    registerOnboardingTypes();
}

}  // namespace pevra

#include "AppTypes.h"

#include "CoachAnchor.h"
#include "ConnectorsVM.h"
#include "EditorInstall.h"
#include "FlowLayoutItem.h"
#include "FramebufferItem.h"
#include "PhoneTypes.h"
#include "ProjectPages.h"
#include "ReviewTypes.h"
#include "TaskStatusTypes.h"
#include "WindowTypes.h"

#include <QQmlEngine>

namespace pevra {

void registerAppTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    editor::installEditor();
    registerSimScreenTypes();
    PhoneTypes::install();
    registerWindowTypes();
    registerOnboardingTypes();
    registerFileViews();
    registerReviewTypes();
    registerTaskStatusTypes();
    registerProjectSettingsTypes();
    // Made by the Connectors page itself, so it lives and goes with the page.
    qmlRegisterType<ConnectorsVM>("Pevra.SettingsModels", 1, 0, "ConnectorsVM");
}

}  // namespace pevra

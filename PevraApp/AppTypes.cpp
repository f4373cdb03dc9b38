/*
 * Gathers the QML type registration of the app's areas into one call and adds the connectors view
 * model itself. A static flag makes later calls return at once.
 */
#include "AppTypes.h"

#include "onboarding/CoachAnchor.h"
#include "settings/ConnectorsVM.h"
#include "editor/EditorInstall.h"
#include "files/FlowLayoutItem.h"
#include "simscreen/FramebufferItem.h"
#include "simscreen/phone/PhoneTypes.h"
#include "settings/project/ProjectPages.h"
#include "review/ReviewTypes.h"
#include "taskscreen/statusviews/TaskStatusTypes.h"
#include "window/WindowTypes.h"

#include <QQmlEngine>

namespace pevra {

void registerAppTypes() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so a call made from inside one of the steps below returns too.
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

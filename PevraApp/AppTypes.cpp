#include "AppTypes.h"

#include "CoachAnchor.h"
#include "EditorInstall.h"
#include "FlowLayoutItem.h"
#include "FramebufferItem.h"
#include "PhoneTypes.h"
#include "ReviewTypes.h"
#include "TaskStatusTypes.h"
#include "WindowTypes.h"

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
}

}  // namespace pevra

/*
 * Moves the first-run flow through its steps and ends it. A showing begins with appear(), which
 * loads the Xcodes, applies the stored start step and looks for agents and the sample app. From
 * then on back() and forward() change the step through setStep(), while lastButton() and skip()
 * lead to finish(). The sections' changed signals are relayed as the one stateChanged, because the
 * footer's hint, title and enabled state are worked out from the sections on each read.
 */
#include "onboarding/OnboardingVM.h"

#include "shell/AppDefaults.h"
#include "model/AppModel.h"
#include "shell/AppPaths.h"
#include "onboarding/OpenProject.h"
#include "chat/SignIn.h"
#include "Theme/Toasts.h"
#include "shell/SetIfChanged.h"

#include <QPointer>

namespace pevra {

OnboardingVM::Host OnboardingVM::appHost(AppModel& model) {
    Host h;
    h.defaults = &AppDefaults::shared();
    // The callbacks can be called after the model is gone; the QPointer then reads null and they
    // do nothing.
    QPointer<AppModel> m(&model);
    h.dismiss = [m] {
        if (m) m->setShowOnboarding(false);
    };
    h.open = [m](const std::string& folder) {
        if (m) openWithCheckout(m->projects(), folder);
    };
    h.toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    h.cliPath = AppPaths::cliPath();
    h.runtimeDylib = AppPaths::runtimeDylib();
    h.signIn = &SignIn::shared();
    return h;
}

// The sections read host_ rather than the moved-from parameter, which works because host_ is
// declared before them in the class.
OnboardingVM::OnboardingVM(Host host, OnboardingEngine engine, QObject* parent)
    : QObject(parent), host_(std::move(host)),
      xcode_(engine, host_.runtimeDylib, [this] { return step_ == 1; }, this),
      agent_(host_, engine, this),
      project_(engine, host_.toast, this) {
    connect(&xcode_, &XcodeSetupVM::changed, this, &OnboardingVM::stateChanged);
    connect(&agent_, &AgentSetupVM::changed, this, &OnboardingVM::stateChanged);
    connect(&project_, &FirstProjectVM::changed, this, &OnboardingVM::stateChanged);
}

OnboardingVM::OnboardingVM(QObject* parent)
    : OnboardingVM(AppModel::shared() ? appHost(*AppModel::shared()) : Host{}, OnboardingEngine::real(), parent) {}

bool OnboardingVM::continueEnabled() const { return !(step_ == 1 && (xcode_.checking() || xcode_.required())); }

QString OnboardingVM::hint() const {
    if (step_ != 1) return {};
    if (xcode_.checking()) return "Checking Xcode…";
    if (xcode_.required()) return "Pevra needs a working Xcode first (see above).";
    return {};
}

QString OnboardingVM::lastButtonTitle() const {
    if (project_.folder()) return "Open project";
    if (project_.sampleAvailable()) return "Open the sample app";
    return "Finish";
}

// ---- Navigation and the end ----

void OnboardingVM::appear() {
    xcode_.loadXcodes();
    int start = 0;
    if (host_.defaults) start = int(host_.defaults->number("onboardingStartStep", 0));
    setStep(start);
    agent_.lookForAgents();
    project_.lookForSample();
}

// Setting the step already shown stops at the first line, so neither the signal nor the agent work
// repeats.
void OnboardingVM::setStep(int step) {
    if (!setIfChanged(step_, step, this, &OnboardingVM::stateChanged)) return;
    // The agent section's own work runs each time the setup step comes on screen.
    if (step_ == 1) agent_.appear();
}

void OnboardingVM::back() {
    if (!showBack()) return;
    direction_ = -1;
    setStep(step_ - 1);
}

void OnboardingVM::forward() {
    // With three step names, Continue stops at step 2; on step 1 it also waits for the Xcode
    // checks.
    if (!showContinue() || !continueEnabled()) return;
    direction_ = 1;
    setStep(step_ + 1);
}

void OnboardingVM::lastButton() {
    // A press during the sample's installation is dropped, so a second one cannot start.
    if (showContinue() || project_.installingSample()) return;
    if (!project_.folder() && project_.sampleAvailable()) {
        // The flow ends once the installation returns, with its folder or, after the toast, none.
        QPointer<OnboardingVM> self(this);
        project_.useSample([self] {
            if (self) self->finish(self->project_.folder());
        });
        return;
    }
    finish(project_.folder());
}

void OnboardingVM::finish(const std::optional<std::string>& folder) {
    // Set with or without a folder, so a skipped flow counts as done too.
    if (host_.defaults) host_.defaults->set("onboardingDone", true);
    if (host_.dismiss) host_.dismiss();
    if (folder && host_.open) host_.open(*folder);
}

}  // namespace pevra

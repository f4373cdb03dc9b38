/*
 * Relays what the project view model reports to the callbacks a task sets on its runner. The
 * constructor hooks up two plain callbacks and several Qt signals, and each relay checks its
 * target when it fires, so callbacks may be set later or left empty.
 */
#include "tasks/ProjectVMRunner.h"

namespace pevra {

ProjectVMRunner::ProjectVMRunner(const std::string& folder, SessionRegistry& registry,
                                 std::shared_ptr<SessionFactory> factory, AppDefaults* defaults)
    : vm_(std::make_unique<ProjectVM>(folder, registry, std::move(factory), defaults)) {
    vm_->onStateChange = [this](Session::State state) {
        if (onStateChange) onStateChange(state);
    };
    vm_->onReload = [this](const Session::ReloadRecord&) {
        if (onReload) onReload();
    };
    // Both signals end in one callback, so the listener has to read the names and the current
    // scheme again.
    for (auto signal : {&ProjectSetup::schemesChanged, &ProjectSetup::schemeChanged})
        QObject::connect(vm_->setup(), signal, vm_.get(), [this] {
            if (onSchemes) onSchemes();
        });
    QObject::connect(vm_->status(), &RunStatus::runChanged, vm_.get(), [this] {
        if (onRunChange) onRunChange();
    });
    QObject::connect(vm_->screen(), &PhoneScreen::agentDrivingChanged, vm_.get(), [this] {
        if (onRunChange) onRunChange();
    });
    // An empty name is a cleared choice and is not passed on as a pick.
    QObject::connect(vm_->setup(), &ProjectSetup::deviceNameChanged, vm_.get(), [this] {
        if (onDevicePicked && !vm_->setup()->deviceName().empty()) onDevicePicked(vm_->setup()->deviceName());
    });
}

// vm_ is destroyed after this body, so these callbacks are cleared first to keep its teardown from
// calling back through them.
ProjectVMRunner::~ProjectVMRunner() {
    vm_->onStateChange = nullptr;
    vm_->onReload = nullptr;
    onRunChange = nullptr;
}

// Returns an empty function when there is no session or device, so test it before calling. The
// result stays bound to the session present now.
std::function<void(const std::string&, int)> ProjectVMRunner::screenshotter() const {
    auto session = vm_->session();
    if (!session || !session->device()) return {};
    return [session](const std::string& path, int maxHeight) { session->screenshot(path, maxHeight); };
}

}  // namespace pevra

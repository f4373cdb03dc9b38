/*
 * Words the rebuild control from the runner's return-to-screen setting and forwards its two
 * actions to the runner's session. The setting is read afresh on each call, and changed tells QML
 * to read the texts again.
 */
#include "home/RebuildButton.h"

#include "project/ProjectVM.h"
#include "project/SessionPort.h"
#include "platform/PlatformWords.h"

namespace pevra {

RebuildWords rebuildWords(bool returnToScreen) {
    const std::string keys = " (" + PlatformWords::shortcut("Ctrl+B") + ")";
    if (returnToScreen) return {"Rebuild, relaunch and come back to this screen" + keys, "Rebuild on the First Screen"};
    return {"Rebuild and relaunch with every waiting change" + keys, "Rebuild and Return to This Screen"};
}

QObject* RebuildButton::runnerObject() const { return runner_.data(); }

void RebuildButton::setRunnerObject(QObject* runner) {
    auto* vm = qobject_cast<ProjectVM*>(runner);
    if (vm == runner_) return;
    // Null signal and slot drop all connections from the old setup to this button. A runner
    // already destroyed reads as null and is skipped.
    if (runner_) disconnect(runner_->setup(), nullptr, this, nullptr);
    runner_ = vm;
    if (vm) connect(vm->setup(), &ProjectSetup::returnToScreenChanged, this, &RebuildButton::changed);
    emit changed();
}

QString RebuildButton::help() const {
    return QString::fromStdString(rebuildWords(runner_ && runner_->setup()->returnToScreen()).help);
}

QString RebuildButton::otherTitle() const {
    return QString::fromStdString(rebuildWords(runner_ && runner_->setup()->returnToScreen()).otherTitle);
}

void RebuildButton::rebuild() {
    // nullopt carries no override, so the setting decides.
    if (runner_ && runner_->session()) runner_->session()->rebuildAndRelaunch(std::nullopt);
}

void RebuildButton::rebuildOther() {
    // Sends the negated setting as an explicit value: true gives false. The setting itself is not
    // written, so the next plain rebuild follows it unchanged.
    if (runner_ && runner_->session()) runner_->session()->rebuildAndRelaunch(!runner_->setup()->returnToScreen());
}

}  // namespace pevra

/*
 * Applies a scheme chosen by hand and restarts the run where needed. schemeTarget() gathers a
 * task's runner, defaults and callbacks, and pickScheme() works on that bundle alone, so its steps
 * do not depend on TaskVM.
 */
#include "simscreen/phone/SchemePick.h"

#include "shell/AppDefaults.h"
#include "tasks/ProjectStore.h"
#include "simscreen/phone/SpeedUp.h"
#include "tasks/TaskVM.h"

#include <QPointer>

namespace pevra {

bool schemePickedByHand(AppDefaults& defaults, const std::string& folder) {
    return defaults.boolean("schemeUser:" + folder, false);
}

void pickScheme(const SchemeTarget& target, const std::string& name) {
    ProjectVM* runner = target.runner;
    if (!runner) return;
    if (target.defaults) target.defaults->set("schemeUser:" + runner->folder(), true);
    if (target.setSettingsScheme) target.setSettingsScheme(name);
    // Picking the current scheme again is still remembered and saved above, but leaves the run
    // alone.
    if (name == runner->setup()->scheme()) return;
    runner->setup()->setScheme(name);
    // A run that is neither going nor failed is not started here; the new scheme waits for the
    // next start.
    if (runner->status()->isRunning() || runner->status()->state() == Session::State::failed) {
        runner->stop(false);
        if (target.start) target.start();
    }
}

SchemeTarget schemeTarget(TaskVM& task, AppDefaults* defaults) {
    // The callbacks hold a guarded pointer, so they do nothing once the task is gone.
    QPointer<TaskVM> guard(&task);
    SchemeTarget t;
    t.runner = projectVMOf(task);
    t.defaults = defaults ? defaults : &AppDefaults::shared();
    t.setSettingsScheme = [guard](const std::string& scheme) {
        if (!guard) return;
        ProjectSettings settings = guard->project().settings();
        settings.scheme = scheme;
        guard->project().setSettings(settings);
    };
    t.start = [guard] {
        if (guard) guard->start();
    };
    return t;
}

void pickScheme(TaskVM& task, const std::string& name) { pickScheme(schemeTarget(task), name); }

}  // namespace pevra

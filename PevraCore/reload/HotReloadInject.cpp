#include "session/Session.h"

namespace pevra {

void Session::injectReload(const std::vector<std::pair<std::string, EditPlan>>& plans, const ModuleCompileInfo& module,
                           ReloadRecord& record) {
    (void)plans;
    (void)module;
    record.outcome = ReloadRecord::Outcome::failed;
    record.detail = "whole-file injection isn't available yet";
}

}  // namespace pevra

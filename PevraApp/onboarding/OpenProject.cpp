#include "OpenProject.h"

#include "AppModel.h"
#include "ProjectStore.h"
#include "TaskVM.h"

namespace pevra {

void openWithCheckout(AppModel& model, const std::string& folder) {
    model.open(folder);
    ProjectStore* project = model.selectedProject();
    if (!project) return;
    // The continuation lives in the store, so it goes with it.
    project->whenLoaded([project] { project->select(project->base().id()); });
}

}  // namespace pevra

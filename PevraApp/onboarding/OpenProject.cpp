#include "onboarding/OpenProject.h"

#include "model/ProjectList.h"
#include "tasks/ProjectStore.h"
#include "tasks/TaskVM.h"

namespace pevra {

void openWithCheckout(ProjectList& projects, const std::string& folder) {
    projects.open(folder);
    ProjectStore* project = projects.selectedProject();
    if (!project) return;
    // The continuation lives in the store, so it goes with it.
    project->whenLoaded([project] { project->select(project->base().id()); });
}

}  // namespace pevra

#include "window/ContentDecision.h"

#include <algorithm>

namespace pevra {

ContentDecision decideContent(const ContentInput& in) {
    ContentDecision out;
    if (in.selectedProjectID) {
        auto it = std::find_if(in.projects.begin(), in.projects.end(),
                               [&](const auto& p) { return p.folder == *in.selectedProjectID; });
        if (it != in.projects.end()) {
            out.project = std::size_t(it - in.projects.begin());
            // A stored id naming a task that left the project counts as no task.
            if (it->selectedTaskID &&
                std::find(it->taskIDs.begin(), it->taskIDs.end(), *it->selectedTaskID) != it->taskIDs.end())
                out.task = it->selectedTaskID;
        }
    }
    if (!in.settingsShown) out.deckTask = out.task;
    if (in.settingsShown)
        out.upper = ContentDecision::Upper::settings;
    else if (out.project)
        out.upper = out.task ? ContentDecision::Upper::none : ContentDecision::Upper::home;
    else
        out.upper = ContentDecision::Upper::welcome;
    out.changesPanel = in.showChanges;
    out.newProjectPanel = in.showNewProject;
    // A selected task's screen shows the file itself.
    out.fileViewerPanel = in.viewingFile && !out.task;
    return out;
}

}  // namespace pevra

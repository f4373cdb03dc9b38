#pragma once
#include <QUuid>

#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// What the project window's content area and panels show, decided afresh from the app model on
/// every change. The window keeps nothing of this.
struct ContentInput {
    struct Project {
        std::string folder;
        std::optional<QUuid> selectedTaskID;
        std::vector<QUuid> taskIDs;
    };
    std::vector<Project> projects;
    std::optional<std::string> selectedProjectID;
    bool settingsShown = false;
    bool showChanges = false;
    bool showNewProject = false;
    bool viewingFile = false;
};

struct ContentDecision {
    enum class Upper { none, settings, home, welcome };
    /// Index into the projects; the deck lives while there is one.
    std::optional<std::size_t> project;
    /// The task the project has selected (whatever covers it).
    std::optional<QUuid> task;
    /// The task the deck shows in front: none while settings cover it.
    std::optional<QUuid> deckTask;
    Upper upper = Upper::welcome;
    bool changesPanel = false;
    bool newProjectPanel = false;
    bool fileViewerPanel = false;
};

ContentDecision decideContent(const ContentInput& in);

}  // namespace pevra

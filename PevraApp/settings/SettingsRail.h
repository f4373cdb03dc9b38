#pragma once
#include "shell/SettingsPage.h"

#include <QString>

#include <optional>
#include <vector>

namespace pevra {

/// What the settings screen needs of the selected project.
struct RailProject {
    QString id;  // the project folder
    QString title;
    bool signable = false;
};

/// One rail entry; its title is also the page header's title.
struct RailItem {
    SettingsPage page;
    QString title;
    QString icon;  // symbol name
    bool operator==(const RailItem&) const = default;
};

/// The four application pages, in rail order.
std::vector<RailItem> applicationItems();
/// Project, Branches and GitHub, then Signing only while the project's signing can be read.
std::vector<RailItem> projectItems(const RailProject& project);

/// One titled group of rows.
struct RailGroup {
    QString title;
    bool isProject = false;  // the project's icon, else the mascot
    std::vector<RailItem> items;
};
/// The rail's groups: "Pevra" with the application pages, then the selected project's, if any.
std::vector<RailGroup> railItems(const std::optional<RailProject>& project);

/// The page header's title and subtitle.
QString pageTitle(const SettingsPage& page);
QString pageSubtitle(const SettingsPage& page);

/// What the content column shows below the header.
struct PageBody {
    enum class Kind { application, project, noProject };
    Kind kind = Kind::application;
    SettingsPage page;
    QString projectId;  // for `project`: the body is rebuilt when this changes
    QString text;       // for `noProject`
    bool operator==(const PageBody&) const = default;
};
PageBody pageBody(const SettingsPage& page, const std::optional<RailProject>& project);

/// The symbolic name of a page ("general", "agents", ..., "project.signing") and back, for QML.
QString pageName(const SettingsPage& page);
std::optional<SettingsPage> pageFromName(const QString& name);

}  // namespace pevra

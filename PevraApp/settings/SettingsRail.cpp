/*
 * Holds the text of the settings pages in one table and derives the rail rows, page headers and
 * symbolic names from it. The rail is built by position in that table, while headers and names are
 * found by searching it. pageBody decides separately what the content column shows, from the
 * page's kind and whether a project is open.
 */
#include "settings/SettingsRail.h"

#include <array>

namespace pevra {

namespace {

using Kind = SettingsPage::Kind;
using Tab = SettingsPage::Tab;

struct PageText {
    SettingsPage page;
    const char* name;
    const char* title;
    const char* icon;
    const char* subtitle;
};

// The order is part of the contract: entries 0 to 3 are the application pages, 4 to 6 the project
// pages and 7 is Signing. Inserting or moving an entry means adjusting the indices in
// applicationItems and projectItems. The table is static, so references into it stay valid.
const std::array<PageText, 8>& pages() {
    static const std::array<PageText, 8> table{{
        {SettingsPage::of(Kind::general), "general", "General", "slider.horizontal.3",
         "Which Xcode builds, and how Pevra looks."},
        {SettingsPage::of(Kind::agents), "agents", "Agents", "sparkle",
         "Claude Code and the account it signs in with."},
        {SettingsPage::of(Kind::connectors), "connectors", "Connectors", "link",
         "Slack, Linear, Gmail and GitHub, as tools the agent can use in every session."},
        {SettingsPage::of(Kind::advanced), "advanced", "Advanced", "wrench.and.screwdriver",
         "Version, the control port, the command line."},
        {SettingsPage::project(Tab::general), "project.general", "Project", "folder",
         "Where it lives, which scheme every task builds, and how to start over."},
        {SettingsPage::project(Tab::shipping), "project.shipping", "Branches", "arrow.triangle.branch",
         "How tasks become branches and commits, and how they ship."},
        {SettingsPage::project(Tab::github), "project.github", "GitHub", "arrow.triangle.pull",
         "The account and repository pull requests go to."},
        {SettingsPage::project(Tab::signing), "project.signing", "Signing", "checkmark.seal",
         "Team, bundle identifier and entitlements, written straight to the project."},
    }};
    return table;
}

const PageText& textOf(const SettingsPage& page) {
    for (const auto& entry : pages())
        if (entry.page == page) return entry;
    // A page that matches no entry gets the texts of the first one, General, so callers need no
    // check.
    return pages()[0];
}

RailItem itemOf(const PageText& entry) { return {entry.page, entry.title, entry.icon}; }

}  // namespace

std::vector<RailItem> applicationItems() {
    std::vector<RailItem> items;
    for (size_t i = 0; i < 4; ++i) items.push_back(itemOf(pages()[i]));
    return items;
}

std::vector<RailItem> projectItems(const RailProject& project) {
    std::vector<RailItem> items;
    for (size_t i = 4; i < 7; ++i) items.push_back(itemOf(pages()[i]));
    // Signing is last in the table, so leaving it out does not shift the other rows.
    if (project.signable) items.push_back(itemOf(pages()[7]));
    return items;
}

std::vector<RailGroup> railItems(const std::optional<RailProject>& project) {
    std::vector<RailGroup> groups{{"Pevra", false, applicationItems()}};
    if (project) groups.push_back({project->title, true, projectItems(*project)});
    return groups;
}

QString pageTitle(const SettingsPage& page) { return textOf(page).title; }
QString pageSubtitle(const SettingsPage& page) { return textOf(page).subtitle; }

PageBody pageBody(const SettingsPage& page, const std::optional<RailProject>& project) {
    // Application pages ignore the project and leave projectId empty, so their body stays equal
    // when another project is selected.
    if (page.kind != Kind::project) return {PageBody::Kind::application, page, {}, {}};
    if (!project) return {PageBody::Kind::noProject, page, {}, "Open a project to change its settings."};
    return {PageBody::Kind::project, page, project->id, {}};
}

QString pageName(const SettingsPage& page) { return textOf(page).name; }

// Unlike textOf, this has no fallback: an unknown name gives nullopt, so a mistyped name does not
// lead to General.
std::optional<SettingsPage> pageFromName(const QString& name) {
    for (const auto& entry : pages())
        if (name == entry.name) return entry.page;
    return std::nullopt;
}

}  // namespace pevra

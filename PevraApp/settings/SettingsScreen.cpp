/*
 * Holds the page on show and the selected project, and computes everything the view reads from
 * these two through the rail functions. Requests from the view go out through the setPage_
 * callback; page_ itself changes only when setPage is called.
 */
#include "settings/SettingsScreen.h"

#include "shell/SetIfChanged.h"

namespace pevra {

SettingsScreen::SettingsScreen(SettingsPage page, std::function<void(std::optional<SettingsPage>)> setPage,
                               QObject* parent)
    : QObject(parent), page_(page), setPage_(std::move(setPage)) {}

void SettingsScreen::setPage(SettingsPage page) {
    if (!setIfChanged(page_, page, this, &SettingsScreen::pageChanged)) return;
    // The rail's selected row and the body depend on the page as well, and they notify through
    // changed, not pageChanged.
    emit changed();
}

void SettingsScreen::setProject(std::optional<RailProject> project) {
    auto same = [](const std::optional<RailProject>& a, const std::optional<RailProject>& b) {
        // With one side empty, the two are the same only if both are.
        if (!a || !b) return !a && !b;
        return a->id == b->id && a->title == b->title && a->signable == b->signable;
    };
    if (same(project, project_)) return;
    project_ = std::move(project);
    emit changed();
}

QVariantList SettingsScreen::groups() const {
    QVariantList out;
    for (const auto& group : railItems(project_)) {
        QVariantList items;
        for (const auto& item : group.items)
            items.append(QVariantMap{{"page", pevra::pageName(item.page)},
                                     {"title", item.title},
                                     {"icon", item.icon},
                                     {"selected", item.page == page_}});
        out.append(QVariantMap{{"title", group.title}, {"isProject", group.isProject}, {"items", items}});
    }
    return out;
}

QString SettingsScreen::bodyKind() const {
    switch (pageBody(page_, project_).kind) {
    case PageBody::Kind::application: return "application";
    case PageBody::Kind::project: return "project";
    case PageBody::Kind::noProject: return "noProject";
    }
    return {};
}

QString SettingsScreen::bodyKey() const {
    auto body = pageBody(page_, project_);
    // Project "p" on its general page gives "project.general|p", so a new project changes the key.
    // General gives "general|" for every project.
    return pevra::pageName(body.page) + "|" + body.projectId;
}

void SettingsScreen::open(const QString& page) {
    // An unknown name is ignored, and so is a call without a callback.
    if (auto p = pageFromName(page); p && setPage_) setPage_(*p);
}

void SettingsScreen::close() {
    if (setPage_) setPage_(std::nullopt);
}

}  // namespace pevra

/*
 * Builds the view models behind the project settings pages for QML and answers a few questions
 * about the project's repository. The factory methods take the store as a plain QObject, cast it
 * and parent the new object to the given owner, which then deletes it. The Project page also gets
 * a copy of hooks kept in one process-wide slot, so setAppHooks has to run before page().
 */
#include "settings/project/ProjectPages.h"

#include "settings/project/AddRemoteVM.h"
#include "settings/project/BranchConventionVM.h"
#include "settings/project/GitHubConnectVM.h"
#include "shell/Links.h"
#include "tasks/ProjectStore.h"
#include "settings/project/ProjectTabs.h"
#include "settings/project/ShippingSettingsVM.h"
#include "settings/project/SigningVM.h"

#include <QQmlEngine>

namespace pevra {

namespace {
ProjectPageVM::Hooks& appHooks() {
    // A function-local static is built on first use, so it is ready however early the hooks are
    // set.
    static ProjectPageVM::Hooks hooks;
    return hooks;
}
}  // namespace

// Pages made earlier keep the copies they were given; only later ones see the new hooks.
void ProjectPages::setAppHooks(ProjectPageVM::Hooks hooks) { appHooks() = std::move(hooks); }

QObject* ProjectPages::page(QObject* store, QObject* owner) {
    // qobject_cast gives null for a null or foreign object, which the view model accepts. Having a
    // parent also keeps the JavaScript garbage collector from taking the object.
    return new ProjectPageVM(qobject_cast<ProjectStore*>(store), owner, appHooks());
}
QObject* ProjectPages::convention(QObject* store, QObject* owner) {
    return new BranchConventionVM(qobject_cast<ProjectStore*>(store), owner);
}
QObject* ProjectPages::shipping(QObject* store, QObject* owner) {
    return new ShippingSettingsVM(qobject_cast<ProjectStore*>(store), owner);
}
QObject* ProjectPages::github(QObject* owner) {
    return new GitHubConnectVM(GitHubAccount::engine(), {}, owner);
}
QObject* ProjectPages::addRemote(QObject* store, QObject* owner) {
    return new AddRemoteVM(qobject_cast<ProjectStore*>(store), RemoteSetup::engine(), {}, owner);
}
QObject* ProjectPages::signing(QObject* store, QObject* owner) {
    return new SigningVM(qobject_cast<ProjectStore*>(store), SigningFiles::engine(), {}, owner);
}

QVariantList ProjectPages::githubSections(QObject* storeObject) {
    auto* store = qobject_cast<ProjectStore*>(storeObject);
    // Only the two flags are filled, as the GitHub tab's sections read nothing else. Without a
    // store both stay false and just the Account section comes back.
    ProjectTabs::Facts facts;
    facts.inGit = store && store->root().has_value();
    facts.onGitHub = store && store->remote().has_value();
    QVariantList out;
    for (const auto& s : ProjectTabs::sections(ProjectTabs::Tab::github, facts))
        out << QVariantMap{{"title", s.title}, {"note", s.note}, {"content", s.content}, {"showsTitle", s.showsTitle}};
    return out;
}

QVariantMap ProjectPages::repository(QObject* storeObject) {
    auto* store = qobject_cast<ProjectStore*>(storeObject);
    if (!store || !store->remote()) return {};
    const auto& r = *store->remote();
    QString web = QString::fromStdString(r.webURL());
    // An address that Links::webAddress turns down is passed on as an empty string, while the slug
    // and detail are still shown.
    return {{"slug", QString::fromStdString(r.slug())},
            {"detail", "Pull requests open here; when one merges or closes, the task folds back into " +
                           QString::fromStdString(store->baseBranch()) + "."},
            {"webURL", Links::webAddress(web) ? web : QString()}};
}

void ProjectPages::open(const QString& url) { Links::open(url); }

}  // namespace pevra

/*
 * Backs the settings card of one project: it reads the store on demand and writes back by copying
 * the whole ProjectSettings, changing a field and handing the copy to setSettings. Store and
 * repository signals are forwarded as storeChanged or schemesChanged, so the getters keep no
 * cached copies. Only the typed name and the settings file's presence are held here. The name is
 * filled by shown() and stored by commit(), so shown() has to come first. Build schemes come from
 * the base task's runner, and the closing actions go out through the hooks.
 */
#include "settings/project/ProjectPageVM.h"

#include "shell/GuiPost.h"
#include "shell/Links.h"
#include "shell/SetIfChanged.h"
#include "tasks/ProjectStore.h"
#include "tasks/TaskVM.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <QUrl>

#include <cstdlib>

namespace pevra {

// A null store is accepted: nothing is connected, the getters fall back to empty or default
// values, and the actions skip their store work.
ProjectPageVM::ProjectPageVM(ProjectStore* store, QObject* parent, Hooks hooks)
    : QObject(parent), store_(store), hooks_(std::move(hooks)), post_(GuiPost::of(this)) {
    if (!store_) return;
    for (auto sig : {&ProjectStore::settingsChanged, &ProjectStore::tasksChanged})
        connect(store_, sig, this, &ProjectPageVM::storeChanged);
    connect(&store_->repository(), &ProjectRepository::descriptionChanged, this, &ProjectPageVM::storeChanged);
    // A settings change is announced twice, since the scheme properties notify through
    // schemesChanged and the others through storeChanged.
    connect(store_, &ProjectStore::settingsChanged, this, &ProjectPageVM::schemesChanged);
    // onSchemes is a plain callback holding a raw `this`, not a Qt connection, so it isn't dropped
    // when the page dies. The destructor has to reset it.
    if (TaskRunner* runner = baseRunner()) runner->onSchemes = [this] { emit schemesChanged(); };
}

ProjectPageVM::~ProjectPageVM() {
    post_->clear();
    // store_ is a QPointer and reads null once the store is destroyed, so a runner that went with
    // its store is not touched here.
    if (TaskRunner* runner = store_ ? baseRunner() : nullptr) runner->onSchemes = nullptr;
}

TaskRunner* ProjectPageVM::baseRunner() const { return store_ ? &store_->base().runner() : nullptr; }

QStringList ProjectPageVM::schemes() const {
    QStringList out;
    if (TaskRunner* r = baseRunner())
        for (const auto& s : r->schemeNames()) out << QString::fromStdString(s);
    return out;
}

QString ProjectPageVM::scheme() const {
    TaskRunner* r = baseRunner();
    return r ? QString::fromStdString(r->currentScheme()) : QString();
}

QString ProjectPageVM::schemeText() const {
    QString s = scheme();
    return s.isEmpty() ? "Not read yet" : s;
}

// The choice is stored even when the runner already builds that scheme. This turns a guess into an
// explicit setting, which is what schemeDetail() tells apart, and the early return below then
// spares a needless restart.
void ProjectPageVM::pickScheme(const QString& name) {
    if (!store_) return;
    std::string picked = name.toStdString();
    ProjectSettings s = store_->settings();
    s.scheme = picked;
    store_->setSettings(s);
    TaskVM& base = store_->base();
    TaskRunner& runner = base.runner();
    const std::string key = "schemeUser:" + base.folder();
    if (hooks_.markPicked)
        hooks_.markPicked(key);
    else if (store_->services().app)
        store_->services().app->setDefault(key, JSONValue(true));
    if (picked == runner.currentScheme()) return;
    // The runner gets the new scheme before the stop and start, so the restarted run builds it. A
    // runner that is neither running nor failed just keeps it for its next start.
    runner.setScheme(picked);
    if (runner.isRunning() || runner.state() == Session::State::failed) {
        runner.stop(false);
        base.start();
    }
    emit schemesChanged();
}

// The name is committed first, while the project is still there to take it, and the page is left
// before the project is handed on. store_ is tested again after closePage because that hook may
// have ended the store.
void ProjectPageVM::closeProject() {
    commit();
    if (hooks_.closePage) hooks_.closePage();
    if (store_ && hooks_.remove) hooks_.remove(*store_);
}

void ProjectPageVM::deleteData() {
    commit();
    if (hooks_.closePage) hooks_.closePage();
    if (store_ && hooks_.deleteAllData) hooks_.deleteAllData(*store_);
}

// For the folder "/src/Shop", typing " Shop " trims to "Shop", equals the folder's name and is
// stored as empty. Typing "Shop 2" is stored as it is.
std::string ProjectPageVM::storedTitle(const std::string& typed, const std::string& folder) {
    std::string t(Text::trim(typed, " \t"));
    return t == Files::lastComponent(folder) ? std::string() : t;
}

QString ProjectPageVM::deleteMessageFor(int tasks) {
    QString m = "The project starts from scratch next time: its sessions stop, the app is removed from Pevra's "
                "simulators, ";
    // With 1 the clause reads "1 task branch and worktree are deleted", with 3 "3 task branches
    // and worktrees are deleted". With 0 it is left out, as there is no task branch to lose.
    if (tasks > 0)
        m += QString::number(tasks) + " task " +
             (tasks == 1 ? "branch and worktree are" : "branches and worktrees are") +
             " deleted (unmerged work in them is lost), ";
    m += "the build folder, snapshots, transcripts and package checkouts go, and so do the .pevra folder and "
         ".pevra.json in the project. The source folder and its git history stay as they are.";
    return m;
}

// The character after the home prefix must be a slash, so that a sibling folder isn't mistaken for
// a child. With home "/home/me", "/home/me/app" becomes "~/app" and "/home/me" becomes "~", but
// "/home/meg/app" stays whole because its character at index 8 is "g".
QString ProjectPageVM::tildePath(const std::string& path, const std::string& home) {
    if (!home.empty() && (path == home || (path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
                                           path[home.size()] == '/')))
        return QString::fromStdString("~" + path.substr(home.size()));
    return QString::fromStdString(path);
}

void ProjectPageVM::setTitle(const QString& title) {
    setIfChanged(title_, title, this, &ProjectPageVM::titleChanged);
}

QString ProjectPageVM::placeholder() const {
    return store_ ? QString::fromStdString(Files::lastComponent(store_->folder())) : QString();
}

QString ProjectPageVM::folderText() const {
    const char* home = std::getenv("HOME");
    return store_ ? tildePath(store_->folder(), home ? home : "") : QString();
}

bool ProjectPageVM::rebuildAutomatically() const { return store_ && store_->settings().rebuildAutomatically; }

void ProjectPageVM::setRebuildAutomatically(bool on) {
    // An unchanged value returns early, so a control writing back what it just read starts no
    // round of updates.
    if (!store_ || on == rebuildAutomatically()) return;
    ProjectSettings s = store_->settings();
    s.rebuildAutomatically = on;
    store_->setSettings(s);
    // Runners hold their own auto-rebuild flag, so the tasks that already exist are told one by
    // one.
    for (TaskVM* task : store_->tasks()) task->runner().setAutoRebuild(on);
    emit storeChanged();  // memory-only field: the store does not announce it
}

QString ProjectPageVM::schemeDetail() const {
    if (store_ && !store_->settings().scheme.empty()) return "Every task builds this one.";
    return "Pevra's guess from the project. Every task builds this one.";
}

QString ProjectPageVM::closeTitle() const { return store_ ? "Close " + QString::fromStdString(store_->title()) + "?" : QString(); }

QString ProjectPageVM::deleteTitle() const {
    return store_ ? "Delete Pevra's data for " + QString::fromStdString(store_->title()) + "?" : QString();
}

QString ProjectPageVM::deleteMessage() const {
    int n = 0;
    // The base task is not counted: a project with the base and two more tasks gives 2.
    if (store_)
        for (TaskVM* task : store_->tasks()) n += task->record().isBase ? 0 : 1;
    return deleteMessageFor(n);
}

void ProjectPageVM::shown() {
    if (store_) setTitle(QString::fromStdString(store_->title()));
    refreshFile();
}

// title_ is empty until shown() fills it, and an empty title would be stored as such, replacing a
// custom name.
void ProjectPageVM::commit() {
    if (!store_) return;
    ProjectSettings s = store_->settings();
    s.title = storedTitle(title_.toStdString(), store_->folder());
    store_->setSettings(s);  // the store writes only when this changed something
}

void ProjectPageVM::refreshFile() {
    if (!store_) return;
    std::string path = store_->folder() + "/" + ProjectSettings::fileName;
    // The existence check runs away from the page with its own copies of the path and the post.
    // `this` is used only in the inner closure that is posted back, and the destructor clears the
    // post because such closures hold a raw pointer.
    post_->run([post = post_, path, this] {
        bool exists = Files::exists(path);
        post->post([this, exists] {
            setIfChanged(settingsFileExists_, exists, this, &ProjectPageVM::settingsFileChanged);
        });
    });
}

void ProjectPageVM::reveal(const QString&) {
    if (store_) UrlOpener::current()->open(QUrl::fromLocalFile(QString::fromStdString(store_->folder())));
}

void ProjectPageVM::openInXcode() {
    if (store_) Links::openInXcode(store_->folder());
}

}  // namespace pevra

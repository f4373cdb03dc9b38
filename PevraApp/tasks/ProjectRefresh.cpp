/*
 * Keeps a project's outside state current with three timers and a set of one-off reads. The reads
 * share one shape: the GUI thread copies what the worker needs out of the store, GuiPost's run()
 * does the blocking work, and toGui() applies the result to the store's repository, devices and
 * tasks. Workers get copies and a QPointer because the store belongs to the GUI thread and may be
 * gone before they finish. lastRefresh_ and checkoutStatus_ are read and written on the GUI
 * thread.
 */
#include "tasks/ProjectRefresh.h"

#include "tasks/AppIconFinder.h"
#include "shell/AppTimer.h"
#include "shell/GuiPost.h"
#include "tasks/ProjectStore.h"
#include "tasks/SimulatorList.h"
#include "git/Worktrees.h"
#include "support/Files.h"

#include <algorithm>

namespace pevra {

ProjectRefresh::~ProjectRefresh() { stop(); }

void ProjectRefresh::start() {
    refreshTimer_ = AppTimer::every(6, &store_, [this] { refreshIfWatched(); });
    prTimer_ = AppTimer::every(45, &store_, [this] { pollPRs(); });
    // Without this extra poll the first look at the pull requests would come 45 s after opening.
    firstPoll_ = AppTimer::after(3, &store_, [this] { pollPRs(); });
}

void ProjectRefresh::stop() {
    for (auto* t : {&refreshTimer_, &prTimer_, &firstPoll_})
        if (*t) {
            (*t)->cancel();
            t->reset();
        }
}

void ProjectRefresh::refreshState() {
    // Stamped when the refresh starts, not when its result arrives, so a slow read does not put
    // off the next one.
    lastRefresh_ = Clock::current().now();
    std::string folder = store_.folder();
    bool hasRoot = store_.repository().root().has_value();
    QPointer<ProjectStore> self(&store_);
    GuiPost::of(&store_)->run([self, folder, hasRoot] {
        std::string branch = hasRoot ? Worktrees::currentBranch(folder) : "main";
        // Without a repository the status is an empty text, which counts as clean, on a branch
        // called "main". A status that could not be read is nullopt, which counts as not clean and
        // leaves the listed files as they are.
        auto status = hasRoot ? Worktrees::statusText(folder) : std::optional<std::string>("");
        bool clean = status && status->empty();
        auto facts = FolderFacts::of(folder);
        auto devices = SimulatorList::current(4);
        int booted = int(std::count_if(devices.begin(), devices.end(),
                                       [](const SimDevice& d) { return d.state == "Booted" && d.isPevraOwned(); }));
        GuiPost::toGui(self, [self, branch, clean, status, facts, booted, devices] {
            ProjectRepository& repository = self->repository();
            repository.setFolderFacts(facts);
            repository.setBranch(branch, clean);
            self->devices().setBooted(booted);
            self->devicesArrived(devices);
            // The checkout's changed files are listed again whenever git tells them differently,
            // not only when it turns clean or dirty: a file deleted or added while others stay
            // changed changes the count.
            ProjectRefresh& refresh = self->refresh();
            if (status && *status != refresh.checkoutStatus_) {
                // Remembered before the files are listed, so the same status at the next refresh
                // does not list them again. Only the base task is refreshed, as the status was
                // read in the project's own folder.
                refresh.checkoutStatus_ = *status;
                for (auto* t : self->tasks())
                    if (t->record().isBase) {
                        t->refreshFiles();
                        break;
                    }
            }
        });
    });
}

void ProjectRefresh::refreshIfWatched() {
    AppContext* app = store_.services().app;
    if (!app->anyWindowVisible()) return;
    bool watched = app->appActive() && app->selectedProjectID() == store_.folder();
    // The timer ticks every 6 s whether watched or not. For an unwatched project last refreshed at
    // 0 s, the ticks at 6 to 24 s do nothing and the one at about 30 s refreshes; a watched one
    // refreshes at each tick.
    if (watched || Clock::current().now() - lastRefresh_ >= Clock::seconds(30)) refreshState();
}

void ProjectRefresh::pollPRs() {
    for (auto* t : store_.tasks())
        if (t->record().pr && t->record().status != TaskRecord::Status::done) t->pollPR();
}

void ProjectRefresh::readDescription() {
    std::string folder = store_.folder();
    auto root = store_.repository().root();
    // The services are copied so that the worker calls their functions without reaching into the
    // store.
    auto services = store_.services();
    QPointer<ProjectStore> self(&store_);
    GuiPost::of(&store_)->run([self, folder, root, services] {
        auto name = services.displayName(folder);
        auto remote = root ? GitHub::remote(*root) : std::nullopt;
        bool signable = services.signable(folder);
        GuiPost::toGui(self, [self, name, remote, signable] {
            self->repository().setDescription(name, remote, signable);
            self->bumpVersion();
        });
    });
}

void ProjectRefresh::readIcon() {
    std::string folder = store_.folder();
    auto find = store_.services().icon;
    QPointer<ProjectStore> self(&store_);
    GuiPost::of(&store_)->run([self, folder, find] {
        auto found = find(folder);
        GuiPost::toGui(self, [self, found] {
            // The letter tile needs the application's fonts: drawn here, never while it quits.
            self->repository().setIcon(found ? *found
                                             : AppIconFinder::tile(QString::fromStdString(Files::lastComponent(self->folder()))));
            self->bumpVersion();
        });
    });
}

void ProjectRefresh::readRemote(std::function<void()> done) {
    const auto& root = store_.repository().root();
    if (!root) {
        // With no repository there is nothing to read, so done runs at once, inside this call.
        // Otherwise it runs on a later turn, after the new remote is in place, so callers must
        // cope with both.
        if (done) done();
        return;
    }
    QPointer<ProjectStore> self(&store_);
    GuiPost::of(&store_)->run([self, root = *root, done] {
        auto remote = GitHub::remote(root);
        GuiPost::toGui(self, [self, remote, done] {
            self->repository().setRemote(remote);
            self->bumpVersion();
            if (done) done();
        });
    });
}

}  // namespace pevra

/*
 * Erases what the app keeps about one project: its apps on simulators, task checkouts, files and
 * stored defaults. The calling thread first copies what is needed out of the live project into a
 * plain Gathered value and closes the project; a worker then does the slow part from that copy
 * alone. The device, checkout, defaults, toast and worker steps go through hooks in Services,
 * which a caller can replace one by one.
 */
#include "model/DataDeletion.h"

#include "shell/AppDefaults.h"
#include "model/ProjectList.h"
#include "shell/GuiPost.h"
#include "tasks/ProjectStore.h"
#include "tasks/TaskRecord.h"
#include "tasks/TaskVM.h"
#include "Theme/Toasts.h"
#include "git/Worktrees.h"
#include "platform/Shell.h"
#include "storage/Storage.h"
#include "support/Files.h"
#include "support/SerialQueue.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <filesystem>

namespace pevra::DataDeletion {

namespace fs = std::filesystem;

namespace {


// Fills only the hooks left empty, so a caller can replace one and keep the defaults for the rest.
// The code below calls them without checking, so it must be given the result of this.
Services completed(Services s) {
    if (!s.allDevices) s.allDevices = [] { return Simulator::allDevices(); };
    if (!s.uninstall)
        s.uninstall = [](const std::string& udid, const std::string& bundleID) {
            Shell::Options o;
            o.timeout = 120;
            (void)Shell::xcrun({"simctl", "uninstall", udid, bundleID}, o);
        };
    if (!s.removeWorktree)
        s.removeWorktree = [](const std::string& root, const std::string& path, const std::optional<std::string>& branch) {
            Worktrees::remove(root, path, branch, true);
        };
    if (!s.defaults) s.defaults = &AppDefaults::shared();
    if (!s.toast) s.toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    if (!s.worker) s.worker = GuiPost::detach;
    if (!s.workerAfter) s.workerAfter = GuiPost::detachAfter;
    if (s.supportFolder.empty()) s.supportFolder = Storage::root();
    return s;
}

// Errors land in `ec` and are dropped. A path that does not exist is no error to remove_all, so
// passing the same path twice is fine, as the late pass does.
void removeQuietly(const std::string& path) {
    std::error_code ec;
    // A link is removed itself, never what it points at.
    fs::remove_all(path, ec);
}

// Reads live tasks and their sessions, so it has to run before the project leaves the list.
Gathered gather(ProjectStore& project) {
    Gathered g;
    g.folder = project.folder();
    g.stateFile = project.stateFile();
    const auto transcripts = TasksFile::transcriptsDir(false);
    for (auto* t : project.tasks()) {
        if (auto session = t->runner().session())
            if (auto settings = session->settings()) g.bundleIDs.insert(settings->bundleIdentifier);
        const auto& r = t->record();
        // The base task's worktree is left out and so never reaches `removeWorktree`; its
        // transcript is still listed.
        if (!r.isBase) g.checkouts.emplace_back(r.worktree, r.branch);
        g.transcripts.push_back(transcripts + "/" + r.id.toString(QUuid::WithoutBraces).toUpper().toStdString() + ".json");
    }
    g.containers = containersIn(g.folder);
    return g;
}

// Recent folders count as well as open ones, so a closed project keeps its claim on a shared
// package checkout. Repeats do no harm, since the names taken from these folders end up in a set.
std::vector<std::string> otherFolders(const ProjectList& projects, AppDefaults& defaults, const std::string& folder) {
    std::vector<std::string> others;
    for (auto* p : projects.stores())
        if (p->folder() != folder) others.push_back(p->folder());
    if (auto recent = defaults.value("recentProjects"); recent && recent->is_array())
        for (const auto& item : *recent)
            if (item.is_string() && item.get<std::string>() != folder) others.push_back(item.get<std::string>());
    return others;
}

// Runs on the worker. Each outside step catches its own failure, so one stubborn device or
// checkout does not keep the later steps from running.
void removeAll(const Gathered& g, const Services& s, GuiPost& toDefaults) {
    std::vector<SimDevice> devices;
    try {
        devices = s.allDevices();
    } catch (const std::exception&) {
        // No device list: nothing to uninstall from.
    }
    for (const auto& d : devices) {
        if (!d.isPevraOwned()) continue;
        for (const auto& id : g.bundleIDs) {
            try {
                s.uninstall(d.udid, id);
            } catch (const std::exception&) {
                // A failed uninstall leaves the app; the rest goes on.
            }
        }
    }
    for (const auto& [worktree, branch] : g.checkouts) {
        if (!worktree) continue;
        try {
            s.removeWorktree(g.folder, *worktree, branch);
        } catch (const std::exception&) {
            // Its own business: the folders below still go.
        }
    }
    for (const auto& p : paths(g, s.supportFolder)) removeQuietly(p);
    // The defaults mirror lives on the GUI thread, and may be gone by now.
    toDefaults.post([defaults = s.defaults, folder = g.folder] {
        for (const auto& key : defaultsKeys(folder)) defaults->remove(key);
    });
}

}  // namespace

// Looks at the top level only. A folder that cannot be opened gives an empty list. Directory order
// is unspecified, hence the sort.
std::vector<std::string> containersIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        const auto ext = it->path().extension().string();
        if (ext == ".xcworkspace" || ext == ".xcodeproj") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// For /a/Shop holding Store.xcodeproj this gives Store and Shop. Names can repeat, when a project
// and a workspace share a stem.
std::vector<std::string> packageNames(const std::string& folder, const std::vector<std::string>& containers) {
    std::vector<std::string> names;
    for (const auto& c : containers) names.push_back(fs::path(c).stem().string());
    names.push_back(Files::lastComponent(folder));
    return names;
}

std::vector<std::string> paths(const Gathered& g, const std::string& support) {
    std::vector<std::string> out;
    out.push_back(support + "/" + Storage::stateDirName(g.folder));
    out.push_back(g.stateFile);
    out.push_back(g.folder + "/.pevra");
    out.push_back(g.folder + "/.pevra.json");
    out.push_back(g.folder + "/.vimble.json");
    out.insert(out.end(), g.transcripts.begin(), g.transcripts.end());
    for (const auto& [worktree, branch] : g.checkouts)
        if (worktree) out.push_back(support + "/" + Storage::stateDirName(*worktree));
    // A checkout another project maps to by the same name is theirs too: it stays.
    std::set<std::string> shared;
    for (const auto& other : g.otherFolders)
        for (const auto& name : packageNames(other, containersIn(other))) shared.insert(name);
    // An empty name would yield the SourcePackages folder itself, and with it every project's
    // checkouts. If this project gives Store and Shop and another folder is /b/Shop, only
    // SourcePackages/Store is listed.
    for (const auto& name : packageNames(g.folder, g.containers))
        if (!name.empty() && !shared.count(name)) out.push_back(support + "/SourcePackages/" + name);
    return out;
}

std::vector<std::string> defaultsKeys(const std::string& folder) {
    return {"scheme:" + folder, "schemeUser:" + folder, "schemeNoticed:" + folder, "device:" + folder};
}

// The order matters: gather while the tasks are alive, stop the project and its chats, then remove
// it. `otherFolders` comes after that, and `project` is not used again.
void deleteAllData(ProjectList& projects, ProjectStore& project, Services services) {
    auto g = gather(project);
    project.beginDeletingData();
    for (auto* t : project.tasks()) t->chat().freeze();
    projects.remove(project);
    auto s = completed(std::move(services));
    g.otherFolders = otherFolders(projects, *s.defaults, g.folder);
    // `g` and `s` are captured by value because the worker outlives this call.
    s.worker([g, s, toDefaults = GuiPost::of(s.defaults)] {
        removeAll(g, s, *toDefaults);
        s.workerAfter(3.0, [g] {
            // Late saves that were already under way when the project closed.
            removeQuietly(g.stateFile);
            for (const auto& t : g.transcripts) removeQuietly(t);
        });
        Toast t;
        t.title = QString::fromStdString("Deleted Pevra's data for " + Files::lastComponent(g.folder));
        t.subtitle = "The folder itself is untouched";
        t.icon = "trash";
        t.tint = "working";
        t.duration = 2.6;
        s.toast(std::move(t));
    });
}

}  // namespace pevra::DataDeletion

// Opening a project: what a worker reads (repository, settings, tasks, orphan worktrees,
// simulators) and how the GUI thread applies it, in order.
#include "shell/GuiPost.h"
#include "tasks/ProjectStore.h"
#include "tasks/SimulatorList.h"
#include "git/Worktrees.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "support/Text.h"

#include <QDateTime>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace pevra {

// The worker fills this and passes it to the GUI thread through a shared pointer. The worker does
// not touch it after posting, so it needs no lock.
struct ProjectStore::Opening {
    struct Orphan {
        std::string name, path, branch;
        Date created;
    };
    // "absent" means there is no tasks file, which is normal for a new project. "keptAside" means
    // it could not be decoded and was renamed. "unusable" means it could be neither read nor moved
    // away, and is the one state for which applyOpening passes false to files_.opened.
    enum class TasksFileState { absent, read, keptAside, unusable };

    // Empty when the folder belongs to no repository; the orphan search and their adoption are
    // then skipped.
    std::optional<std::string> root;
    // Settings: the file's content, or a legacy file's that was already taken over.
    std::optional<ProjectSettings> settings;
    bool settingsFromLegacy = false;
    bool legacyWriteFailed = false;
    std::optional<std::string> unreadableSettings;  // a ".pevra.json" that is not a JSON object
    // Tasks, with the worktree of each record checked on disk.
    TasksFileState tasksState = TasksFileState::absent;
    std::string keptAsideName;
    std::vector<TaskRecord> records;
    // Runs parallel to `records`: readTasks pushes one entry per record, and applyTasks looks both
    // up by the same index.
    std::vector<bool> worktreeExists;
    std::vector<Orphan> orphans;
    // The project folder relative to the repository root, without outer slashes; empty when the
    // two are the same folder.
    std::string projectSubpath;
    std::vector<SimDevice> devices;
};

namespace {

using Date = ProjectStore::Date;

/// "yyyyMMdd-HHmmss" in local time, for the names of files kept aside.
std::string stamp(Date now) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString("yyyyMMdd-HHmmss").toStdString();
}

// statx can succeed on a file system that records no birth time, so the mask has to confirm the
// field before it is used. Without one the caller falls back to the time of opening.
std::optional<Date> creationDate(const std::string& path) {
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return std::nullopt;
    return Date(std::chrono::seconds(sx.stx_btime.tv_sec) + std::chrono::nanoseconds(sx.stx_btime.tv_nsec));
}

// Turns "x/p.json" into "x/p", so that a suffix can be added for a neighbouring file; a path with
// another ending comes back unchanged.
std::string withoutJSONExtension(const std::string& path) {
    return Text::endsWith(path, ".json") ? path.substr(0, path.size() - 5) : path;
}

// Tries the current file, then the two legacy ones, and stops at the first that decodes. `out`
// stays empty when none does. `unreadable` can be set together with `out`, when the current file
// is damaged but a legacy one is good.
void readSettings(const std::string& folder, const std::string& stateFile, ProjectStore::Date now,
                  std::optional<ProjectSettings>& out, bool& fromLegacy, bool& legacyWriteFailed,
                  std::optional<std::string>& unreadable) {
    (void)now;
    std::string main = folder + "/" + std::string(ProjectSettings::fileName);
    if (auto text = Files::read(main)) {
        // The assignment inside the condition leaves `out` empty when decoding fails, so the
        // search goes on with the legacy files.
        if ((out = ProjectSettings::decode(*text))) return;
        unreadable = *text;
    }
    // The project's own legacy file wins over the one beside the tasks file. For a state file
    // "x/p.json" the second candidate is "x/p-settings.json".
    for (const std::string& legacy : {folder + "/.vimble.json", withoutJSONExtension(stateFile) + "-settings.json"}) {
        auto text = Files::read(legacy);
        if (!text) continue;
        auto s = ProjectSettings::decode(*text);
        if (!s) continue;
        out = s;
        fromLegacy = true;
        // The new file first; the old one goes only once the new one is in place. An unreadable
        // ".pevra.json" stays until the first write of the GUI thread has kept a copy of it.
        if (unreadable) return;
        try {
            Files::writeAtomically(main, s->encode());
            std::remove(legacy.c_str());
        } catch (const std::exception&) {
            // The decoded settings are still used for this opening; the flag makes applySettings
            // write them again on the GUI thread.
            legacyWriteFailed = true;
        }
        return;
    }
}

// Decodes the tasks file and checks each record's worktree on disk. On a failure `records` stays
// empty, and `tasksState` tells an empty project from an unreadable one.
void readTasks(const std::string& stateFile, ProjectStore::Date now, ProjectStore::Opening& read) {
    using State = ProjectStore::Opening::TasksFileState;
    if (!Files::exists(stateFile)) return;
    auto text = Files::read(stateFile);
    if (!text) {
        read.tasksState = State::unusable;
        return;
    }
    try {
        read.records = TasksFile::decode(*text);
        read.tasksState = State::read;
    } catch (const std::exception&) {
        // Keep what cannot be read beside it, before anything saves over it.
        std::string aside = withoutJSONExtension(stateFile) + ".unreadable-" + stamp(now) + ".json";
        if (std::rename(stateFile.c_str(), aside.c_str()) == 0) {
            read.tasksState = State::keptAside;
            read.keptAsideName = Files::lastComponent(aside);
        } else {
            read.tasksState = State::unusable;
        }
        return;
    }
    for (auto& r : read.records) {
        if (!r.worktree) {
            // The placeholder keeps the two vectors aligned. It does not mark the task as done,
            // because applyTasks also asks whether the record names a worktree.
            read.worktreeExists.push_back(false);
            continue;
        }
        // The path is rewritten before the existence check: "/r/.vimble/worktrees/fix" becomes
        // "/r/.pevra/worktrees/fix". With the old spelling a worktree in the new place would look
        // missing, and applyTasks would mark its task done.
        r.worktree = Text::replacingAll(*r.worktree, "/.vimble/worktrees/", "/.pevra/worktrees/");
        read.worktreeExists.push_back(Files::exists(*r.worktree));
    }
}

// Collects the worktree folders that no record claims. It relies on readTasks having filled and
// rewritten `records`; when the tasks file could not be decoded, nothing is claimed and each
// folder found becomes an orphan.
void readOrphans(const std::string& root, ProjectStore::Date now, ProjectStore::Opening& read) {
    std::string dir = root + "/.pevra/worktrees";
    std::set<std::string> known;
    // A record may name a worktree through another spelling of the same folder (a link on the
    // way): that worktree is claimed all the same, and not adopted a second time.
    for (const auto& r : read.records)
        if (r.worktree) {
            known.insert(*r.worktree);
            known.insert(Paths::canonical(*r.worktree));
        }
    for (const auto& name : Files::list(dir).value_or(std::vector<std::string>{})) {
        std::string path = dir + "/" + name;
        if (!Files::isDirectory(path) || known.count(path) || known.count(Paths::canonical(path))) continue;
        read.orphans.push_back({name, path, Worktrees::currentBranch(path), creationDate(path).value_or(now)});
    }
}

}  // namespace

// The folder and state file path are copied first, so the worker reads nothing from the store
// itself. The guarded pointer is dereferenced only in the lambda posted to the GUI thread.
void ProjectStore::startOpening() {
    std::string folder = folder_;
    std::string stateFile = files_.stateFile();
    QPointer<ProjectStore> self(this);
    GuiPost::of(this)->run([self, folder, stateFile] {
        auto read = std::make_shared<Opening>();
        Date now = Clock::current().date();
        TasksFile::path(folder, true);
        TasksFile::transcriptsDir(true);
        read->root = Worktrees::repoRoot(folder);
        // Runs before the tasks and orphans are read, since both look for worktrees under
        // ".pevra/worktrees".
        if (read->root) Worktrees::adoptLegacyDir(*read->root);
        readSettings(folder, stateFile, now, read->settings, read->settingsFromLegacy, read->legacyWriteFailed,
                     read->unreadableSettings);
        readTasks(stateFile, now, *read);
        if (read->root) {
            readOrphans(*read->root, now, *read);
            std::string standardized = Paths::standardized(folder);
            // With root "/a/repo" and folder "/a/repo/apps/ios" this cuts "/apps/ios", trimmed
            // below to "apps/ios". The cut goes by length alone, so the root must be a prefix of
            // the standardized folder.
            std::string sub = standardized.size() > read->root->size() ? standardized.substr(read->root->size()) : "";
            read->projectSubpath = std::string(Text::trim(sub, "/"));
        }
        // A listing less than four seconds old is reused, so projects opened close together can
        // share one.
        read->devices = SimulatorList::current(4);
        GuiPost::toGui(self, [self, read] { self->applyOpening(*read); });
    });
}

// The order matters: the root, the file state and the devices come first because the later steps
// use them, and the store counts as loaded only after tasks and orphans are in the list.
void ProjectStore::applyOpening(Opening& read) {
    repository_.setOpenedRoot(read.root);
    // Must come before applySettings, which may write the settings file and needs the unreadable
    // text to be known by then.
    files_.opened(read.tasksState != Opening::TasksFileState::unusable, read.unreadableSettings);
    devicesArrived(std::move(read.devices));
    applySettings(read);
    refresh_.readDescription();
    refresh_.readIcon();
    refreshState();
    refresh_.start();
    applyTasks(read);
    // Taken before the branch, so the request is used up either way. In a repository
    // adoptOrphanWorktrees saves in any case; without one the pending save has to be done here.
    bool savePending = files_.takePendingSave();
    if (repository_.root()) {
        adoptOrphanWorktrees(read);
    } else if (savePending) {
        save();
    }
    loaded_ = true;
    emit loadedChanged();
    noteUnreadableTasks(read);
    // Moved out before running, so a continuation that registers another one cannot disturb the
    // loop.
    auto continuations = std::move(whenLoaded_);
    whenLoaded_.clear();
    for (auto& fn : continuations) fn();
}

void ProjectStore::applySettings(Opening& read) {
    if (!read.settings) return;
    // Settings taken over from a legacy file are assigned directly rather than through
    // setSettings, because the worker has normally put the new file in place already.
    if (read.settingsFromLegacy) {
        if (settings_ != *read.settings) {
            settings_ = *read.settings;
            emit settingsChanged();
        } else {
            settings_ = *read.settings;
        }
        // Written on the worker already, unless that failed or an unreadable file waits for its copy.
        if (read.legacyWriteFailed || read.unreadableSettings) files_.writeSettings();
        bumpVersion();
        return;
    }
    setSettings(*read.settings);
}

// Builds the view models from the records and puts them ahead of tasks made while the project was
// still opening.
void ProjectStore::applyTasks(Opening& read) {
    std::vector<std::unique_ptr<TaskVM>> loaded;
    bool fileHasBase = false;
    for (size_t i = 0; i < read.records.size(); ++i) {
        TaskRecord r = read.records[i];
        bool exists = read.worktreeExists[i];
        // A stored status may no longer hold. A "working" record whose worktree folder is gone
        // becomes done and loses its path; with the folder still there it becomes idle. A done
        // record keeps its path even if the folder is missing.
        if (r.status != TaskRecord::Status::done && r.worktree && !exists) {
            r.status = TaskRecord::Status::done;
            r.worktree.reset();
        } else if (r.status == TaskRecord::Status::working) {
            r.status = TaskRecord::Status::idle;
        }
        fileHasBase = fileHasBase || r.isBase;
        loaded.push_back(std::make_unique<TaskVM>(r, *this));
    }
    if (loaded.empty()) return;
    // A base task made before loading gives way to the file's own, which holds its history.
    if (fileHasBase) {
        for (auto it = owned_.begin(); it != owned_.end();) {
            if ((*it)->record().isBase) {
                (*it)->chat().stop();
                (*it)->runner().stop(false);
                it = owned_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Inserting backwards at the front keeps the file's order: with A, B loaded and X already
    // present, the list becomes B, X and then A, B, X.
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) owned_.insert(owned_.begin(), std::move(*it));
    tasksChangedNow();
    // The loaded tasks now occupy the first places, so counting up to the number of records leaves
    // earlier-made tasks out.
    for (size_t i = 0; i < read.records.size() && i < owned_.size(); ++i) owned_[i]->refreshFiles();
}

// Makes an idle task for each unclaimed worktree. The folder name is the slug, and "fix-login-bug"
// gives the title "Fix login bug".
void ProjectStore::adoptOrphanWorktrees(Opening& read) {
    for (const auto& o : read.orphans) {
        TaskRecord r;
        r.id = QUuid::createUuid();
        std::string title = Text::replacingAll(o.name, "-", " ");
        std::string first = Text::prefixCharacters(title, 1);
        // Skips the first character by its length in bytes, so a multi-byte letter is replaced
        // whole.
        r.title = Text::uppercased(first) + title.substr(first.size());
        r.slug = o.name;
        r.branch = o.branch;
        r.worktree = o.path;
        r.projectSubpath = read.projectSubpath;
        r.device = allocateDevice();
        r.status = TaskRecord::Status::idle;
        r.created = o.created;
        r.lastSummary = "Recovered worktree";
        append(r).refreshFiles();
    }
    // Saves even when there were no orphans, because applyOpening has already taken the pending
    // save and relies on this one.
    save();
}

// Tells the user what became of a tasks file that could not be used; an absent or readable file
// needs no message.
void ProjectStore::noteUnreadableTasks(Opening& read) {
    using State = Opening::TasksFileState;
    if (read.tasksState == State::keptAside) {
        Toast t;
        t.title = QStringLiteral("Your tasks file couldn't be read");
        t.subtitle = QString::fromStdString("Pevra kept it beside the new one as " + read.keptAsideName + ".");
        t.icon = "exclamationmark.triangle";
        t.tint = "review";
        t.duration = 8;
        services_.toast(t);
    } else if (read.tasksState == State::unusable) {
        Toast t;
        t.title = QStringLiteral("Your tasks file couldn't be read");
        t.subtitle = QString::fromStdString("Pevra leaves " + files_.stateFile() +
                                            " as it is and won't save this project's tasks until it is reopened.");
        t.icon = "exclamationmark.triangle";
        t.tint = "review";
        t.duration = 8;
        services_.toast(t);
    }
}

}  // namespace pevra

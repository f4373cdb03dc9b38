/*
 * Decides whether a request to save the tasks or settings may reach the disk yet, and hands the
 * bytes to the store's write service. A task save that comes before opened() is remembered in
 * savePending_ for takePendingSave() to hand back. Settings go straight to writeSettingsNow()
 * unless opened() passed unreadable text, which must first be copied on a worker.
 */
#include "tasks/ProjectFiles.h"

#include "shell/GuiPost.h"
#include "tasks/ProjectStore.h"
#include "support/Files.h"

#include <QDateTime>

namespace pevra {

ProjectFiles::ProjectFiles(ProjectStore& store) : store_(store), stateFile_(TasksFile::path(store.folder(), false)) {}

void ProjectFiles::opened(bool tasksWritable, std::optional<std::string> unreadableSettings) {
    fileRead_ = true;
    tasksWritable_ = tasksWritable;
    unreadableSettings_ = std::move(unreadableSettings);
}

bool ProjectFiles::takePendingSave() { return std::exchange(savePending_, false); }

bool ProjectFiles::writeTasks(const std::vector<TaskVM*>& tasks) {
    if (!fileRead_) {
        savePending_ = true;
        return false;
    }
    std::vector<TaskRecord> records;
    records.reserve(tasks.size());
    for (auto* t : tasks) records.push_back(t->record());
    auto bytes = TasksFile::encode(records);
    // True means the save was taken up, not that bytes were written: with tasksWritable_ false the
    // old file is left alone and the caller still goes on as after a save.
    if (bytes && tasksWritable_) store_.services().write(*bytes, stateFile_, "your tasks");
    return true;
}

std::set<std::string> ProjectFiles::inCheckout() const { return {store_.folder() + "/" + ProjectSettings::fileName}; }

void ProjectFiles::writeSettings() {
    if (!settingsWritable_) return;
    if (unreadableSettings_)
        keepUnreadableSettings();
    else
        writeSettingsNow();
}

void ProjectFiles::keepUnreadableSettings() {
    // A hand-edited file that is not a JSON object is copied into ".pevra/" before it is replaced.
    if (copyingSettings_) return;
    // Further calls return early while a copy is under way. Their changes are not lost, because
    // writeSettingsNow() encodes the store's settings as they stand when the copy is done.
    copyingSettings_ = true;
    std::string dir = store_.repository().root().value_or(store_.folder()) + "/.pevra";
    std::string copy = dir + "/pevra.json.unreadable-" +
                       QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    std::string text = *unreadableSettings_;
    QPointer<ProjectStore> self(&store_);
    GuiPost::of(&store_)->run([self, copy, text] {
        bool kept = true;
        try {
            Files::writeAtomically(copy, text);
        } catch (const std::exception&) {
            kept = false;
        }
        GuiPost::toGui(self, [self, copy, kept] {
            ProjectFiles& files = self->files();
            files.copyingSettings_ = false;
            Toast t;
            t.icon = "exclamationmark.triangle";
            t.tint = "review";
            t.duration = 8;
            if (!kept) {
                t.title = QStringLiteral("Couldn't save the project's settings");
                t.subtitle = QString::fromStdString("Pevra couldn't keep a copy of the unreadable " +
                                                    std::string(ProjectSettings::fileName) + ", so it left the file as it is.");
                self->services().toast(t);
                return;
            }
            // Forgotten only after the copy succeeded. When it failed the text stays, so the next
            // writeSettings() tries the copy again instead of replacing the file.
            files.unreadableSettings_.reset();
            t.title = QString::fromStdString(std::string(ProjectSettings::fileName) + " couldn't be read");
            t.subtitle = QString::fromStdString("Pevra kept a copy at " + copy + " and wrote fresh settings.");
            self->services().toast(t);
            files.writeSettingsNow();
        });
    });
}

void ProjectFiles::writeSettingsNow() {
    // Checked here as well as in writeSettings(), since stopWriting() may have been called while
    // the copy was being made.
    if (!settingsWritable_) return;
    store_.services().write(store_.settings().encode(), store_.folder() + "/" + ProjectSettings::fileName,
                            "the project's settings");
    store_.bumpVersion();
}

}  // namespace pevra

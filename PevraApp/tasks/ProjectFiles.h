#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pevra {

class ProjectStore;
class TaskVM;

/// When and how a project's two files are written: the tasks file only once opening has read (or
/// kept aside) the old one, neither once the project's data is being deleted, and a settings file
/// that could not be read is copied aside before it is first replaced. GUI thread.
class ProjectFiles {
public:
    explicit ProjectFiles(ProjectStore& store);

    const std::string& stateFile() const { return stateFile_; }
    /// Opening has read the tasks file (`tasksWritable`: false when an unreadable one could not be
    /// kept aside) and found the settings file unreadable when `unreadableSettings` holds its text.
    void opened(bool tasksWritable, std::optional<std::string> unreadableSettings);
    /// Whether a save was asked for before opening; asking forgets it.
    bool takePendingSave();
    /// Writes the tasks; false, and the save waits for opening, when it has not read the file yet.
    bool writeTasks(const std::vector<TaskVM*>& tasks);
    void writeSettings();
    void stopWriting() { settingsWritable_ = false; }
    /// The files written into the project's checkout (the settings file): a merge or a pull never
    /// counts them as the person's uncommitted changes.
    std::set<std::string> inCheckout() const;

private:
    void writeSettingsNow();
    /// Copies the unreadable settings file into ".pevra/" off the GUI thread, then writes.
    void keepUnreadableSettings();

    ProjectStore& store_;
    std::string stateFile_;
    bool fileRead_ = false;          // opening has read (or kept aside) the tasks file
    bool savePending_ = false;       // a save asked for before that
    bool tasksWritable_ = true;      // false when an unreadable tasks file could not be kept aside
    bool settingsWritable_ = true;   // false once the project's data is being deleted
    std::optional<std::string> unreadableSettings_;  // a settings file to copy aside before the first write
    bool copyingSettings_ = false;
};

}  // namespace pevra

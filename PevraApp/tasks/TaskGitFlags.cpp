/*
 * Setters for a task's git flags: all of them go through setIfChanged with the one flagsChanged
 * signal, so whatever is bound to any of the properties reads them all again.
 */
#include "tasks/TaskGitFlags.h"

#include "shell/SetIfChanged.h"

namespace pevra {

void TaskGitFlags::set(Flag flag, bool on) {
    // unpushed_ is the last arm and takes what no other arm names, so a new Flag needs an arm of
    // its own.
    bool& field = flag == Flag::committing ? committing_
                  : flag == Flag::pushing  ? pushing_
                  : flag == Flag::merging  ? merging_
                  : flag == Flag::naming   ? naming_
                                           : unpushed_;
    setIfChanged(field, on, this, &TaskGitFlags::flagsChanged);
}

void TaskGitFlags::setMergeRefusal(std::optional<std::string> why) {
    setIfChanged(mergeRefusal_, std::move(why), this, &TaskGitFlags::flagsChanged);
}

void TaskGitFlags::setPrURL(const std::string& url) {
    setIfChanged(prURL_, url, this, &TaskGitFlags::flagsChanged);
}

}  // namespace pevra

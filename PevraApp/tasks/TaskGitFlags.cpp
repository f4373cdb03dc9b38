#include "tasks/TaskGitFlags.h"

namespace pevra {

void TaskGitFlags::set(Flag flag, bool on) {
    bool& field = flag == Flag::committing ? committing_
                  : flag == Flag::pushing  ? pushing_
                  : flag == Flag::merging  ? merging_
                  : flag == Flag::naming   ? naming_
                                           : unpushed_;
    if (field == on) return;
    field = on;
    emit flagsChanged();
}

void TaskGitFlags::setPrURL(const std::string& url) {
    if (prURL_ == url) return;
    prURL_ = url;
    emit flagsChanged();
}

}  // namespace pevra

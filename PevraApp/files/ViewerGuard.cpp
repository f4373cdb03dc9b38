/*
 * Holds one check for the whole app that can stop the shown file from being replaced. A viewer
 * installs it over its record, and mayReplaceViewer() runs it, which also prompts about unsaved
 * edits.
 */
#include "files/ViewerGuard.h"

namespace pevra {

ViewerGuard& ViewerGuard::shared() {
    static ViewerGuard guard;
    return guard;
}

// The weak reference lets a closed viewer's record go; the check then answers false.
std::function<bool()> holdOpenCheck(std::weak_ptr<DirtyBox> box) {
    return [box = std::move(box)] {
        auto b = box.lock();
        if (!b || !b->dirty) return false;
        b->ask();
        return true;
    };
}

void ViewerGuard::install(const std::shared_ptr<DirtyBox>& box) {
    holdOpen_ = holdOpenCheck(box);
    owner_ = box;
}

void ViewerGuard::release(const std::shared_ptr<DirtyBox>& box) {
    if (!ownedBy(box)) return;  // a newer viewer's hold stays
    holdOpen_ = nullptr;
    owner_.reset();
}

bool ViewerGuard::mayReplaceViewer(const std::optional<QString>& shown, const QString& with) const {
    if (!shown || *shown == with) return true;
    return !holdsOpen();
}

}  // namespace pevra

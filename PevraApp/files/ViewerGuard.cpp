#include "ViewerGuard.h"

namespace pevra {

ViewerGuard& ViewerGuard::shared() {
    static ViewerGuard guard;
    return guard;
}

void ViewerGuard::install(const std::shared_ptr<DirtyBox>& box) {
    std::weak_ptr<DirtyBox> weak = box;
    holdOpen_ = [weak] {
        auto b = weak.lock();
        if (!b || !b->dirty) return false;
        b->ask();
        return true;
    };
    owner_ = box;
}

void ViewerGuard::release(const std::shared_ptr<DirtyBox>& box) {
    if (!ownedBy(box)) return;  // a newer viewer's hold stays
    holdOpen_ = nullptr;
    owner_.reset();
}

bool ViewerGuard::mayReplaceViewer(const std::optional<QString>& shown, const QString& with) const {
    if (!shown || *shown == with) return true;
    return !(holdOpen_ && holdOpen_());
}

}  // namespace pevra

#include "window/SidebarPeek.h"

#include "shell/SetIfChanged.h"

namespace pevra {

void SidebarPeek::cancelHide() {
    if (hideTimer_) hideTimer_->cancel();
}

void SidebarPeek::setPeek(bool value) {
    setIfChanged(peek_, value, this, &SidebarPeek::peekChanged);
}

void SidebarPeek::open() {
    cancelHide();
    setPeek(true);
}

void SidebarPeek::hideLater() {
    cancelHide();
    hideTimer_ = AppTimer::after(hideDelay, this, [this] {
        if (!inSidebar_) setPeek(false);
    });
}

void SidebarPeek::enterSidebar() {
    inSidebar_ = true;
    cancelHide();
}

void SidebarPeek::leaveSidebar() {
    inSidebar_ = false;
    hideLater();
}

// A quick pointer (or a busy machine folding its moves into one) can go from the strip past the
// sidebar without the sidebar ever seeing it: it would stay open with nothing to close it.
void SidebarPeek::leaveEdge() {
    if (peek_ && !inSidebar_) hideLater();
}

}  // namespace pevra

#include "SidebarPeek.h"

namespace pevra {

void SidebarPeek::cancelHide() {
    if (hideTimer_) hideTimer_->cancel();
}

void SidebarPeek::setPeek(bool value) {
    if (peek_ == value) return;
    peek_ = value;
    emit peekChanged();
}

void SidebarPeek::open() {
    cancelHide();
    setPeek(true);
}

void SidebarPeek::enterSidebar() { cancelHide(); }

void SidebarPeek::leaveSidebar() {
    cancelHide();
    hideTimer_ = AppTimer::after(hideDelay, this, [this] { setPeek(false); });
}

}  // namespace pevra

#pragma once
// The toolkit's C API, found by name in the app's loaded libraries at start; the runtime links nothing
// of it, so an app without the toolkit still runs (the link stays off).
#include "UIKitCore.h"

namespace pevra::runtime {

struct Toolkit {
    decltype(&uik_perform_common) performCommon = nullptr;
    decltype(&uik_wake) wake = nullptr;
    decltype(&uik_spin) spin = nullptr;
    decltype(&uik_screen) screen = nullptr;
    decltype(&uik_orientation) orientation = nullptr;
    decltype(&uik_window_count) windowCount = nullptr;
    decltype(&uik_window_at) windowAt = nullptr;
    decltype(&uik_node_owner) nodeOwner = nullptr;
    decltype(&uik_node_create) nodeCreate = nullptr;
    decltype(&uik_node_destroy) nodeDestroy = nullptr;
    decltype(&uik_node_set_frame) nodeSetFrame = nullptr;
    decltype(&uik_node_set_background) nodeSetBackground = nullptr;
    decltype(&uik_window_set_level) windowSetLevel = nullptr;
    decltype(&uik_window_set_visible) windowSetVisible = nullptr;
    decltype(&uik_set_needs_display) setNeedsDisplay = nullptr;
    /// Lays out and draws now what changed; null in a toolkit without it.
    decltype(&uik_render_now) renderNow = nullptr;

    /// The toolkit of this process, or null when its run loop is not there.
    static const Toolkit* find();
    /// Runs `block` on the main run loop in its common modes and wakes it; from any thread.
    void performOnMain(void (*block)(void*), void* context) const;
};

}  // namespace pevra::runtime

/*
 * Finds the toolkit's C functions by name in the images already loaded, so the runtime needs no
 * link-time dependency on them. The table is handed out only when every required function was
 * found.
 */
#include "Toolkit.h"

#include <dlfcn.h>

namespace pevra::runtime {

namespace {

template <typename Fn> bool resolve(Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, name));
    return slot != nullptr;
}

Toolkit* lookUp() {
    auto* t = new Toolkit;
    // Single & runs every lookup even after one has failed; && would stop at the first.
    bool all = resolve(t->performCommon, "uik_perform_common") & resolve(t->wake, "uik_wake") &
               resolve(t->spin, "uik_spin") & resolve(t->screen, "uik_screen") &
               resolve(t->orientation, "uik_orientation") & resolve(t->windowCount, "uik_window_count") &
               resolve(t->windowAt, "uik_window_at") & resolve(t->nodeOwner, "uik_node_owner") &
               resolve(t->nodeCreate, "uik_node_create") & resolve(t->nodeDestroy, "uik_node_destroy") &
               resolve(t->nodeSetFrame, "uik_node_set_frame") &
               resolve(t->nodeSetBackground, "uik_node_set_background") &
               resolve(t->windowSetLevel, "uik_window_set_level") &
               resolve(t->windowSetVisible, "uik_window_set_visible") &
               resolve(t->setNeedsDisplay, "uik_set_needs_display");
    // Optional: the slot may stay null, so test it before calling.
    resolve(t->renderNow, "uik_render_now");
    if (all) return t;
    delete t;
    return nullptr;
}

}  // namespace

const Toolkit* Toolkit::find() {
    // Looked up once; a null result is kept too.
    static const Toolkit* toolkit = lookUp();
    return toolkit;
}

void Toolkit::performOnMain(void (*block)(void*), void* context) const {
    performCommon(block, context);
    // Wakes the loop only after the block is handed over.
    wake();
}

}  // namespace pevra::runtime

// SwiftUI's own invalidation entry points, which exist only on some system versions: each call is made
// only after the lookups it depends on succeeded just before.
#include "Rerender.h"

namespace pevra::runtime {

namespace {
const char* const previewHostClass = "_TtC7SwiftUI14AppPreviewHost";
const char* const previewHostInvalidate = "$s7SwiftUI14AppPreviewHostC20invalidateEverythingyyF";
const char* const previewHostInit = "$s7SwiftUI14AppPreviewHostCACycfC";
const char* const replaceableInvalidate = "$s7SwiftUI20DebugReplaceableViewV20invalidateEverythingyyFZ";
}  // namespace

bool PreviewHostLogic::invalidateEverything() {
    if (!bridge_.usesSwiftUILifecycle()) return false;
    Cls cls = tree_.classNamed(previewHostClass);
    if (!cls) return false;
    const void* invalidate = tree_.symbol(previewHostInvalidate);
    if (!invalidate) return false;
    if (!bridge_.host) {
        const void* init = tree_.symbol(previewHostInit);
        if (!init) return false;
        // Kept for the life of the process.
        bridge_.host = reinterpret_cast<void*>(tree_.callSwift(init, cls));
        if (!bridge_.host) return false;
    }
    tree_.callSwift(invalidate, bridge_.host);
    return true;
}

bool PreviewHostLogic::invalidateViews() {
    const void* invalidate = tree_.symbol(replaceableInvalidate);
    if (!invalidate) return false;
    tree_.callSwift(invalidate, nullptr);
    return true;
}

}  // namespace pevra::runtime

#pragma once
#include <functional>
#include <vector>

class QWindow;

namespace pevra {

/// Whether the person can see any of the app's windows. A recording of the app's own window
/// counts as seen; a locked or sleeping screen hides everything; otherwise a window must be
/// visible and exposed (mapped and not fully covered, as far as the window system says).
struct VisibilityFacts {
    struct Window {
        bool visible = false;
        bool exposed = false;
    };
    bool recording = false;
    bool locked = false;
    bool asleep = false;
    std::vector<Window> windows;
};
bool anyWindowVisible(const VisibilityFacts& facts);

/// The app's own answer (main thread): its top-level windows, ScreenState, and the window
/// recorder through `recordingHook` (none until the recorder exists).
bool anyWindowVisible();
std::function<bool()>& recordingHook();

}  // namespace pevra

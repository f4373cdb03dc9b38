/*
 * Fills the services registry with gesture, inspection and overlay objects that call through the
 * toolkit's function table. Each holds a reference to the table given at install time, so the
 * table must outlive them. Normalized points, screen facts and overlay frames take their size from
 * one helper, which keeps them in agreement after a rotation. Screen facts also ask the registry's
 * gestures service for a window, so that service must be in place before they are read.
 */
#include "ToolkitServices.h"

#include "Inspect.h"
#include "InspectService.h"
#include "InspectToolkit.h"
#include "Interaction.h"
#include "Rerender.h"
#include "Services.h"

#include <utility>

namespace pevra::runtime {

namespace {

const char* orientationName(int orientation) {
    switch (orientation) {
    case 1: return "portrait";
    case 2: return "portraitUpsideDown";
    case 3: return "landscapeLeft";
    case 4: return "landscapeRight";
    default: return "?";
    }
}

/// The screen's size in points as it shows now: the toolkit keeps the device's upright size.
void shownScreen(const Toolkit& t, double* w, double* h, double* scale = nullptr) {
    t.screen(w, h, scale);
    // Values 3 and 4 are the landscape ones: an upright 390 x 844 becomes 844 x 390.
    if (t.orientation() >= 3) std::swap(*w, *h);
}

class ToolkitGestures : public Gestures {
public:
    explicit ToolkitGestures(const Toolkit& t) : t_(t) {}
    Point point(double x, double y, bool normalized) override {
        if (!normalized) return {x, y};
        double w = 0, h = 0;
        shownScreen(t_, &w, &h);
        return {x * w, y * h};
    }
    // Searches from the highest index down. The loop tests the index before lowering it, so a
    // count of zero gives null without wrapping around.
    WindowRef window() override {
        // The app's own windows carry their UIWindow as owner; the topmost one takes input.
        for (size_t i = t_.windowCount(); i-- > 0;)
            if (auto* w = t_.windowAt(i); w && t_.nodeOwner(w)) return w;
        return nullptr;
    }
    void spin(double seconds) override {
        if (seconds <= 0) return;
        t_.spin(seconds, 0);
    }

private:
    const Toolkit& t_;
};

class ToolkitInspect : public Inspect {
public:
    explicit ToolkitInspect(const Toolkit& t) : t_(t) {}
    Json screenInfo() override {
        double w = 0, h = 0, scale = 1;
        shownScreen(t_, &w, &h, &scale);
        const bool hasWindow = Services::shared().gestures->window() != nullptr;
        return {{"width", w},
                {"height", h},
                {"scale", scale},
                {"orientation", hasWindow ? orientationName(t_.orientation()) : "?"},
                {"keyboardVisible", false}};
    }

private:
    const Toolkit& t_;
};

class ToolkitOverlay : public Overlay {
public:
    explicit ToolkitOverlay(const Toolkit& t) : t_(t) {}
    WindowRef show(WindowRef keyWindow, double level, double r, double g, double b, double a) override {
        // The key window is only a precondition here; the overlay's frame comes from the shown
        // screen.
        if (!keyWindow) return nullptr;
        double w = 0, h = 0;
        shownScreen(t_, &w, &h);
        uik_node* overlay = t_.nodeCreate(UIK_KIND_WINDOW, nullptr);
        t_.nodeSetFrame(overlay, {0, 0, w, h});
        t_.nodeSetBackground(overlay, {r, g, b, a});
        t_.windowSetLevel(overlay, level);
        t_.windowSetVisible(overlay, 1);
        t_.setNeedsDisplay();
        return overlay;
    }
    void hide(WindowRef overlay) override {
        if (!overlay) return;
        auto* node = static_cast<uik_node*>(overlay);
        // Hidden first, while the node still exists. The caller's handle is dead after the destroy
        // and must not be passed in again.
        t_.windowSetVisible(node, 0);
        t_.nodeDestroy(node);
        t_.setNeedsDisplay();
    }

private:
    const Toolkit& t_;
};

}  // namespace

void installToolkitServices(const Toolkit& toolkit) {
    auto& s = Services::shared();
    s.gestures = std::make_unique<ToolkitGestures>(toolkit);
    // Without a tree to inspect, the fallback still answers screen facts.
    if (auto tree = inspect::toolkitTree()) s.inspect = std::make_unique<inspect::InspectService>(std::move(tree));
    else s.inspect = std::make_unique<ToolkitInspect>(toolkit);
    s.overlay = std::make_unique<ToolkitOverlay>(toolkit);
    installRerenderServices(toolkit);
    installInputServices(s);
}

}  // namespace pevra::runtime

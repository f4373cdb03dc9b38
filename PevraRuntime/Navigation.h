#pragma once
// The journal of taps that led from the app's first screen to the one it shows, and its replay after a
// relaunch. Screens are known by their signature, a text made from the key window's controller tree.
// Main thread only.
#include "Services.h"
#include "TouchSynth.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra::runtime {

struct NavStep {
    std::string before, after, label, identifier;
    double x = 0, y = 0;

    Json json() const;
    /// Null unless `before` and `after` are strings; other keys take their defaults.
    static std::optional<NavStep> from(const Json& dict);
};

/// What the signature needs of one controller, already reduced to what is shown.
struct ControllerFacts {
    enum Kind { plain, tabs, stack };
    Kind kind = plain;
    /// "-" for none; "hosting(<title>)" for a hosting controller.
    std::string name = "-";
    int64_t selectedIndex = 0;
    size_t stackCount = 0;
    std::string topName = "-";
    /// Tabs: the selected controller (at most one); stack: the top's shown children; else shown children.
    std::vector<ControllerFacts> shown;
    /// The controller it presents itself, when not being dismissed (at most one).
    std::vector<ControllerFacts> presented;
};
/// The screen signature of a root controller; empty without one.
std::string screenSignature(const ControllerFacts* root);

/// What a tap's search needs of one view, from the hit view up.
struct TapViewFacts {
    std::string identifier, label;
    /// A table or collection view cell, or a control: the search ends there once it found something.
    bool stopsSearch = false;
};
/// The label and identifier a tap is journalled with: the first non-empty ones among at most 8 views.
std::pair<std::string, std::string> tapLabelAndIdentifier(const std::vector<TapViewFacts>& views);

/// A single-finger touch that ends within 12 points of where it began is a tap.
class TapDetector {
public:
    void began(const void* touch, Point at);
    /// The end point when this touch made a tap.
    std::optional<Point> ended(const void* touch, Point at);
    void cancelled(const void* touch);

private:
    const void* touch_ = nullptr;
    Point start_;
};

/// The journal's state and its rules; the caller gives signatures and times.
class Journal {
public:
    std::vector<NavStep> steps;
    std::string launch;
    bool lost = false;
    bool replaying = false;
    std::string current;

    void noteTap(const std::string& before, const std::string& label, const std::string& identifier, double x,
                 double y, double now);
    void check(const std::string& signature, double now);
    Json json() const;
    bool hasPending() const { return pending_.has_value(); }

private:
    struct Pending {
        std::string before, label, identifier;
        double x = 0, y = 0, at = 0;
    };
    void cutAt(const std::string& signature, bool& cut);
    std::optional<Pending> pending_;
};

/// Limits of the replay's waits, in seconds; scaled down in tests through the launch environment.
struct RestoreLimits {
    double firstScreen = 25, screen = 5, retryScreen = 2, afterScreen = 5, stable = 0.35, poll = 0.1;
    int settleMs = 2000, settleStableMs = 250, retrySettleMs = 1000, retrySettleStableMs = 200;
    /// PEVRA_NAV_WAIT_SCALE (a positive number) multiplies every limit.
    static RestoreLimits fromEnvironment();
};

/// What the replay does to the app.
struct RestoreScreen {
    std::function<std::string()> signature;
    /// A tap request as the interaction commands take it ({identifier} | {label} | {x, y, normalized}).
    std::function<Outcome(const Json&)> tap;
    std::function<void(int timeoutMs, int stableMs)> awaitIdle;
    Pacer pacer;
};

Outcome restoreJournal(const std::vector<Json>& dicts, Journal& journal, const RestoreScreen& screen,
                       const RestoreLimits& limits);

/// The navigation service: the journal over the toolkit's screens, checked every 0.3 s once installed.
std::unique_ptr<Navigation> makeToolkitNavigation(Services& services);

}  // namespace pevra::runtime

#pragma once
// What the link commands ask of inspection, input, navigation, previews and re-rendering. Each service
// is an interface with one process-wide instance in `Services::shared()`; the base classes answer "not
// available" (an empty optional) so a command whose service is not there yet replies with that.
// Everything here runs on the app's main thread.
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pevra::runtime {

using Json = nlohmann::json;

struct Point {
    double x = 0, y = 0;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

/// A toolkit window, opaque here; null when there is none.
using WindowRef = void*;

/// The outcome of a step that may fail, with a text for people.
struct Outcome {
    bool ok = false;
    std::string text;
};

/// A wait looked at a step at a time, so that it holds nothing between steps: the first `step`
/// right away, each later one `every` seconds after the last. A step gives the outcome once the
/// wait is over, nothing while it goes on.
class StepWait {
public:
    explicit StepWait(double every) : every(every) {}
    virtual ~StepWait() = default;
    virtual std::optional<Outcome> step() = 0;
    const double every;
};

class Inspect {
public:
    struct Element {
        int ref = 0;
        std::string role, label, value, identifier;
        Rect frame;
    };
    virtual ~Inspect() = default;
    /// The element tree of the screen as text; keeps its elements for `last`.
    virtual std::optional<std::string> describe(bool includeControllers);
    virtual std::vector<Element> last();
    /// {width, height, scale, orientation, keyboardVisible}.
    virtual Json screenInfo();
    virtual std::optional<Outcome> awaitIdle(int timeoutMs, int minStableMs);
    /// Waits on the element a request's selector names (the await command's request).
    virtual std::optional<Outcome> await(const Json& request);
    /// The same two waits, to be stepped by their caller; null when inspection is not there.
    virtual std::unique_ptr<StepWait> awaitSteps(const Json& request);
    virtual std::unique_ptr<StepWait> idleSteps(int timeoutMs, int minStableMs);
    /// The tap command's request: a point, or a selector's element.
    virtual std::optional<Outcome> tap(const Json& request);
    virtual std::optional<Outcome> typeText(const std::string& text, double delayMs);
    virtual std::optional<Outcome> scroll(std::optional<double> x, std::optional<double> y, double dx, double dy);
    /// Which view a touch at a window point reaches, and why.
    virtual std::optional<std::string> viewAtPoint(Point p);
    /// What is at a window point: {x, y, element?, views?, swiftUI?, viewController?}.
    virtual std::optional<Json> pick(Point p);
    virtual std::optional<std::string> layoutIssues();
    /// The accessibility audit: its summary and the full list of issue records.
    virtual std::optional<std::pair<std::string, Json>> audit();
};

class Gestures {
public:
    virtual ~Gestures() = default;
    virtual Point point(double x, double y, bool normalized);
    /// The window synthetic input goes to (the key window), or null.
    virtual WindowRef window();
    /// Runs the main run loop for that long; events, timers and performed blocks run meanwhile.
    virtual void spin(double seconds);
};

/// The one live touch driven from the desktop app's simulator screen.
class TouchSynth {
public:
    virtual ~TouchSynth() = default;
    virtual bool available() { return false; }
    virtual void liveBeganAt(Point, WindowRef) {}
    virtual void liveMovedTo(Point) {}
    virtual void liveEndedAt(Point) {}
};

/// Full-screen windows over the app, shown above everything.
class Overlay {
public:
    virtual ~Overlay() = default;
    /// A new window in the scene of `keyWindow` at that level and colour, shown; null without a scene.
    virtual WindowRef show(WindowRef keyWindow, double level, double r, double g, double b, double a);
    virtual void hide(WindowRef overlay);
};

class Interaction {
public:
    struct Result {
        bool ok = false;
        std::string text;
        Json extra = Json::object();
    };
    virtual ~Interaction() = default;
    virtual std::optional<Result> run(const Json& request);
};

class Navigation {
public:
    virtual ~Navigation() = default;
    virtual void install() {}
    virtual std::optional<Json> journal();
    virtual std::optional<Outcome> restore(const std::vector<Json>& steps, const std::string& launchScreen);
};

class Previews {
public:
    virtual ~Previews() = default;
    /// The note for the re-render step; none when no preview is shown.
    virtual std::optional<std::string> refresh();
    /// The catalogue's listing, narrowed by a file argument.
    virtual std::optional<Interaction::Result> list(const std::optional<std::string>& file);
    /// One preview of one file over the app.
    virtual std::optional<Interaction::Result> show(const std::optional<std::string>& file,
                                                    std::optional<int64_t> index,
                                                    const std::optional<std::string>& name);
    virtual std::optional<Interaction::Result> close();
    /// The window covering the app while a preview shows (the toolkit's object), or null.
    virtual void* coverWindow() { return nullptr; }
};

class PreviewHostBridge {
public:
    virtual ~PreviewHostBridge() = default;
    void* host = nullptr;
    virtual bool usesSwiftUILifecycle() { return false; }
};

class Rerender {
public:
    virtual ~Rerender() = default;
    /// The text of what was re-rendered for these types.
    virtual std::optional<std::string> autoRender(const std::vector<std::string>& types);
    /// Re-runs the listed functions of a loaded image; the text of what ran (empty: nothing).
    virtual std::string rerun(const std::vector<std::map<std::string, std::string>>& reruns, void* image);
    virtual std::optional<Outcome> refreshable(const std::vector<std::string>& types);
    /// Types whose own initialisers the last injection carried.
    std::set<std::string> ownInits;
};

struct Services {
    std::unique_ptr<Inspect> inspect = std::make_unique<Inspect>();
    std::unique_ptr<Gestures> gestures = std::make_unique<Gestures>();
    std::unique_ptr<TouchSynth> touchSynth = std::make_unique<TouchSynth>();
    std::unique_ptr<Overlay> overlay = std::make_unique<Overlay>();
    std::unique_ptr<Interaction> interaction = std::make_unique<Interaction>();
    std::unique_ptr<Navigation> navigation = std::make_unique<Navigation>();
    std::unique_ptr<Previews> previews = std::make_unique<Previews>();
    std::unique_ptr<PreviewHostBridge> previewHost = std::make_unique<PreviewHostBridge>();
    std::unique_ptr<Rerender> rerender = std::make_unique<Rerender>();

    static Services& shared();
};

}  // namespace pevra::runtime

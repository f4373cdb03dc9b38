/*
 * Turns gesture requests into timed finger paths and plays them on the app's window, and also
 * handles keys, rotation and shakes. The functions in plans only compute keys, a position and a
 * time in seconds for each finger; GestureInput checks the times and passes the paths to
 * perform(). The base class answers as if there were no window, while ToolkitGestureInput
 * overrides it with toolkit functions found by name at run time. makeToolkitGestures() must
 * confirm the window functions exist before such an object is built, because its methods call them
 * without checking again.
 */
#include "Gestures.h"

#include "Toolkit.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <numbers>

namespace pevra::runtime {

namespace plans {

namespace {
Point lerp(Point a, Point b, double f) { return {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)}; }
Key at(Point p, double t) { return {p.x, p.y, t}; }
}  // namespace

FingerPaths tap(Point p, double holdMs) { return {{at(p, 0), at(p, holdMs / 1000)}}; }

FingerPaths longPress(Point p, double durationMs) { return {{at(p, 0), at(p, durationMs / 1000)}}; }

// With momentum the finger is still moving when it lifts. Without it, a 300 ms swipe from y 500 to
// y 100 reaches y 160 at 0.18 s and y 100 at 0.3 s, then rests there until 0.45 s.
FingerPaths swipe(Point from, Point to, double durationMs, bool momentum) {
    const double d = durationMs / 1000;
    if (momentum) return {{at(from, 0), at(to, d)}};
    // Most of the way early, then slowing down and resting so the scroll view keeps no velocity.
    return {{at(from, 0), at(lerp(from, to, 0.85), 0.6 * d), at(to, d), at(to, d + 0.15)}};
}

// The hold comes before the move and is added to its time: holding 500 ms and moving 300 ms gives
// keys at 0, 0.5, 0.8 and 0.9 s, the last 0.1 s resting at the target.
FingerPaths drag(Point from, Point to, double holdMs, double durationMs) {
    const double h = holdMs / 1000, d = durationMs / 1000;
    return {{at(from, 0), at(from, h), at(to, h + d), at(to, h + d + 0.1)}};
}

// Distances are between the two fingers, so each sits half of it from the centre. Around x 100 at
// angle 0, going from 100 to 200 moves one finger from x 50 to 0 and the other from 150 to 200.
FingerPaths pinch(Point c, double startDistance, double endDistance, double angleDeg, double durationMs) {
    const double a = angleDeg * std::numbers::pi / 180, d = durationMs / 1000;
    const double ux = std::cos(a), uy = std::sin(a);
    auto off = [&](double dist, double sign) { return Point{c.x + sign * ux * dist / 2, c.y + sign * uy * dist / 2}; };
    return {{at(off(startDistance, -1), 0), at(off(endDistance, -1), d)},
            {at(off(startDistance, 1), 0), at(off(endDistance, 1), d)}};
}

std::optional<FingerPaths> rotation(Point c, double radius, double startDeg, double endDeg, double durationMs) {
    // Checked before the step count: a duration that is not finite has no defined conversion to an
    // integer, and a very long one would fill memory with keys.
    if (!std::isfinite(durationMs) || durationMs / 1000 > longestGestureSeconds) return std::nullopt;
    const double d = durationMs / 1000;
    // One step for each 16 ms, but at least 6, so that a short turn still follows the circle
    // instead of cutting straight across. 300 ms gives 18 steps and 19 keys per finger; 50 ms
    // would give 3 and is raised to 6.
    const int64_t steps = std::max<int64_t>(6, int64_t(durationMs / 16));
    FingerPaths fingers(2);
    for (int64_t i = 0; i <= steps; ++i) {
        const double f = double(i) / double(steps);
        const double theta = (startDeg + (endDeg - startDeg) * f) * std::numbers::pi / 180;
        const double dx = radius * std::cos(theta), dy = radius * std::sin(theta);
        fingers[0].push_back({c.x + dx, c.y + dy, f * d});
        // The second finger mirrors the first through the centre, so the two stay opposite each
        // other at twice the radius.
        fingers[1].push_back({c.x - dx, c.y - dy, f * d});
    }
    return fingers;
}

// Looks at the key times only, not at the positions. The finite test is needed on its own because
// a comparison with NaN is false and would let it through.
std::optional<std::string> refusal(const FingerPaths& fingers) {
    for (const auto& path : fingers)
        for (const auto& k : path)
            if (!std::isfinite(k.t) || std::abs(k.t) > longestGestureSeconds) return gestureTooLong;
    return std::nullopt;
}

}  // namespace plans

// Returns an index into the given list. A visible key window wins outright; otherwise the search
// starts at the first visible window and moves up by level.
std::optional<size_t> chooseWindow(const std::vector<WindowFacts>& windows) {
    std::vector<size_t> visible;
    for (size_t i = 0; i < windows.size(); ++i)
        if (!windows[i].hidden && windows[i].alpha > 0) visible.push_back(i);
    for (size_t i : visible)
        if (windows[i].key) return i;
    if (visible.empty()) return std::nullopt;
    size_t choice = visible.front();
    auto area = [&](size_t i) { return windows[i].width * windows[i].height; };
    // A higher window must be at least as large as the current choice. With 400x800 at level 0,
    // 400x50 at level 1 and 400x800 at level 2, the small one is passed over and level 2 is
    // chosen.
    for (size_t i : visible)
        if (windows[i].level > windows[choice].level && area(i) >= area(choice)) choice = i;
    return choice;
}

// The value is 1 shifted left by the interface orientation number: portrait is 1 and gives 2,
// landscape left is 4 and gives 16. Letter case is ignored.
std::optional<int> orientationMask(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "portrait") return 2;
    if (lower == "landscapeleft" || lower == "landscape_left") return 16;
    if (lower == "landscaperight" || lower == "landscape_right") return 8;
    if (lower == "portraitupsidedown" || lower == "upsidedown") return 4;
    return std::nullopt;
}

// The reverse of orientationMask(). A mask with several bits set, or an unknown one, gives 0.
int orientationOfMask(int mask) {
    switch (mask) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return 0;
    }
}

Outcome awaitRotation(const std::string& name, int mask, const Pacer& pacer,
                      const std::function<std::optional<std::string>()>& error,
                      const std::function<int()>& orientation) {
    const double start = pacer.now();
    // The time left is taken from the clock on each round, since a spin may last longer or shorter
    // than asked. Times count from the start, not from the call.
    auto spinUntil = [&](double until) {
        for (double left = until - (pacer.now() - start); left > 0; left = until - (pacer.now() - start))
            pacer.spin(std::min(left, 0.016));
    };
    // This wait runs in full even if the interface has already turned, which leaves time for an
    // early error to arrive.
    spinUntil(0.5);
    // A refusal may come after the first wait; keep going until either answer, 2 s in all.
    const int wanted = orientationOfMask(mask);
    // The spin is cut to what remains of the 2 s, so the last round does not aim past the limit.
    while (!error() && orientation() != wanted && pacer.now() - start < 2)
        pacer.spin(std::min(0.016, 2 - (pacer.now() - start)));
    // An error is reported even when the wanted orientation has been reached.
    if (auto e = error()) return {false, *e};
    const std::string tail = " (interface orientation " + std::to_string(orientation()) + ")";
    if (orientation() != wanted) return {false, "the interface did not turn to " + name + tail};
    return {true, "rotated to " + name + tail};
}

Rect GestureInput::screenBounds() { return {}; }
// The fallback for an input with no window behind it; tap() and the other gestures pass this text
// on as their failure.
std::optional<std::string> GestureInput::perform(const FingerPaths&) { return "no window"; }

std::optional<std::string> GestureInput::tap(Point p, int64_t count, double holdMs) {
    const int64_t n = std::max<int64_t>(1, count);
    // An estimate of the time per tap, used to refuse a long series before the first touch instead
    // of partway through. Three taps held 50 ms count as 3 x 0.15 = 0.45 s.
    const double each = std::max(0.0, holdMs / 1000) + (count > 1 ? 0.1 : 0.02);
    if (!std::isfinite(holdMs) || double(n) * each > longestGestureSeconds) return gestureTooLong;
    for (int64_t i = 0; i < n; ++i) {
        // A failure ends the series, but the taps before it have already been delivered.
        if (auto failed = perform(plans::tap(p, holdMs))) return failed;
        if (count > 1) spin(0.08);
    }
    return std::nullopt;
}

namespace {
// The shared way from a plan to perform(): the times are checked here, so a refused gesture sends
// no touches.
std::optional<std::string> play(GestureInput& g, const FingerPaths& fingers) {
    if (auto refused = plans::refusal(fingers)) return refused;
    return g.perform(fingers);
}
}  // namespace

std::optional<std::string> GestureInput::longPress(Point p, double durationMs) {
    return play(*this, plans::longPress(p, durationMs));
}
std::optional<std::string> GestureInput::swipe(Point from, Point to, double durationMs, bool momentum) {
    return play(*this, plans::swipe(from, to, durationMs, momentum));
}
std::optional<std::string> GestureInput::drag(Point from, Point to, double holdMs, double durationMs) {
    return play(*this, plans::drag(from, to, holdMs, durationMs));
}
std::optional<std::string> GestureInput::pinch(Point c, double startDistance, double endDistance, double angleDeg,
                                               double durationMs) {
    return play(*this, plans::pinch(c, startDistance, endDistance, angleDeg, durationMs));
}
std::optional<std::string> GestureInput::rotate(Point c, double radius, double startDeg, double endDeg,
                                                double durationMs) {
    auto fingers = plans::rotation(c, radius, startDeg, endDeg, durationMs);
    // Here the plan itself refuses, before it has any keys for play() to check, so the same
    // message is given by hand.
    if (!fingers) return gestureTooLong;
    return play(*this, *fingers);
}

Outcome GestureInput::pressKey(const std::string& key) {
    // Without a focused text input only the dismiss keys do something.
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "escape" || lower == "dismiss" || lower == "dismiss_keyboard") return {true, "keyboard dismissed"};
    for (const char* name : {"enter", "return", "backspace", "delete", "tab", "select_all"})
        if (lower == name) return {false, "no text field is focused"};
    return {false, "unknown key " + key + "; use enter, backspace, tab, dismiss, select_all"};
}

Outcome GestureInput::rotateTo(const std::string& name) {
    if (!orientationMask(name)) return {false, "unknown orientation " + name};
    return {false, "no window scene"};
}

Outcome GestureInput::shake() {
    if (!window()) return {false, "no window"};
    return {true, "shake delivered"};
}

namespace {

// Searches the images already loaded in the process. The uik_ names are used only inside decltype,
// which needs no link to the toolkit; a missing function comes back as null.
template <typename F>
F lookUp(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

// Creating the struct performs the lookups through the field initializers. complete() must be true
// before any of the pointers is called.
struct WindowCalls {
    decltype(&uik_window_count) count = lookUp<decltype(&uik_window_count)>("uik_window_count");
    decltype(&uik_window_at) at = lookUp<decltype(&uik_window_at)>("uik_window_at");
    decltype(&uik_node_owner) owner = lookUp<decltype(&uik_node_owner)>("uik_node_owner");
    decltype(&uik_node_hidden) hidden = lookUp<decltype(&uik_node_hidden)>("uik_node_hidden");
    decltype(&uik_node_alpha) alpha = lookUp<decltype(&uik_node_alpha)>("uik_node_alpha");
    decltype(&uik_node_frame) frame = lookUp<decltype(&uik_node_frame)>("uik_node_frame");
    decltype(&uik_screen) screen = lookUp<decltype(&uik_screen)>("uik_screen");
    decltype(&uik_spin) spin = lookUp<decltype(&uik_spin)>("uik_spin");
    decltype(&uik_orientation) orientation = lookUp<decltype(&uik_orientation)>("uik_orientation");
    decltype(&uik_set_orientation) setOrientation = lookUp<decltype(&uik_set_orientation)>("uik_set_orientation");
    decltype(&uik_responds_to) respondsTo = lookUp<decltype(&uik_responds_to)>("uik_responds_to");
    decltype(&uik_perform) perform = lookUp<decltype(&uik_perform)>("uik_perform");
    bool complete() const {
        return count && at && owner && hidden && alpha && frame && screen && spin && orientation && setOrientation &&
               respondsTo && perform;
    }
};

// What the keys need to find the focused field; a toolkit without them answers as if none is focused.
struct KeyCalls {
    decltype(&uik_each_live_object) each = lookUp<decltype(&uik_each_live_object)>("uik_each_live_object");
    decltype(&uik_is_key_input) keyInput = lookUp<decltype(&uik_is_key_input)>("uik_is_key_input");
    decltype(&uik_uikit_class) uikitClass = lookUp<decltype(&uik_uikit_class)>("uik_uikit_class");
    decltype(&uik_class_of) classOf = lookUp<decltype(&uik_class_of)>("uik_class_of");
    decltype(&uik_is_subclass) isSubclass = lookUp<decltype(&uik_is_subclass)>("uik_is_subclass");
    decltype(&uik_retain) retain = lookUp<decltype(&uik_retain)>("uik_retain");
    decltype(&uik_release) release = lookUp<decltype(&uik_release)>("uik_release");
    bool complete() const { return each && keyInput && uikitClass && classOf && isSubclass && retain && release; }
};

// The toolkit counts orientations as the device does. The platform numbers the interface's the same
// way: the interface's landscape left (4) is the device's landscape right (4), so the names swap and
// the values do not.
int deviceOrientation(int mask) { return orientationOfMask(mask); }

class ToolkitGestureInput : public GestureInput {
public:
    explicit ToolkitGestureInput(WindowCalls calls) : c_(calls) {}

    // Normalized coordinates are fractions of the screen: (0.5, 0.25) on 400x800 becomes (200,
    // 200). Others are passed through unchanged.
    Point point(double x, double y, bool normalized) override {
        if (!normalized) return {x, y};
        const Rect b = screenBounds();
        return {b.x + x * b.width, b.y + y * b.height};
    }
    WindowRef window() override {
        // The app's own windows (those with a UIWindow owner), lowest level first.
        std::vector<WindowFacts> facts;
        // Grows in step with facts, so the index chosen from the facts also finds the node.
        // Skipped windows must be left out of both.
        std::vector<uik_node*> nodes;
        for (size_t i = 0, n = c_.count(); i < n; ++i) {
            uik_node* w = c_.at(i);
            if (!w || !c_.owner(w)) continue;
            const uik_rect f = c_.frame(w);
            // The key flag is always false here and the list position serves as the level, so the
            // choice rests on order and area alone.
            facts.push_back({c_.hidden(w) != 0, c_.alpha(w), false, double(i), f.width, f.height});
            nodes.push_back(w);
        }
        auto chosen = chooseWindow(facts);
        return chosen ? nodes[*chosen] : nullptr;
    }
    void spin(double seconds) override {
        if (seconds > 0) c_.spin(seconds, 0);
    }
    Rect screenBounds() override {
        // The window's size is used with the origin set to 0, whatever the frame's own position.
        if (auto* w = static_cast<uik_node*>(window())) {
            const uik_rect f = c_.frame(w);
            return {0, 0, f.width, f.height};
        }
        double w = 0, h = 0;
        c_.screen(&w, &h, nullptr);
        // The toolkit keeps the device's upright size; the screen shows turned with the interface.
        if (c_.orientation() >= 3) std::swap(w, h);
        return {0, 0, w, h};
    }
    std::optional<std::string> perform(const FingerPaths& fingers) override {
        if (auto refused = plans::refusal(fingers)) return refused;
        WindowRef w = window();
        if (!w) return "no window";
        return performFingers(fingers, w);
    }
    Outcome rotateTo(const std::string& name) override {
        auto mask = orientationMask(name);
        if (!mask) return {false, "unknown orientation " + name};
        // Checked before the orientation is set, so a failed call leaves it unchanged.
        if (!window()) return {false, "no window scene"};
        c_.setOrientation(deviceOrientation(*mask));
        auto calls = c_;
        Pacer pacer{[] {
                        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                            .count();
                    },
                    [calls](double s) { calls.spin(s, 0); }};
        // The error callback never has anything to report here, so the result depends only on the
        // orientation read back within the 2 s.
        return awaitRotation(
            name, *mask, pacer, [] { return std::optional<std::string>(); },
            [calls] { return calls.orientation(); });
    }

    // Finds the first responder, then sends it the message that fits the key. Except for the
    // dismiss keys, a key without a suitable field is a failure. Success means that the key was
    // handled here; what send() returns is not looked at.
    Outcome pressKey(const std::string& key) override {
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // Held for the whole key: Return may end the field's screen, and with it the field.
        void* responder = firstResponder();
        // Releases the responder on each return path. The pointer is null when the key functions
        // are incomplete, so release is not called through a null pointer.
        struct Hold {
            const KeyCalls& k;
            void* object;
            ~Hold() {
                if (object) k.release(object);
            }
        } hold{k_, responder};
        const bool keyInput = responder && k_.complete() && k_.keyInput(responder);
        uik_value none{};
        // Does nothing and returns an empty value when the target is null or does not answer the
        // selector, so callers need no checks of their own.
        auto send = [&](void* to, const char* selector, const uik_value* args, size_t n) {
            uik_value result{};
            return to && c_.respondsTo(to, selector) && c_.perform(to, selector, args, n, &result) ? result : none;
        };
        auto text = [](const char* s) {
            uik_value v{};
            v.type = UIK_VALUE_STRING;
            v.s = s;
            return v;
        };
        const std::string noField = "no text field is focused";
        if (lower == "enter" || lower == "return") {
            // A single-line field gets no newline character; Return is put to its delegate and may
            // end editing.
            if (isA(responder, "UITextField")) {
                // The delegate may refuse; with nobody to ask the field ends editing on exit.
                bool end = true;
                uik_value delegate{};
                if (c_.respondsTo(responder, "delegate") && c_.perform(responder, "delegate", nullptr, 0, &delegate) &&
                    delegate.type == UIK_VALUE_OBJECT && delegate.object &&
                    c_.respondsTo(delegate.object, "textFieldShouldReturn:")) {
                    uik_value field{}, answer{};
                    field.type = UIK_VALUE_OBJECT;
                    field.object = responder;
                    // Only a boolean answer can change the outcome. With no delegate, no such
                    // method or a failed call, end stays true.
                    if (c_.perform(delegate.object, "textFieldShouldReturn:", &field, 1, &answer) &&
                        answer.type == UIK_VALUE_BOOL)
                        end = answer.i != 0;
                }
                if (end) {
                    uik_value events{};
                    events.type = UIK_VALUE_INT;
                    events.i = 0x80000;  // editing did end on exit
                    send(responder, "sendActionsForControlEvents:", &events, 1);
                }
                return {true, "return"};
            }
            // Other key inputs, such as a text view, take Return as an inserted newline.
            if (!keyInput) return {false, noField};
            uik_value line = text("\n");
            send(responder, "insertText:", &line, 1);
            return {true, "newline"};
        }
        if (lower == "backspace" || lower == "delete") {
            if (!keyInput) return {false, noField};
            send(responder, "deleteBackward", nullptr, 0);
            return {true, "backspace"};
        }
        if (lower == "tab") {
            if (!keyInput) return {false, noField};
            uik_value tab = text("\t");
            send(responder, "insertText:", &tab, 1);
            return {true, "tab"};
        }
        if (lower == "escape" || lower == "dismiss" || lower == "dismiss_keyboard") {
            send(responder, "resignFirstResponder", nullptr, 0);
            // The window's owner is asked as well, so editing can end even when no first responder
            // was found. Neither message has to succeed for the key to be reported as done.
            if (auto* w = static_cast<uik_node*>(window())) {
                uik_value yes{};
                yes.type = UIK_VALUE_BOOL;
                yes.i = 1;
                send(c_.owner(w), "endEditing:", &yes, 1);
            }
            return {true, "keyboard dismissed"};
        }
        if (lower == "select_all") {
            // Goes by class rather than by keyInput: another view that accepts keys is refused
            // here.
            if (!isA(responder, "UITextView") && !isA(responder, "UITextField")) return {false, noField};
            // An object value left null, passed as the sender that selectAll: expects.
            uik_value nobody{};
            nobody.type = UIK_VALUE_OBJECT;
            send(responder, "selectAll:", &nobody, 1);
            return {true, "selected all"};
        }
        return {false, "unknown key " + key + "; use enter, backspace, tab, dismiss, select_all"};
    }

    Outcome shake() override {
        auto* w = static_cast<uik_node*>(window());
        if (!w) return {false, "no window"};
        // Only what answers the motion members can be shaken; claiming a shake nobody got would mislead.
        void* target = c_.owner(w);
        if (!target || !c_.respondsTo(target, "motionBegan:withEvent:")) return {false, "nothing in the app takes a shake: its window answers no motionBegan:withEvent:"};
        // Both motion calls share these arguments; the second, the event, stays an empty value.
        uik_value args[2] = {};
        args[0].type = UIK_VALUE_INT;
        args[0].i = 1;
        uik_value result{};
        c_.perform(target, "motionBegan:withEvent:", args, 2, &result);
        // Lets the app run for a moment between the two calls, so that it can react to the start
        // before the end arrives.
        spin(0.05);
        c_.perform(target, "motionEnded:withEvent:", args, 2, &result);
        return {true, "shake delivered"};
    }

private:
    /// What a nil-targeted action reaches now, retained: the responder that says it is first, or null.
    void* firstResponder() {
        if (!k_.complete()) return nullptr;
        struct Search {
            const WindowCalls* c;
            const KeyCalls* k;
            void* found = nullptr;
        } search{&c_, &k_};
        // The callback is a plain function that can't capture anything, so the calls and the
        // result travel through the context pointer. Once an object is found, the remaining ones
        // are passed over without being asked.
        k_.each(
            [](void* object, const void*, void* context) {
                auto* s = static_cast<Search*>(context);
                if (s->found || !s->c->respondsTo(object, "isFirstResponder")) return;
                uik_value result{};
                if (s->c->perform(object, "isFirstResponder", nullptr, 0, &result) && result.type == UIK_VALUE_BOOL &&
                    result.i) {
                    // Retained during the walk itself, before anything else can free the object.
                    // The caller owns this reference and must release it, as Hold does in
                    // pressKey().
                    s->k->retain(object);
                    s->found = object;
                }
            },
            &search);
        return search.found;  // +1
    }
    // Subclasses count as well. The answer is false when the object is null, the key functions are
    // incomplete or the toolkit does not know the class.
    bool isA(const void* object, const char* uikitClass) const {
        if (!object || !k_.complete()) return false;
        const void* cls = k_.uikitClass(uikitClass);
        return cls && k_.isSubclass(k_.classOf(object), cls);
    }

    WindowCalls c_;
    // Looked up when the object is created and not checked by makeToolkitGestures(), so each use
    // must first test complete() or hold a responder that firstResponder() found.
    KeyCalls k_;
};

}  // namespace

// Returns null when any window function is missing, so the caller must be ready to do without
// toolkit gestures. Missing key functions do not prevent creation.
std::unique_ptr<GestureInput> makeToolkitGestures() {
    WindowCalls calls;
    if (!calls.complete()) return nullptr;
    return std::make_unique<ToolkitGestureInput>(calls);
}

}  // namespace pevra::runtime

/*
 * Records the taps that lead from an app's first screen to the current one, and replays them to
 * get back there. Screens are compared as text signatures built from controller facts. Touches
 * arrive through a hook on window event delivery, or through the synthetic-touch observer if the
 * hook cannot be set. A finished tap stays pending until a later check sees the signature change,
 * and then becomes a step. Replay switches recording off, and for each step waits for its starting
 * screen, taps, and waits for the screen it led to. It then cuts the journal down to the steps
 * that worked.
 */
#include "Navigation.h"

#include "Toolkit.h"
#include "PevraCore/link/RuntimeLinkWire.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace pevra::runtime {

// Writes the same six keys that `from` reads, so a step survives the trip out and back; a key
// renamed here must be renamed there too.
Json NavStep::json() const {
    return {{"before", before}, {"after", after}, {"label", label}, {"identifier", identifier}, {"x", x}, {"y", y}};
}

std::optional<NavStep> NavStep::from(const Json& dict) {
    if (!dict.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = dict.find(key);
        if (it == dict.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // A missing, non-numeric or non-finite value becomes 0, so a bad coordinate does not discard
    // the step. {"before": "A", "after": "B"} alone gives a step with empty label and identifier
    // at (0, 0), which replay would then tap by position.
    auto number = [&](const char* key) {
        auto it = dict.find(key);
        if (it == dict.end() || !it->is_number()) return 0.0;
        const double v = it->get<double>();
        return std::isfinite(v) ? v : 0.0;
    };
    auto before = text("before"), after = text("after");
    if (!before || !after) return std::nullopt;
    return NavStep{*before, *after, text("label").value_or(""), text("identifier").value_or(""), number("x"),
                   number("y")};
}

namespace {

// Shared by `read`, which stops collecting at this depth, and `visit`, which stops printing there.
// It bounds both recursions, so a very deep controller tree costs a truncated signature rather
// than the stack.
constexpr int deepestController = 12;

// Appends the parts in tree order: the container itself, what it shows, then what it presents. Tab
// bar index 1 showing a stack of two with DetailController on top, which presents SheetController,
// gives "tab1", "nav2:DetailController", "present:SheetController". A plain controller adds no
// part of its own; its children are still searched for containers and presentations.
void visit(const ControllerFacts& c, int depth, std::vector<std::string>& parts) {
    if (depth >= deepestController) return;
    if (c.kind == ControllerFacts::tabs) {
        parts.push_back("tab" + std::to_string(c.selectedIndex));
        for (const auto& selected : c.shown) visit(selected, depth + 1, parts);
    } else if (c.kind == ControllerFacts::stack) {
        parts.push_back("nav" + std::to_string(c.stackCount) + ":" + c.topName);
        for (const auto& child : c.shown) visit(child, depth + 1, parts);
    } else {
        for (const auto& child : c.shown) visit(child, depth + 1, parts);
    }
    for (const auto& presented : c.presented) {
        parts.push_back("present:" + presented.name);
        visit(presented, depth + 1, parts);
    }
}

}  // namespace

// Joins the parts with " / ". Steps store these texts and replay compares them for equality, so a
// change of format here makes journals taken before it fail to match.
std::string screenSignature(const ControllerFacts* root) {
    if (!root) return "";
    std::vector<std::string> parts;
    visit(*root, 0, parts);
    // Without a tab bar, a stack or a presentation there are no parts, and different plain screens
    // would look alike. The name of the innermost shown controller then stands for the screen,
    // following the last shown child at each level.
    if (parts.empty()) {
        const ControllerFacts* c = root;
        while (!c->shown.empty()) c = &c->shown.back();
        return "screen:" + c->name;
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? " / " : "") + parts[i];
    return out;
}

// Label and identifier are searched for together and may come from different views. For a text
// "Wi-Fi" without identifier, inside a cell without one, inside a table identified "list", the
// result is the label "Wi-Fi" and no identifier.
std::pair<std::string, std::string> tapLabelAndIdentifier(const std::vector<TapViewFacts>& views) {
    std::string label, identifier;
    for (size_t i = 0; i < views.size() && i < 8; ++i) {
        const TapViewFacts& v = views[i];
        if (identifier.empty()) identifier = v.identifier;
        if (label.empty()) label = v.label;
        if (!label.empty() && !identifier.empty()) break;
        // Ends at the cell or control once something is known. Going on could pick up the
        // identifier of an enclosing container, and replay prefers identifiers, so it would tap
        // the container instead of the row. A cell or control with nothing found so far lets the
        // search continue upwards.
        if (v.stopsSearch && (!label.empty() || !identifier.empty())) break;
    }
    return {label, identifier};
}

// Follows one touch at a time: a new beginning replaces the one being followed, whose end is then
// ignored by `ended`.
void TapDetector::began(const void* touch, Point at) {
    touch_ = touch;
    start_ = at;
}

// Forgets the touch whether or not it was a tap, so a second end for it yields nothing. The
// distance is a straight line from the start: from (100, 100) to (108, 108) is about 11.3 and a
// tap, to (109, 108) about 12.04 and not.
std::optional<Point> TapDetector::ended(const void* touch, Point at) {
    if (!touch_ || touch != touch_) return std::nullopt;
    touch_ = nullptr;
    if (std::hypot(at.x - start_.x, at.y - start_.y) < 12) return at;
    return std::nullopt;
}

void TapDetector::cancelled(const void* touch) {
    if (touch == touch_) touch_ = nullptr;
}

// Holds the tap without adding a step, since it is not yet known whether it leads anywhere;
// `check` decides that. A newer tap replaces an older one. During replay nothing is noted, as the
// replay's own taps would otherwise be journalled a second time.
void Journal::noteTap(const std::string& before, const std::string& label, const std::string& identifier, double x,
                      double y, double now) {
    if (replaying) return;
    pending_ = Pending{before, label, identifier, x, y, now};
}

// Returning to a screen makes the steps taken from it obsolete. With A to B and B to C journalled,
// arriving at B drops B to C and keeps A to B; arriving at A drops both. `cut` tells the caller
// whether a step started there.
void Journal::cutAt(const std::string& signature, bool& cut) {
    auto it = std::find_if(steps.begin(), steps.end(), [&](const NavStep& s) { return s.before == signature; });
    cut = it != steps.end();
    if (cut) steps.erase(it, steps.end());
}

// Compares the signature with the last one seen and settles what a change means. It must run
// before a new tap is noted, so that an earlier change is credited to the earlier tap.
void Journal::check(const std::string& s, double now) {
    if (replaying) return;
    // The first signature is both launch and current screen. While the signature is still empty,
    // `launch` stays empty too, so this branch repeats until a real screen shows.
    if (launch.empty()) {
        launch = current = s;
        return;
    }
    if (s == current) {
        // A tap that has changed nothing for more than 2 seconds is dropped, so that a later
        // change of screen is not blamed on it.
        if (pending_ && now - pending_->at > 2) pending_.reset();
        return;
    }
    bool cut = false;
    if (pending_ && (pending_->before == current || pending_->before == s)) {
        const Pending p = *pending_;
        pending_.reset();
        // When the tap's screen differs from the new one, the tap led here. A tap on a back button
        // is no step of its own: going from A to B and back to A finds the step that began at A
        // and cuts there. When both are the same, the tap explains nothing, and the change is
        // handled below as one without a tap.
        if (p.before != s) {
            cutAt(s, cut);
            if (!cut) {
                if (s == launch) {
                    steps.clear();
                    lost = false;
                } else {
                    steps.push_back({p.before, s, p.label, p.identifier, p.x, p.y});
                }
            }
            current = s;
            return;
        }
    }
    // The screen changed without a tap to explain it. With no steps yet, the new screen simply
    // becomes the starting point, as when an opening screen gives way to the first real one.
    if (steps.empty()) {
        launch = s;
        lost = false;
    } else {
        cutAt(s, cut);
        if (!cut) {
            if (s == launch) {
                steps.clear();
                lost = false;
            } else if (s != steps.back().after) {
                // No journalled step starts or last ended at this screen, so replaying the steps
                // would not reach it. They are kept, and the flag tells the reader of the journal
                // that they do not lead to the current screen.
                lost = true;
            }
        }
    }
    current = s;
}

Json Journal::json() const {
    Json list = Json::array();
    for (const auto& s : steps) list.push_back(s.json());
    return {{"steps", list}, {"launch", launch}, {"screen", current}, {"lost", lost}};
}

// Accepts a scale above 0 and up to 1, so the waits can be shortened but not lengthened. An unset,
// unparsable or out-of-range value leaves the defaults in place.
RestoreLimits RestoreLimits::fromEnvironment() {
    RestoreLimits limits;
    const char* scale = std::getenv("PEVRA_NAV_WAIT_SCALE");
    if (!scale) return limits;
    char* end = nullptr;
    const double f = std::strtod(scale, &end);
    if (end == scale || !std::isfinite(f) || f <= 0 || f > 1) return limits;
    for (double* s : {&limits.firstScreen, &limits.screen, &limits.retryScreen, &limits.afterScreen, &limits.stable,
                      &limits.poll})
        *s *= f;
    // Milliseconds are truncated to whole numbers: a scale of 0.5 turns 250 into 125, while a very
    // small scale can turn a limit into 0.
    for (int* ms : {&limits.settleMs, &limits.settleStableMs, &limits.retrySettleMs, &limits.retrySettleStableMs})
        *ms = int(*ms * f);
    return limits;
}

// Replays the steps in order and stops at the first that fails, with a text saying how far it got.
// It blocks its caller for the length of the waits and relies on the pacer both to tell the time
// and to let time pass.
Outcome restoreJournal(const std::vector<Json>& dicts, Journal& journal, const RestoreScreen& screen,
                       const RestoreLimits& limits) {
    std::vector<NavStep> steps;
    // Entries that `NavStep::from` rejects are skipped. If none remain, the result is a success
    // and the journal is left as it was.
    for (const auto& d : dicts)
        if (auto step = NavStep::from(d)) steps.push_back(*step);
    if (steps.empty()) return {true, "nothing to return to: it was on the first screen"};

    // Looks at the screen before the first pause, so a screen already showing costs just the short
    // stability wait. If the second look differs, the wait ends with false even when time is left.
    auto waitFor = [&](const std::string& wanted, double limit) {
        const double deadline = screen.pacer.now() + limit;
        while (screen.pacer.now() < deadline) {
            if (screen.signature() == wanted) {
                // Still there a moment later: not a screen passing by in an animation.
                screen.pacer.spin(limits.stable);
                return screen.signature() == wanted;
            }
            screen.pacer.spin(limits.poll);
        }
        return false;
    };
    auto pointTap = [&](const NavStep& s) {
        return screen.tap({{std::string(linkwire::keyCmd), linkwire::cmd::tap}, {"x", s.x}, {"y", s.y}, {"normalized", true}});
    };
    // Prefers the identifier, then the label, and uses the position when neither is known.
    // `fallBack` also allows the position when the named element could not be tapped.
    auto tapStep = [&](const NavStep& s, bool fallBack) {
        if (s.identifier.empty() && s.label.empty()) return pointTap(s);
        Json request = {{std::string(linkwire::keyCmd), linkwire::cmd::tap}};
        if (!s.identifier.empty()) request["identifier"] = s.identifier;
        else request["label"] = s.label;
        Outcome o = screen.tap(request);
        if (!o.ok && fallBack) o = pointTap(s);
        return o;
    };

    // Set before the first tap and cleared after the last wait, since the replay's touches can
    // reach this journal through the same hook or observer as a person's.
    journal.replaying = true;
    size_t done = 0;
    const std::string n = std::to_string(steps.size());
    const Outcome result = [&]() -> Outcome {
        for (size_t i = 0; i < steps.size(); ++i) {
            const NavStep& s = steps[i];
            const std::string back = "back " + std::to_string(i) + " of " + n + " steps: ";
            // The first step gets the longer limit, 25 seconds against 5 by default, because the
            // app may still be starting up.
            if (!waitFor(s.before, i == 0 ? limits.firstScreen : limits.screen))
                return {false, back + "the app isn't on the screen step " + std::to_string(i + 1) +
                                   " was taken from (" + s.before + "; it shows " + screen.signature() + ")"};
            screen.awaitIdle(limits.settleMs, limits.settleStableMs);
            if (Outcome tapped = tapStep(s, true); !tapped.ok) return {false, back + tapped.text};
            // A tap can be swallowed while a screen is still settling, so it is repeated up to
            // twice. It is repeated just while the starting screen still shows; once the app has
            // moved elsewhere, another tap would land on the wrong screen.
            for (int retry = 0; retry < 2; ++retry) {
                if (waitFor(s.after, limits.retryScreen)) break;
                if (screen.signature() != s.before) break;
                screen.awaitIdle(limits.retrySettleMs, limits.retrySettleStableMs);
                tapStep(s, false);
            }
            // Decides the step, whatever the repeated taps reported, and gives a slow transition
            // one more wait.
            if (!waitFor(s.after, limits.afterScreen)) {
                const std::string what = !s.label.empty()        ? "\"" + s.label + "\""
                                         : !s.identifier.empty() ? s.identifier
                                                                 : "the same place";
                return {false, back + "tapping " + what + " didn't lead where it did before (it shows " +
                                   screen.signature() + ")"};
            }
            done = i + 1;
        }
        return {true, "back on the screen it was on (" + n + (steps.size() == 1 ? " step)" : " steps)")};
    }();
    journal.replaying = false;
    // Keeps the steps that were completed, on failure too: if the second of three fails, the
    // journal holds one step. `current` is read from the screen itself, so the next `check`
    // compares against what is really shown.
    journal.steps.assign(steps.begin(), steps.begin() + long(done));
    journal.launch = steps.front().before;
    journal.current = screen.signature();
    journal.lost = false;
    return result;
}

namespace {

// A steady clock, so changing the device's time affects neither the age of a pending tap nor the
// replay's deadlines.
double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// The controller tree of a window, read through the toolkit's member tables.
class ControllerWalk {
public:
    // The toolkit's functions are looked up by name at run time, so this code loads without them.
    // A lookup that finds nothing leaves a null pointer, which `available` reports; the stopper
    // classes may be null one by one and are skipped in the search.
    ControllerWalk() {
        auto find = [](const char* name) { return ::dlsym(RTLD_DEFAULT, name); };
        perform_ = reinterpret_cast<decltype(perform_)>(find("uik_perform"));
        classOf_ = reinterpret_cast<decltype(classOf_)>(find("uik_class_of"));
        className_ = reinterpret_cast<decltype(className_)>(find("uik_class_name"));
        isSubclass_ = reinterpret_cast<decltype(isSubclass_)>(find("uik_is_subclass"));
        owner_ = reinterpret_cast<decltype(owner_)>(find("uik_node_owner"));
        if (auto uikitClass = reinterpret_cast<decltype(&uik_uikit_class)>(find("uik_uikit_class"))) {
            tabs_ = uikitClass("UITabBarController");
            stack_ = uikitClass("UINavigationController");
            stoppers_ = {uikitClass("UITableViewCell"), uikitClass("UICollectionViewCell"), uikitClass("UIControl")};
        }
    }
    bool available() const { return perform_ && classOf_ && className_ && isSubclass_ && owner_ && tabs_ && stack_; }

    /// The hit view at a window point and up to 7 of its ancestors.
    std::vector<TapViewFacts> viewsAt(WindowRef window, Point at) {
        return available() && window ? viewsAtObject(owner_(static_cast<const uik_node*>(window)), at)
                                     : std::vector<TapViewFacts>{};
    }
    /// The same for a UIWindow object.
    std::vector<TapViewFacts> viewsAtObject(void* w, Point at) {
        std::vector<TapViewFacts> out;
        if (!available() || !w) return out;
        // The event argument stays zeroed; the hit test is given just the point.
        uik_value args[2]{};
        args[0].type = UIK_VALUE_POINT;
        args[0].rect.x = at.x;
        args[0].rect.y = at.y;
        uik_value hit{};
        if ( !perform_(w, "hitTest:withEvent:", args, 2, &hit) || hit.type != UIK_VALUE_OBJECT) return out;
        for (void* v = hit.object; v && out.size() < 8; v = object(v, "superview")) {
            const void* cls = classOf_(v);
            bool stops = false;
            for (const void* kind : stoppers_) stops = stops || (kind && isSubclass_(cls, kind));
            // The label people see: the accessibility label, else a label's text or a button's title.
            std::string label = text(v, "accessibilityLabel");
            if (label.empty()) label = text(v, "text");
            if (label.empty()) label = text(v, "currentTitle");
            if (label.empty()) label = text(object(v, "textLabel"), "text");  // a table row's title
            out.push_back({text(v, "accessibilityIdentifier"), label, stops});
        }
        return out;
    }

    /// The signature of the window's controllers; empty without a window or root controller.
    std::string signature(WindowRef window) {
        if (!available() || !window) return "";
        void* root = object(owner_(static_cast<const uik_node*>(window)), "rootViewController");
        if (!root) return "";
        ControllerFacts facts = read(root, 0);
        return screenSignature(&facts);
    }

    // A null object gives null, which lets calls be chained, as in the superview walk. `perform_`
    // itself is not tested, so `available()` must hold before this, `integer` or `text` is called
    // on an object.
    void* object(void* o, const char* selector) {
        uik_value r{};
        if (!o || !perform_(o, selector, nullptr, 0, &r) || r.type != UIK_VALUE_OBJECT) return nullptr;
        return r.object;
    }
    int64_t integer(void* o, const char* selector) {
        uik_value r{};
        if (!o || !perform_(o, selector, nullptr, 0, &r)) return 0;
        return r.type == UIK_VALUE_INT || r.type == UIK_VALUE_BOOL ? r.i : 0;
    }
    int perform(void* o, const char* selector, const uik_value* args, size_t count, uik_value* result) {
        return perform_ ? perform_(o, selector, args, count, result) : 0;
    }

private:
    // At the depth limit the facts keep the name but no kind and no children. A presented
    // controller counts if its presenter is this very controller, because UIKit also reports one
    // presented by an ancestor; without that test a sheet would show up at several levels.
    ControllerFacts read(void* c, int depth) {
        ControllerFacts f;
        f.name = name(c);
        if (depth >= deepestController) return f;
        const void* cls = classOf_(c);
        if (isSubclass_(cls, tabs_)) {
            f.kind = ControllerFacts::tabs;
            f.selectedIndex = integer(c, "selectedIndex");
            if (void* selected = object(c, "selectedViewController")) f.shown.push_back(read(selected, depth + 1));
        } else if (isSubclass_(cls, stack_)) {
            f.kind = ControllerFacts::stack;
            f.stackCount = size_t(std::max<int64_t>(integer(c, "viewControllers.count"), 0));
            void* top = object(c, "topViewController");
            f.topName = name(top);
            // The top controller is already in the signature by name, so its children are listed
            // here rather than the controller itself.
            if (top) f.shown = shownChildren(top, depth);
        } else {
            f.shown = shownChildren(c, depth);
        }
        // Only what this controller presents itself.
        if (void* presented = object(c, "presentedViewController"))
            if (object(presented, "presentingViewController") == c && !integer(presented, "isBeingDismissed"))
                f.presented.push_back(read(presented, depth + 1));
        return f;
    }
    std::vector<ControllerFacts> shownChildren(void* c, int depth) {
        std::vector<ControllerFacts> out;
        const int64_t n = integer(c, "childViewControllers.count");
        for (int64_t i = 0; i < n; ++i) {
            uik_value index{};
            index.type = UIK_VALUE_INT;
            index.i = i;
            uik_value r{};
            if (!perform_(c, "childViewControllers.objectAtIndex:", &index, 1, &r) || r.type != UIK_VALUE_OBJECT) continue;
            if (shown(r.object)) out.push_back(read(r.object, depth + 1));
        }
        return out;
    }
    /// Its view is loaded, in a window, not hidden and not transparent.
    bool shown(void* c) {
        void* view = object(c, "viewIfLoaded");
        if (!view || !object(view, "window") || integer(view, "isHidden")) return false;
        uik_value alpha{};
        return perform_(view, "alpha", nullptr, 0, &alpha) && alpha.type == UIK_VALUE_DOUBLE && alpha.d > 0;
    }
    // Class names of hosting controllers say little about the screen, so the title stands in:
    // "hosting(Settings)". Two hosting screens with the same title, or with none, therefore count
    // as the same screen.
    std::string name(void* c) {
        if (!c) return "-";
        char buffer[512];
        size_t n = className_(classOf_(c), 0, buffer, sizeof buffer);
        // Caps the reported length at 511, so a longer name is cut off rather than read past the
        // buffer.
        std::string out(buffer, std::min(n, sizeof buffer - 1));
        if (out.find("HostingController") == std::string::npos) return out;
        std::string title = text(c, "navigationItem.title");
        if (title.empty()) title = text(c, "title");
        return "hosting(" + title + ")";
    }
    std::string text(void* o, const char* selector) {
        uik_value r{};
        if (!o || !perform_(o, selector, nullptr, 0, &r) || r.type != UIK_VALUE_STRING || !r.s) return "";
        return r.s;
    }

    decltype(&uik_perform) perform_ = nullptr;
    decltype(&uik_class_of) classOf_ = nullptr;
    decltype(&uik_class_name) className_ = nullptr;
    decltype(&uik_is_subclass) isSubclass_ = nullptr;
    decltype(&uik_node_owner) owner_ = nullptr;
    const void* tabs_ = nullptr;
    const void* stack_ = nullptr;
    std::vector<const void*> stoppers_;
};

// Connects the journal to the toolkit: touches and signatures go in, and replay requests go out
// through the interaction, inspection and gesture services. It keeps a reference to the services,
// which must outlive it.
class ToolkitNavigation : public Navigation {
public:
    explicit ToolkitNavigation(Services& services) : services_(services) {
        walk_ = std::make_shared<ControllerWalk>();
        if (walk_->available()) {
            signatureSource = [this] { return walk_->signature(services_.gestures->window()); };
            viewsAt_ = [this](WindowRef window, Point at) { return walk_->viewsAt(window, at); };
        }
    }

    void install() override {
        if (installed_) return;
        installed_ = true;
        // Every touch the toolkit delivers, the person's and synthetic ones alike, passes the windows'
        // `sendEvent:`; without that hook, only synthetic touches are seen.
        if (hookWindows()) return;
        // Taps of the synthetic touches; checked first so a change since the last tap is journalled
        // before this tap becomes the pending one.
        setTouchObserver([this](const SynthTouch& touch, WindowRef window, size_t touches) {
            if (touches != 1) return;
            // Adding 1 keeps finger 0 from becoming a null pointer, which the tap detector takes
            // to mean that no touch is being followed.
            const void* id = reinterpret_cast<const void*>(touch.finger + 1);
            if (touch.phase == touchBegan) {
                journal_.check(signature(), uptime());
                taps_.began(id, {touch.x, touch.y});
            } else if (touch.phase == touchCancelled) {
                taps_.cancelled(id);
            } else if (touch.phase == touchEnded) {
                if (auto at = taps_.ended(id, {touch.x, touch.y})) {
                    if (journal_.replaying) return;
                    const Rect b = screenBounds();
                    auto [label, identifier] =
                        tapLabelAndIdentifier(viewsAt_ ? viewsAt_(window, *at) : std::vector<TapViewFacts>{});
                    journal_.noteTap(signature(), label, identifier, at->x / std::max(b.width, 1.0),
                                     at->y / std::max(b.height, 1.0), uptime());
                }
            }
        });
    }
    // Checks the screen first, so a change since the last check is in the answer.
    std::optional<Json> journal() override {
        journal_.check(signature(), uptime());
        return journal_.json();
    }
    std::optional<Outcome> restore(const std::vector<Json>& steps, const std::string&) override {
        RestoreScreen screen;
        screen.signature = [this] { return signature(); };
        screen.tap = [this](const Json& request) -> Outcome {
            auto r = services_.interaction->run(request);
            if (!r) return {false, "tap is not available yet"};
            return {r->ok, r->text};
        };
        screen.awaitIdle = [this](int timeoutMs, int stableMs) { services_.inspect->awaitIdle(timeoutMs, stableMs); };
        screen.pacer = {uptime, [this](double s) { services_.gestures->spin(s); }};
        return restoreJournal(steps, journal_, screen, RestoreLimits::fromEnvironment());
    }

    /// The screen's signature, from the key window's controller tree.
    std::string signature() { return signatureSource ? signatureSource() : ""; }
    std::function<std::string()> signatureSource;

private:
    // Asks for the far corner in normalised coordinates, which gives the width and height. Taps
    // are stored as fractions of these, so 195 on a width of 390 becomes 0.5, and replay sends
    // them back as normalised. The callers' minimum of 1 prevents a division by zero.
    Rect screenBounds() {
        const Point far = services_.gestures->point(1, 1, true);
        return {0, 0, far.x, far.y};
    }

    // Adds a member to UIWindow and swaps it with `sendEvent:`, so the toolkit's deliveries reach
    // `sentEvent` first. `this` goes along as the context and nothing here undoes the swap, so the
    // object must live as long as windows deliver events. On false, `install` falls back to the
    // observer.
    bool hookWindows() {
        if (!walk_->available()) return false;
        auto addMember = reinterpret_cast<decltype(&uik_add_member)>(::dlsym(RTLD_DEFAULT, "uik_add_member"));
        auto exchange = reinterpret_cast<decltype(&uik_exchange_members)>(::dlsym(RTLD_DEFAULT, "uik_exchange_members"));
        auto uikitClass = reinterpret_cast<decltype(&uik_uikit_class)>(::dlsym(RTLD_DEFAULT, "uik_uikit_class"));
        const void* window = uikitClass ? uikitClass("UIWindow") : nullptr;
        if (!addMember || !exchange || !window) return false;
        addMember(window, "pevra_sendEvent:", &ToolkitNavigation::sentEvent, this);
        return exchange(window, "sendEvent:", "pevra_sendEvent:") != 0;
    }
    // Observes before passing the event on, because delivery may change the screen, and the tap
    // must be journalled with the screen and views it was made on. Calling `sendEvent:` here
    // instead would come straight back to this function.
    static int sentEvent(void* window, const uik_value* args, size_t count, uik_value* result, void* context) {
        auto* self = static_cast<ToolkitNavigation*>(context);
        if (count == 1 && args[0].type == UIK_VALUE_OBJECT) self->observe(window, args[0].object);
        // On to the toolkit's own delivery, which the exchange left under this name.
        return self->walk_->perform(window, "pevra_sendEvent:", args, count, result);
    }
    /// Notes taps of single-touch events before the window delivers them.
    void observe(void* window, void* event) {
        // Events with several touches are left out, so pinches and other multi-finger gestures are
        // not journalled as taps.
        if (walk_->integer(event, "allTouches.count") != 1) return;
        void* touch = walk_->object(event, "allTouches.anyObject");
        uik_value none{}, at{};
        if (!touch || !walk_->perform(touch, "locationInView:", &none, 1, &at) || at.type != UIK_VALUE_POINT) return;
        const Point p{at.rect.x, at.rect.y};
        // The numbers are UIKit's touch phases: 0 began, 3 ended, 4 cancelled. Moves and
        // stationary touches need no handling, as a tap is judged from its two ends.
        switch (walk_->integer(touch, "phase")) {
        case 0:
            journal_.check(signature(), uptime());
            taps_.began(touch, p);
            break;
        case 3:
            if (auto end = taps_.ended(touch, p)) {
                if (journal_.replaying) return;
                const Rect b = screenBounds();
                auto [label, identifier] = tapLabelAndIdentifier(walk_->viewsAtObject(window, *end));
                journal_.noteTap(signature(), label, identifier, end->x / std::max(b.width, 1.0),
                                 end->y / std::max(b.height, 1.0), uptime());
            }
            break;
        case 4:
            taps_.cancelled(touch);
            break;
        default:
            break;
        }
    }

    std::shared_ptr<ControllerWalk> walk_;
    std::function<std::vector<TapViewFacts>(WindowRef, Point)> viewsAt_;
    TapDetector taps_;
    Services& services_;
    Journal journal_;
    bool installed_ = false;
};

}  // namespace

// The service starts out passive; touches are noted once `install` has been called.
std::unique_ptr<Navigation> makeToolkitNavigation(Services& services) {
    return std::make_unique<ToolkitNavigation>(services);
}

}  // namespace pevra::runtime

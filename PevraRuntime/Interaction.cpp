/*
 * Answers a JSON request by looking its `cmd` up in one static table and running that row's
 * handler. Handlers read arguments through the `requests` helpers, turn points into gesture
 * coordinates, then hand the work to the gestures, the inspection, the previews or the
 * accessibility library, and report failure as a result with `ok` false. A sequence sends its
 * steps back through the same lookup one level deeper, so a step may itself be a sequence. Between
 * requests the service keeps only its collaborators and hooks. `installInputServices` wires those
 * before handing the objects to the registry.
 */
#include "Interaction.h"

#include "AccessibilitySettings.h"
#include "Navigation.h"
#include "Previews.h"
#include "PevraCore/link/RuntimeLinkWire.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

namespace pevra::runtime {

namespace requests {

// A numeric string such as "12" is another type and so counts as absent, which makes the caller
// use its default or report the argument as missing. No range is applied here; a caller that needs
// one clamps the result.
std::optional<double> number(const Json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

double number(const Json& request, const char* key, double fallback) { return number(request, key).value_or(fallback); }

// Only a JSON true or false counts: 1 or "true" gives the fallback.
bool boolean(const Json& request, const char* key, bool fallback) {
    auto it = request.find(key);
    return it != request.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<std::string> string(const Json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

int64_t whole(double value) {
    // Not-a-number has to go first: it fails both limit comparisons below and would reach the
    // cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a double; anything at or past it clamps.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<int64_t>::max();
    if (value <= -limit) return std::numeric_limits<int64_t>::min();
    // The value now lies strictly between -2^63 and 2^63, so the cast is defined; 2.9 becomes 2
    // and -2.9 becomes -2.
    return int64_t(std::trunc(value));
}

}  // namespace requests

namespace {

using Result = Interaction::Result;
using requests::whole;

Result ok(std::string text, Json extra = Json::object()) { return {true, std::move(text), std::move(extra)}; }
Result fail(std::string text, Json extra = Json::object()) { return {false, std::move(text), std::move(extra)}; }

// `failed` carries the gesture's error text, so a filled optional is the failure and an empty one
// the success.
Result played(const std::optional<std::string>& failed, std::string success) {
    return failed ? fail(*failed) : ok(std::move(success));
}

// Taking the character as unsigned matters: `tolower` is undefined for negative values, which
// bytes of non-ASCII text can be where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Prints whole points, so (10.7, 20.2) reads "10,20".
std::string at(Point p) { return std::to_string(whole(p.x)) + "," + std::to_string(whole(p.y)); }

// A step's `cmd` may be any JSON value; one that is not a string is printed as JSON, since reading
// it as a string would throw.
std::string cmdText(const Json& cmd) { return cmd.is_string() ? cmd.get<std::string>() : cmd.dump(); }

std::string notYet(const std::string& cmd) { return cmd + " is not available yet"; }

constexpr const char* needPoint = "need x and y";
constexpr const char* needTwoPoints = "need fromX/fromY/toX/toY";
constexpr const char* needCenter = "need x and y (center)";
constexpr const char* needFingers = "need fingers: [[{x,y,t}]] (t in seconds)";
constexpr const char* needSteps = "need steps: [{cmd:\u2026}]";
constexpr const char* arrow = " \u2192 ";

}  // namespace

// `gestures` is kept by reference and must outlive this object. Until the setters replace them,
// the system version reads as 17, which passes the check in `preview`, and the previews come from
// the shared registry at each use, so they must be registered by the time a preview request
// arrives.
InteractionCommands::InteractionCommands(GestureInput& gestures, std::function<Inspect&()> inspect)
    : gestures_(gestures), inspect_(std::move(inspect)), systemMajor_([] { return 17; }),
      previews_([]() -> Previews& { return *Services::shared().previews; }) {}

// A request from outside starts at depth 0; `sequence` calls the other overload with a higher
// depth.
std::optional<Interaction::Result> InteractionCommands::run(const Json& request) { return run(request, 0); }

// Gives a point only when both coordinates are usable numbers. The `normalized` flag is resolved
// here, so callers pass the result to the gestures without converting it again.
std::optional<Point> InteractionCommands::readPoint(const Json& request, const char* xKey, const char* yKey) {
    auto x = requests::number(request, xKey);
    auto y = requests::number(request, yKey);
    if (!x || !y) return std::nullopt;
    return gestures_.point(*x, *y, requests::boolean(request, "normalized", false));
}

// One row per command this service answers, named as the link's wire declares it.
std::span<const InteractionCommands::Handler> InteractionCommands::handlers() {
    using Self = InteractionCommands;
    // Waits, typing, scrolling and layout questions are inspection's.
    static constexpr auto inspected = [](std::optional<Outcome> o, const std::string& cmd) {
        // An empty outcome means the inspection has no answer for this command, and is reported as
        // not available; a real outcome keeps its own verdict and text.
        return o ? Result{o->ok, o->text, Json::object()} : fail(notYet(cmd));
    };
    // Serves both viewAt and pickAt and tells them apart by `cmd`: the first answers in the text,
    // the second puts its finding in the extra object. An empty answer from either one drops
    // through to the last line.
    static constexpr auto pointQuestion = [](Self& self, const Json& request, const std::string& cmd, int) -> Result {
        auto p = self.readPoint(request, "x", "y");
        if (!p) return fail(needPoint);
        if (cmd == linkwire::cmd::viewAt) {
            if (auto text = self.inspect_().viewAtPoint(*p)) return {true, *text, Json::object()};
        } else if (auto picked = self.inspect_().pick(*p)) {
            return {true, "picked", *picked};
        }
        return fail(notYet(cmd));
    };
    // Static because the returned span points into it. Rows hold plain function pointers, so their
    // lambdas cannot capture and receive the service as `self` instead.
    static const Handler table[] = {
        {linkwire::cmd::touch, [](Self& self, const Json& request, const std::string&, int) { return self.touch(request); }},
        {linkwire::cmd::tap, [](Self& self, const Json& request, const std::string&, int) { return self.tap(request); }},
        {linkwire::cmd::sequence,
         [](Self& self, const Json& request, const std::string&, int depth) { return self.sequence(request, depth); }},
        {linkwire::cmd::key,
         [](Self& self, const Json& request, const std::string&, int) {
             // A missing key goes on as an empty string, leaving the verdict to the gestures.
             auto o = self.gestures_.pressKey(requests::string(request, "key").value_or(""));
             return Result{o.ok, o.text, Json::object()};
         }},
        {linkwire::cmd::rotate,
         [](Self& self, const Json& request, const std::string&, int) {
             auto o = self.gestures_.rotateTo(requests::string(request, "orientation").value_or("portrait"));
             return Result{o.ok, o.text, Json::object()};
         }},
        {linkwire::cmd::shake,
         [](Self& self, const Json&, const std::string&, int) {
             auto o = self.gestures_.shake();
             return Result{o.ok, o.text, Json::object()};
         }},
        {linkwire::cmd::slowAnimations,
         [](Self& self, const Json& request, const std::string&, int) { return self.slowAnimations(request); }},
        {linkwire::cmd::preview, [](Self& self, const Json& request, const std::string&, int) { return self.preview(request); }},
        {linkwire::cmd::awaitIdle,
         [](Self& self, const Json& request, const std::string& cmd, int) {
             // Clamping comes before the cast because converting a double outside int's range is
             // undefined. A timeout of 1e12 becomes 600000 ms, and a negative one becomes 0.
             auto o = self.inspect_().awaitIdle(
                 int(std::clamp(requests::number(request, "timeoutMs", 3000), 0.0, 600000.0)),
                 int(std::clamp(requests::number(request, "minStableMs", 250), 0.0, 600000.0)));
             if (!o) return fail(notYet(cmd));
             return Result{o->ok, o->text, Json::object()};
         }},
        {linkwire::cmd::viewAt, pointQuestion},
        {linkwire::cmd::pickAt, pointQuestion},
        {linkwire::cmd::await,
         [](Self& self, const Json& request, const std::string& cmd, int) { return inspected(self.inspect_().await(request), cmd); }},
        {linkwire::cmd::type,
         [](Self& self, const Json& request, const std::string& cmd, int) {
             return inspected(self.inspect_().typeText(requests::string(request, "text").value_or(""),
                                                       std::clamp(requests::number(request, "delayMs", 0), 0.0, 60000.0)),
                              cmd);
         }},
        {linkwire::cmd::scroll,
         [](Self& self, const Json& request, const std::string& cmd, int) {
             // `x` and `y` stay optional so that the inspection can tell a scroll without a point
             // from one at 0,0. With no distances given, it scrolls by 0 across and 300 down the y
             // axis.
             return inspected(self.inspect_().scroll(requests::number(request, "x"), requests::number(request, "y"),
                                                     requests::number(request, "dx", 0), requests::number(request, "dy", 300)),
                              cmd);
         }},
        {linkwire::cmd::layoutIssues,
         [](Self& self, const Json&, const std::string& cmd, int) {
             if (auto text = self.inspect_().layoutIssues()) return Result{true, *text, Json::object()};
             return fail(notYet(cmd));
         }},
        {linkwire::cmd::accessibility,
         [](Self& self, const Json& request, const std::string&, int) {
             // Opened on every request: the simulator's library keeps the settings, not us.
             return accessibilityCommand(request, AccessibilityLibrary::open(), self.darkerColors_,
                                         [&self](double s) { self.gestures_.spin(s); });
         }},
        {linkwire::cmd::accessibilityAudit,
         [](Self& self, const Json&, const std::string& cmd, int) {
             // The audit's pair holds the text first and the issues second.
             if (auto audited = self.inspect_().audit()) return Result{true, audited->first, Json{{"issues", audited->second}}};
             return fail(notYet(cmd));
         }},
    };
    return table;
}

// Reads the same table that `run` searches, so a new row is listed without further change.
std::vector<std::string_view> InteractionCommands::commands() {
    std::vector<std::string_view> names;
    for (const auto& h : handlers()) names.push_back(h.cmd);
    return names;
}

// The match is exact and case-sensitive. A missing or non-string `cmd` reads as empty and ends as
// an unknown command.
Result InteractionCommands::run(const Json& request, int sequenceDepth) {
    const std::string cmd = requests::string(request, "cmd").value_or("");
    for (const auto& h : handlers())
        if (h.cmd == cmd) return h.run(*this, request, cmd, sequenceDepth);
    return fail("unknown command " + cmd);
}

// Coordinates win over element keys when a request has both. With only one of `x` and `y`, the
// request is treated as naming an element.
Result InteractionCommands::tap(const Json& request) {
    if (requests::number(request, "x") && requests::number(request, "y")) {
        // Dereferencing is sound because `readPoint` needs just the two numbers tested above.
        const Point p = *readPoint(request, "x", "y");
        const double count = requests::number(request, "count", 1);
        auto failed = gestures_.tap(p, whole(count), requests::number(request, "holdMs", 60));
        return played(failed, "tapped at " + at(p));
    }
    // The keys only decide whether an element is named at all; the inspection gets the whole
    // request and does the matching.
    for (const char* key : {"ref", "label", "identifier", "id", "role", "text"})
        if (request.contains(key)) {
            if (auto o = inspect_().tap(request)) return {o->ok, o->text, Json::object()};
            return fail(notYet("tap by element"));
        }
    return fail("need x/y, ref, label, id or text");
}

// The kind is compared in lower case and defaults to a tap. `durationMs` stays optional because
// its default depends on the kind: 60 for taps, 800 for a long press, 500 for a drag, 300 for
// swipes, pinches and rotations.
Result InteractionCommands::touch(const Json& request) {
    const std::string kind = lower(requests::string(request, "kind").value_or("tap"));
    const auto durationMs = requests::number(request, "durationMs");
    const bool normalized = requests::boolean(request, "normalized", false);

    if (kind == "tap" || kind == "double_tap" || kind == "long_press") {
        auto p = readPoint(request, "x", "y");
        if (!p) return fail(needPoint);
        // For taps, `durationMs` fills the argument that the tap command takes from `holdMs`.
        auto failed = kind == "long_press" ? gestures_.longPress(*p, durationMs.value_or(800))
                                           : gestures_.tap(*p, kind == "tap" ? 1 : 2, durationMs.value_or(60));
        return played(failed, kind + " at " + at(*p));
    }
    if (kind == "swipe" || kind == "drag") {
        auto from = readPoint(request, "fromX", "fromY");
        auto to = readPoint(request, "toX", "toY");
        if (!from || !to) return fail(needTwoPoints);
        const std::string route = at(*from) + arrow + at(*to);
        if (kind == "swipe")
            return played(gestures_.swipe(*from, *to, durationMs.value_or(300),
                                          requests::boolean(request, "momentum", true)),
                          "swiped " + route);
        return played(gestures_.drag(*from, *to, requests::number(request, "holdMs", 600), durationMs.value_or(500)),
                      "dragged " + route);
    }
    if (kind == "pinch" || kind == "rotate") {
        auto c = readPoint(request, "x", "y");
        if (!c) return fail(needCenter);
        // Factor for lengths, 1 when they are already in points. Normalized lengths are fractions
        // of the shorter screen side: on a 390 by 844 screen, a `startDistance` of 0.5 becomes
        // 195. Angles are not scaled.
        double s = 1;
        if (normalized) {
            const Rect b = gestures_.screenBounds();
            s = std::min(b.width, b.height);
        }
        if (kind == "pinch")
            return played(gestures_.pinch(*c, requests::number(request, "startDistance", 100) * s,
                                          requests::number(request, "endDistance", 300) * s,
                                          requests::number(request, "angle", 0), durationMs.value_or(300)),
                          "pinched at " + at(*c));
        return played(gestures_.rotate(*c, requests::number(request, "radius", 80) * s,
                                       requests::number(request, "startAngle", 0),
                                       requests::number(request, "endAngle", 90), durationMs.value_or(300)),
                      "rotated two fingers at " + at(*c));
    }
    if (kind == "custom") {
        auto it = request.find("fingers");
        if (it == request.end() || !it->is_array()) return fail(needFingers);
        // Nothing is played until the whole list has been read, so a malformed finger fails the
        // request before any touch is made.
        FingerPaths fingers;
        for (const auto& finger : *it) {
            if (!finger.is_array()) return fail(needFingers);
            FingerPath path;
            for (const auto& sample : finger) {
                if (!sample.is_object()) return fail(needFingers);
                auto x = requests::number(sample, "x");
                auto y = requests::number(sample, "y");
                // A sample lacking a usable coordinate is skipped, while one that is no object
                // fails the whole request.
                if (!x || !y) continue;
                const Point p = gestures_.point(*x, *y, normalized);
                path.push_back({p.x, p.y, requests::number(sample, "t", 0)});
            }
            fingers.push_back(std::move(path));
        }
        return played(gestures_.perform(fingers),
                      "performed custom gesture with " + std::to_string(fingers.size()) + " finger(s)");
    }
    return fail("unknown touch kind " + kind);
}

// Runs steps in order and stops at the first failure, without undoing earlier steps. The shape of
// all steps is checked up front, so a malformed one prevents the first from running.
Result InteractionCommands::sequence(const Json& request, int sequenceDepth) {
    auto it = request.find("steps");
    if (it == request.end() || !it->is_array() ||
        !std::all_of(it->begin(), it->end(), [](const Json& s) { return s.is_object(); }))
        return fail(needSteps);
    // Each level runs on the stack of the one above.
    if (sequenceDepth >= deepestSequence) return fail("sequences nest at most 8 deep");
    const double pause = requests::number(request, "delayMs", 300) / 1000;
    // Checked before the first step, so a refused sequence has had no effect. Ten steps at the
    // default 300 ms count as 3 seconds; a negative delay counts as 0.
    if (double(it->size()) * std::max(0.0, pause) > longestSequencePauseSeconds) return fail(sequencePausesTooLong);
    Json results = Json::array();
    for (size_t i = 0; i < it->size(); ++i) {
        // A copy, because the request is const and keys may be filled in below.
        Json step = (*it)[i];
        // `op` and then `tool` stand in for a missing `cmd`; a `cmd` that is present wins,
        // whatever its type.
        if (!step.contains("cmd")) {
            if (step.contains("op")) step["cmd"] = step["op"];
            else if (step.contains("tool")) step["cmd"] = step["tool"];
        }
        // A step's own flag wins over the sequence's. As the inherited flag is written into the
        // step, a nested sequence passes it on to its own steps.
        if (!step.contains("normalized") && request.contains("normalized")) step["normalized"] = request["normalized"];
        const Result r = run(step, sequenceDepth + 1);
        const std::string name = step.contains("cmd") ? cmdText(step["cmd"]) : "?";
        // Recorded before the failure check, so the failed step is the last entry of the results.
        // Steps count from 1, and only a step's verdict and text are kept, not its extra object.
        results.push_back({{"step", i + 1},
                           {"cmd", step.contains("cmd") ? step["cmd"] : Json("?")},
                           {"ok", r.ok},
                           {"detail", r.text}});
        if (!r.ok)
            return fail("step " + std::to_string(i + 1) + " (" + name + ") failed: " + r.text, {{"results", results}});
        // The pause follows the last step too, matching the total checked above.
        gestures_.spin(pause);
    }
    return ok("ran " + std::to_string(it->size()) + " step(s)", {{"results", results}});
}

Result InteractionCommands::slowAnimations(const Json& request) {
    const bool on = requests::boolean(request, "on", true);
    const double factor = requests::number(request, "factor", 0.1);
    // `factor` is a speed and the toolkit takes its inverse: 0.1 gives a coefficient of 10,
    // reported as "slowed 10x".
    const float c = float(1 / factor);
    // A factor of 0 gives infinity, and the request fails before the toolkit is touched, even when
    // `on` is false.
    if (!std::isfinite(c)) return fail("factor: too close to 0");
    if (animation_.set) animation_.set(on ? c : 1.0f);
    // Reads the coefficient back so that the reply tells what the toolkit holds; without a getter
    // it repeats the value asked for. The text truncates, so 2.5 prints as "2x", while the extra
    // object keeps the fraction.
    const float now = animation_.get ? animation_.get() : (on ? c : 1.0f);
    const std::string text =
        now > 1 ? "animations slowed " + std::to_string(whole(now)) + "x" : "animations at normal speed";
    return ok(text, {{"coefficient", double(now)}});
}

Result InteractionCommands::preview(const Json& request) {
    if (systemMajor_() < 17) return fail("#Preview needs iOS 17 or later on the simulator");
    auto file = requests::string(request, "file");
    // Naming a file without an action means show; naming neither means list.
    auto action = requests::string(request, "action").value_or(file ? "show" : "list");
    Previews& previews = previews_();
    std::optional<Result> r;
    if (action == "list") {
        r = previews.list(file);
    } else if (action == "close") {
        r = previews.close();
    } else {
        // Reached for any action other than list and close. An absent index stays empty, so it
        // differs from index 0.
        std::optional<int64_t> index;
        if (auto n = requests::number(request, "index")) index = requests::whole(*n);
        r = previews.show(file, index, requests::string(request, "name"));
    }
    return r ? *r : fail(notYet("preview " + action));
}

int systemMajorFromEnvironment() {
    // The device runtime's version as simctl passes it ("17.5"); an unknown one counts as current.
    const char* v = std::getenv("SIMULATOR_RUNTIME_VERSION");
    if (!v || !*v) return 17;
    char* end = nullptr;
    long major = std::strtol(v, &end, 10);
    // `strtol` stops at the first character that is no digit, so "18.2" gives 18. If `end` has not
    // moved, no number was read.
    return end == v ? 17 : int(major);
}

void installInputServices(Services& services) {
    auto gestures = makeToolkitGestures();
    // Without toolkit gestures nothing is registered and the registry stays as it was.
    if (!gestures) return;
    if (auto synth = makeToolkitTouchSynth()) services.touchSynth = std::move(synth);
    // The inspection is fetched from the registry at each use, so it may be set or replaced after
    // this call. The registry is captured by reference and must outlive the commands.
    auto commands = std::make_unique<InteractionCommands>(
        *gestures, [&services]() -> Inspect& { return *services.inspect; });
    InteractionCommands::Animation animation;
    using Set = void (*)(float);
    using Get = float (*)();
    // A symbol that is not found leaves its hook empty, which `slowAnimations` tests before
    // calling. The cast must match the C function's real signature.
    if (auto set = reinterpret_cast<Set>(::dlsym(RTLD_DEFAULT, "_SetUIAnimationDragCoefficient"))) animation.set = set;
    if (auto get = reinterpret_cast<Get>(::dlsym(RTLD_DEFAULT, "UIAnimationDragCoefficient"))) animation.get = get;
    commands->setAnimation(std::move(animation));
    commands->setSystemMajor(systemMajorFromEnvironment);
    // Taken before ownership moves to the registry below. Moving the pointer does not move the
    // object, so this pointer and the commands' reference stay valid as long as the registry keeps
    // these gestures.
    GestureInput* input = gestures.get();
    services.previews = makeSwiftPreviews(previewsLibraryPath(), [input] { return input->window(); });
    using Darker = int (*)();
    // If the function is missing, the commands keep their default, which answers false.
    if (auto darker = reinterpret_cast<Darker>(::dlsym(RTLD_DEFAULT, "UIAccessibilityDarkerSystemColorsEnabled")))
        commands->setDarkerColors([darker] { return darker() != 0; });
    services.gestures = std::move(gestures);
    services.interaction = std::move(commands);
    // Comes last, so the registry it is given already holds the gestures and the commands.
    services.navigation = makeToolkitNavigation(services);
}

}  // namespace pevra::runtime

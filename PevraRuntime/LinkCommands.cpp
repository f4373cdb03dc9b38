/*
 * Answers the session's requests: it loads new code, re-renders, restores navigation, describes
 * the screen and drives touches. One dispatcher picks a branch by command name, fills a reply that
 * echoes the request's id and sends it at the end; live touches can ask for no reply, and waits
 * held apart answer from their last step. The work is mostly delegated to services, where an empty
 * result usually turns into a "not available yet" error. Waits are split into steps only once a
 * scheduler callback has been given; otherwise they block. Injection checks the path, loads the
 * code and then re-renders, timing loading and rendering separately.
 */
#include "LinkCommands.h"

#include "AssociatedTypes.h"
#include "Injector.h"
#include "PevraNative.h"
#include "PevraCore/link/RuntimeLinkWire.h"
#include "Toolkit.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <dlfcn.h>

namespace pevra::runtime {

namespace args {

// A missing key and a value of the wrong type both give the fallback, so a malformed request does
// not throw here.
std::string string(const Json& request, const char* key, const std::string& fallback) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Strings are not converted: {"x": "5"} gives the fallback, {"x": 5} gives 5.0.
double number(const Json& request, const char* key, double fallback) {
    auto it = request.find(key);
    return it != request.end() && it->is_number() ? it->get<double>() : fallback;
}

bool boolean(const Json& request, const char* key, bool fallback) {
    auto it = request.find(key);
    return it != request.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// All or nothing: one entry that is no string voids the whole list. An empty array still gives an
// empty list, a difference `takeOwnInits` relies on.
std::optional<std::vector<std::string>> strings(const Json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *it) {
        if (!v.is_string()) return std::nullopt;
        out.push_back(v.get<std::string>());
    }
    return out;
}

std::vector<std::string> stringsOrEmpty(const Json& request, const char* key) {
    return strings(request, key).value_or(std::vector<std::string>{});
}

// The id is echoed with whatever type it came in; a request without one is answered with id 0.
Json reply(const Json& request) {
    auto it = request.find("id");
    return {{"id", it != request.end() ? *it : Json(0)}};
}

}  // namespace args

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Gives text ready for a message, so an absent or non-numeric count reads as "0".
std::string count(const Json& result, const char* key) {
    auto it = result.find(key);
    return it != result.end() && it->is_number() ? it->dump() : "0";
}

// Absent, malformed and empty lists all become nullopt, so the detail text leaves their clause out
// altogether.
std::optional<std::vector<std::string>> nonEmptyNames(const Json& result, const char* key) {
    auto names = args::strings(result, key);
    if (!names || names->empty()) return std::nullopt;
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// One malformed entry discards the whole list, so either all the requested reruns are passed on or
// none.
std::vector<std::map<std::string, std::string>> reruns(const Json& request) {
    std::vector<std::map<std::string, std::string>> out;
    auto it = request.find("reruns");
    if (it == request.end() || !it->is_array()) return out;
    for (const auto& entry : *it) {
        if (!entry.is_object()) return {};
        std::map<std::string, std::string> fields;
        for (const auto& [k, v] : entry.items()) {
            if (!v.is_string()) return {};
            fields[k] = v.get<std::string>();
        }
        out.push_back(std::move(fields));
    }
    return out;
}

void appendDetail(std::string& detail, const std::string& text) {
    if (text.empty()) return;
    detail += detail.empty() ? text : ", " + text;
}

/// Adds the dictionary's keys the reply does not have yet.
void addMissing(Json& reply, const Json& facts) {
    for (const auto& [k, v] : facts.items())
        if (!reply.contains(k)) reply[k] = v;
}

/// Copies the dictionary key by key, replacing the reply's keys of the same name.
void copyOver(Json& reply, const Json& fields) {
    if (!fields.is_object()) return;
    for (const auto& [k, v] : fields.items()) reply[k] = v;
}

// The lists cross the C interface as JSON text, in temporaries that live until the call returns.
// The returned text is freed once parsed, as the parsed value holds its own copy. A null or
// unusable answer becomes an empty object, which `injectFile` reports as a failure because it has
// no "ok".
Json injectHidden(const std::string& path, const std::vector<std::string>& contexts,
                  const std::vector<std::string>& layoutTypes, const std::vector<std::string>& hidden) {
    char* text = pevra_injectImageHidden(path.c_str(), Json(contexts).dump().c_str(),
                                         Json(layoutTypes).dump().c_str(), Json(hidden).dump().c_str());
    if (!text) return Json::object();
    auto value = Json::parse(text, nullptr, false);
    pevra_freeText(text);
    return value.is_object() ? value : Json::object();
}

using linkwire::interactionCommands;

constexpr double alertLevel = 2000;

/// A time in milliseconds from a request, within a day: a huge number is never cast as it is.
int milliseconds(const Json& request, const char* key, double fallback) {
    double ms = args::number(request, key, fallback);
    // Only NaN differs from itself; clamp would let it through, and casting it to int is
    // undefined.
    if (!(ms == ms)) ms = fallback;
    // The upper bound of one day, 86,400,000, fits a 32-bit int: -5 becomes 0 and 1e12 becomes one
    // day.
    return int(std::clamp(ms, 0.0, 86'400'000.0));
}

std::string notYet(const std::string& cmd) { return cmd + " is not available yet"; }

}  // namespace

// With 3 rebound, 5 symbols, no classes and the render text "done", this gives "rebound 3 of 5
// symbols, 0 type refs kept original; done".
std::string injectFileDetail(const Json& result, const std::string& rerenderDetail) {
    std::string detail = "rebound " + count(result, "rebound") + " of " + count(result, "symbols") + " symbols, " +
                         count(result, "retargeted") + " type refs kept original";
    if (auto classes = nonEmptyNames(result, "classes"))
        detail += ", classes " + joined(*classes) + " (" + count(result, "vtable") + " vtable, " +
                  count(result, "swizzled") + " objc)";
    if (auto fresh = nonEmptyNames(result, "fresh")) detail += ", fresh classes " + joined(*fresh);
    return detail + "; " + rerenderDetail;
}

LinkCommands::LinkCommands(Services& services, const StateFolders& folders, Send send)
    : services_(services), folders_(folders), send_(std::move(send)), injector_(injectHidden) {}

/// A wait held apart: its request, the reply it will send, and what it is waiting for now (the
/// element or idle screen it was asked about, then the screen settling for the tree).
struct LinkCommands::Held {
    Json request;
    Json reply;
    std::unique_ptr<StepWait> wait;
    std::optional<Interaction::Result> result;  // the asked-for wait's, once it is over
};

void LinkCommands::holdWaits(Later later, Cancelled cancelled) {
    later_ = std::move(later);
    cancelled_ = std::move(cancelled);
}

// False lets `handle` go on to its later branches, where the same command can run as a blocking
// wait. That also happens when inspection offers no steps for the request.
bool LinkCommands::hold(const std::string& cmd, const Json& request) {
    if (!later_) return false;
    auto& inspect = *services_.inspect;
    auto wait = cmd == linkwire::cmd::await
                    ? inspect.awaitSteps(request)
                    : inspect.idleSteps(milliseconds(request, "timeoutMs", 3000), milliseconds(request, "minStableMs", 250));
    if (!wait) return false;
    // The request is copied because the wait outlives the call that brought it, and the state is
    // shared because the callback holding it must be copyable. The first step runs at once, so a
    // wait that is already over may be answered before this returns.
    step(std::make_shared<Held>(Held{request, args::reply(request), std::move(wait), std::nullopt}));
    return true;
}

void LinkCommands::step(const std::shared_ptr<Held>& held) {
    // Asked at the start of each step, so a cancel takes effect when the next step runs. A reply
    // still goes out, which closes the request.
    if (cancelled_ && cancelled_(held->reply["id"])) {
        held->reply["ok"] = false;
        held->reply["error"] = "cancelled: the session stopped waiting";
        send_(held->reply);
        return;
    }
    auto outcome = held->wait->step();
    // No outcome means the wait goes on. The callback keeps the state alive until the next step,
    // and nothing stays on the stack in between, so other requests can run.
    if (!outcome) {
        later_(held->wait->every, [this, held] { step(held); });
        return;
    }
    const bool tree = args::boolean(held->request, "tree", true);
    if (!held->result) {
        // Saved before `wait` is replaced: the outcome of the settling wait that follows is
        // ignored, and the reply reports only what was asked for.
        held->result = Interaction::Result{outcome->ok, outcome->text};
        // The tree is read once the screen has settled, as after any interaction.
        if (tree && (held->wait = services_.inspect->idleSteps(milliseconds(held->request, "settleMs", 700), 120))) {
            later_(0.05, [this, held] { step(held); });
            return;
        }
    }
    answer(held->reply, *held->result);
    if (tree)
        if (auto text = services_.inspect->describe(false)) held->reply["tree"] = *text;
    send_(held->reply);
}

void LinkCommands::answer(Json& reply, const Interaction::Result& result) {
    reply["ok"] = result.ok;
    // The text is filed under "detail" on success and "error" on failure. The extra fields are
    // copied last, so they win over a key of the same name.
    reply[result.ok ? "detail" : "error"] = result.text;
    copyOver(reply, result.extra);
}

void LinkCommands::handle(const Json& request) {
    Json reply = args::reply(request);
    const std::string cmd = args::string(request, "cmd");
    // Only fills the reply; sending is left to the end of the function, so a branch that fails
    // must run on to there and not return.
    auto fail = [&](const std::string& error) {
        reply["ok"] = false;
        reply["error"] = error;
    };

    if (cmd == linkwire::cmd::inject || cmd == linkwire::cmd::injectFile) {
        if (cmd == linkwire::cmd::inject) inject(request, reply);
        else injectFile(request, reply);
        // The new code draws before the answer: code that breaks the screen ends the app before
        // the session hears that the reload went in.
        if (reply.value("ok", false))
            if (const Toolkit* toolkit = Toolkit::find(); toolkit && toolkit->renderNow) toolkit->renderNow();
    } else if (cmd == linkwire::cmd::unresolved) {
        Json missing = Json::array();
        // A missing or malformed list counts as empty, so the answer is then ok with nothing
        // missing.
        for (const auto& name : args::stringsOrEmpty(request, "names"))
            if (!::dlsym(RTLD_DEFAULT, name.c_str())) missing.push_back(name);
        reply["ok"] = true;
        reply["missing"] = missing;
    } else if (cmd == linkwire::cmd::rerender) {
        if (auto text = services_.rerender->autoRender(args::stringsOrEmpty(request, "types"))) {
            reply["ok"] = true;
            reply["detail"] = *text;
        } else {
            fail(notYet(cmd));
        }
    } else if (cmd == linkwire::cmd::navPath) {
        if (auto journal = services_.navigation->journal()) {
            reply["ok"] = true;
            copyOver(reply, *journal);
        } else {
            fail(notYet(cmd));
        }
    } else if (cmd == linkwire::cmd::navRestore) {
        // One step that is no object empties the list, so a path with a gap in it is never
        // restored.
        std::vector<Json> steps;
        if (auto it = request.find("steps"); it != request.end() && it->is_array()) {
            for (const auto& s : *it)
                if (s.is_object()) steps.push_back(s);
                else { steps.clear(); break; }
        }
        if (auto back = services_.navigation->restore(steps, args::string(request, "launch"))) {
            reply["ok"] = back->ok;
            // Unlike in `answer`, the text stays under "detail" when the restore did not succeed.
            reply["detail"] = back->text;
        } else {
            fail(notYet(cmd));
        }
    } else if (cmd == linkwire::cmd::refreshable) {
        if (auto answer = services_.rerender->refreshable(args::stringsOrEmpty(request, "types"))) {
            // "ok" says that the question was answered; the verdict itself is in "refreshable",
            // with its reason in "why".
            reply["ok"] = true;
            reply["refreshable"] = answer->ok;
            reply["why"] = answer->text;
        } else {
            fail(notYet(cmd));
        }
    } else if (cmd == linkwire::cmd::describe) {
        if (auto tree = services_.inspect->describe(true)) {
            reply["ok"] = true;
            reply["tree"] = *tree;
        } else {
            fail(notYet(cmd));
        }
    } else if (cmd == linkwire::cmd::touchDown || cmd == linkwire::cmd::touchMove || cmd == linkwire::cmd::touchUp) {
        touch(cmd, request, reply);
        // With "noreply" set, a touch that failed goes unreported too.
        if (args::boolean(request, "noreply", false)) return;
    } else if (cmd == linkwire::cmd::screen) {
        reply["ok"] = true;
        // Only missing keys are added, so the screen facts cannot replace the id or "ok".
        addMissing(reply, services_.inspect->screenInfo());
    } else if (cmd == linkwire::cmd::flash) {
        flash(request, reply);
    } else if ((cmd == linkwire::cmd::await || cmd == linkwire::cmd::awaitIdle) && hold(cmd, request)) {
        return;  // its last step answers
    } else if (std::find(interactionCommands.begin(), interactionCommands.end(), cmd) != interactionCommands.end()) {
        interaction(cmd, request, reply);
    } else if (cmd == linkwire::cmd::elements) {
        // Only whether a description came back matters here; its text is dropped and the elements
        // are read from `last()` right after.
        if (services_.inspect->describe(false)) {
            Json elements = Json::array();
            for (const auto& e : services_.inspect->last())
                elements.push_back({{"ref", e.ref},
                                    {"role", e.role},
                                    {"label", e.label},
                                    {"value", e.value},
                                    {"identifier", e.identifier},
                                    {"frame", {e.frame.x, e.frame.y, e.frame.width, e.frame.height}}});
            reply["ok"] = true;
            reply["elements"] = elements;
        } else {
            fail(notYet(cmd));
        }
    } else if (cmd == linkwire::cmd::ping) {
        reply["ok"] = true;
    } else {
        fail("unknown command");
    }
    // Branches that did not return early meet here, so each of them sends exactly one reply.
    send_(reply);
}

void LinkCommands::takeOwnInits(const Json& request) {
    // An absent or malformed list keeps the set from an earlier request, while an empty array
    // clears it.
    if (auto names = args::strings(request, "ownInits"))
        services_.rerender->ownInits = std::set<std::string>(names->begin(), names->end());
}

std::string LinkCommands::rerenderText(const std::vector<std::string>& types) {
    // No render text becomes an empty string, to which `appendDetail` adds the rerun text without
    // a leading comma.
    return services_.rerender->autoRender(types).value_or("");
}

void LinkCommands::inject(const Json& request, Json& reply) {
    const std::string path = args::string(request, "path");
    const auto types = args::stringsOrEmpty(request, "types");
    takeOwnInits(request);
    // Checked before the open, since dlopen already runs the image's initialisers.
    if (auto refused = folders_.check(path)) {
        reply["ok"] = false;
        reply["error"] = *refused;
        return;
    }
    // The load time starts after the path check and includes forgetting resolved types further
    // down.
    const auto loadStart = Clock::now();
    ::dlerror();
    // Global, as the platform's loader opens it: code injected later binds to what this image
    // adds (an overlay's new functions), which a local image would hide from it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        // The error state was cleared before the open, so the text read here belongs to this
        // failure. Reading it clears it again, so it is read just once.
        reply.update(native::loadFailure(::dlerror()));
        return;
    }
    // A body or other member that now returns another type (a fresh view copy inside it) is read
    // with the type its conformance and its callers resolved: that must be asked again before
    // anything renders.
    if (auto file = native::ElfFile::open(path); file && native::replacesOpaqueTypes(*file)) {
        const auto images = native::loadedImages();
        reply["associatedTypes"] = native::forgetResolvedAssociatedTypes(images);
        reply["typeNames"] = native::forgetResolvedOpaqueTypeNames(images);
    }
    const long long loadMs = millisecondsSince(loadStart);
    const auto renderStart = Clock::now();
    std::string detail = rerenderText(types);
    // The handle is not closed afterwards: unloading the image could unmap code the app now runs.
    appendDetail(detail, services_.rerender->rerun(reruns(request), handle));
    reply["ok"] = true;
    reply["loadMs"] = loadMs;
    reply["rerenderMs"] = millisecondsSince(renderStart);
    reply["detail"] = detail;
}

void LinkCommands::injectFile(const Json& request, Json& reply) {
    const std::string path = args::string(request, "path");
    const auto types = args::stringsOrEmpty(request, "types");
    takeOwnInits(request);
    const auto loadStart = Clock::now();
    if (auto refused = folders_.check(path)) {
        reply["ok"] = false;
        reply["error"] = *refused;
        return;
    }
    Json result = injector_(path, args::stringsOrEmpty(request, "contexts"),
                            args::stringsOrEmpty(request, "layoutTypes"), args::stringsOrEmpty(request, "hidden"));
    // `value` throws on anything but an object, so another kind of result is replaced by an empty
    // one first.
    if (!result.is_object()) result = Json::object();
    // Only a literal true counts as success; 1 or "true" takes the failure path, with a general
    // message if the injector gave none.
    if (result.value("ok", Json()) != Json(true)) {
        auto error = result.find("error");
        reply["ok"] = false;
        reply["error"] = error != result.end() && error->is_string() ? error->get<std::string>() : "injection failed";
        return;
    }
    const long long loadMs = millisecondsSince(loadStart);
    const auto renderStart = Clock::now();
    std::string detail = rerenderText(types);
    auto runs = reruns(request);
    // The open adds a reference to the loaded image and the close gives it back, so the count ends
    // where it began. If the image is not loaded, the open gives null and the reruns are skipped.
    if (!runs.empty()) {
        // Only an image the injector already loaded: this opens no new one.
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            appendDetail(detail, services_.rerender->rerun(runs, handle));
            ::dlclose(handle);
        }
    }
    reply["ok"] = true;
    reply["loadMs"] = loadMs;
    reply["rerenderMs"] = millisecondsSince(renderStart);
    auto symbols = result.find("symbols");
    reply["symbols"] = symbols != result.end() && symbols->is_number() ? *symbols : Json(0);
    // How many call sites now reach the new code: none means nothing running will ever call it.
    auto rebound = result.find("rebound");
    // Left out when the injector gave no number, so an unknown count is not read as zero;
    // "symbols" falls back to 0 instead.
    if (rebound != result.end() && rebound->is_number()) reply["rebound"] = *rebound;
    auto classes = result.find("classes");
    reply["classes"] = classes != result.end() && classes->is_array() ? *classes : Json::array();
    reply["detail"] = injectFileDetail(result, detail);
}

void LinkCommands::touch(const std::string& cmd, const Json& request, Json& reply) {
    auto& synth = *services_.touchSynth;
    if (!synth.available()) {
        reply["ok"] = false;
        reply["error"] = notYet(cmd);
        return;
    }
    // Normalized coordinates are converted here, so the touch calls below take one kind of point;
    // a missing coordinate counts as 0.
    Point point = services_.gestures->point(args::number(request, "x", 0), args::number(request, "y", 0),
                                            args::boolean(request, "normalized", false));
    // Only a touch-down looks up a window; a move or an up is passed on with the point alone.
    WindowRef window = cmd == linkwire::cmd::touchDown ? services_.gestures->window() : nullptr;
    if (cmd == linkwire::cmd::touchDown && window) synth.liveBeganAt(point, window);
    else if (cmd == linkwire::cmd::touchMove) synth.liveMovedTo(point);
    else synth.liveEndedAt(point);
    reply["ok"] = true;
}

void LinkCommands::flash(const Json& request, Json& reply) {
    const double ms = args::number(request, "ms", 400);
    if (WindowRef key = services_.gestures->window()) {
        // The level works out as 2000 + 1000 = 3000.
        if (WindowRef overlay = services_.overlay->show(key, alertLevel + 1000, 1, 0, 1, 1)) {
            // The command stays here while the overlay shows, by default 400 / 1000 = 0.4 seconds,
            // so the reply goes out after the overlay is hidden.
            services_.gestures->spin(ms / 1000);
            services_.overlay->hide(overlay);
        }
    }
    reply["ok"] = true;
    addMissing(reply, services_.inspect->screenInfo());
}

void LinkCommands::interaction(const std::string& cmd, const Json& request, Json& reply) {
    // The interaction service is asked first; inspection is tried only when it gives no result, so
    // an action is not carried out twice.
    auto result = services_.interaction->run(request);
    // Waits, taps, typing, scrolling and questions about a point belong to inspection; they answer
    // even before the interaction service is there.
    if (!result) {
        // Most fallbacks fill `outcome`, which becomes a plain result below. A pick sets `result`
        // directly because it carries extra fields, and if neither is set the reply is "not
        // available yet".
        std::optional<Outcome> outcome;
        auto& inspect = *services_.inspect;
        // Tells an absent coordinate from 0, which is a valid position.
        auto optionalNumber = [&](const char* key) -> std::optional<double> {
            auto it = request.find(key);
            return it != request.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
        };
        if (cmd == linkwire::cmd::await) outcome = inspect.await(request);
        else if (cmd == linkwire::cmd::awaitIdle)
            outcome = inspect.awaitIdle(milliseconds(request, "timeoutMs", 3000), milliseconds(request, "minStableMs", 250));
        else if (cmd == linkwire::cmd::tap) outcome = inspect.tap(request);
        else if (cmd == linkwire::cmd::type)
            outcome = inspect.typeText(args::string(request, "text"), args::number(request, "delayMs", 0));
        else if (cmd == linkwire::cmd::scroll)
            outcome = inspect.scroll(optionalNumber("x"), optionalNumber("y"), args::number(request, "dx", 0),
                                     args::number(request, "dy", 300));
        else if (cmd == linkwire::cmd::layoutIssues) {
            if (auto text = inspect.layoutIssues()) outcome = Outcome{true, *text};
        } else if (cmd == linkwire::cmd::viewAt || cmd == linkwire::cmd::pickAt) {
            auto x = optionalNumber("x"), y = optionalNumber("y");
            if (!x || !y) {
                // A missing coordinate gets its own error, so it is not mistaken for a service
                // that is not ready.
                outcome = Outcome{false, "need x and y"};
            } else {
                Point p = services_.gestures->point(*x, *y, args::boolean(request, "normalized", false));
                if (cmd == linkwire::cmd::viewAt) {
                    if (auto text = inspect.viewAtPoint(p)) outcome = Outcome{true, *text};
                } else if (auto picked = inspect.pick(p)) {
                    result = Interaction::Result{true, "picked", *picked};
                }
            }
        }
        if (outcome) result = Interaction::Result{outcome->ok, outcome->text};
    }
    if (!result) {
        reply["ok"] = false;
        reply["error"] = notYet(cmd);
        return;
    }
    answer(reply, *result);
    if (args::boolean(request, "tree", true)) {
        // The short spin gives the interaction time to take effect; without it, a screen that has
        // not reacted yet could pass for idle.
        services_.gestures->spin(0.05);
        // Waits at most 700 ms by default for 120 ms of calm, the same figures as a held wait
        // uses. The outcome is ignored, so the tree is read even if the screen is still moving.
        services_.inspect->awaitIdle(milliseconds(request, "settleMs", 700), 120);
        if (auto tree = services_.inspect->describe(false)) reply["tree"] = *tree;
    }
}

}  // namespace pevra::runtime

// AccessibilityPlatformTranslation for the stand-in platform: the translator turns the simulated
// device's accessibility elements into platform elements. Every piece of information is asked for
// through the bridge delegate's request block, tagged with the translation's delegate token; the
// device answers with the app's elements {id, frame (screen points), traits, label, value,
// identifier, enabled, children}. Traits become the platform's roles ("AXButton", "AXStaticText"...).
#include "Knobs.h"
#include "PvObjC.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

using nlohmann::json;

namespace {

// Turns JSON descriptions of a device's accessibility elements into reference-counted objects read
// through C functions. A caller sets a delegate on the shared translator and switches on tokens
// and accessibility; the frontmost and hit-test calls then ask the device through the delegate's
// block and wrap the answer as a translation. A platform element holds a translation, and its
// getters read that translation's JSON, asking the device first when only an id is known. Children
// take their parent's token, so their requests follow the same route. No mutex here is held while
// the delegate is called.
int respondsFn(const PvObject*, const char* selector) { return !pvknobs::selectorAbsent(selector); }

// --- requests and responses ---------------------------------------------------------------------

struct Payload {
    // Has to stay the first member: the code casts between PvObject pointers and pointers to the
    // whole struct. The same holds for the translator, translation and element structs.
    PvObject base;
    // A pointer because the object comes from calloc, which runs no constructors. payloadDestroy
    // deletes it.
    std::string* text;
};
void payloadDestroy(PvObject* self) { delete reinterpret_cast<Payload*>(self)->text; }
// Gives a new string object holding the JSON text, which the asker releases; any other key gives
// null.
PvObject* payloadValueForKey(PvObject* self, const char* key) {
    return std::strcmp(key, "payload") == 0 ? PvStringCreate(reinterpret_cast<Payload*>(self)->text->c_str()) : nullptr;
}
const PvClass kRequest = {"AXPTranslatorRequest", respondsFn, payloadDestroy, nullptr, payloadValueForKey, nullptr};

// The new object carries one reference, which belongs to the caller.
PvObject* makePayload(const PvClass* isa, const json& value) {
    auto* p = static_cast<Payload*>(calloc(1, sizeof(Payload)));
    PvObjectInit(&p->base, isa);
    p->text = new std::string(value.dump());
    return &p->base;
}

// --- the translator -----------------------------------------------------------------------------

struct Translator {
    PvObject base;
    std::mutex* mutex;
    PvObject* delegate;
    // Both switches start false because the translator is zeroed memory, so no request goes out
    // until a caller has set both.
    bool supportsTokens;
    bool enabled;
};

// Takes a reference under the lock, so a setter that swaps the delegate on another thread cannot
// destroy it during a call. The caller must release it. Null when either switch is off.
PvObject* retainedDelegate(Translator* t) {
    std::lock_guard lock(*t->mutex);
    return t->supportsTokens && t->enabled ? PvRetain(t->delegate) : nullptr;
}

/// Asks the device through the delegate's block for `token`; the answer's payload, or nothing.
std::optional<json> ask(Translator* t, const std::string& token, const json& request) {
    PvObject* delegate = retainedDelegate(t);
    if (!delegate) return std::nullopt;
    // The delegate's method table hands back a plain function pointer for a selector. A null one
    // means the delegate lacks the method, and the request ends without an answer.
    auto fn = delegate->isa->method ? reinterpret_cast<PvAXBridgeCallbackFn>(
                                          delegate->isa->method(delegate, "accessibilityTranslationDelegateBridgeCallbackWithToken:"))
                                    : nullptr;
    std::optional<json> out;
    if (fn) {
        PvAXRequestBlock block = fn(delegate, token.c_str());
        if (block.call) {
            PvObject* req = makePayload(&kRequest, request);
            PvObject* response = block.call(block.context, req);
            PvRelease(req);
            PvObject* payload = PvValueForKey(response, "payload");
            if (PvStringText(payload)) {
                // Parsing is told not to throw. Malformed text gives a discarded value, which is
                // not an object, so it ends up as no answer.
                auto j = json::parse(PvStringText(payload), nullptr, false);
                if (j.is_object()) out = j;
            }
            PvRelease(payload);
            PvRelease(response);
        }
        // The context is released whether or not the block could be called.
        if (block.release) block.release(block.context);
    }
    PvRelease(delegate);
    return out;
}

// A missing delegate or conversion method is not an error: the frame then comes back unchanged, in
// the device's coordinates.
PvRect convertFrame(Translator* t, PvRect frame, const std::string& token) {
    PvObject* delegate = retainedDelegate(t);
    if (!delegate) return frame;
    auto fn = delegate->isa->method ? reinterpret_cast<PvAXConvertFrameFn>(
                                          delegate->isa->method(delegate, "accessibilityTranslationConvertPlatformFrameToSystem:withToken:"))
                                    : nullptr;
    if (fn) frame = fn(delegate, frame, token.c_str());
    PvRelease(delegate);
    return frame;
}

// Set on the first call of AXPTranslator_sharedInstance. The element getters receive no
// translator, so they reach the device through this one.
Translator* gShared = nullptr;

// --- translations and elements ------------------------------------------------------------------

struct TranslationState {
    std::mutex mutex;
    // Guarded by the mutex, since the token can be replaced after the translation was made.
    std::string token;
    long id = 0;
    std::optional<json> element;  // what the device said of it, once asked
};
struct Translation {
    PvObject base;
    TranslationState* state;
};
void translationDestroy(PvObject* self) { delete reinterpret_cast<Translation*>(self)->state; }
const PvClass kTranslation = {"AXPTranslationObject", respondsFn, translationDestroy, nullptr, nullptr, nullptr};

PvObject* makeTranslation(const std::string& token, const json& element) {
    auto* t = static_cast<Translation*>(calloc(1, sizeof(Translation)));
    PvObjectInit(&t->base, &kTranslation);
    t->state = new TranslationState;
    t->state->token = token;
    // A bare number is only a reference: for 7 the id is stored and the first getter that needs
    // data sends {"op": "element", "element": 7}. A full object is kept at once and needs no
    // request.
    if (element.is_number_integer()) {
        t->state->id = element.get<long>();
    } else {
        t->state->id = element.value("id", 0L);
        t->state->element = element;
    }
    return &t->base;
}

// Holds one reference to its translation. Elements made from the same translation share its token
// and its fetched data.
struct Element {
    PvObject base;
    PvObject* translation;
};
void elementDestroy(PvObject* self) { PvRelease(reinterpret_cast<Element*>(self)->translation); }
const PvClass kElement = {"NSAccessibilityElement", respondsFn, elementDestroy, nullptr, nullptr, nullptr};

/// The element's data, asked for once; nothing when the device gave none.
std::optional<json> elementData(PvObject* element) {
    auto* s = reinterpret_cast<Translation*>(reinterpret_cast<Element*>(element)->translation)->state;
    std::string token;
    long id;
    {
        std::lock_guard lock(s->mutex);
        // Returns a copy made under the lock, so callers may read or alter it freely.
        if (s->element) return s->element;
        token = s->token;
        id = s->id;
    }
    if (!gShared) return std::nullopt;
    // Asked with the lock released, because the delegate runs code from outside. Two threads may
    // therefore both ask for the same element; the later answer is the one kept.
    auto answer = ask(gShared, token, json{{"op", "element"}, {"element", id}});
    // A failed answer is not remembered, so the next getter asks the device again.
    if (!answer || !answer->contains("element") || !(*answer)["element"].is_object()) return std::nullopt;
    std::lock_guard lock(s->mutex);
    s->element = (*answer)["element"];
    return s->element;
}

// Copies the token under the lock, because a setter on another thread may be replacing it.
std::string tokenOf(PvObject* element) {
    auto* s = reinterpret_cast<Translation*>(reinterpret_cast<Element*>(element)->translation)->state;
    std::lock_guard lock(s->mutex);
    return s->token;
}

// The application flag wins over any traits.
std::string roleOf(const json& e) {
    if (e.value("application", false)) return "AXApplication";
    long traits = e.contains("traits") && e["traits"].is_number_integer() ? e["traits"].get<long>() : 0;
    // The order matters when several bits are set, as the first match wins: traits 65 (1 + 64)
    // give "AXButton", not "AXStaticText".
    static const std::pair<long, const char*> roles[] = {{1, "AXButton"}, {32, "AXButton"},       {2, "AXLink"},
                                                         {1024, "AXTextField"}, {4096, "AXSlider"}, {4, "AXImage"},
                                                         {65536, "AXHeading"},  {64, "AXStaticText"}};
    for (const auto& [bit, role] : roles)
        if (traits & bit) return role;
    // Reached when no listed bit is set. Traits 256 alone give "AXGroup" for an element with
    // children and "AXUnknown" for one without.
    auto children = e.value("children", json::array());
    return children.is_array() && !children.empty() ? "AXGroup" : "AXUnknown";
}

// Null when the device gave no answer or named no element, as for a point with nothing under it.
// The translation starts with its data, so its getters need no second request.
PvObject* translationFromAnswer(const std::optional<json>& answer, const std::string& token) {
    if (!answer || !answer->contains("element") || !(*answer)["element"].is_object()) return nullptr;
    return makeTranslation(token, (*answer)["element"]);
}

// Tells two cases apart: 1 means the device gave no data, while 0 with a null result means the
// element is known but has no string under this key.
int stringAttribute(PvObject* element, const char* key, PvObject** out) {
    *out = nullptr;
    auto e = elementData(element);
    if (!e) return 1;
    if (e->contains(key) && (*e)[key].is_string()) *out = PvStringCreate((*e)[key].get<std::string>().c_str());
    return 0;
}

}  // namespace

extern "C" {

// A symbol the knobs mark absent is still defined here, so a caller sees it as missing only by
// asking this function first. respondsFn does the same for selectors.
__attribute__((visibility("default"))) int PvExports(const char* symbol) { return !pvknobs::symbolAbsent(symbol); }

// A namespace-scope constant has internal linkage in C++ unless it was declared extern before, so
// without this line the class would not be exported.
__attribute__((visibility("default"))) extern const PvClass PvClass_AXPTranslator;
const PvClass PvClass_AXPTranslator = {"AXPTranslator", respondsFn, nullptr, nullptr,
                                                                            nullptr, nullptr};
__attribute__((visibility("default"))) extern const PvClass PvClass_AXPTranslatorResponse;
const PvClass PvClass_AXPTranslatorResponse = {
    "AXPTranslatorResponse", respondsFn, payloadDestroy, nullptr, payloadValueForKey, nullptr};

__attribute__((visibility("default"))) PvObject* AXPTranslator_sharedInstance(void) {
    static std::once_flag once;
    // Threads arriving together still get a single translator. The first reference stays with
    // gShared, so it outlives its callers, and each caller receives one more to release.
    std::call_once(once, [] {
        gShared = static_cast<Translator*>(calloc(1, sizeof(Translator)));
        PvObjectInit(&gShared->base, &PvClass_AXPTranslator);
        gShared->mutex = new std::mutex;
    });
    return PvRetain(&gShared->base);
}

// The payload is "{}", which parses as an object without "element". A delegate that answers with
// it makes the lookups return null.
__attribute__((visibility("default"))) PvObject* AXPTranslatorResponse_emptyResponse(void) {
    return makePayload(&PvClass_AXPTranslatorResponse, json::object());
}

// Keys of the translator. Setters answer 0.
__attribute__((visibility("default"))) int AXPTranslator_setBridgeTokenDelegate_(PvObject* self, PvObject* delegate) {
    auto* t = reinterpret_cast<Translator*>(self);
    std::lock_guard lock(*t->mutex);
    // Retained before the old one is released, so setting the same delegate again cannot destroy
    // it in between.
    PvRetain(delegate);
    PvRelease(t->delegate);
    t->delegate = delegate;
    return 0;
}
__attribute__((visibility("default"))) PvObject* AXPTranslator_bridgeTokenDelegate(PvObject* self) {
    auto* t = reinterpret_cast<Translator*>(self);
    std::lock_guard lock(*t->mutex);
    // Retained under the lock, so the caller gets a reference that a later change of delegate does
    // not take away.
    return PvRetain(t->delegate);
}
__attribute__((visibility("default"))) int AXPTranslator_setSupportsDelegateTokens_(PvObject* self, int value) {
    auto* t = reinterpret_cast<Translator*>(self);
    std::lock_guard lock(*t->mutex);
    t->supportsTokens = value != 0;
    return 0;
}
__attribute__((visibility("default"))) int AXPTranslator_supportsDelegateTokens(PvObject* self) {
    return reinterpret_cast<Translator*>(self)->supportsTokens;
}
__attribute__((visibility("default"))) int AXPTranslator_setAccessibilityEnabled_(PvObject* self, int value) {
    auto* t = reinterpret_cast<Translator*>(self);
    std::lock_guard lock(*t->mutex);
    t->enabled = value != 0;
    return 0;
}
__attribute__((visibility("default"))) int AXPTranslator_accessibilityEnabled(PvObject* self) {
    return reinterpret_cast<Translator*>(self)->enabled;
}

__attribute__((visibility("default"))) PvObject* AXPTranslator_frontmostApplicationWithDisplayId_bridgeDelegateToken_(
    PvObject* self, uint32_t displayId, const char* token) {
    // Only display 0 is served; another one gives null without asking the device. The token is
    // checked here because building a std::string from a null pointer is undefined.
    if (displayId != 0 || !token) return nullptr;
    return translationFromAnswer(ask(reinterpret_cast<Translator*>(self), token, json{{"op", "frontmost"}}), token);
}

__attribute__((visibility("default"))) PvObject* AXPTranslator_objectAtPoint_displayId_bridgeDelegateToken_(
    PvObject* self, PvPoint point, uint32_t displayId, const char* token) {
    if (displayId != 0 || !token) return nullptr;
    // The point goes to the device as given. Only frames pass through the delegate's conversion,
    // when they are read.
    return translationFromAnswer(
        ask(reinterpret_cast<Translator*>(self), token, json{{"op", "hitTest"}, {"x", point.x}, {"y", point.y}}), token);
}

__attribute__((visibility("default"))) PvObject* AXPTranslator_macPlatformElementFromTranslation_(PvObject* self,
                                                                                                PvObject* translation) {
    (void)self;
    // The class pointer is compared because the getters cast without checking; an object of
    // another class would be read as a translation.
    if (!translation || translation->isa != &kTranslation) return nullptr;
    auto* e = static_cast<Element*>(calloc(1, sizeof(Element)));
    PvObjectInit(&e->base, &kElement);
    e->translation = PvRetain(translation);
    return &e->base;
}

// Keys of a translation.
__attribute__((visibility("default"))) int AXPTranslationObject_setBridgeDelegateToken_(PvObject* self, const char* token) {
    if (!self || self->isa != &kTranslation || !token) return 1;
    auto* s = reinterpret_cast<Translation*>(self)->state;
    std::lock_guard lock(s->mutex);
    // Applies to later requests and frame conversions. Data already fetched under the old token is
    // kept.
    s->token = token;
    return 0;
}
/// A malloc'd copy of the token.
__attribute__((visibility("default"))) char* AXPTranslationObject_bridgeDelegateToken(PvObject* self) {
    auto* s = reinterpret_cast<Translation*>(self)->state;
    std::lock_guard lock(s->mutex);
    return strdup(s->token.c_str());
}

// The element's getters answer 0, or non-zero where the real ones throw (the device gave nothing).
__attribute__((visibility("default"))) PvObject* NSAccessibilityElement_translation(PvObject* self) {
    // The caller gets its own reference and must release it.
    return PvRetain(reinterpret_cast<Element*>(self)->translation);
}

__attribute__((visibility("default"))) int NSAccessibilityElement_accessibilityFrame(PvObject* self, PvRect* out) {
    *out = PvRect{0, 0, 0, 0};
    auto e = elementData(self);
    // Looking up a missing "frame" adds a null to this local copy, not to the stored data, and
    // then fails the array test.
    if (!e || !(*e)["frame"].is_array() || (*e)["frame"].size() != 4) return 1;
    const auto& f = (*e)["frame"];
    // Each number is checked first because get<double> throws on any other type.
    for (const auto& v : f)
        if (!v.is_number()) return 1;
    *out = convertFrame(gShared, PvRect{f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()},
                        tokenOf(self));
    return 0;
}

__attribute__((visibility("default"))) int NSAccessibilityElement_accessibilityRole(PvObject* self, PvObject** out) {
    *out = nullptr;
    auto e = elementData(self);
    if (!e) return 1;
    *out = PvStringCreate(roleOf(*e).c_str());
    return 0;
}

__attribute__((visibility("default"))) int NSAccessibilityElement_accessibilityLabel(PvObject* self, PvObject** out) {
    return stringAttribute(self, "label", out);
}
__attribute__((visibility("default"))) int NSAccessibilityElement_accessibilityValue(PvObject* self, PvObject** out) {
    return stringAttribute(self, "value", out);
}
__attribute__((visibility("default"))) int NSAccessibilityElement_accessibilityIdentifier(PvObject* self, PvObject** out) {
    return stringAttribute(self, "identifier", out);
}

__attribute__((visibility("default"))) int NSAccessibilityElement_isAccessibilityEnabled(PvObject* self, int* out) {
    *out = 0;
    auto e = elementData(self);
    if (!e) return 1;
    // Bit 256 overrules the "enabled" field: traits 257 give a button that is reported as disabled
    // even when "enabled" is true or missing.
    long traits = e->contains("traits") && (*e)["traits"].is_number_integer() ? (*e)["traits"].get<long>() : 0;
    *out = e->value("enabled", true) && !(traits & 256);
    return 0;
}

__attribute__((visibility("default"))) int NSAccessibilityElement_accessibilityChildren(PvObject* self, PvObject** out) {
    *out = nullptr;
    auto e = elementData(self);
    if (!e) return 1;
    // Children are given as data or ids without a token, so they take the parent's to reach the
    // same device.
    std::string token = tokenOf(self);
    PvObject* children = PvArrayCreate();
    // An element without a child list succeeds with an empty array; only missing data for the
    // element itself is a failure.
    auto list = e->value("children", json::array());
    if (list.is_array()) {
        for (const auto& child : list) {
            // Objects and integer ids are the two forms makeTranslation understands. Anything else
            // is skipped and leaves no gap in the array.
            if (!child.is_object() && !child.is_number_integer()) continue;
            PvObject* translation = makeTranslation(token, child);
            PvArrayAppend(children, AXPTranslator_macPlatformElementFromTranslation_(nullptr, translation));
            // The element took its own reference, so the one from makeTranslation is dropped here;
            // keeping it would leak the translation.
            PvRelease(translation);
        }
    }
    *out = children;
    return 0;
}

}  // extern "C"

// The simulator's accessibility tree read through the translation framework: the frontmost
// application, a walk of its tree and a grid of point probes for what the tree does not reach.
#include "simbridge/PevraAXBridge.h"
#include "simbridge/SimBridge.h"
#include "simbridge/SimRuntime.h"

#include "platform/Tools.h"

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <random>
#include <set>

namespace pevra {

using namespace SimRuntime;

namespace {
const char* kTranslationFramework =
    "/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework/AccessibilityPlatformTranslation";
const char* kSendRequest = "sendAccessibilityRequestAsync:completionQueue:completionHandler:";

using ObjectFn = PvObject* (*)(PvObject*);
using StatusObjectFn = int (*)(PvObject*, PvObject**);
using FrontmostFn = PvObject* (*)(PvObject*, uint32_t, const char*);
using AtPointFn = PvObject* (*)(PvObject*, PvPoint, uint32_t, const char*);
using PlatformElementFn = PvObject* (*)(PvObject*, PvObject*);
using SetTokenFn = int (*)(PvObject*, const char*);

// Set up once for the process; tests may forget it to set it up again.
std::mutex gSetupMutex;
// Set before the attempt, so a failure is remembered too: later calls return the null gTranslator
// without trying again.
bool gSetUp = false;
SimObject gTranslator;

// Loads the framework, then points the shared translator at the bridge. gTranslator is assigned
// only after all three settings were accepted, so no caller gets a half-configured translator. The
// lock is held throughout, which makes a second thread wait for the result of the first.
SimObject setUpTranslator() {
    std::lock_guard lock(gSetupMutex);
    if (gSetUp) return gTranslator;
    gSetUp = true;
    void* handle = dlopen(Tools::path(kTranslationFramework).c_str(), RTLD_NOW);
    if (!handle) return nullptr;
    // Has to come before the class lookup below, which relies on the framework being known to the
    // runtime.
    addFramework(handle);
    auto sharedInstance = reinterpret_cast<PvObject* (*)()>(classMethod("AXPTranslator", "sharedInstance"));
    if (!sharedInstance) return nullptr;
    SimObject translator = adopt(sharedInstance());
    auto bridge = PevraAXBridge::shared();
    auto setDelegate = methodAs<int (*)(PvObject*, PvObject*)>(translator.get(), "setBridgeTokenDelegate:");
    auto setTokens = methodAs<int (*)(PvObject*, int)>(translator.get(), "setSupportsDelegateTokens:");
    auto setEnabled = methodAs<int (*)(PvObject*, int)>(translator.get(), "setAccessibilityEnabled:");
    // A key the translator refuses leaves no translator, as an exception would.
    if (!setDelegate || !setTokens || !setEnabled || setDelegate(translator.get(), bridge->delegate()) != 0 ||
        setTokens(translator.get(), 1) != 0 || setEnabled(translator.get(), 1) != 0)
        return nullptr;
    gTranslator = translator;
    return gTranslator;
}

// Makes a random token in the version 4 UUID layout. The fourth group keeps 14 random bits and
// sets the top one, so it runs from 8000 to BFFF. The text is 32 digits and 4 hyphens, and with
// the closing zero it exactly fills the 37 bytes.
std::string newToken() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    uint64_t a = random(), b = random();
    char text[37];
    snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", uint32_t(a >> 32), uint32_t(a >> 16) & 0xFFFF,
             uint32_t(a) & 0xFFF, uint32_t((b >> 48) & 0x3FFF) | 0x8000, (unsigned long long)(b & 0xFFFFFFFFFFFFull));
    return text;
}

bool isElement(const PvObject* object) { return object && std::string(PvClassName(object)) == "NSAccessibilityElement"; }

// A missing method or a failed call gives a zero rectangle, whatever the call may have written
// before failing. Such a frame contains no probe point, so it cannot hide anything from the grid
// in elementsWithLimit.
PvRect frameOf(PvObject* element) {
    PvRect frame{0, 0, 0, 0};
    auto get = methodAs<int (*)(PvObject*, PvRect*)>(element, "accessibilityFrame");
    if (!get || get(element, &frame) != 0) return PvRect{0, 0, 0, 0};
    return frame;
}

/// A string attribute: nothing when the element does not answer; nullopt-with-failure when it "throws".
bool readString(PvObject* element, const char* selector, std::optional<std::string>& out) {
    out.reset();
    auto get = methodAs<StatusObjectFn>(element, selector);
    if (!get) return true;
    PvObject* value = nullptr;
    if (get(element, &value) != 0) return false;
    // Takes over the reference the getter returned, so it is released on leaving, after the text
    // has been copied.
    SimObject held = adopt(value);
    out = PevraAXString(value);
    return true;
}

// The right and bottom edges are outside: with x 0 and width 40, the point 20 is inside and 40 is
// not. An empty rectangle contains nothing.
bool contains(const PvRect& r, double x, double y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

void setTranslationToken(PvObject* translation, const std::string& token) {
    if (auto set = methodAs<SetTokenFn>(translation, "setBridgeDelegateToken:")) set(translation, token.c_str());
}

/// Marks a reading of one object: the outermost call starts it anew.
class Reading {
public:
    // Only the step from 0 to 1 clears the time-out, so a Reading made within another on the same
    // thread leaves it in force. The count belongs to the thread and not to the token.
    explicit Reading(const std::string& token) {
        if (depth()++ == 0) PevraAXBridge::shared()->beginReading(token);
    }
    ~Reading() { --depth(); }

private:
    static int& depth() {
        static thread_local int d = 0;
        return d;
    }
};
}  // namespace

// Clears both the flag and the translator, as either one alone would not lead to a fresh set-up:
// setUpTranslator looks only at the flag.
void forgetTranslatorForTesting() {
    std::lock_guard lock(gSetupMutex);
    gSetUp = false;
    gTranslator.reset();
}

// Empty strings count as no value, so describe leaves their keys out of the JSON. Objects of other
// classes than the two string classes fall back to their description.
std::optional<std::string> PevraAXString(PvObject* object) {
    if (!object) return std::nullopt;
    std::string cls = PvClassName(object);
    if (const char* text = PvStringText(object)) {
        if (cls == "NSString" || cls == "NSAttributedString") {
            if (!*text) return std::nullopt;
            return std::string(text);
        }
    }
    return describe(object);
}

// Fails with code 10 without a translator, with the lookup's own error without a device, and with
// 11 when the device lacks the request method. The token is registered last, so no failed attempt
// leaves a route behind.
std::shared_ptr<PevraSimAccessibility> PevraSimAccessibility::accessibilityForUDID(const std::string& udid,
                                                                                   const std::string& developerDir,
                                                                                   SimBridgeError* error) {
    auto translator = setUpTranslator();
    if (!translator) {
        setError(error, SimBridgeErrors::make(10, "this Mac's accessibility translation framework isn't available"));
        return nullptr;
    }
    auto device = PevraSimDisplay::deviceForUDID(udid, developerDir, error);
    if (!device) return nullptr;
    if (!responds(device.get(), kSendRequest)) {
        setError(error, SimBridgeErrors::make(11, "this Xcode's simulator doesn't answer accessibility requests"));
        return nullptr;
    }
    auto object = std::shared_ptr<PevraSimAccessibility>(new PevraSimAccessibility);
    object->translator_ = translator;
    object->device_ = device;
    object->token_ = newToken();
    // Needed before any reading, because the bridge gives an unknown token the empty response. The
    // destructor removes the route again.
    PevraAXBridge::shared()->registerToken(object->token_, device);
    return object;
}

std::shared_ptr<PevraSimAccessibility> PevraSimAccessibility::forUDID(const std::string& udid, const std::string& developerDir) {
    SimBridgeError error;
    auto object = accessibilityForUDID(udid, developerDir, &error);
    if (!object) throw SimBridgeFailure(error);
    return object;
}

PevraSimAccessibility::~PevraSimAccessibility() { PevraAXBridge::shared()->unregisterToken(token_); }

SimObject PevraSimAccessibility::frontmost() {
    Reading reading(token_);
    return frontmostInReading();
}

// Gets the frontmost application as a translation, then has the translator turn it into a platform
// element. Callers open a Reading first, which is what clears an earlier time-out. Null stands for
// each kind of failure, including a result of another class.
SimObject PevraSimAccessibility::frontmostInReading() {
    PevraAXBridge::shared()->setDevice(device_);
    auto ask = methodAs<FrontmostFn>(translator_.get(), "frontmostApplicationWithDisplayId:bridgeDelegateToken:");
    auto platform = methodAs<PlatformElementFn>(translator_.get(), "macPlatformElementFromTranslation:");
    if (!ask || !platform) return nullptr;
    SimObject translation = adopt(ask(translator_.get(), 0, token_.c_str()));
    if (!translation) return nullptr;
    // The token goes on before the conversion, because it is the only key by which the bridge
    // finds the device for a request.
    setTranslationToken(translation.get(), token_);
    SimObject element = adopt(platform(translator_.get(), translation.get()));
    if (!isElement(element.get())) return nullptr;
    stamp(element.get());
    return element;
}

// Puts the token on the translation behind an element. The walk does this for each element before
// reading it, so that the requests its attributes cause can be routed. An element without a
// translation method is left as it is.
void PevraSimAccessibility::stamp(PvObject* element) {
    auto translationOf = methodAs<ObjectFn>(element, "translation");
    if (!translationOf) return;
    SimObject translation = adopt(translationOf(element));
    setTranslationToken(translation.get(), token_);
}

std::optional<std::string> PevraSimAccessibility::frontmostName() {
    Reading reading(token_);
    auto element = frontmostInReading();
    if (!element) return std::nullopt;
    std::optional<std::string> label;
    // A failed read and a missing label look the same to the caller: both give nullopt.
    if (!readString(element.get(), "accessibilityLabel", label)) return std::nullopt;
    return label;
}

// Builds the JSON for one element. The first attribute that fails ends the reading and returns
// what has been gathered, so later keys may be missing. Frame and depth are set before any
// attribute can fail, and the duplicate check in elementsWithLimit relies on the frame being
// there.
JSONValue PevraSimAccessibility::describe(PvObject* element, int depth) {
    PvRect f = frameOf(element);
    JSONValue d = JSONValue::object();
    d["frame"] = JSONValue::array({f.x, f.y, f.width, f.height});
    d["depth"] = depth;
    std::optional<std::string> text;
    if (!readString(element, "accessibilityRole", text)) return d;
    // Drops the prefix, so AXButton becomes Button; a role without it is kept whole.
    if (text) d["role"] = text->rfind("AX", 0) == 0 ? text->substr(2) : *text;
    for (auto [selector, key] : {std::pair{"accessibilityLabel", "label"}, std::pair{"accessibilityValue", "value"},
                                 std::pair{"accessibilityIdentifier", "identifier"}}) {
        if (!readString(element, selector, text)) return d;
        if (text) d[key] = *text;
    }
    // Stays 0 when the element has no such method, so the element is then listed as not enabled.
    int enabled = 0;
    auto isEnabled = methodAs<int (*)(PvObject*, int*)>(element, "isAccessibilityEnabled");
    if (isEnabled && isEnabled(element, &enabled) != 0) return d;
    d["enabled"] = enabled != 0;
    return d;
}

// Lists elements in two passes that share one budget: a depth-first walk from the application,
// then point probes for elements the walk missed. A limit of zero or less gives an empty list, not
// an error; nullopt is kept for having no application.
std::optional<std::vector<JSONValue>> PevraSimAccessibility::elementsWithLimit(int limit, SimBridgeError* error) {
    Reading reading(token_);
    auto root = frontmostInReading();
    if (!root) {
        setError(error, SimBridgeErrors::make(12, "the simulator showed no application to read (still starting?)"));
        return std::nullopt;
    }
    std::vector<JSONValue> list;
    // Compares addresses, which catches cycles and shared children but not a second object made
    // for the same element; the probes compare frames for that.
    std::set<const PvObject*> seen;
    std::vector<SimObject> keep;  // what was seen stays alive, so identities stay unique
    std::vector<PvRect> leaves;
    int remaining = limit;

    std::function<void(PvObject*, int)> visit = [&](PvObject* element, int depth) {
        // The depth limit bounds the recursion, and the budget stops it anywhere in the tree.
        // Because parents are listed before their children, a list cut short still holds the
        // parent of each walked child.
        if (depth > 60 || remaining <= 0 || seen.count(element)) return;
        seen.insert(element);
        keep.push_back(retain(element));
        // Must precede describe and the children call, whose requests need the token.
        stamp(element);
        --remaining;
        list.push_back(describe(element, depth));
        SimObject children;
        if (auto childrenOf = methodAs<StatusObjectFn>(element, "accessibilityChildren")) {
            PvObject* out = nullptr;
            if (childrenOf(element, &out) == 0) children = adopt(out);
            else PvRelease(out);
        }
        // Small childless elements are remembered so that no probe is spent on them. A large one
        // may cover content the tree does not report, so it stays open to probing: a 200 by 44
        // button is remembered, a 390 by 700 area is not.
        if (PvArrayCount(children.get()) == 0) {
            PvRect f = frameOf(element);
            if (std::max(f.width, f.height) < 250) leaves.push_back(f);
        }
        for (size_t i = 0; i < PvArrayCount(children.get()); ++i) {
            PvObject* child = PvArrayAt(children.get(), i);
            if (isElement(child)) visit(child, depth + 1);
        }
    };
    visit(root.get(), 0);

    PvRect rootFrame = frameOf(root.get());
    auto atPoint = methodAs<AtPointFn>(translator_.get(), "objectAtPoint:displayId:bridgeDelegateToken:");
    auto platform = methodAs<PlatformElementFn>(translator_.get(), "macPlatformElementFromTranslation:");
    if (atPoint && platform && rootFrame.width > 1 && rootFrame.height > 1) {
        // Bounds the number of calls to the translator; points already covered by a leaf cost
        // nothing. A root of 390 by 844 has 10 columns and 21 rows, 210 points, and fits. One of
        // 1024 by 1366 has 26 by 34, 884 points, so its lower part may go without probes.
        int probes = 400;
        // Starting at half a step puts the points in the middle of 40 by 40 cells. Rows run from
        // top to bottom, so when the budget ends early it is the bottom that is left out.
        for (double y = rootFrame.y + 20; y < rootFrame.y + rootFrame.height && remaining > 0 && probes > 0; y += 40) {
            for (double x = rootFrame.x + 20; x < rootFrame.x + rootFrame.width && remaining > 0 && probes > 0; x += 40) {
                // The leaves grow while probing, since visit adds those it finds; a newly found
                // button spares the remaining points on it.
                if (std::any_of(leaves.begin(), leaves.end(), [&](const PvRect& r) { return contains(r, x, y); })) continue;
                --probes;
                SimObject translation = adopt(atPoint(translator_.get(), PvPoint{x, y}, 0, token_.c_str()));
                if (!translation) continue;
                setTranslationToken(translation.get(), token_);
                SimObject element = adopt(platform(translator_.get(), translation.get()));
                if (!isElement(element.get())) continue;
                PvRect f = frameOf(element.get());
                // A hit as large as the root, to within 1, is taken for the application itself or
                // its background and adds nothing.
                if (std::abs(f.width - rootFrame.width) <= 1 && std::abs(f.height - rootFrame.height) <= 1) continue;
                // A probe may return a new object for an element already listed, so the frames are
                // compared, with a tolerance of 1 on each number. A frame of 10.5, 20, 100, 44
                // matches a listed 10, 20, 100, 44.
                bool known = std::any_of(list.begin(), list.end(), [&](const JSONValue& d) {
                    const auto& g = d["frame"];
                    return std::abs(g[0].get<double>() - f.x) <= 1 && std::abs(g[1].get<double>() - f.y) <= 1 &&
                           std::abs(g[2].get<double>() - f.width) <= 1 && std::abs(g[3].get<double>() - f.height) <= 1;
                });
                if (known) continue;
                // Probed elements are listed as if they were children of the root, and their own
                // children are walked as well.
                visit(element.get(), 1);
            }
        }
    }
    return list;
}

}  // namespace pevra

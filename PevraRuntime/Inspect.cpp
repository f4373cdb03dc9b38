/*
 * Turns the app's live view tree into numbered text lines and acts on what it finds: taps, typing,
 * scrolling, waits and lookups at a point. One walk over the shown windows fills last_ with
 * elements; find, pick and the waits repeat that walk before reading it, so refs count from 1 each
 * time and hold only while the screen stays as it was. The app is read and changed through tree_,
 * which answers by object id. Waits are objects whose step() looks once; stepHere repeats it and
 * lets the run loop turn in between. Requests arriving during such a turn may replace last_, so no
 * pointer into it is kept across one.
 */
#include "Inspect.h"

#include "Link.h"
#include "PevraCore/link/RuntimeLinkWire.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <unordered_set>

namespace pevra::runtime::inspect {

namespace {

// Counts every line of a description, the screen header and controller lines included, so a
// description with controllers has room for fewer elements. A walk without text counts empty lines
// against the same limit.
constexpr int maxLines = 800;
// In walk this limits nesting below listed elements, not raw view depth, because containers that
// are not listed add nothing to the depth.
constexpr std::int64_t maxDepth = 40;
constexpr double defaultAwaitMs = 5000;
// A wait never runs longer than this, whatever it is asked for.
constexpr double longestWaitMs = linkwire::longestWaitMs;
// Typing goes in slices of this many characters, with a turn of the run loop between them.
constexpr std::size_t typingSlice = 1000;

// ICU puts U+FFFD in place of malformed bytes, so text that went through here and back through
// utf8() is valid UTF-8 but may differ from its input.
icu::UnicodeString unicode(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }

std::string utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Brings composed and decomposed spellings together: "é" as one code point equals "e" plus a
// combining accent afterwards. If ICU fails the text comes back as it was, and comparisons fall
// back to exact code units.
icu::UnicodeString nfc(const icu::UnicodeString& u) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return u;
    icu::UnicodeString out = n->normalize(u, status);
    return U_FAILURE(status) ? u : out;
}

/// A coordinate as a whole number, or none when it is not finite or beyond 64 bits.
std::optional<std::int64_t> whole(double v) {
    // 9.2e18 lies just below 2^63 (about 9.223e18), so the cast below stays in range; converting a
    // double outside it would be undefined behaviour.
    if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18) return std::nullopt;
    // Cuts towards zero: 10.9 gives 10 and -0.5 gives 0.
    return std::int64_t(std::trunc(v));
}

// walk asks this before it lists an element, because number() writes 0 for a value that has no
// whole form and the frame would read as a real one.
bool writable(const Rect& r) {
    return whole(r.x) && whole(r.y) && whole(r.width) && whole(r.height);
}

std::string number(double v) { return std::to_string(whole(v).value_or(0)); }

// Rectangles that merely touch do not intersect: one ending at x 10 and one starting at x 10 fail
// the strict comparison. An empty rectangle intersects nothing.
bool intersects(const Rect& a, const Rect& b) {
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return false;
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Plumbing views that children() leaves out when they have no subviews. With subviews they are
// still walked, since real content may sit below them.
const std::set<std::string>& skipClasses() {
    static const std::set<std::string> names{"UILayoutContainerView",
                                             "UINavigationTransitionView",
                                             "UIViewControllerWrapperView",
                                             "UIDropShadowView",
                                             "UITransitionView",
                                             "_UIBarBackground",
                                             "_UINavigationBarContentView",
                                             "UIInputSetContainerView",
                                             "UIRemoteKeyboardWindow",
                                             "_UIPointerInteractionAssistantEffectContainerView",
                                             "UITextEffectsWindow"};
    return names;
}

// Takes the words that role() returns. find() uses it to prefer things a person can operate over
// plain text with the same label.
bool interactive(const std::string& role) {
    static const std::set<std::string> roles{"button", "textfield", "switch", "link", "segmented", "slider"};
    return roles.count(role) != 0;
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

std::string wholeMs(double ms) { return std::to_string(std::int64_t(std::trunc(ms))); }

// A missing, non-numeric or NaN timeout takes the default. NaN has to be caught before the clamp,
// which would let it through; negative values become 0.
double timeoutFrom(const Json& request) {
    auto it = request.find("timeoutMs");
    if (it == request.end() || !it->is_number()) return defaultAwaitMs;
    double ms = it->get<double>();
    if (std::isnan(ms)) return defaultAwaitMs;
    return std::clamp(ms, 0.0, longestWaitMs);
}

}  // namespace

namespace text {

// Counts characters as a reader sees them: a flag emoji made of two code points counts once, and
// so does a letter with a combining accent.
std::size_t graphemes(const std::string& s) {
    icu::UnicodeString u = unicode(s);
    // Making an iterator costs far more than using one; inspection runs on the main thread only.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        // Runs once per thread. A failure leaves a null iterator for good, and the count then
        // falls back to code points.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    if (!it) return std::size_t(u.countChar32());
    // The iterator outlives this call but u does not, so every call has to set its own text before
    // moving the iterator.
    it->setText(u);
    std::size_t n = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++n;
    return n;
}

// The root locale keeps the result independent of the device language; under Turkish rules "I"
// would become a dotless "ı" and searches for "i" would miss it.
std::string lower(const std::string& s) {
    icu::UnicodeString u = unicode(s);
    u.toLower(icu::Locale::getRoot());
    return utf8(u);
}

// Equal bytes settle it without ICU; normalization is paid for only when they differ.
bool equal(const std::string& a, const std::string& b) { return a == b || nfc(unicode(a)) == nfc(unicode(b)); }

bool contains(const std::string& haystack, const std::string& needle) {
    // An empty needle is found nowhere, unlike in std::string::find, so an empty text query does
    // not match the whole screen.
    if (needle.empty()) return false;
    if (haystack.find(needle) != std::string::npos) return true;
    return nfc(unicode(haystack)).indexOf(nfc(unicode(needle))) >= 0;
}

}  // namespace text

// Keeps labels and values short and on one line. Up to 60 characters stay whole; 61 or more become
// the first 57 and an ellipsis, 58 in all.
std::string clip(const std::string& s) {
    std::string out = s;
    // Each character takes at least a byte: 60 bytes or fewer are never shortened.
    if (s.size() > 60 && text::graphemes(s) > 60) {
        icu::UnicodeString u = unicode(s);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // Stays 0 when the iterator cannot be made, which leaves just the ellipsis. Otherwise it
        // ends on a character boundary, so no emoji or accented letter is cut in half.
        int32_t end = 0;
        if (U_SUCCESS(status)) {
            it->setText(u);
            end = it->first();
            for (int i = 0; i < 57 && end != icu::BreakIterator::DONE; ++i) end = it->next();
        }
        out = utf8(u.tempSubString(0, end)) + "\u2026";
    }
    if (out.find('\n') == std::string::npos) return out;
    std::string lines;
    // Going byte by byte is fine here: in UTF-8 a newline byte never occurs inside a longer
    // sequence. The visible mark keeps each element on a single line of the description.
    for (char c : out) {
        if (c == '\n')
            lines += "\u23CE";
        else
            lines += c;
    }
    return lines;
}

// The first match wins, so the order is part of the result. Table and collection come before
// scroll because in UIKit they are scroll views too. Control kinds beat traits, and traits beat
// label and image: a label carrying the button trait reads "button".
std::string role(const Facts& o) {
    if (o.is(kTableView)) return "table";
    if (o.is(kCollectionView)) return "collection";
    if (o.is(kScrollView)) return "scroll";
    if (o.is(kTextField) || o.is(kTextView)) return "textfield";
    if (o.is(kSwitch)) return "switch";
    if (o.is(kSlider)) return "slider";
    if (o.is(kSegmented)) return "segmented";
    if (o.is(kButton)) return "button";
    // With several trait bits set the earlier entry wins: an element with both the link and static
    // text traits is a "link".
    static const std::pair<std::uint64_t, const char*> traits[] = {
        {kTraitButton, "button"},         {kTraitLink, "link"},           {kTraitHeader, "header"},
        {kTraitImage, "image"},           {kTraitAdjustable, "adjustable"}, {kTraitSearchField, "searchfield"},
        {kTraitKeyboardKey, "key"},       {kTraitTabBar, "tabbar"},       {kTraitStaticText, "text"}};
    for (const auto& [bit, word] : traits)
        if (o.traits & bit) return word;
    if (o.is(kLabel)) return "text";
    if (o.is(kImageView)) return "image";
    if (o.is(kView)) return "view";
    return "element";
}

// A non-empty accessibility label beats everything else; after that the kind of object decides.
// The result may be nullopt or an empty string, so callers have to cope with both.
std::optional<std::string> effectiveLabel(const Facts& o) {
    if (o.accessibilityLabel && !o.accessibilityLabel->empty()) return o.accessibilityLabel;
    if (o.is(kButton)) return o.buttonTitle;
    if (o.is(kLabel)) return o.text;
    // The placeholder goes before the typed text, so a field with a placeholder keeps its label
    // while someone types. walk() reports the typed text as the value instead.
    if (o.is(kTextField)) return o.placeholder ? o.placeholder : o.text;
    // A negative index means no segment is selected, and then there is no title to give.
    if (o.is(kSegmented)) return o.selectedSegment < 0 ? std::nullopt : o.selectedSegmentTitle;
    if (o.is(kTabBarItem)) return o.tabItemTitle;
    return std::nullopt;
}

// Writes one element, for example: #3 button "Save" id="save" [10,20 80×44], then the normalized
// frame and states. A value equal to the label is left out. The identifier is not clipped, because
// matches() compares it as a whole and a shortened one would find nothing.
std::string line(const Element& e, const Facts& object, const Rect& screen, const std::string& cls) {
    std::string out(std::size_t(std::max<std::int64_t>(e.depth, 0)) * 2, ' ');
    out += "#" + std::to_string(e.ref) + " " + e.role;
    if (!e.label.empty()) out += " " + inQuotes(clip(e.label));
    if (!e.value.empty() && e.value != e.label) out += " value=" + inQuotes(clip(e.value));
    if (!e.identifier.empty()) out += " id=" + inQuotes(e.identifier);
    const Rect& f = e.frame;
    out += " [" + number(f.x) + "," + number(f.y) + " " + number(f.width) + "\u00D7" + number(f.height) + "]";
    // An empty screen rectangle would mean dividing by zero, so the normalized part is dropped
    // then. On a screen 390 wide, x 195 is written as 0.50.
    if (screen.width > 0 && screen.height > 0) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, " n=[%.2f,%.2f %.2f\u00D7%.2f]", f.x / screen.width, f.y / screen.height,
                      f.width / screen.width, f.height / screen.height);
        out += buffer;
    }
    if (object.alive && (object.traits & kTraitSelected)) out += " selected";
    if (object.alive && (object.traits & kTraitNotEnabled)) out += " disabled";
    if (object.alive && object.is(kSwitch)) out += object.on ? " on" : " off";
    // These two roles say little about what the object is, so its class name is added.
    if (e.role == "view" || e.role == "scroll") out += " (" + cls + ")";
    return out;
}

// --- selectors ----------------------------------------------------------------------------------

Selector Selector::from(const Json& request) {
    // Fields of the wrong type count as absent, and a request that is not an object gives an empty
    // selector, which matches nothing.
    Selector s;
    if (!request.is_object()) return s;
    if (auto it = request.find("ref"); it != request.end() && it->is_number()) {
        if (it->is_number_integer()) {
            // A number above INT64_MAX would turn negative in the signed read and might name some
            // other value. It is marked as unmatchable, and its text is kept for the reply.
            if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
                s.refUnmatchable = true;
                s.refText = it->dump();
            } else {
                s.ref = it->get<std::int64_t>();
            }
        } else if (auto n = whole(it->get<double>())) {
            // A fractional ref is cut to a whole one: 3.7 asks for element 3.
            s.ref = *n;
        } else {
            s.refUnmatchable = true;
            s.refText = it->dump();
        }
    }
    auto string = [&](const char* key) -> std::optional<std::string> {
        auto it = request.find(key);
        if (it == request.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    s.label = string("label");
    s.identifier = string("identifier");
    // "id" is a second spelling, read only when "identifier" is absent or not a string.
    if (!s.identifier) s.identifier = string("id");
    s.role = string("role");
    s.text = string("text");
    return s;
}

// An unmatchable ref counts as given, so the caller answers that nothing matches it rather than
// that a selector is needed.
bool Selector::isEmpty() const { return !ref && !refUnmatchable && !label && !identifier && !role && !text; }

// The wording used in replies, for example: #3 role button. An unmatchable ref shows up as it was
// sent.
std::string Selector::description() const {
    std::vector<std::string> items;
    if (ref) items.push_back("#" + std::to_string(*ref));
    else if (refUnmatchable) items.push_back("#" + refText);
    if (label) items.push_back("label " + inQuotes(*label));
    if (identifier) items.push_back("id " + inQuotes(*identifier));
    if (role) items.push_back("role " + *role);
    if (text) items.push_back("text " + inQuotes(*text));
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : " ") + item;
    return out;
}

// A ref decides alone and the other fields are then ignored. Without one, every given field has to
// hold. Case is ignored throughout, and composed and decomposed letters compare equal except in
// the role.
bool matches(const Element& e, const Selector& s) {
    if (s.refUnmatchable) return false;
    if (s.ref) return e.ref == *s.ref;
    // Without this a selector that asks for nothing would pass all the checks below and match
    // every element.
    if (!s.identifier && !s.role && !s.label && !s.text) return false;
    if (s.identifier && !text::equal(text::lower(e.identifier), text::lower(*s.identifier))) return false;
    // role() returns lower-case words, so only the query needs lowering.
    if (s.role && e.role != text::lower(*s.role)) return false;
    const std::string label = text::lower(e.label), value = text::lower(e.value);
    if (s.label) {
        const std::string q = text::lower(*s.label);
        // The equality test matters for an empty query: contains() refuses an empty needle, so a
        // label of "" matches exactly the elements without a label.
        if (!text::equal(label, q) && !text::contains(label, q) && !text::contains(value, q)) return false;
    }
    if (s.text) {
        const std::string q = text::lower(*s.text);
        if (!text::contains(label, q) && !text::contains(value, q)) return false;
    }
    return true;
}

// --- the description ----------------------------------------------------------------------------

struct Inspector::Walk {
    /// Without text, lines stay empty and are only counted.
    bool text = true;
    // When set, facts[i] describes elements[i]; otherwise facts stays empty, and so does
    // lastFacts_ after the walk.
    bool keepFacts = false;
    // Doubles as the counter for maxLines, which is why an entry is added even when no text is
    // wanted.
    std::vector<std::string> lines;
    std::vector<Element> elements;
    std::vector<Facts> facts;
    // The last number given out. It rises only when an element is listed, so ref n sits at
    // elements[n - 1].
    std::int64_t ref = 0;
    Rect screen;
    /// Objects walked, and elements listed by role, label and frame: a screen has hundreds of each.
    std::unordered_set<ObjectId> walked;
    std::unordered_set<std::string> listed;
};

std::string Inspector::describe(bool includeControllers) { return describe(includeControllers, true); }

// Does the full walk for its side effect: last_ and lastFacts_ are replaced, and no text is built.
void Inspector::refresh(bool keepFacts) { describe(false, false, keepFacts); }

// Lists the controllers first if asked, then the screen line, then the elements window by window.
// Whatever the flags, last_ is replaced at the end, so asking for a description also renews what
// find() and pick() work from.
std::string Inspector::describe(bool includeControllers, bool text, bool keepFacts) {
    Walk w;
    w.text = text;
    w.keepFacts = keepFacts;
    w.screen = tree_.screenBounds();
    const auto windows = tree_.windows();
    if (includeControllers) {
        for (const auto& window : windows) {
            // Written as a negated comparison so that a NaN alpha skips the window too. Each
            // window gets its own visited list.
            if (window.hidden || !(window.alpha > 0) || !window.rootController) continue;
            std::vector<ObjectId> visited;
            describeController(window.rootController, 0, w.lines, visited);
        }
    }
    w.lines.push_back("screen " + number(w.screen.width) + "x" + number(w.screen.height) +
                      " pt  (frames: x,y w\u00D7h in points; n= normalized 0\u20131)");
    const ObjectId cover = tree_.coverWindow();
    // A shown cover window hides the windows at its own level and below. With no cover, or a
    // hidden one, the level stays at minus infinity and nothing is left out on its account.
    double coverLevel = -std::numeric_limits<double>::infinity();
    for (const auto& window : windows)
        if (cover && window.id == cover && !window.hidden) coverLevel = window.level;
    // Goes from the last window to the first, the topmost one first, as pick() also does. Front
    // windows so get the lowest refs and are the last to suffer from the line limit.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const WindowFacts& window = *it;
        if (window.hidden || !(window.alpha > 0)) continue;
        if (!window.rootController && !window.hasSubviews) continue;
        if (window.id != cover && window.level <= coverLevel) continue;
        walk(window.id, 0, w);
        if (w.lines.size() >= maxLines) {
            w.lines.push_back("\u2026 truncated");
            break;
        }
    }
    last_ = std::move(w.elements);
    lastFacts_ = std::move(w.facts);
    if (!text) return {};
    std::string out;
    for (std::size_t i = 0; i < w.lines.size(); ++i) out += (i ? "\n" : "") + w.lines[i];
    return out;
}

// Writes a controller, then its children, then what it presents, two spaces deeper per level. The
// limits are checked on entry, so a deep or long tree simply stops.
void Inspector::describeController(ObjectId controller, int depth, std::vector<std::string>& lines,
                                   std::vector<ObjectId>& visited) {
    // A controller graph that loops back on itself is described once.
    if (!controller || depth > maxDepth || lines.size() >= maxLines ||
        std::find(visited.begin(), visited.end(), controller) != visited.end())
        return;
    visited.push_back(controller);
    const ControllerFacts c = tree_.controller(controller);
    const std::string indent(std::size_t(depth) * 2, ' ');
    std::string extras;
    if (c.title && !c.title->empty()) extras += " title=" + inQuotes(*c.title);
    if (c.kinds & kNavigationController) {
        std::string names;
        for (const auto& name : c.stack) names += (names.empty() ? "" : ", ") + inQuotes(name);
        extras += " stack=[" + names + "]";
    }
    if (c.kinds & kTabBarController) extras += " selected=" + std::to_string(c.selectedIndex);
    lines.push_back(indent + "vc " + c.className + extras);
    for (ObjectId child : c.children) describeController(child, depth + 1, lines, visited);
    // UIKit also reports a presented controller on descendants of the one that presented it. The
    // check on presentedBy puts it under its real presenter instead of the first child that
    // mentions it.
    if (c.presented && c.presentedBy == controller) {
        lines.push_back(indent + "  presented:");
        // Two levels down, because the "presented:" heading already takes one.
        describeController(c.presented, depth + 2, lines, visited);
    }
}

// Lists the object if it qualifies, then goes on to its children. Facts handed in by children()
// spare a second read; without them they are read here.
void Inspector::walk(ObjectId object, std::int64_t depth, Walk& w, std::optional<Facts> known) {
    if (depth >= maxDepth || w.lines.size() >= maxLines || !object) return;
    // Entering each object once ends loops, and it also keeps an object reachable by two routes
    // from being walked twice.
    if (!w.walked.insert(object).second) return;
    Facts o = known ? std::move(*known) : tree_.facts(object);
    if (!o.alive) return;
    // An invisible view takes everything below it out of the description. Objects that are not
    // views are not tested for this.
    if (o.is(kView) && (o.hidden || o.alpha < 0.01)) return;
    // Controls are listed even when they are not accessibility elements, so a custom control
    // without accessibility set up can still be found.
    const bool element = o.accessibilityElement || o.is(kControl);
    const bool scroll = o.is(kScrollView);
    bool emitted = false;
    if (element || scroll) {
        const Rect& f = o.frame;
        const std::string r = role(o);
        const std::string label = effectiveLabel(o).value_or("");
        // One point of slack on each side keeps elements flush with an edge. On a screen from 0 to
        // 390, a frame starting at 390 still passes, while one starting at 391 does not.
        const Rect grown{w.screen.x - 1, w.screen.y - 1, w.screen.width + 2, w.screen.height + 2};
        // A frame that cannot be written in whole points (null, infinite) is never listed.
        if (writable(f) && f.width > 0 && f.height > 0 && intersects(f, grown)) {
            // Two objects with the same role, label and whole-point frame look the same to the
            // reader, so the first one stands for both. Fractions are cut: x 10.2 and 10.8 give
            // the same key. The children of the second are still walked.
            const std::string key = r + "|" + label + "|" + number(f.x) + "," + number(f.y) + "," + number(f.width) +
                                    "," + number(f.height);
            if (w.listed.insert(key).second) {
                Element e;
                e.ref = ++w.ref;
                e.object = object;
                e.role = r;
                e.label = label;
                // An accessibility value wins even when it is empty; the typed text of a field or
                // text view is the fallback.
                e.value = o.accessibilityValue ? *o.accessibilityValue
                          : (o.is(kTextField) || o.is(kTextView)) && o.text ? *o.text
                                                                             : std::string();
                e.identifier = o.is(kIdentifiable) ? o.accessibilityIdentifier.value_or("") : std::string();
                e.frame = f;
                e.depth = depth;
                w.lines.push_back(w.text ? line(e, o, w.screen, o.className) : std::string());
                w.elements.push_back(std::move(e));
                emitted = true;
            }
        }
    }
    // The facts are kept once nothing here reads them any more, in the elements' order.
    const bool keep = emitted && w.keepFacts;
    // An accessibility element speaks for its contents, so a button does not list its title label
    // again. Scroll views are opened regardless, and so are elements with an explicit list of
    // accessibility children; the indexed count is not asked here.
    if (element && !scroll && !hasAccessibilityChildren(object)) {
        if (keep) w.facts.push_back(std::move(o));
        return;
    }
    // The children are read before the facts move into w.facts, because children() still needs the
    // kind of this object.
    auto shown = children(object, o);
    if (keep) w.facts.push_back(std::move(o));
    // Only a listed object indents its children, so containers left out of the text leave no gap
    // in the nesting.
    for (auto& child : shown) walk(child.id, emitted ? depth + 1 : depth, w, std::move(child.facts));
}

// Three sources in turn: the explicit accessibility list, the indexed accessibility elements, then
// the subviews. The first that yields something is used alone; they are never merged.
std::vector<Inspector::Child> Inspector::children(ObjectId object, const Facts& facts) {
    auto listed = [](const std::vector<ObjectId>& ids) {
        std::vector<Child> out;
        for (ObjectId id : ids) out.push_back({id, std::nullopt});
        return out;
    };
    // One zero id makes the whole list unusable, and the next source is tried.
    if (auto list = tree_.accessibilityElements(object);
        list && !list->empty() && std::find(list->begin(), list->end(), ObjectId(0)) == list->end())
        return listed(*list);
    const long count = tree_.accessibilityElementCount(object);
    // Counts outside this range are ignored, so a huge one, such as Foundation's NSNotFound, never
    // turns into a loop.
    if (count >= 1 && count <= 399) {
        std::vector<ObjectId> out;
        for (long i = 0; i < count; ++i)
            if (ObjectId child = tree_.accessibilityElementAt(object, i)) out.push_back(child);
        if (!out.empty()) return listed(out);
    }
    if (!facts.is(kView)) return {};
    // What a subview shows is read once, here, and handed to its walk.
    std::vector<Child> out;
    for (ObjectId sub : tree_.subviews(object)) {
        Facts f = tree_.facts(sub);
        // Drops a view without subviews if it is hidden or of a skipped class. A hidden view with
        // subviews passes here and is turned away by walk().
        if ((!f.hidden && !skipClasses().count(f.className)) || !tree_.subviews(sub).empty())
            out.push_back({sub, std::move(f)});
    }
    return out;
}

// The same test as the first source in children(). The two have to agree, otherwise walk() would
// open an element and list its plain subviews instead of its accessibility children.
bool Inspector::hasAccessibilityChildren(ObjectId object) {
    auto list = tree_.accessibilityElements(object);
    return list && !list->empty() && std::find(list->begin(), list->end(), ObjectId(0)) == list->end();
}

// The keyboard is not looked at itself: it counts as visible when the first responder accepts key
// input. An unknown orientation is reported as "?".
Json Inspector::screenInfo() {
    const Rect screen = tree_.screenBounds();
    const auto orientation = tree_.orientation();
    const ObjectId responder = tree_.firstResponder();
    return {{"width", screen.width},
            {"height", screen.height},
            {"scale", tree_.screenScale()},
            {"orientation", orientation ? std::to_string(*orientation) : "?"},
            {"keyboardVisible", responder != 0 && tree_.facts(responder).is(kKeyInput)}};
}

// Walks the screen anew, so a ref in the selector is compared with today's numbering and not with
// that of an earlier description.
std::optional<Element> Inspector::find(const Selector& selector) {
    refresh();
    std::vector<const Element*> found;
    for (const auto& e : last_)
        if (matches(e, selector)) found.push_back(&e);
    // Interactive roles come first, then the shorter label, and ties keep screen order. For
    // "save", a button "Save" (4 characters) beats a button "Save as draft" (13) and a plain text
    // "Save".
    std::stable_sort(found.begin(), found.end(), [](const Element* a, const Element* b) {
        const bool ia = interactive(a->role), ib = interactive(b->role);
        if (ia != ib) return ia;
        return text::graphemes(a->label) < text::graphemes(b->label);
    });
    if (found.empty()) return std::nullopt;
    // Returned as a copy, since the next walk replaces last_ and a pointer into it would dangle.
    return *found.front();
}

// --- waits --------------------------------------------------------------------------------------

ElementWait::ElementWait(Inspector& inspector, const Json& request) : StepWait(0.1), inspector_(inspector) {
    const Json& req = request.is_object() ? request : Json::object();
    if (auto it = req.find("condition"); it != req.end() && it->is_string()) condition_ = text::lower(it->get<std::string>());
    auto sel = req.find("selector");
    // The selector may be nested or spread over the request itself. In the flat form "text" serves
    // twice, as part of the selector and as the text to wait for.
    selector_ = Selector::from(sel != req.end() && sel->is_object() ? *sel : req);
    if (auto it = req.find("text"); it != req.end() && it->is_string()) expected_ = it->get<std::string>();
    timeoutMs_ = timeoutFrom(req);
}

// Gives nullopt while undecided. The first call checks the request, starts the clock and looks;
// later calls test the deadline before looking. Even a timeout of 0 so gets one look.
std::optional<Outcome> ElementWait::step() {
    LiveTree& tree = inspector_.tree_;
    if (!deadline_) {
        static const std::set<std::string> known{"visible", "exists", "hidden", "gone", "text"};
        if (!known.count(condition_)) return Outcome{false, "unknown condition " + condition_ + "; use visible, hidden, text"};
        // An empty selector matches nothing, so "gone" would hold at once whatever the screen shows.
        if (selector_.isEmpty()) return Outcome{false, "need ref, label, id, role or text"};
        // The clock starts with the first step and not with construction, so time spent before the
        // wait is run does not count.
        deadline_ = tree.now() + timeoutMs_ / 1000;
    } else if (!(tree.now() < *deadline_)) {
        return Outcome{false, "timed out after " + wholeMs(timeoutMs_) + " ms waiting for " + condition_ + " " +
                                  selector_.description()};
    }
    const auto element = inspector_.find(selector_);
    if (element) everFound_ = true;
    if ((condition_ == "visible" || condition_ == "exists") && element)
        return Outcome{true, "#" + std::to_string(element->ref) + " " + element->role + " " + inQuotes(element->label) +
                                 " is visible"};
    // An element that never matched counts as gone as well. The wait succeeds either way, and
    // everFound_ only changes the wording, so a mistyped selector can be noticed.
    if ((condition_ == "hidden" || condition_ == "gone") && !element)
        return Outcome{true, everFound_ ? "element is gone"
                                        : "no element ever matched " + selector_.description() + " (check the selector)"};
    // Looks at the single best element and, unlike the selector, respects case: "done" is not
    // found in "Done".
    if (condition_ == "text" && element && expected_ &&
        (text::contains(element->label, *expected_) || text::contains(element->value, *expected_)))
        return Outcome{true, "#" + std::to_string(element->ref) + " shows " + inQuotes(*expected_)};
    return std::nullopt;
}

IdleWait::IdleWait(Inspector& inspector, double timeoutMs, double minStableMs)
    : StepWait(0.03), inspector_(inspector), timeoutMs_(std::isnan(timeoutMs) ? 0 : std::clamp(timeoutMs, 0.0, longestWaitMs)),
      minStableMs_(std::isnan(minStableMs) ? 0 : minStableMs) {}

// The first step just records a baseline, so success takes at least two. Stability is tested ahead
// of the deadline, which lets a step that comes slightly late still report a settled screen.
std::optional<Outcome> IdleWait::step() {
    LiveTree& tree = inspector_.tree_;
    // The whole text is the signature, so a change in a label, state or frame counts, while
    // movement too small for the written digits does not. The same call renews last_, which is
    // read below.
    const std::size_t seen = std::hash<std::string>{}(inspector_.describe(false));
    if (!deadline_) {
        deadline_ = tree.now() + timeoutMs_ / 1000;
        signature_ = seen;
        changed_ = tree.now();
    } else if (seen == signature_) {
        // A screen with no elements is not taken as settled, however long it stays that way; the
        // wait then runs to its timeout.
        if ((tree.now() - changed_) * 1000 >= minStableMs_ && !inspector_.last_.empty()) return Outcome{true, "screen settled"};
    } else {
        signature_ = seen;
        changed_ = tree.now();
    }
    if (!(tree.now() < *deadline_)) return Outcome{false, "screen kept changing for " + wholeMs(timeoutMs_) + " ms"};
    return std::nullopt;
}

namespace {

/// Runs a stepped wait on the spot, the run loop turning between steps; requests that arrive
/// meanwhile run inside it.
Outcome stepHere(StepWait& wait, LiveTree& tree) {
    // Has no limit of its own and relies on step() to give an outcome once its deadline has
    // passed.
    for (;;) {
        if (auto outcome = wait.step()) return *outcome;
        // Has to live across the spin, because cancelled() is asked afterwards, before the next
        // look.
        Link::Waiting waiting;
        tree.spin(wait.every);
        if (waiting.cancelled()) return {false, "cancelled: the session stopped waiting"};
    }
}

}  // namespace

Outcome Inspector::await(const Json& request) {
    ElementWait wait(*this, request);
    return stepHere(wait, tree_);
}

Outcome Inspector::awaitIdle(double timeoutMs, double minStableMs) {
    IdleWait wait(*this, timeoutMs, minStableMs);
    return stepHere(wait, tree_);
}

// --- input --------------------------------------------------------------------------------------

namespace {

/// A coordinate in a reply: whole points, or as it is when it is too far off to be whole.
std::string coordinate(double v) {
    // Differs from number(), which writes 0 in such a case: here 12.9 gives "12" and 1e20 gives
    // "1e+20".
    if (auto n = whole(v)) return std::to_string(*n);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// Splits text into characters as a reader sees them; joined again they give the whole text.
// Without an iterator the text comes back as one piece.
std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> out;
    icu::UnicodeString u = unicode(s);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return {s};
    it->setText(u);
    // Each pair of neighbouring boundaries encloses one character. For empty text the first next()
    // is already DONE and the result is empty.
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(utf8(u.tempSubString(start, end - start)));
    return out;
}

// NaN has to be caught first, because std::clamp would hand it back unchanged.
double clampedMs(double ms, double fallback, double most) {
    if (std::isnan(ms)) return fallback;
    return std::clamp(ms, 0.0, most);
}

}  // namespace

// Numeric x and y win over any selector. Otherwise the element is looked up and then activated,
// focused or tapped at its centre, in that order of preference. Each way out returns its own reply
// text.
Outcome Inspector::tap(const Json& request) {
    const Json& req = request.is_object() ? request : Json::object();
    auto it = req.find("normalized");
    const bool normalized = it != req.end() && it->is_boolean() && it->get<bool>();
    int count = 1;
    // A runaway count would hold the app's main thread: a thousand taps are plenty.
    if (it = req.find("count"); it != req.end() && it->is_number_integer())
        count = it->is_number_unsigned() ? int(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1000))
                                         : int(std::clamp<std::int64_t>(it->get<std::int64_t>(), 1, 1000));
    double holdMs = 60;
    if (it = req.find("holdMs"); it != req.end() && it->is_number()) holdMs = clampedMs(it->get<double>(), 60, 60'000);
    auto x = req.find("x"), y = req.find("y");
    if (x != req.end() && x->is_number() && y != req.end() && y->is_number()) {
        // The reply reports this converted point, so a normalized request is answered in points.
        const Point p = tree_.point(x->get<double>(), y->get<double>(), normalized);
        if (auto failed = tree_.tap(p, count, holdMs)) return {false, *failed};
        return {true, "tapped at " + coordinate(p.x) + "," + coordinate(p.y)};
    }
    const Selector selector = Selector::from(req);
    if (selector.isEmpty()) return {false, "need x/y, ref, label, id or text"};
    const auto element = find(selector);
    if (!element) return {false, "no element matching " + selector.description()};
    const std::string n = "#" + std::to_string(element->ref);
    // Asked again because the object may have gone since the walk read it.
    const bool alive = tree_.facts(element->object).alive;
    // Activation stands alone: if the object does not respond, no tap is sent in its place.
    if (it = req.find("activate"); it != req.end() && it->is_boolean() && it->get<bool>()) {
        if (alive && tree_.activate(element->object)) return {true, "activated " + n + " " + inQuotes(element->label)};
        return {false, n + " did not respond to activate"};
    }
    // A frame at 10,20 of 80×44 is tapped at 50,42.
    const Point centre{element->frame.x + element->frame.width / 2, element->frame.y + element->frame.height / 2};
    // Only a single tap takes this route. The focus is set first and a real touch still follows,
    // so whatever the field does on touch happens too.
    if (alive && count == 1 && tree_.canFocus(element->object)) {
        tree_.becomeFirstResponder(element->object);
        if (auto failed = tree_.tap(centre, 1, holdMs)) return {false, *failed};
        return {true, "focused " + n + " " + element->role + " " + inQuotes(element->label)};
    }
    if (auto failed = tree_.tap(centre, count, holdMs)) return {false, *failed};
    return {true, "tapped " + n + " " + element->role + " " + inQuotes(element->label) + " at " + coordinate(centre.x) +
                      "," + coordinate(centre.y)};
}

// Types into the current first responder, or else into the first shown text field or text view
// that takes the focus. The length check comes before any insertion, so a text that is refused
// leaves the field's contents alone.
Outcome Inspector::typeText(const std::string& typed, double delayMs) {
    ObjectId responder = tree_.firstResponder();
    if (!responder) {
        // Only a field people can see, and only when it takes the focus: text never goes where it cannot show.
        for (ObjectId view : tree_.allViews()) {
            const Facts f = tree_.facts(view);
            if (!(f.is(kTextField) || f.is(kTextView)) || !tree_.showing(view)) continue;
            // The search stops at the first shown field whether or not it takes the focus; later
            // fields are not tried.
            if (tree_.becomeFirstResponder(view)) responder = view;
            break;
        }
    }
    if (!responder) return {false, "no text field is focused (tap one first)"};
    const Facts f = tree_.facts(responder);
    if (!f.is(kKeyInput)) return {false, f.className + " does not accept text"};
    // The limit and the slices count characters as a reader sees them, so an emoji of several code
    // points is one and is never split between two insertions.
    const auto chars = characters(typed);
    if (chars.size() > linkwire::longestTypedText)
        return {false, "text too long: " + std::to_string(chars.size()) + " characters; type at most " +
                           std::to_string(linkwire::longestTypedText) + " in one request"};
    delayMs = clampedMs(delayMs, 0, 60'000);
    if (delayMs > 0) {
        // The pause follows each character, the last one included, so ten characters with a 50 ms
        // delay take at least half a second of run loop time.
        for (const auto& c : chars) {
            tree_.insertText(responder, c);
            Link::Waiting waiting;
            tree_.spin(delayMs / 1000);
        }
    } else {
        // In slices, so the app draws and other requests run while a long text goes in.
        for (std::size_t from = 0; from < chars.size(); from += typingSlice) {
            // No turn comes before the first slice: 2500 characters go in as 1000, 1000 and 500
            // with two turns between, and up to 1000 go in at once.
            if (from > 0) {
                Link::Waiting waiting;
                tree_.spin(0.001);
            }
            std::string slice;
            for (std::size_t i = from; i < std::min(chars.size(), from + typingSlice); ++i) slice += chars[i];
            tree_.insertText(responder, slice);
        }
    }
    return {true, "typed " + std::to_string(chars.size()) + " characters into " + f.className};
}

// Scrolls the view at the given point, or else the largest one shown. The offset is clamped to the
// content, and the reply names the position asked for after clamping.
Outcome Inspector::scroll(std::optional<double> x, std::optional<double> y, double dx, double dy) {
    ObjectId view = 0;
    if (x && y && std::isfinite(*x) && std::isfinite(*y)) view = tree_.scrollViewAt({*x, *y});
    if (!view) {
        std::vector<std::pair<ObjectId, LiveTree::Scrolling>> visible, scrollable;
        for (ObjectId v : tree_.allViews()) {
            const Facts f = tree_.facts(v);
            if (!f.is(kScrollView) || f.hidden || !tree_.showing(v)) continue;
            auto s = tree_.scrolling(v);
            // Views 100 points high or less are passed over, so a small strip is not picked by
            // default. A NaN height fails the comparison as well.
            if (!s || !(s->bounds.height > 100)) continue;
            visible.emplace_back(v, *s);
            // One point of tolerance, so content that exceeds its view by a rounding error does
            // not count as scrollable.
            if (s->contentHeight > s->bounds.height + 1 || s->contentWidth > s->bounds.width + 1)
                scrollable.emplace_back(v, *s);
        }
        // Views with room to move are preferred. Only when there are none does the largest of the
        // rest serve.
        const auto& pool = scrollable.empty() ? visible : scrollable;
        double largest = -1;
        // The comparison is strict, so the first of equally large views is kept.
        for (const auto& [v, s] : pool)
            if (s.bounds.width * s.bounds.height > largest) {
                largest = s.bounds.width * s.bounds.height;
                view = v;
            }
    }
    const auto s = view ? tree_.scrolling(view) : std::nullopt;
    if (!s) return {false, "no scroll view found"};
    if (!std::isfinite(dx)) dx = 0;
    if (!std::isfinite(dy)) dy = 0;
    const double top = s->insetTop;
    // The range runs from minus the top inset to the end of the content plus the bottom inset.
    // Content 2000 high in a view of 800 with insets 50 and 34 allows -50 to 1234, so 1100 plus
    // 300 ends at 1234. Content shorter than the view stays at -50, because the outer max keeps
    // the upper bound from falling below the lower.
    const double newY =
        std::min(std::max(s->offset.y + dy, -top), std::max(-top, s->contentHeight - s->bounds.height + s->insetBottom));
    const double newX = std::min(std::max(s->offset.x + dx, 0.0), std::max(0.0, s->contentWidth - s->bounds.width));
    tree_.setContentOffset(view, {newX, newY});
    return {true, "scrolled " + tree_.facts(view).className + " to " + coordinate(newX) + "," + coordinate(newY)};
}

// --- views at a point ---------------------------------------------------------------------------

namespace {

const std::set<std::string>& frameworkModules() {
    static const std::set<std::string> modules{
        "SwiftUI",     "Swift",      "UIKit",          "UIKitCore",    "Foundation",   "CoreGraphics",
        "Combine",     "os",         "ObjectiveC",     "_SwiftUI",     "CoreFoundation", "QuartzCore",
        "SwiftUICore", "AttributeGraph", "Observation", "_Concurrency", "Dispatch"};
    return modules;
}

bool upper(char c) { return c >= 'A' && c <= 'Z'; }

// The right and bottom edges are left out, so a point on the border of two adjoining frames
// belongs to just one of them.
bool contains(const Rect& r, Point p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

std::string frameText(const Rect& r) {
    return "[" + coordinate(r.x) + "," + coordinate(r.y) + " " + coordinate(r.width) + "\u00D7" + coordinate(r.height) +
           "]";
}

}  // namespace

// Tells the app's own types by the module before the first dot: "Shop.CartView" passes,
// "SwiftUI.Text" does not, and neither does a name without a dot such as "UILabel". The module has
// to begin with a capital ASCII letter.
bool isAppType(const std::string& qualified) {
    const auto dot = qualified.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string module = qualified.substr(0, dot);
    return module[0] != '_' && !frameworkModules().count(module) && upper(module[0]);
}

// Pulls app type names out of a generic type's name, at most four and without repeats.
// "SwiftUI.ModifiedContent<Shop.CartView, Shop.Badge>" splits at the brackets, comma and space,
// and gives CartView and Badge.
std::vector<std::string> appTypes(const std::string& qualified) {
    std::vector<std::string> out;
    std::string word;
    auto take = [&] {
        if (!word.empty() && isAppType(word)) {
            // Takes what follows the last dot, so the nested type "Shop.Cart.Row" is given as
            // "Row".
            std::string name = word.substr(word.rfind('.') + 1);
            if (!name.empty() && upper(name[0]) && std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(name);
        }
        word.clear();
    };
    for (char c : qualified) {
        if (out.size() >= 4) break;
        // Bytes with the high bit set belong to non-ASCII letters in UTF-8 and stay in the word,
        // so such names are not torn apart.
        const bool inWord = (c >= 'a' && c <= 'z') || upper(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                            (static_cast<unsigned char>(c) & 0x80);
        if (inWord) word += c;
        else take();
    }
    // A word at the very end has no separator after it and would otherwise be lost.
    if (out.size() < 4) take();
    return out;
}

// Goes outwards from the hit view through its superviews, so deeper indentation here means further
// out. The owning controller is given for the hit view only.
std::string Inspector::viewAtPoint(Point p) {
    const std::string at = coordinate(p.x) + "," + coordinate(p.y);
    const ObjectId hit = tree_.windows().empty() ? 0 : tree_.hitTest(p);
    if (!hit) return "nothing at " + at;
    std::vector<std::string> entries{"hit test at " + at + ":"};
    int i = 0;
    // The chain is bounded twice over: sixteen lines, and a loop back never runs on.
    for (ObjectId v = hit; v; v = tree_.superview(v), ++i) {
        if (i == 16) {
            entries.push_back("  \u2026");
            break;
        }
        const Facts f = tree_.facts(v);
        std::string line(std::size_t(i) * 2, ' ');
        line += f.className + " " + frameText(f.frame);
        if (f.accessibilityIdentifier && !f.accessibilityIdentifier->empty())
            line += " id=" + inQuotes(*f.accessibilityIdentifier);
        if (auto label = effectiveLabel(f); label && !label->empty()) line += " " + inQuotes(clip(*label));
        if (tree_.ambiguousLayout(v)) line += " AMBIGUOUS LAYOUT";
        if (!tree_.takesTouches(v)) line += " (touches disabled)";
        if (i == 0)
            if (ObjectId vc = tree_.owningController(v)) line += "  vc=" + tree_.controller(vc).className;
        entries.push_back(line);
    }
    if (tree_.ambiguousLayout(hit)) {
        if (auto trace = tree_.autolayoutTrace(hit)) {
            std::string kept;
            int lines = 0;
            std::size_t start = 0;
            // Keeps the first 40 non-empty lines of the trace. A start equal to the size is
            // allowed: after a final newline substr gives an empty string there and the loop ends.
            while (start <= trace->size() && lines < 40) {
                auto end = trace->find('\n', start);
                std::string l = trace->substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!l.empty()) {
                    kept += (lines ? "\n" : "") + l;
                    ++lines;
                }
                if (end == std::string::npos) break;
                start = end + 1;
            }
            entries.push_back("autolayout trace:\n" + kept);
        }
    }
    std::string out;
    for (std::size_t k = 0; k < entries.size(); ++k) out += (k ? "\n" : "") + entries[k];
    return out;
}

// Later subviews lie on top, so they are tried first, and the first one that contains the point
// decides. Touch settings are not asked, which lets it find views that a hit test would pass by. A
// child reaching outside its parent is not found, and 0 means no subview contains the point.
ObjectId Inspector::deepestView(Point p, ObjectId in) {
    const auto subviews = tree_.subviews(in);
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        const Facts f = tree_.facts(*it);
        if (!f.alive || f.hidden || !(f.alpha > 0.01) || !contains(f.frame, p)) continue;
        if (ObjectId deeper = deepestView(p, *it)) return deeper;
        return *it;
    }
    return 0;
}

// Parts that cannot be determined are left out of the reply, so a reader has to expect missing
// keys. With no window or no view at the point it stops after the element.
Json Inspector::pick(Point p) {
    refresh();
    Json out{{"x", p.x}, {"y", p.y}};
    const Element* best = nullptr;
    for (const auto& e : last_) {
        if (e.role == "scroll" || e.role == "collection" || e.role == "table" || !contains(e.frame, p)) continue;
        // The smallest area is taken as the most specific element; with equal areas the first
        // listed stays. Scrolling containers were skipped above, so a point on their empty part
        // does not select them.
        if (!best || e.frame.width * e.frame.height < best->frame.width * best->frame.height) best = &e;
    }
    if (best)
        out["element"] = {{"ref", best->ref},
                          {"role", best->role},
                          {"label", best->label},
                          {"value", best->value},
                          {"identifier", best->identifier},
                          {"frame", {best->frame.x, best->frame.y, best->frame.width, best->frame.height}}};
    const auto windows = tree_.windows();
    if (windows.empty()) return out;
    // The input window: the topmost shown one.
    ObjectId window = 0;
    for (auto it = windows.rbegin(); it != windows.rend() && !window; ++it)
        if (!it->hidden) window = it->id;
    if (!window) return out;
    // The geometric search goes first, since it also sees views that take no touches. The hit test
    // helps when no subview contains the point.
    ObjectId picked = deepestView(p, window);
    if (!picked) picked = tree_.hitTest(p);
    if (!picked) return out;
    static const std::set<std::string> notable{"UILabel",         "UIButton",           "UIImageView", "UITextField",
                                               "UITextView",      "UISwitch",           "UISlider",    "UITableViewCell",
                                               "UICollectionViewCell", "UINavigationBar", "UITabBar",  "UISegmentedControl",
                                               "UIStackView"};
    std::vector<std::string> views, swiftUI;
    int steps = 0;
    // Stops at eight names, and the step count ends a superview chain that loops.
    for (ObjectId v = picked; v && views.size() < 8 && steps < 10'000; v = tree_.superview(v), ++steps) {
        const Facts f = tree_.facts(v);
        // A "<" marks a generic type, as SwiftUI's hosting views are. Its own name says little, so
        // the app types among its arguments are collected instead.
        if (f.qualifiedName.find('<') != std::string::npos) {
            for (auto& name : appTypes(f.qualifiedName)) swiftUI.push_back(name);
        } else if ((isAppType(f.qualifiedName) || notable.count(f.className)) &&
                   (views.empty() || views.back() != f.className)) {
            views.push_back(f.className);
        }
    }
    if (ObjectId vc = tree_.owningController(picked)) {
        const ControllerFacts c = tree_.controller(vc);
        if (c.qualifiedName.find('<') != std::string::npos) {
            for (auto& name : appTypes(c.qualifiedName)) swiftUI.push_back(name);
        } else if (isAppType(c.qualifiedName)) {
            out["viewController"] = c.className;
        }
    }
    // Drops repeats but keeps the order in which the names were met, from the innermost view
    // outwards; a sorted set would lose that.
    std::vector<std::string> once;
    for (auto& name : swiftUI)
        if (std::find(once.begin(), once.end(), name) == once.end()) once.push_back(name);
    out["views"] = views;
    out["swiftUI"] = once;
    return out;
}

std::string Inspector::layoutIssues() {
    std::vector<std::string> lines;
    for (ObjectId v : tree_.allViews()) {
        const Facts f = tree_.facts(v);
        // Looks at the view's own hidden flag only, so a view inside a hidden parent can still be
        // reported.
        if (!f.alive || f.hidden || !tree_.ambiguousLayout(v)) continue;
        std::string line = f.className + " " + frameText(f.frame) + " has ambiguous layout";
        if (auto label = effectiveLabel(f)) line += " " + inQuotes(clip(*label));
        lines.push_back(line);
        if (lines.size() > 40) break;
    }
    if (lines.empty()) return "no ambiguous layouts";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace pevra::runtime::inspect

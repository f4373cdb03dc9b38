/*
 * Checks what the app shows right now for accessibility faults: missing or file-name labels, small
 * touch targets, cut-off or split text, faint contrast and overlapping frames. A run has the
 * `Inspector` describe the screen, narrows its elements to those that count, then passes them
 * through checks on single elements, on the drawn text and on pairs of frames. The checks append
 * to one shared list of issues, which is sorted by ref, summed up as text and then moved into the
 * result. The description must come first, since the checks hold pointers into the inspector's
 * element and fact lists, and nothing may describe the screen again until they are done. The free
 * functions at the end answer questions about a view's surroundings and about label texts, and
 * work without a run.
 */
#include "InspectAudit.h"

#include "InspectPixels.h"

#include <unicode/uchar.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <set>

namespace pevra::runtime::inspect {

namespace {

// Caps only the lines of the text summary; the JSON list of issues carries every finding.
constexpr std::size_t listedIssues = 60;
// The most objects `hostView` looks at while climbing, so a chain of containers that loops still
// ends.
constexpr int hostSteps = 12;

bool among(const std::string& role, std::initializer_list<const char*> roles) {
    for (const char* r : roles)
        if (role == r) return true;
    return false;
}
// Roles that must have a label or a value. Some of them, such as switch and slider, are not
// `readable`, so the contrast check asks for either group.
bool interactive(const std::string& role) {
    return among(role, {"button", "link", "switch", "slider", "textfield", "searchfield", "adjustable", "segmented"});
}
// Roles whose label is expected to be drawn on the screen, which makes them candidates for the
// drawn-text and overlap checks.
bool readable(const std::string& role) { return among(role, {"text", "header", "button", "link"}); }
// Plain text, held to the stricter contrast limit; an overlap is reported only if at least one of
// the two frames has such a role.
bool textRole(const std::string& role) { return among(role, {"text", "header"}); }

/// A number written whole, truncated toward zero; "?" for one that is no finite 64-bit number.
void appendWhole(std::string& out, double v) {
    // The bound lies just below 2^63, about 9.22e18, so the cast to a 64-bit integer further down
    // cannot overflow.
    if (!std::isfinite(v) || std::abs(v) >= 9.2e18) {
        out += '?';
        return;
    }
    // A 64-bit number takes at most 20 characters with its sign, so the conversion cannot run out
    // of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(std::trunc(v))).ptr;
    out.append(digits, end);
}
std::string whole(double v) {
    std::string out;
    appendWhole(out, v);
    return out;
}
/// "W×H", written onto a text in place: a finding's detail is made in one buffer.
void appendSize(std::string& out, double w, double h) {
    appendWhole(out, w);
    out += "\u00D7";
    appendWhole(out, h);
}
std::string size(double w, double h) {
    std::string out;
    appendSize(out, w, h);
    return out;
}
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The pattern must take one double and then two strings, in that order. Anything past 255
// characters is cut.
std::string format(const char* pattern, double a, const std::string& b, const std::string& c) {
    char out[256];
    std::snprintf(out, sizeof out, pattern, a, b.c_str(), c.c_str());
    return out;
}

// Strips Unicode white space from both ends, stepping by whole code points so a surrogate pair is
// never split. A text of nothing but white space comes back empty.
std::string trimmed(const std::string& s) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    int32_t start = 0, end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        // `end` is exclusive, so the character to test is the one before it.
        const int32_t before = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(before))) break;
        end = before;
    }
    std::string out;
    u.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

// Shared edges count as inside, so a rectangle is inside itself.
bool insideRect(const Rect& inner, const Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}
Rect grown(const Rect& r, double by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

// Shrinking the frame by 1 on each side forgives rounding: on a screen 390 wide, a frame from x -1
// to 391 becomes 0 to 390 and still counts as on screen.
bool onScreen(const Rect& frame, const Rect& screen) { return insideRect(grown(frame, -1), screen); }

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    // Frames that only touch have no intersection. Written as negated comparisons so that a NaN
    // reaching them gives none either.
    if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// The order is x, y, width, height; `summary` reads the numbers back by index.
Json frameJson(const Rect& r) { return Json::array_t{Json(r.x), Json(r.y), Json(r.width), Json(r.height)}; }

class Auditor {
public:
    Auditor(Inspector& inspector, LiveTree& tree) : inspector_(inspector), tree_(tree) {}

    Audit run() {
        // Must come before everything else: it fills `last` and, because of the `true`, the
        // `lastFacts` that `audited` pairs with it.
        inspector_.refresh(true);
        screen_ = tree_.screenBounds();
        pixels_ = Pixels::make(tree_, screen_);
        const auto elements = audited();
        for (const auto& e : elements) checkElement(e);
        // Without pixels the contrast and drawn-text checks are skipped; the ones based on frames
        // and labels still run.
        if (pixels_) checkDrawnText(elements);
        checkOverlaps(elements);
        // Stable, so several findings on one element stay in the order the checks made them.
        std::stable_sort(issues_.begin(), issues_.end(), [](const Issue& a, const Issue& b) { return a.ref < b.ref; });
        Audit out;
        // Has to be written before the loop below moves the records out, because it reads its
        // fields from them.
        out.summary = summary(elements.size());
        auto& list = out.issues.get_ref<Json::array_t&>();
        list.reserve(issues_.size());
        for (auto& i : issues_) list.push_back(std::move(i.record));
        return out;
    }

private:
    /// An element with what its object showed when the screen was described, moments before: nothing on
    /// screen changes while the audit runs, so each object is read once.
    struct Audited {
        const Element* element;
        const Facts* facts;
    };
    // `ref` and `kind` repeat what the record holds, so sorting and counting need no JSON lookups.
    // `kind` is not owned and must be a string literal.
    struct Issue {
        std::int64_t ref;
        const char* kind;
        Json record;
    };

    /// The finding's record, for a caller to add its own fields to: emplacing keeps a key already
    /// there, so an extra never replaces a base key.
    Json::object_t& add(const Element& e, const char* kind, std::string detail) {
        // Built in place: a screen can have hundreds of findings.
        Json record(Json::value_t::object);
        auto& fields = record.get_ref<Json::object_t&>();
        fields.emplace("ref", e.ref);
        fields.emplace("kind", kind);
        fields.emplace("role", e.role);
        fields.emplace("label", e.label);
        fields.emplace("detail", std::move(detail));
        fields.emplace("frame", frameJson(e.frame));
        issues_.push_back({e.ref, kind, std::move(record)});
        // Refers to the record already stored in the list, so fields the caller adds end up in the
        // result.
        return issues_.back().record.get_ref<Json::object_t&>();
    }

    // Picks the elements worth checking. It drops those whose identifier starts with "pevra.",
    // those whose object has gone, those in system windows and, when a controller is presented,
    // those behind it.
    std::vector<Audited> audited() {
        const auto& last = inspector_.last();
        const auto& facts = inspector_.lastFacts();
        std::vector<Audited> kept;
        // Runs parallel to `kept`: the host of `kept[i]` is `hosts[i]`, so both must be appended
        // to together.
        std::vector<ObjectId> hosts;
        kept.reserve(last.size());
        hosts.reserve(last.size());
        // Each element's host view and window are looked up once: a view is its own host, known from
        // what the description read, and a screen has few windows.
        std::vector<std::pair<ObjectId, bool>> systemWindows;
        // Remembers the answer for each window in a short list, so the class name of a window is
        // read once however many elements it holds.
        auto systemWindow = [&](ObjectId window) {
            for (const auto& [id, system] : systemWindows)
                if (id == window) return system;
            static const std::set<std::string> names{"UIRemoteKeyboardWindow", "UITextEffectsWindow"};
            const bool system = names.count(tree_.facts(window).className) != 0;
            systemWindows.emplace_back(window, system);
            return system;
        };
        // Facts share the order of the elements. Stopping at the shorter list keeps the pairing
        // valid, and with no facts nothing is audited.
        for (std::size_t i = 0; i < last.size() && i < facts.size(); ++i) {
            if (last[i].identifier.rfind("pevra.", 0) == 0 || !tree_.alive(last[i].object)) continue;
            const ObjectId host = facts[i].alive && facts[i].is(kView) ? last[i].object : hostView(tree_, last[i].object);
            // An element without a host view gets window 0 and is kept, as nothing shows that it
            // belongs to the system.
            const ObjectId window = host ? tree_.windowOf(host) : 0;
            // A window of the system's own (the keyboard): the person's app neither draws nor can change it.
            if (window && systemWindow(window)) continue;
            kept.push_back({&last[i], &facts[i]});
            hosts.push_back(host);
        }
        // With a screen presented over the root one, only what it shows (and other windows) counts.
        const ObjectId presentedView = presented();
        // Zero means nothing is presented, so no element is hidden behind another screen and the
        // whole list stands.
        if (!presentedView) return kept;
        const ObjectId presentedWindow = tree_.windowOf(presentedView);
        std::vector<Audited> out;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const ObjectId host = hosts[i];
            // Elements without a host stay, since their place is unknown. Of the others, only
            // those in the presenting window but outside the presented view are dropped.
            if (!host || inside(host, presentedView) || tree_.windowOf(host) != presentedWindow) out.push_back(kept[i]);
        }
        return out;
    }

    // Finds the view of the topmost presented controller, or 0 if there is none. It starts from
    // the root of the first visible window, or of the key window if that one is visible.
    ObjectId presented() {
        const auto windows = tree_.windows();
        const WindowFacts* window = nullptr;
        for (const auto& w : windows)
            if (!w.hidden && w.alpha > 0 && (!window || (w.key && !window->key))) window = &w;
        if (!window || !window->rootController) return 0;
        ObjectId at = window->rootController;
        std::set<ObjectId> seen{at};
        for (;;) {
            const ObjectId next = tree_.controller(at).presented;
            // A controller on its way out does not count: if the root presents A, A presents B and
            // B is being dismissed, the result is A's view. `seen` ends the walk should the chain
            // loop.
            if (!next || seen.count(next) || tree_.controller(next).beingDismissed) break;
            seen.insert(next);
            at = next;
        }
        return at == window->rootController ? 0 : tree_.controller(at).view;
    }

    // Climbs the superviews; a view counts as inside itself. `seen` stops a climb that comes back
    // to a view it has passed.
    bool inside(ObjectId view, ObjectId ancestor) {
        std::set<ObjectId> seen;
        for (ObjectId v = view; v && seen.insert(v).second; v = tree_.superview(v))
            if (v == ancestor) return true;
        return false;
    }

    // The checks that apply to one element alone. The contrast part leaves through early returns,
    // so a check added after it would be skipped for most elements; put new ones before it.
    void checkElement(const Audited& audited) {
        const Element& e = *audited.element;
        const Facts& facts = *audited.facts;
        // Labels.
        if (interactive(e.role)) {
            // Trimmed first, so a label of spaces counts as missing. A control with a value but no
            // label, such as a filled text field, is not reported.
            const std::string label = trimmed(e.label);
            if (label.empty() && e.value.empty())
                add(e, "no label", "VoiceOver reads it only as " + quoted(e.role) + ": give it .accessibilityLabel");
            else if (looksLikeFileName(label))
                add(e, "file name label",
                    "VoiceOver reads " + quoted(label) + ", an image's file name: give it .accessibilityLabel");
        } else if (e.role == "image" && looksLikeFileName(e.label)) {
            // Images are reported only for a label that looks like a file name; one with no label
            // at all passes.
            add(e, "file name label",
                "VoiceOver reads " + quoted(e.label) + ", the image's file name: label it, or hide it if it's decoration");
        }
        // An element partly off the screen, say halfway through scrolling, is spared the size and
        // contrast checks. The label and cut-off checks still apply to it.
        const bool shown = onScreen(e.frame, screen_);
        // Touch target; 43.5 lets a frame rounded down from 44 pass.
        if ((e.role == "button" || e.role == "link") && shown && (e.frame.width < 43.5 || e.frame.height < 43.5) &&
            !systemSized(tree_, e.object))
            add(e, "small target",
                size(e.frame.width, e.frame.height) + " pt to touch; 44\u00D744 is the minimum (a larger frame or .contentShape)");
        // A label measured against its bounds.
        std::optional<LabelFacts> label;
        // Only real label objects can be measured this way; other texts are left to
        // `checkDrawnText`.
        if (facts.is(kLabel)) label = tree_.label(e.object);
        if (label && facts.text && !facts.text->empty() && label->width > 0 && !label->shrinksToFit) {
            const bool oneLine = label->lines == 1;
            std::optional<Rect> fitting;
            // Asks how tall the text becomes at the label's present width with no limit on height.
            // With no answer both needs stay 0 and nothing is reported.
            if (!oneLine) fitting = tree_.sizeThatFits(e.object, label->width, std::numeric_limits<double>::max());
            const double needW = oneLine ? label->intrinsicWidth : fitting ? fitting->width : 0;
            // A one-line label can fail only by width, so its own height stands in here. Text 130
            // wide in a 100×20 label is reported as needing 130×20 but having 100×20.
            const double needH = oneLine ? label->height : fitting ? fitting->height : 0;
            if (needW > label->width + 1 || (!oneLine && needH > label->height + 1)) {
                std::string detail = "the text needs ";
                appendSize(detail, needW, needH);
                detail += " pt but has ";
                appendSize(detail, label->width, label->height);
                detail += ": let it wrap or grow";
                add(e, "cut off", std::move(detail));
            }
        }
        // Contrast.
        const bool disabled = facts.alive && (facts.traits & kTraitNotEnabled);
        // Disabled elements are exempt from contrast, and without pixels there is nothing to
        // measure.
        if (disabled || !shown || !(readable(e.role) || interactive(e.role)) || !pixels_) return;
        const auto measured = pixels_->contrast(e.frame);
        if (!measured) return;
        if (measured->ratio >= 4.5) return;
        // The strictest limit is assumed and then relaxed. Controls need 3.0, and so does a label
        // of 18 points, or of 14 if bold. Text that is not a label keeps 4.5, since its font is
        // not read.
        double needed = 4.5;
        std::string name = "text";
        if (!textRole(e.role)) {
            needed = 3.0, name = "a control";
        } else if (label) {
            // Read only here: most text passes without its size mattering.
            const auto font = tree_.labelFont(e.object);
            if (font && (font->size >= 18 || (font->size >= 14 && font->bold))) needed = 3.0, name = "large text";
        }
        // Added only to a finding: most elements pass.
        auto measures = [&](Json::object_t& fields) {
            fields.emplace("ratio", std::round(measured->ratio * 10) / 10);
            fields.emplace("foreground", measured->fg);
            fields.emplace("background", measured->bg);
        };
        // Below 3.0 any role fails. Between 3.0 and 4.5 only text held to 4.5 does: a ratio of 3.4
        // is reported for body text but passes for a button or large text.
        if (measured->ratio < 3.0) {
            char tail[64];
            std::snprintf(tail, sizeof tail, "; %s needs %.1f:1", name.c_str(), needed);
            measures(add(e, "low contrast", format("%.1f:1 (%s on %s)", measured->ratio, measured->fg, measured->bg) + tail));
        } else if (measured->ratio < needed) {
            measures(add(e, "below 4.5:1",
                         format("%.1f:1 (%s on %s): readable as secondary text, too faint for anything a person must read",
                                measured->ratio, measured->fg, measured->bg)));
        }
    }

    // Compares labels with the text read from the screen's pixels. Needs `pixels_` to be set,
    // which `run` makes sure of.
    void checkDrawnText(const std::vector<Audited>& elements) {
        // Labels are left out because `checkElement` has measured them, and so are texts of under
        // 4 graphemes.
        std::vector<Element> candidates;
        for (const auto& [e, facts] : elements)
            if (readable(e->role) && !facts->is(kLabel) && text::graphemes(e->label) >= 4) candidates.push_back(*e);
        const auto reading = pixels_->read(candidates, [this] { return tree_.readText(); });
        for (const auto& [e, drawn] : reading.cut)
            add(e, "cut off",
                "drawn as " + quoted(clip(drawn)) + ": let it wrap (no .lineLimit, or a larger one), or give it room");
        for (const auto& [e, words] : reading.split) {
            std::string list;
            // Names at most the first three split words, to keep the detail short.
            for (std::size_t i = 0; i < words.size() && i < 3; ++i) list += (i ? ", " : "") + quoted(words[i]);
            add(e, "word split",
                list + " broken mid-word across lines: too narrow at this text size (stack it vertically at accessibility "
                       "sizes, or ViewThatFits)");
        }
    }

    // Reports readable elements whose frames run into each other. Candidate pairs are found first,
    // then judged in list order, because a frame reported once is left out of later pairs.
    void checkOverlaps(const std::vector<Audited>& elements) {
        struct Candidate {
            const Element* element;
            bool text;
            bool reported = false;
        };
        // Edges apart from the elements, side by side: most frames do not meet.
        struct Edges {
            double x0, y0, x1, y1;
        };
        std::vector<Candidate> candidates;
        std::vector<Edges> edges;
        for (const auto& [e, facts] : elements)
            if (readable(e->role) && !e->label.empty()) {
                candidates.push_back({e, textRole(e->role)});
                const Rect& f = e->frame;
                edges.push_back({f.x, f.y, f.x + f.width, f.y + f.height});
            }
        // Whether two frames meet by more than 2 points each way, the cheapest test, finds the pairs the
        // other tests look at; the tests are plain conditions and their order does not change which pairs
        // are reported.
        auto meet = [&](std::size_t i, std::size_t j) {
            const Edges& ea = edges[i];
            const Edges& eb = edges[j];
            return std::min(ea.x1, eb.x1) - std::max(ea.x0, eb.x0) > 2 && std::min(ea.y1, eb.y1) - std::max(ea.y0, eb.y0) > 2;
        };
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        // A NaN edge would break the ordering that `std::sort` relies on, so the sweep is used
        // only when every edge is finite; otherwise all pairs are tried.
        const bool finite = std::all_of(edges.begin(), edges.end(), [](const Edges& e) {
            return std::isfinite(e.x0) && std::isfinite(e.y0) && std::isfinite(e.x1) && std::isfinite(e.y1);
        });
        if (finite) {
            // Swept from top to bottom: a frame meets only those starting above its bottom edge, and a
            // screen's frames mostly lie in rows and lists.
            std::vector<std::uint32_t> order(candidates.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = std::uint32_t(i);
            std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                return edges[a].y0 < edges[b].y0 || (edges[a].y0 == edges[b].y0 && a < b);
            });
            // The list is sorted by top edge, so the inner loop can stop at the first frame
            // starting at or below this one's bottom. For a frame from 10 to 50 with later tops at
            // 20 and 60, only the first is tested.
            for (std::size_t p = 0; p < order.size(); ++p)
                for (std::size_t q = p + 1; q < order.size() && edges[order[q]].y0 < edges[order[p]].y1; ++q) {
                    // Puts the smaller index first, so a pair looks the same as one from the plain
                    // double loop.
                    const auto [i, j] = std::minmax(order[p], order[q]);
                    if (meet(i, j)) pairs.emplace_back(i, j);
                }
            // Back to list order, which the sweep has lost. Which frames get reported depends on
            // it through the `reported` flags, so both branches must deliver the same sequence.
            std::sort(pairs.begin(), pairs.end());
        } else {
            for (std::size_t i = 0; i < candidates.size(); ++i)
                for (std::size_t j = i + 1; j < candidates.size(); ++j)
                    if (meet(i, j)) pairs.emplace_back(std::uint32_t(i), std::uint32_t(j));
        }
        for (const auto& [i, j] : pairs) {
            Candidate& ca = candidates[i];
            // A frame reported already is not compared with those after it.
            if (ca.reported) continue;
            const Element& a = *ca.element;
            Candidate& cb = candidates[j];
            const Element& b = *cb.element;
            const auto common = intersection(a.frame, b.frame);
            if (!common || common->width <= 2 || common->height <= 2) continue;
            // Two buttons or links that overlap are not reported; at least one side has to be
            // text.
            if (cb.reported || (!ca.text && !cb.text)) continue;
            // One frame within the other, give or take a point, is taken as nesting, like a title
            // inside its button, and not as a collision.
            if (insideRect(a.frame, grown(b.frame, 1)) || insideRect(b.frame, grown(a.frame, 1))) continue;
            const double smaller = std::min(a.frame.width * a.frame.height, b.frame.width * b.frame.height);
            // The shared area must exceed a fifth of the smaller frame. For 100×20 and 80×20 the
            // limit is 320 square points: an overlap of 30×12 is reported, one of 30×10 is not.
            if (!(common->width * common->height > 0.2 * smaller)) continue;
            // The finding goes to the later frame and names the earlier one, so a frame gets at
            // most one such finding however many it runs into.
            cb.reported = true;
            add(b, "overlaps",
                "runs into #" + std::to_string(a.ref) + " " + quoted(clip(a.label)) + " (" +
                    size(common->width, common->height) + " pt): stack them, or let one wrap");
        }
    }

    // Writes a count for each kind, then a line for each issue, such as `#12 button "Save" [10,700
    // 40×30] small target: ...`. `audited` is used only when there are no issues.
    std::string summary(std::size_t audited) const {
        if (issues_.empty())
            return "no accessibility issues found on this screen (" + std::to_string(audited) + " elements)";
        std::vector<std::pair<std::string, std::size_t>> kinds;
        for (const auto& i : issues_) {
            // Compares the characters of the kind, not the pointers, so equal literals at
            // different addresses count as one kind.
            const std::string_view kind = i.kind;
            auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
            if (it == kinds.end())
                kinds.emplace_back(kind, 1);
            else
                ++it->second;
        }
        // Kinds with more issues first; equal counts in the order they first appear.
        std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        const std::size_t n = issues_.size();
        std::string out = std::to_string(n) + " issue" + (n == 1 ? "" : "s") + " on this screen: ";
        for (std::size_t k = 0; k < kinds.size(); ++k)
            out += (k ? ", " : "") + std::to_string(kinds[k].second) + " " + kinds[k].first;
        // The issues are sorted by ref by now, so the lines kept are those of the lowest refs.
        for (std::size_t i = 0; i < n && i < listedIssues; ++i) {
            const Json& r = issues_[i].record;
            const std::string label = r["label"];
            const Json& f = r["frame"];
            // Anything that is not a number becomes NaN, which `whole` writes as "?".
            auto num = [](const Json& v) { return v.is_number() ? v.get<double>() : NAN; };
            out += "\n#" + std::to_string(r["ref"].get<std::int64_t>()) + " " + r["role"].get<std::string>();
            if (!label.empty()) out += " " + quoted(clip(label));
            out += " [" + whole(num(f[0])) + "," + whole(num(f[1])) + " " + size(num(f[2]), num(f[3])) + "] " +
                   r["kind"].get<std::string>() + ": " + r["detail"].get<std::string>();
        }
        // With 75 issues, 60 are listed and the last line says 15 more.
        if (n > listedIssues) out += "\n\u2026 " + std::to_string(n - listedIssues) + " more";
        return out;
    }

    Inspector& inspector_;
    LiveTree& tree_;
    Rect screen_;
    // Empty until `run` sets it, and after that if no pixels could be had.
    std::optional<Pixels> pixels_;
    std::vector<Issue> issues_;
};

}  // namespace

// A new `Auditor` for each call: a run moves the records out of its list but does not clear it, so
// an instance serves one run.
Audit audit(Inspector& inspector, LiveTree& tree) { return Auditor(inspector, tree).run(); }

// Climbs the accessibility containers from an object to the first one that is a view, which may be
// the object itself. Gives 0 if an object on the way has gone, the chain ends, or the step limit
// is reached.
ObjectId hostView(LiveTree& tree, ObjectId object) {
    for (int step = 0; object && step < hostSteps; ++step) {
        const Facts f = tree.facts(object);
        if (!f.alive) return 0;
        if (f.is(kView)) return object;
        object = tree.accessibilityContainer(object);
    }
    return 0;
}

// Whether the object lies in a bar or control that sets its own size. The search goes up through
// the superviews, so a small button inside a navigation bar is not reported as too small to touch.
bool systemSized(LiveTree& tree, ObjectId object) {
    constexpr std::uint32_t fixed =
        kNavigationBar | kToolbar | kTabBar | kSegmented | kSearchBar | kSwitch | kSlider | kStepper | kPageControl;
    std::set<ObjectId> seen;
    for (ObjectId v = hostView(tree, object); v && seen.insert(v).second; v = tree.superview(v))
        if (tree.facts(v).is(fixed)) return true;
    return false;
}

// Guesses from the spelling alone whether a label is an asset's name. A text with a space, or of
// one or two graphemes, never counts.
bool looksLikeFileName(const std::string& text) {
    if (text.empty() || text.find(' ') != std::string::npos || text::graphemes(text) <= 2) return false;
    auto endsWith = [&](const std::string& s) {
        return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
    };
    // An underscore anywhere is enough. The endings are compared with case, so ".PNG" does not
    // match here.
    if (text.find('_') != std::string::npos || endsWith(".png") || endsWith(".jpg") || endsWith(".pdf")) return true;
    // Lowered for the prefixes only, so "Icon-home" matches; the pattern below needs the original
    // capitals.
    const std::string lower = text::lower(text);
    for (const char* prefix : {"ic-", "icon-", "img-", "btn-", "image-", "asset-"})
        if (lower.rfind(prefix, 0) == 0) return true;
    UErrorCode status = U_ZERO_ERROR;
    // Camel case that starts in lower case and ends in digits with an optional "x": "iconHome2x"
    // matches, "Home2" and "iconHome" do not.
    static const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8("^[a-z]+[A-Z][A-Za-z]*\\d+x?$");
    icu::RegexMatcher matcher(pattern, icu::UnicodeString::fromUTF8(text), 0, status);
    // If the pattern cannot be compiled or run, the text is taken as an ordinary label.
    return U_SUCCESS(status) && matcher.matches(status) && U_SUCCESS(status);
}

}  // namespace pevra::runtime::inspect

#pragma once
// Inspection of the running app: the numbered element tree, selectors over it, waits on elements and
// on an idle screen, and the screen facts. Reads the app only through a `LiveTree`. Main thread only.
#include "InspectTree.h"
#include "Services.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra::runtime::inspect {

/// One line of the element tree. Keeps its texts and frame after its object has gone.
struct Element {
    std::int64_t ref = 0;
    ObjectId object = 0;
    std::string role, label, value, identifier;
    Rect frame;
    std::int64_t depth = 0;
};

/// Texts compared the way people read them: grapheme counts, full lower-casing, canonical equivalence.
namespace text {
std::size_t graphemes(const std::string& s);
std::string lower(const std::string& s);
bool equal(const std::string& a, const std::string& b);
/// Substring search under canonical equivalence; an empty needle is found nowhere.
bool contains(const std::string& haystack, const std::string& needle);
}  // namespace text

/// A text on one line: at most 60 characters (57 and "…" beyond), line feeds as "⏎".
std::string clip(const std::string& s);
std::string role(const Facts& object);
std::optional<std::string> effectiveLabel(const Facts& object);
/// The element's tree line; `object` is what its object shows now (not alive once gone).
std::string line(const Element& element, const Facts& object, const Rect& screen, const std::string& cls);

/// An element named as a command asks for it; absent fields are not compared.
struct Selector {
    std::optional<std::int64_t> ref;
    /// A ref too large for 64 bits: names no element.
    bool refUnmatchable = false;
    std::string refText;
    std::optional<std::string> label, identifier, role, text;

    static Selector from(const Json& request);
    bool isEmpty() const;
    std::string description() const;
};

bool matches(const Element& element, const Selector& selector);

/// Whether a qualified type name is one of the app's own (a capitalised module outside the frameworks).
bool isAppType(const std::string& qualified);
/// The app's type names written in a qualified name, at most 4.
std::vector<std::string> appTypes(const std::string& qualified);

class Inspector;

/// Waiting until an element is visible, hidden or shows a text, as the await command asks: a check
/// now, then one every 0.1 s until the request's time (at most a minute) is up.
class ElementWait : public StepWait {
public:
    ElementWait(Inspector& inspector, const Json& request);
    std::optional<Outcome> step() override;

private:
    Inspector& inspector_;
    std::string condition_ = "visible";
    Selector selector_;
    std::optional<std::string> expected_;
    double timeoutMs_ = 0;
    std::optional<double> deadline_;  // from the first step on
    bool everFound_ = false;
};

/// Waiting until the element tree has stayed the same for `minStableMs`: compared every 30 ms
/// until `timeoutMs` (at most a minute) is up.
class IdleWait : public StepWait {
public:
    IdleWait(Inspector& inspector, double timeoutMs, double minStableMs);
    std::optional<Outcome> step() override;

private:
    Inspector& inspector_;
    double timeoutMs_, minStableMs_;
    std::optional<double> deadline_;  // from the first step on
    std::size_t signature_ = 0;
    double changed_ = 0;
};

class Inspector {
public:
    explicit Inspector(LiveTree& tree) : tree_(tree) {}

    std::string describe(bool includeControllers = true);
    /// Describes the screen afresh, without controllers, for `last` alone: the text is not written.
    /// With `keepFacts`, also what each element's object showed, for `lastFacts`.
    void refresh(bool keepFacts = false);
    const std::vector<Element>& last() const { return last_; }
    /// What the object of each element of `last` showed at the last `refresh(true)`, in the same
    /// order; empty after any other description.
    const std::vector<Facts>& lastFacts() const { return lastFacts_; }
    Json screenInfo();
    ObjectId firstResponder() { return tree_.firstResponder(); }
    /// Describes the screen afresh and picks the best match.
    std::optional<Element> find(const Selector& selector);
    Outcome await(const Json& request);
    Outcome awaitIdle(double timeoutMs, double minStableMs);
    Outcome tap(const Json& request);
    Outcome typeText(const std::string& text, double delayMs = 0);
    Outcome scroll(std::optional<double> x, std::optional<double> y, double dx, double dy);
    /// Which view a touch at a window point reaches, and why.
    std::string viewAtPoint(Point p);
    /// What a person pointed at: the element, notable views, app types and the app's controller.
    Json pick(Point p);
    ObjectId deepestView(Point p, ObjectId in);
    /// One line for each shown view whose layout is ambiguous, at most 41.
    std::string layoutIssues();

private:
    struct Walk;
    struct Child {
        ObjectId id;
        std::optional<Facts> facts;  // already read, or none
    };
    std::string describe(bool includeControllers, bool text, bool keepFacts = false);
    void walk(ObjectId object, std::int64_t depth, Walk& w, std::optional<Facts> known = std::nullopt);
    void describeController(ObjectId controller, int depth, std::vector<std::string>& lines,
                            std::vector<ObjectId>& visited);
    std::vector<Child> children(ObjectId object, const Facts& facts);
    bool hasAccessibilityChildren(ObjectId object);

    friend class ElementWait;
    friend class IdleWait;
    LiveTree& tree_;
    std::vector<Element> last_;
    std::vector<Facts> lastFacts_;
};

}  // namespace pevra::runtime::inspect

#pragma once
// The live view tree as inspection reads it: windows, views, accessibility elements and controllers,
// each named by a handle that reads as gone once its object has been released. The toolkit's tree and
// the in-memory trees of the tests both stand behind this interface. Main thread only.
#include "Services.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pevra::runtime::inspect {

/// An object of the app; 0 is none.
using ObjectId = std::uint64_t;

/// Class tests: a bit for each toolkit class or conformance the inspection asks about.
enum Kind : std::uint32_t {
    kView = 1u << 0,
    kControl = 1u << 1,
    kScrollView = 1u << 2,
    kTableView = 1u << 3,
    kCollectionView = 1u << 4,
    kTextField = 1u << 5,
    kTextView = 1u << 6,
    kSwitch = 1u << 7,
    kSlider = 1u << 8,
    kSegmented = 1u << 9,
    kButton = 1u << 10,
    kLabel = 1u << 11,
    kImageView = 1u << 12,
    kTabBarItem = 1u << 13,
    kWindow = 1u << 14,
    kKeyInput = 1u << 15,
    kIdentifiable = 1u << 16,
    kNavigationController = 1u << 17,
    kTabBarController = 1u << 18,
    // Views whose own size the system fixes.
    kNavigationBar = 1u << 19,
    kToolbar = 1u << 20,
    kTabBar = 1u << 21,
    kSearchBar = 1u << 22,
    kStepper = 1u << 23,
    kPageControl = 1u << 24,
};

/// The toolkit's accessibility trait bits.
enum Trait : std::uint64_t {
    kTraitButton = 1ull << 0,
    kTraitLink = 1ull << 1,
    kTraitImage = 1ull << 2,
    kTraitSelected = 1ull << 3,
    kTraitKeyboardKey = 1ull << 5,
    kTraitStaticText = 1ull << 6,
    kTraitNotEnabled = 1ull << 8,
    kTraitSearchField = 1ull << 10,
    kTraitAdjustable = 1ull << 12,
    kTraitTabBar = 1ull << 15,
    kTraitHeader = 1ull << 16,
};

/// What one object shows of itself. A gone object reads as `alive` false and nothing else.
struct Facts {
    bool alive = false;
    std::uint32_t kinds = 0;
    std::string className;  // the Swift type name as people write it
    std::string qualifiedName;  // with its module: "App.ListView", "SwiftUI._UIHostingView<App.Root>"
    bool hidden = false;
    double alpha = 1;
    bool accessibilityElement = false;
    std::uint64_t traits = 0;
    std::optional<std::string> accessibilityLabel, accessibilityValue, accessibilityIdentifier;
    /// A view's bounds in its window; any other element's accessibility frame.
    Rect frame;
    /// The first present of a button's titles (current, configuration, attributed, configuration's attributed).
    std::optional<std::string> buttonTitle;
    std::optional<std::string> text, placeholder, tabItemTitle;
    long selectedSegment = -1;
    std::optional<std::string> selectedSegmentTitle;
    bool on = false;

    bool is(std::uint32_t kind) const { return (kinds & kind) != 0; }
};

/// A window as the description walks it.
struct WindowFacts {
    ObjectId id = 0;
    bool hidden = false;
    double alpha = 1;
    double level = 0;
    ObjectId rootController = 0;
    bool hasSubviews = false;
    bool key = false;
};

struct ControllerFacts {
    std::string className;
    std::optional<std::string> title;
    std::uint32_t kinds = 0;
    std::vector<std::string> stack;  // class names of a navigation controller's controllers
    long selectedIndex = 0;
    std::vector<ObjectId> children;
    ObjectId presented = 0;
    /// The presented controller's presenter, to tell one's own presentation from an inherited one.
    ObjectId presentedBy = 0;
    std::string qualifiedName;
    /// The controller's view once loaded, else 0.
    ObjectId view = 0;
    bool beingDismissed = false;
};

/// What a label shows and needs, in points.
struct LabelFacts {
    double width = 0, height = 0;  // bounds
    long lines = 1;
    bool shrinksToFit = false;
    /// The width its text needs on one line; measured for a one-line label only, as a label on more
    /// lines is measured against its width instead.
    double intrinsicWidth = 0;
};

/// A label's font: its size in points and whether it is bold.
struct LabelFont {
    double size = 0;
    bool bold = false;
};

/// An allocator whose vectors grow without setting their new elements: a picture is drawn over whole,
/// and clearing its millions of bytes first is wasted work.
template <class T>
struct Uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <class U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// The order of a pixel's three colour bytes in memory.
enum class ChannelOrder { rgb, bgr };

/// A picture of the screen: 4 bytes a pixel (the colours in `order`, then one unused), top row first,
/// rows packed. A toolkit's picture keeps the toolkit's order: readers that want red first convert.
struct Bitmap {
    std::vector<std::uint8_t, Uninitialised<std::uint8_t>> data;
    long width = 0, height = 0;
    ChannelOrder order = ChannelOrder::rgb;
};

/// The accessibility children an object declares: absent, or a list where 0 stands for an entry
/// that is not an object.
using ElementList = std::optional<std::vector<ObjectId>>;

class LiveTree {
public:
    virtual ~LiveTree() = default;
    virtual Rect screenBounds() = 0;
    virtual double screenScale() = 0;
    /// The interface orientation's raw value, or none without a window.
    virtual std::optional<int> orientation() = 0;
    /// Every window, lowest level first.
    virtual std::vector<WindowFacts> windows() = 0;
    /// The preview cover window, or 0.
    virtual ObjectId coverWindow() = 0;
    virtual Facts facts(ObjectId object) = 0;
    /// The object still exists.
    virtual bool alive(ObjectId object) { return facts(object).alive; }
    virtual std::vector<ObjectId> subviews(ObjectId view) = 0;
    virtual ElementList accessibilityElements(ObjectId object) = 0;
    /// The indexed accessibility children: their count (negative for not-found) and each one (0 when missing).
    virtual long accessibilityElementCount(ObjectId object) = 0;
    virtual ObjectId accessibilityElementAt(ObjectId object, long index) = 0;
    virtual ControllerFacts controller(ObjectId controller) = 0;
    /// What a nil-targeted action reaches now, or 0.
    virtual ObjectId firstResponder() = 0;
    /// Runs the main run loop for that long.
    virtual void spin(double seconds) = 0;
    /// Seconds on a monotonic clock.
    virtual double now() = 0;

    // Input. The defaults stand for a toolkit that cannot be driven.
    struct Scrolling {
        Point offset;
        double insetTop = 0, insetBottom = 0;
        double contentWidth = 0, contentHeight = 0;
        Rect bounds;
    };
    /// A request's point in window points (fractions of the input window when normalized).
    virtual Point point(double x, double y, bool normalized) { return normalized ? Point{} : Point{x, y}; }
    /// Touches down and up at a window point; the failure's text, or none once delivered.
    virtual std::optional<std::string> tap(Point, int /*count*/, double /*holdMs*/) { return "no window"; }
    virtual bool activate(ObjectId) { return false; }
    /// A view taking text input that can become first responder.
    virtual bool canFocus(ObjectId) { return false; }
    virtual bool becomeFirstResponder(ObjectId) { return false; }
    virtual void insertText(ObjectId, const std::string&) {}
    /// Every view of every window, each window's depth first.
    virtual std::vector<ObjectId> allViews() { return {}; }
    /// In a window, with no hidden view on its way there and every alpha above 0.01.
    virtual bool showing(ObjectId) { return false; }
    /// The nearest scroll view at or above the view hit at a window point, topmost window first.
    virtual ObjectId scrollViewAt(Point) { return 0; }
    virtual std::optional<Scrolling> scrolling(ObjectId) { return std::nullopt; }
    /// Sets the offset without animation and tells the delegate it scrolled.
    virtual void setContentOffset(ObjectId, Point) {}

    // Views at a point.
    /// The view the input window's hit-test returns at a window point, or 0.
    virtual ObjectId hitTest(Point) { return 0; }
    virtual ObjectId superview(ObjectId) { return 0; }
    virtual bool ambiguousLayout(ObjectId) { return false; }
    virtual bool takesTouches(ObjectId) { return true; }
    /// The first view controller on the view's responder chain, or 0.
    virtual ObjectId owningController(ObjectId) { return 0; }
    virtual std::optional<std::string> autolayoutTrace(ObjectId) { return std::nullopt; }

    // Auditing.
    /// The accessibility container of an element that is no view, or 0.
    virtual ObjectId accessibilityContainer(ObjectId) { return 0; }
    /// The window a view is in, or 0.
    virtual ObjectId windowOf(ObjectId) { return 0; }
    /// A label's measurements, or none for any other object.
    virtual std::optional<LabelFacts> label(ObjectId) { return std::nullopt; }
    /// A label's font, or none for any other object. Read apart from `label`: only a faint label's
    /// contrast depends on it.
    virtual std::optional<LabelFont> labelFont(ObjectId) { return std::nullopt; }
    /// What a view's sizeThatFits answers for that size (width and height of the result), or none.
    virtual std::optional<Rect> sizeThatFits(ObjectId, double /*width*/, double /*height*/) { return std::nullopt; }
    /// The app's shown windows drawn as they are now over a rectangle of the screen at a scale.
    virtual std::optional<Bitmap> render(Rect, double /*scale*/) { return std::nullopt; }
    /// The recognised lines of text of the last rendering, or null.
    virtual Json readText() { return nullptr; }
};

}  // namespace pevra::runtime::inspect

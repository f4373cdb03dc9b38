// The live tree over the toolkit: its C API and member tables where they reach, and the toolkit's
// Swift members (found by symbol, dispatched through the class's method table so overrides run)
// where they do not.
#include "ImageView.h"
#include "Log.h"
#include "PevraNative.h"
#include "Rerender.h"
#include "SwiftCalls.h"
#include "Toolkit.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace pevra::runtime {

namespace {

// Resolves the toolkit's C functions by name at run time and builds the live-tree interface on
// them, so the rerender logic can read and change windows, views and controllers. Simple
// properties travel by selector in a tagged uik_value; Swift members go through method(), which
// turns a mangled symbol into the implementation held by the object's own class. The resolved
// pointers sit in an Api table that is copied into the tree and the preview bridge, and the two
// functions at the end build nothing unless it is complete. The helpers at the top read Swift
// class descriptors directly, to find a class's image and its initialisers.
template <typename Fn> Fn find(const char* name) { return reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, name)); }

// Constructing an Api runs one dlsym per field, so a missing function shows up as a null pointer
// and not as a load failure. The uik_ names inside decltype are not evaluated; they give each
// pointer its signature without a link-time reference.
struct Api {
    decltype(&uik_class_of) classOf = find<decltype(&uik_class_of)>("uik_class_of");
    decltype(&uik_superclass) superclass = find<decltype(&uik_superclass)>("uik_superclass");
    decltype(&uik_is_subclass) isSubclass = find<decltype(&uik_is_subclass)>("uik_is_subclass");
    decltype(&uik_class_name) className = find<decltype(&uik_class_name)>("uik_class_name");
    decltype(&uik_uikit_class) uikitClass = find<decltype(&uik_uikit_class)>("uik_uikit_class");
    decltype(&uik_instantiate) instantiate = find<decltype(&uik_instantiate)>("uik_instantiate");
    decltype(&uik_retain) retain = find<decltype(&uik_retain)>("uik_retain");
    decltype(&uik_release) release = find<decltype(&uik_release)>("uik_release");
    decltype(&uik_weak_create) weakCreate = find<decltype(&uik_weak_create)>("uik_weak_create");
    decltype(&uik_weak_load) weakLoad = find<decltype(&uik_weak_load)>("uik_weak_load");
    decltype(&uik_weak_free) weakFree = find<decltype(&uik_weak_free)>("uik_weak_free");
    decltype(&uik_responds_to) respondsTo = find<decltype(&uik_responds_to)>("uik_responds_to");
    decltype(&uik_perform) perform = find<decltype(&uik_perform)>("uik_perform");
    decltype(&uik_without_animation) withoutAnimation = find<decltype(&uik_without_animation)>("uik_without_animation");
    decltype(&uik_each_live_object) eachLive = find<decltype(&uik_each_live_object)>("uik_each_live_object");
    using LookUp = void* (*)(const void* metadata, const void* method, const void* description);
    // Maps a class and a method descriptor to the entry in that class's method table. Callers pass
    // the object's actual class, which is how overrides are found.
    LookUp lookUpMethod = find<LookUp>("swift_lookUpClassMethod");
    using Release = void (*)(void*);
    Release swiftRelease = find<Release>("swift_release");

    // Must hold before a tree or bridge is built: their members call these pointers without
    // testing them, so one unresolved name would end in a call through null.
    bool complete() const {
        return classOf && superclass && isSubclass && className && uikitClass && instantiate && retain && release &&
               weakCreate && weakLoad && weakFree && respondsTo && perform && withoutAnimation && eachLive &&
               lookUpMethod && swiftRelease;
    }
};

// Resolves links so that two spellings of one file compare equal. If realpath fails the input
// comes back unchanged, and null gives an empty string.
std::string realPath(const char* path) {
    char buffer[PATH_MAX];
    return path && ::realpath(path, buffer) ? std::string(buffer) : std::string(path ? path : "");
}

/// A Swift type's mangled context ("3App3FooC") from its qualified name; classes only.
std::string mangledClass(const std::string& qualified) {
    std::string out;
    size_t start = 0;
    bool first = true;
    // The bound is inclusive so that a trailing dot yields a last, empty part and is refused: for
    // "App." the second part starts at 4, which is the size.
    while (start <= qualified.size()) {
        size_t dot = qualified.find('.', start);
        std::string part = qualified.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // A '<' means a generic specialisation, which this length-and-name form can't spell. The
        // empty result makes appReload() skip the class and go on to its superclass.
        if (part.empty() || part.find('<') != std::string::npos) return {};
        // The first part is the module and gets no class marker: "App.Outer.Inner" becomes "3App",
        // then "5OuterC", then "5InnerC".
        out += std::to_string(part.size()) + part + (first ? "" : "C");
        first = false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

const void* descriptionOf(Cls cls) {
    // Byte 40 holds the descriptor pointer in 64-bit Swift class metadata built without
    // Objective-C interoperation. With interoperation the layout differs and this offset would be
    // wrong.
    return cls ? *reinterpret_cast<const void* const*>(static_cast<const char*>(cls) + 40) : nullptr;
}


/// A relative pointer's target; `indirectable` ones with the low bit set point at the target's address.
const char* relative(const void* field, bool indirectable = false) {
    int32_t offset;
    std::memcpy(&offset, field, sizeof offset);
    // Zero encodes a null relative pointer; without this test the caller would get the field's own
    // address.
    if (offset == 0) return nullptr;
    const char* base = static_cast<const char*>(field);
    // With the low bit set, the offset leads to a slot that holds the real address. A field at
    // 0x1000 containing 0x21 gives the pointer stored at 0x1020; containing 0x20 it gives 0x1020
    // itself.
    if (indirectable && (offset & 1)) return *reinterpret_cast<const char* const*>(base + (offset & ~1));
    return base + offset;
}

uint32_t word(const char* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

/// "init(nibName:bundle:)" from a demangled "App.Screen.init(nibName: Swift.String?, bundle: ...) -> App.Screen".
std::string initialiserName(const void* implementation) {
    // Each failure in this function answers "init(?)", which plainInitialiser() doesn't list, so
    // canMakeFresh() refuses the class.
    if (!implementation) return "init(?)";
    // The app's executable exports few names: its symbol table has them all.
    std::string symbolName;
    Dl_info info{};
    // dladdr can succeed in finding the image and still have no symbol name for the address, hence
    // the second test before the symbol table is tried.
    if (::dladdr(implementation, &info) && info.dli_sname) {
        symbolName = info.dli_sname;
    } else if (auto image = native::imageContaining(reinterpret_cast<uintptr_t>(implementation))) {
        if (auto name = native::indexOf(*image).nameAt(reinterpret_cast<uintptr_t>(implementation))) symbolName = *name;
    }
    if (symbolName.empty()) return "init(?)";
    char* demangled = pevra_demangle(symbolName.c_str());
    if (!demangled) return "init(?)";
    std::string text = demangled;
    pevra_freeText(demangled);
    // Allocating entry points read "__allocating_init(".
    size_t at = text.find("init(");
    // The character before the match must be a dot or an underscore, so a method such as "reinit("
    // is not taken for an initialiser.
    if (at == std::string::npos || at == 0 || (text[at - 1] != '.' && text[at - 1] != '_')) return "init(?)";
    std::string name = "init(";
    int depth = 0;
    std::string label;
    bool inLabel = true;
    // Labels are gathered up to a colon, then the type is skipped until the next comma at depth
    // zero. In "init(map: Swift.Dictionary<Swift.Int, Swift.Int>)" the inner comma is at depth
    // one, so it starts no label and the result is "init(map:)".
    for (size_t i = at + 5; i < text.size(); ++i) {
        char ch = text[i];
        // Tested before the depth is lowered: this parenthesis closes the parameter list, and
        // going on would read the result type as labels.
        if (depth == 0 && ch == ')') break;
        if (ch == '(' || ch == '<' || ch == '[') ++depth;
        if (ch == ')' || ch == '>' || ch == ']') --depth;
        if (depth != 0) continue;
        if (inLabel && ch == ':') {
            name += (label.empty() ? "_" : label) + ":";
            label.clear();
            inLabel = false;
        } else if (ch == ',') {
            inLabel = true;
            label.clear();
        } else if (inLabel && ch != ' ') {
            label += ch;
        }
    }
    return name + ")";
}

/// The initialisers a class descriptor declares or overrides: its method table and override table
/// entries of the initialiser kind. Layouts this does not read answer an unknown initialiser, so the
/// class is not made fresh on a guess.
std::vector<std::string> initialisersOf(const void* description) {
    if (!description) return {"init(?)"};
    const char* d = static_cast<const char*>(description);
    uint32_t flags = word(d);
    // The upper half of the flags word is specific to classes. It tells which optional records
    // follow the fixed part, and so how far `at` has to move.
    const uint32_t kindSpecific = flags >> 16;
    if ((flags & 0x1f) != 16 || (flags & 0x80)) return {"init(?)"};  // not a class, or generic
    // The fixed part of a class descriptor is eleven 32-bit words, 44 bytes. Optional records must
    // be stepped over in their stored order, or the later reads land on unrelated bytes. With a
    // resilient superclass and singleton initialisation the method table starts at 44 + 4 + 12 =
    // 60.
    const char* at = d + 44;
    if (kindSpecific & (1u << 13)) at += 4;  // resilient superclass
    switch (kindSpecific & 3) {
    case 1: at += 12; break;  // singleton metadata initialisation
    case 2: at += 4; break;   // foreign metadata initialisation
    default: break;
    }
    std::vector<std::string> names;
    constexpr uint32_t initKind = 1;
    if (kindSpecific & (1u << 15)) {
        // The table's header is two words, the second being the entry count. An entry is eight
        // bytes: a flags word, whose low four bits are the method kind, and a relative pointer to
        // the implementation.
        uint32_t size = word(at + 4);
        at += 8;
        for (uint32_t i = 0; i < size; ++i, at += 8)
            if ((word(at) & 0x0f) == initKind) names.push_back(initialiserName(relative(at + 4)));
    }
    // This table follows the method table directly, so the position is right only because the loop
    // above moved `at` past its last entry.
    if (kindSpecific & (1u << 14)) {
        uint32_t count = word(at);
        at += 4;
        for (uint32_t i = 0; i < count; ++i, at += 12) {
            // An override entry is three relative pointers: the class, the overridden method's
            // descriptor and the new implementation. The kind has to be read from that descriptor,
            // which may lie in another image and is therefore reached through the indirectable
            // form.
            const char* method = relative(at + 4, true);
            if (method && (word(method) & 0x0f) == initKind) names.push_back(initialiserName(relative(at + 8)));
        }
    }
    return names;
}

// Reaches the toolkit by selector through api_.perform, or by Swift implementation through
// method() and the call helpers that pass self. Objects are handed out as plain pointers unless a
// Strong is returned, so a caller that needs one across a tree change must hold it, as
// RerenderLogic::refresh() does. The Toolkit is kept by reference and must outlive the tree.
class ToolkitLiveTree : public LiveTree {
public:
    ToolkitLiveTree(const Toolkit& toolkit, Api api) : t_(toolkit), api_(api) {
        executable_ = realPath("/proc/self/exe");
    }

    // --- classes ---
    Cls classOf(Obj o) override { return o ? api_.classOf(o) : nullptr; }
    Cls superclass(Cls c) override { return c ? api_.superclass(c) : nullptr; }
    Cls toolkitClass(Kind k) override {
        // Indexed by the numeric value of Kind, so the order has to follow that enum; a kind
        // inserted in the middle would shift the later names to the wrong classes.
        static const char* const names[] = {"UIView",           "UIScrollView",           "UITableView",
                                            "UICollectionView", "UIViewController",       "UINavigationController",
                                            "UITabBarController", "UISplitViewController"};
        return api_.uikitClass(names[int(k)]);
    }
    bool isSubclass(Cls c, Cls a) override { return c && a && api_.isSubclass(c, a); }
    bool imageIsApp(Cls c) override {
        Dl_info info{};
        // The descriptor's address is looked up and not the class's, because metadata can be
        // allocated at run time while the descriptor is static data in the image that defines the
        // type.
        const void* description = descriptionOf(c);
        if (!description || !::dladdr(description, &info) || !info.dli_fname) return false;
        std::string path = info.dli_fname;
        // Classes from libraries with either name in their path count as the app's own, although
        // their file is not the executable.
        if (path.find("PevraInject") != std::string::npos || path.find("PevraThunk") != std::string::npos) return true;
        return realPath(info.dli_fname) == executable_;
    }
    std::string qualifiedName(Cls c) override {
        char buffer[512];
        size_t n = api_.className(c, 1, buffer, sizeof buffer);
        // The length is capped so the string can't read past the buffer: a reported 600 gives 511
        // characters.
        return std::string(buffer, std::min(n, sizeof buffer - 1));
    }
    std::string runtimeName(Cls c) override {
        if (char* name = pevra_className(c)) {
            std::string out = name;
            pevra_freeText(name);
            return out;
        }
        return qualifiedName(c);
    }
    std::vector<std::string> ownInitialisers(Cls c) override { return initialisersOf(descriptionOf(c)); }
    // Matched by prefix, since the rest of a generic class's mangled name spells its content type.
    // Walking the superclasses makes an app's subclass of a hosting controller count too.
    bool isHostingClass(Cls c) override {
        for (; c; c = superclass(c))
            if (runtimeName(c).rfind("_TtGC7SwiftUI19UIHostingController", 0) == 0) return true;
        return false;
    }
    // The Strong's deleter gives back the reference that comes with the new instance. It copies
    // the release pointer, so it doesn't depend on the tree still existing.
    Strong make(Cls c) override {
        void* o = api_.instantiate(c);
        if (!o) return {};
        auto release = api_.release;
        return Strong(o, [release](void* p) { release(p); });
    }

    // --- objects ---
    bool respondsTo(Obj o, const std::string& s) override {
        if (!o) return false;
        if (s == "pevraReload") return appReload(o) != nullptr;
        return api_.respondsTo(o, s.c_str()) != 0 || swiftMember(o, s) != nullptr;
    }
    // A selector that none of the routes knows is ignored without an error.
    void perform(Obj o, const std::string& s) override {
        if (!o) return;
        if (s == "pevraReload") {
            if (const void* fn = appReload(o)) pevra_callWithSelf(fn, o);
            return;
        }
        if (api_.respondsTo(o, s.c_str())) {
            uik_value result{};
            api_.perform(o, s.c_str(), nullptr, 0, &result);
            return;
        }
        if (const void* fn = swiftMember(o, s)) pevra_callWithSelf(fn, o);
    }
    Obj nextResponder(Obj o) override { return object(o, "nextResponder"); }
    std::function<Strong()> weak(Obj o) override {
        auto free = api_.weakFree;
        // A shared_ptr given a deleter runs it even for a null pointer, hence the test inside.
        // Sharing lets the returned function be copied, with the weak reference freed when the
        // last copy goes.
        std::shared_ptr<uik_weak> ref(o ? api_.weakCreate(o) : nullptr, [free](uik_weak* w) {
            if (w) free(w);
        });
        auto load = api_.weakLoad;
        auto release = api_.release;
        return [ref, load, release]() -> Strong {
            // A successful load comes with a reference, which the Strong below releases; an object
            // that is gone gives an empty Strong.
            void* p = ref ? load(ref.get()) : nullptr;
            if (!p) return {};
            return Strong(p, [release](void* q) { release(q); });
        };
    }

    // --- windows and views ---
    std::vector<Obj> windows() override {
        std::vector<Obj> out;
        for (size_t i = 0; i < t_.windowCount(); ++i)
            if (uik_node* node = t_.windowAt(i))
                if (void* owner = t_.nodeOwner(node)) out.push_back(owner);
        return out;
    }
    std::vector<Obj> subviews(Obj v) override { return array(v, "$s5UIKit6UIViewC8subviewsSayACGvg", "UIView"); }
    Obj superview(Obj v) override { return object(v, "superview"); }
    Obj window(Obj v) override { return object(v, "window"); }
    bool isHidden(Obj v) override { return member(v, "isHidden").i != 0; }
    double alpha(Obj v) override { return member(v, "alpha").d; }
    Rect bounds(Obj v) override { return rect(member(v, "bounds")); }
    Rect frame(Obj v) override { return rect(member(v, "frame")); }
    // Carries the origin up one superview at a time, adding that view's frame origin and taking
    // off its bounds origin, which is where scrolling shows. A view at (10, 20) in a scroll view
    // framed at (0, 100) and scrolled down by 50 gets y = 100 + 20 - 50 = 70. The size is that of
    // the view's own bounds.
    Rect boundsInWindow(Obj v) override {
        Rect f = frame(v), b = bounds(v);
        Rect r{f.x, f.y, b.width, b.height};
        Obj w = window(v);
        if (v == w) return {0, 0, b.width, b.height};
        for (Obj s = superview(v); s && s != w; s = superview(s)) {
            Rect sf = frame(s), sb = bounds(s);
            r.x = sf.x + r.x - sb.x;
            r.y = sf.y + r.y - sb.y;
        }
        if (w) {
            Rect wb = bounds(w);
            r.x -= wb.x;
            r.y -= wb.y;
        }
        return r;
    }
    void setFrame(Obj v, Rect r) override {
        uik_value arg{};
        arg.type = UIK_VALUE_RECT;
        arg.rect = {r.x, r.y, r.width, r.height};
        uik_value result{};
        api_.perform(v, "setFrame:", &arg, 1, &result);
    }
    long autoresizingMask(Obj v) override {
        return long(pevra_callWithSelf(method(v, "$s5UIKit6UIViewC16autoresizingMaskAA0B12AutoresizingVvg", "UIView"), v));
    }
    void setAutoresizingMask(Obj v, long m) override {
        pevra_callWithSelf1(method(v, "$s5UIKit6UIViewC16autoresizingMaskAA0B12AutoresizingVvs", "UIView"), v, uintptr_t(m));
    }
    void insertSubview(Obj s, Obj v, size_t i) override {
        pevra_callWithSelf2(method(s, "$s5UIKit6UIViewC13insertSubview_2atyAC_SitF", "UIView"), s, uintptr_t(v), i);
    }
    void removeFromSuperview(Obj v) override {
        // The superview may hold the last reference (a view its controller just unloaded): a Swift
        // method's caller keeps `self` alive, so the view is held until the call returns.
        api_.retain(v);
        pevra_callWithSelf(method(v, "$s5UIKit6UIViewC19removeFromSuperviewyyF", "UIView"), v);
        api_.release(v);
    }
    // A CGPoint comes back as two doubles and not as one integer result, so the pair helper writes
    // them through the two pointers. contentSize() works the same way.
    Point contentOffset(Obj s) override {
        Point p;
        pevra_callWithSelfReturningPair(
            method(s, "$s5UIKit12UIScrollViewC13contentOffset10Foundation7CGPointVvg", "UIScrollView"), s, &p.x, &p.y);
        return p;
    }
    void setContentOffset(Obj s, Point p) override {
        pevra_callWithSelfPair(method(s, "$s5UIKit12UIScrollViewC13contentOffset10Foundation7CGPointVvs", "UIScrollView"),
                               s, p.x, p.y);
    }
    Size contentSize(Obj s) override {
        Size z;
        pevra_callWithSelfReturningPair(
            method(s, "$s5UIKit12UIScrollViewC11contentSize10Foundation6CGSizeVvg", "UIScrollView"), s, &z.width,
            &z.height);
        return z;
    }

    // --- controllers ---
    Obj rootViewController(Obj w) override { return object(w, "rootViewController"); }
    void setRootViewController(Obj w, Obj c) override {
        if (c) api_.retain(c);  // the setter takes its value owned
        pevra_callWithSelf1(method(w, "$s5UIKit8UIWindowC18rootViewControllerAA06UIViewE0CSgvs", "UIWindow"), w,
                            uintptr_t(c));
    }
    std::vector<Obj> children(Obj c) override {
        return array(c, "$s5UIKit16UIViewControllerC8childrenSayACGvg", "UIViewController");
    }
    Obj parent(Obj c) override { return object(c, "parentViewController"); }
    Obj presented(Obj c) override { return object(c, "presentedViewController"); }
    Obj presenting(Obj c) override { return object(c, "presentingViewController"); }
    Obj viewIfLoaded(Obj c) override { return object(c, "viewIfLoaded"); }
    Obj loadView(Obj c) override { return object(c, "view"); }
    // Zero stands for nil here. Once the view is cleared, the next loadView() makes a new one,
    // which is what RerenderLogic::rebuild() relies on.
    void unloadView(Obj c) override {
        pevra_callWithSelf1(method(c, "$s5UIKit16UIViewControllerC4viewAA0B0CSgvs", "UIViewController"), c, 0);
    }
    // The Bool argument stays zeroed, so the callback is told that nothing is animated. rebuild()
    // calls this twice, with false before layout and true after it.
    void appear(Obj c, bool did) override {
        uik_value arg{};
        arg.type = UIK_VALUE_BOOL;
        uik_value result{};
        api_.perform(c, did ? "viewDidAppear:" : "viewWillAppear:", &arg, 1, &result);
    }
    // No value means that the controller has no list and a swap is impossible; an empty vector
    // means that it has a list with nothing in it.
    std::optional<std::vector<Obj>> containerList(Obj c) override {
        if (const char* getter = listSymbol(c, false)) {
            if (isSubclass(classOf(c), api_.uikitClass("UITabBarController"))) {
                // Optional there: a null buffer is "no list".
                uintptr_t buffer = pevra_callWithSelf(method(c, getter, "UITabBarController"), c);
                if (!buffer) return std::nullopt;
                return elements(buffer);
            }
            return array(c, getter, declaring(c));
        }
        return std::nullopt;
    }
    // Reads the current array first, because its header supplies the type for the new one, then
    // builds the new buffer and hands it over. Who releases that buffer depends on the route
    // taken. False means that nothing was changed, for want of a setter or a current array.
    bool setContainerList(Obj c, const std::vector<Obj>& list) override {
        // A split view's list goes through its property setter, which takes the array owned.
        const bool owned = !listSetter(c);
        const char* setter = owned ? listSymbol(c, true) : listSetter(c);
        uintptr_t current = pevra_callWithSelf(method(c, listSymbol(c, false), declaring(c)), c);
        if (!setter || !current) {
            if (current) api_.swiftRelease(reinterpret_cast<void*>(current));
            return false;
        }
        // A new array of the same element type, built as the Swift runtime lays arrays out.
        using Alloc = void* (*)(const void*, size_t, size_t);
        auto alloc = find<Alloc>("swift_allocObject");
        auto* words = reinterpret_cast<uintptr_t*>(current);
        // The header takes 32 bytes (type, reference count, element count, capacity word) and each
        // element 8, so three controllers need 32 + 24 = 56. The 7 is the mask for eight-byte
        // alignment.
        auto* fresh = static_cast<uintptr_t*>(alloc(reinterpret_cast<const void*>(words[0]), 32 + 8 * list.size(), 7));
        fresh[2] = list.size();
        // The capacity is stored shifted left by one, with a flag in the low bit that is carried
        // over from the old buffer: three elements give 6, or 7 with the flag set.
        fresh[3] = (list.size() << 1) | (words[3] & 1);
        for (size_t i = 0; i < list.size(); ++i) {
            // The new array owns its elements, so each needs its own reference. It has to be taken
            // before the old buffer is released below, as that may drop a reference the controller
            // lives on.
            api_.retain(list[i]);
            fresh[4 + i] = reinterpret_cast<uintptr_t>(list[i]);
        }
        api_.swiftRelease(reinterpret_cast<void*>(current));
        if (owned) {
            // The setter consumes the buffer, so a release here as in the other branch would be
            // one too many.
            pevra_callWithSelf1(method(c, setter, declaring(c)), c, reinterpret_cast<uintptr_t>(fresh));
        } else {
            // setViewControllers(_:animated:) borrows its array: released after the call.
            pevra_callWithSelf2(method(c, setter, declaring(c)), c, reinterpret_cast<uintptr_t>(fresh), 0);
            api_.swiftRelease(fresh);
        }
        return true;
    }
    long selectedIndex(Obj t) override { return long(member(t, "selectedIndex").i); }
    void setSelectedIndex(Obj t, long i) override {
        uik_value arg{};
        arg.type = UIK_VALUE_INT;
        arg.i = i;
        uik_value result{};
        api_.perform(t, "setSelectedIndex:", &arg, 1, &result);
    }
    void copyPresentationTraits(Obj from, Obj to) override {
        const char* style = "$s5UIKit16UIViewControllerC22modalPresentationStyleAA07UIModaleF0Ovg";
        const char* styleSet = "$s5UIKit16UIViewControllerC22modalPresentationStyleAA07UIModaleF0Ovs";
        const char* hides = "$s5UIKit16UIViewControllerC24hidesBottomBarWhenPushedSbvg";
        const char* hidesSet = "$s5UIKit16UIViewControllerC24hidesBottomBarWhenPushedSbvs";
        // A getter for a small type defines only the low bits of the returned register, so the
        // style is cut to one byte and the Bool below to one bit: 0x1205 is passed on as 5.
        pevra_callWithSelf1(method(to, styleSet, "UIViewController"), to,
                            pevra_callWithSelf(method(from, style, "UIViewController"), from) & 0xff);
        pevra_callWithSelf1(method(to, hidesSet, "UIViewController"), to,
                            pevra_callWithSelf(method(from, hides, "UIViewController"), from) & 1);
    }
    void present(Obj p, Obj c, std::function<void()> done) override {
        // The second argument stays false, for no animation, and the third stays zeroed: the
        // completion isn't given to the toolkit but queued through post().
        uik_value args[3]{};
        args[0].type = UIK_VALUE_OBJECT;
        args[0].object = c;
        args[1].type = UIK_VALUE_BOOL;
        uik_value result{};
        api_.perform(p, "presentViewController:animated:completion:", args, 3, &result);
        // Unanimated presentations are done at once; the completion runs on the next turn, as the toolkit's.
        post(std::move(done));
    }
    void dismiss(Obj c, std::function<void()> done) override {
        uik_value args[2]{};
        args[0].type = UIK_VALUE_BOOL;
        uik_value result{};
        api_.perform(c, "dismissViewControllerAnimated:completion:", args, 2, &result);
        post(std::move(done));
    }

    // --- the process ---
    void post(std::function<void()> work) override {
        t_.performOnMain(
            [](void* context) {
                auto* block = static_cast<std::function<void()>*>(context);
                (*block)();
                delete block;
            },
            new std::function<void()>(std::move(work)));
    }
    // The work is passed by address and not copied, so it has to run before this call returns.
    void withoutAnimation(const std::function<void()>& work) override {
        api_.withoutAnimation([](void* context) { (*static_cast<const std::function<void()>*>(context))(); },
                              const_cast<std::function<void()>*>(&work));
    }
    // The monotonic clock doesn't follow changes to the system time, so two readings give a true
    // duration; a single value is no date.
    double now() override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
    void log(const std::string& text) override { logLine(text); }
    Cls freshClass(const std::string& name) override { return pevra_freshClass(name.c_str()); }
    long keepInstances(const std::string& name) override { return long(pevra_keepInstances(name.c_str())); }
    const void* symbol(const std::string& name) override { return ::dlsym(RTLD_DEFAULT, name.c_str()); }
    const void* symbolIn(void* image, const std::string& name) override {
        return image ? ::dlsym(image, name.c_str()) : nullptr;
    }
    Cls classNamed(const std::string& name) override {
        // A framework class by its metadata accessor: "_TtC7SwiftUI14AppPreviewHost" -> "$s7SwiftUI14AppPreviewHostCMa".
        if (name.rfind("_TtC", 0) == 0) {
            // Cuts the four characters of "_TtC" and adds the current prefix and the accessor
            // suffix. If no such symbol exists, the general lookup below is used.
            std::string accessor = "$s" + name.substr(4) + "CMa";
            if (const void* fn = symbol(accessor)) return pevra_callMetadataAccessor(fn, 0);
        }
        return pevra_classNamed(name.c_str());
    }
    uintptr_t callSwift(const void* fn, const void* self) override { return pevra_callWithSelf(fn, self); }
    // Holds the object across the call, so it can't be freed while the function still works on it.
    void callWithObject(const void* fn, Obj o) override {
        api_.retain(o);
        reinterpret_cast<void (*)(void*)>(const_cast<void*>(fn))(o);
        api_.release(o);
    }
    // atoi stops at the first character that is no digit, so "17.2" counts as 17. Without the
    // variable the answer is false.
    bool iOS17OrLater() override {
        const char* version = std::getenv("SIMULATOR_RUNTIME_VERSION");
        return version && std::atoi(version) >= 17;
    }
    std::optional<std::string> refreshPreviews() override { return Services::shared().previews->refresh(); }

private:
    static Rect rect(const uik_value& v) { return {v.rect.x, v.rect.y, v.rect.width, v.rect.height}; }

    // A null object gives the zeroed result, which callers read as 0, false or an empty rectangle.
    // object() also tests the type tag before it takes the value as a pointer.
    uik_value member(Obj o, const char* selector) {
        uik_value result{};
        if (o) api_.perform(o, selector, nullptr, 0, &result);
        return result;
    }
    Obj object(Obj o, const char* selector) {
        uik_value v = member(o, selector);
        return v.type == UIK_VALUE_OBJECT ? v.object : nullptr;
    }

    /// The implementation the object's class holds for a toolkit method declared by `declaringClass`.
    const void* method(Obj o, const char* symbolName, const char* declaringClass) {
        if (!o || !symbolName) return nullptr;
        // The suffix "Tq" names the method's descriptor, the key for the table lookup. The plain
        // symbol is the toolkit's own body and would bypass an app's override, so it is the
        // fallback for when the descriptor, the declaring class or the table entry isn't found.
        const void* descriptor = symbol(std::string(symbolName) + "Tq");
        Cls declarer = api_.uikitClass(declaringClass);
        if (!descriptor || !declarer) return symbol(symbolName);
        if (void* fn = api_.lookUpMethod(classOf(o), descriptor, descriptionOf(declarer))) return fn;
        return symbol(symbolName);
    }

    /// Toolkit methods without a member-table entry, by selector.
    const void* swiftMember(Obj o, const std::string& selector) {
        struct Entry {
            const char *selector, *symbol, *declarer;
        };
        // reloadData is listed twice because table and collection views declare it separately. The
        // class test in the loop picks the one that fits, and a mismatch goes on to the next
        // entry.
        static const Entry entries[] = {
            {"reloadData", "$s5UIKit11UITableViewC10reloadDatayyF", "UITableView"},
            {"reloadData", "$s5UIKit16UICollectionViewC10reloadDatayyF", "UICollectionView"},
            {"setNeedsDisplay", "$s5UIKit6UIViewC15setNeedsDisplayyyF", "UIView"},
            {"setNeedsUpdateConstraints", "$s5UIKit6UIViewC25setNeedsUpdateConstraintsyyF", "UIView"},
            {"setNeedsUpdateConfiguration", "$s5UIKit15UITableViewCellC27setNeedsUpdateConfigurationyyF", "UITableViewCell"},
        };
        for (const auto& e : entries) {
            if (selector != e.selector) continue;
            Cls declarer = api_.uikitClass(e.declarer);
            if (declarer && isSubclass(classOf(o), declarer))
                if (const void* fn = method(o, e.symbol, e.declarer)) return fn;
        }
        return nullptr;
    }

    /// The app's own `pevraReload()` in the object's class chain.
    const void* appReload(Obj o) {
        Cls cls = classOf(o);
        // k climbs to find the class that declares the method, while the lookup keeps cls, the
        // object's real class, so a subclass's override is the one returned. For "App.Home" the
        // symbol is "$s3App4HomeC11pevraReloadyyF".
        for (Cls k = cls; k; k = superclass(k)) {
            std::string context = mangledClass(qualifiedName(k));
            if (context.empty()) continue;
            std::string name = "$s" + context + "11pevraReloadyyF";
            // The app's executable exports few names; the injector reads its symbol table.
            const void* descriptor = symbol(name + "Tq");
            if (!descriptor) descriptor = pevraOriginal((name + "Tq").c_str(), nullptr);
            if (descriptor)
                if (void* fn = api_.lookUpMethod(cls, descriptor, descriptionOf(k))) return fn;
        }
        return nullptr;
    }

    // Takes over the buffer and releases it. The count is word 2 and the elements start at word 4,
    // the layout that setContainerList() writes.
    std::vector<Obj> elements(uintptr_t buffer) {
        std::vector<Obj> out;
        auto* words = reinterpret_cast<uintptr_t*>(buffer);
        for (size_t i = 0; i < words[2]; ++i) out.push_back(reinterpret_cast<Obj>(words[4 + i]));
        api_.swiftRelease(reinterpret_cast<void*>(buffer));
        return out;
    }
    /// An array getter's elements (the result is owned: released here, the elements live on in the tree).
    std::vector<Obj> array(Obj o, const char* getter, const char* declarer) {
        if (!o) return {};
        uintptr_t buffer = pevra_callWithSelf(method(o, getter, declarer), o);
        return buffer ? elements(buffer) : std::vector<Obj>{};
    }
    // An app's subclass is answered with its toolkit base, since that is the class that declares
    // the list members and the one method() needs.
    const char* declaring(Obj c) {
        for (const char* k : {"UINavigationController", "UITabBarController", "UISplitViewController"})
            if (isSubclass(classOf(c), api_.uikitClass(k))) return k;
        return "UIViewController";
    }
    // Null for a split view controller is what makes setContainerList() use the property setter
    // and pass the array owned.
    const char* listSetter(Obj c) {
        std::string k = declaring(c);
        if (k == "UINavigationController")
            return "$s5UIKit22UINavigationControllerC18setViewControllers_8animatedySayAA06UIViewC0CG_SbtF";
        if (k == "UITabBarController")
            return "$s5UIKit18UITabBarControllerC18setViewControllers_8animatedySayAA06UIViewD0CGSg_SbtF";
        return nullptr;
    }
    const char* listSymbol(Obj c, bool setter) {
        std::string k = declaring(c);
        if (k == "UINavigationController")
            return setter ? "$s5UIKit22UINavigationControllerC15viewControllersSayAA06UIViewC0CGvs"
                          : "$s5UIKit22UINavigationControllerC15viewControllersSayAA06UIViewC0CGvg";
        if (k == "UITabBarController")
            return setter ? "$s5UIKit18UITabBarControllerC15viewControllersSayAA06UIViewD0CGSgvs"
                          : "$s5UIKit18UITabBarControllerC15viewControllersSayAA06UIViewD0CGSgvg";
        if (k == "UISplitViewController")
            return setter ? "$s5UIKit21UISplitViewControllerC15viewControllersSayAA06UIViewD0CGvs"
                          : "$s5UIKit21UISplitViewControllerC15viewControllersSayAA06UIViewD0CGvg";
        return nullptr;
    }

    const Toolkit& t_;
    Api api_;
    std::string executable_;
};

/// The application delegate's class decides whether the app runs the SwiftUI lifecycle.
class ToolkitPreviewHostBridge : public PreviewHostBridge {
public:
    explicit ToolkitPreviewHostBridge(Api api) : api_(api) {}
    bool usesSwiftUILifecycle() override {
        // The callback captures nothing, so what it needs travels in this struct through the
        // context pointer. The first application object found is kept.
        struct Search {
            Api* api;
            Cls appClass;
            void* app = nullptr;
        } search{&api_, api_.uikitClass("UIApplication")};
        if (!search.appClass) return false;
        api_.eachLive(
            [](void* object, const void* metadata, void* context) {
                auto* s = static_cast<Search*>(context);
                if (!s->app && s->api->isSubclass(metadata, s->appClass)) s->app = object;
            },
            &search);
        if (!search.app) return false;
        uik_value result{};
        api_.perform(search.app, "delegate", nullptr, 0, &result);
        if (result.type != UIK_VALUE_OBJECT || !result.object) return false;
        char buffer[512];
        size_t n = api_.className(api_.classOf(result.object), 1, buffer, sizeof buffer);
        std::string name(buffer, std::min(n, sizeof buffer - 1));
        // The first test accepts a class of the SwiftUI module itself, the second a longer name
        // that has SwiftUI.AppDelegate somewhere inside it.
        return name.rfind("SwiftUI.", 0) == 0 || name.find("SwiftUI.AppDelegate") != std::string::npos;
    }

private:
    Api api_;
};

}  // namespace

// Gives null when a function is unresolved, so a caller has either a tree with its whole table or
// none.
std::unique_ptr<LiveTree> makeToolkitLiveTree(const Toolkit& toolkit) {
    Api api;
    if (!api.complete()) return nullptr;
    return std::make_unique<ToolkitLiveTree>(toolkit, api);
}

// Leaves the present services as they are when the Api is incomplete. Services must already hold a
// rerender, because its ownInits is read here.
void installRerenderServices(const Toolkit& toolkit) {
    Api api;
    if (!api.complete()) return;
    auto& s = Services::shared();
    auto bridge = std::make_unique<ToolkitPreviewHostBridge>(api);
    // Taken before the move: the pointer changes hands but the object keeps its address, so the
    // reference given to TreeRerender stays valid while s.previewHost holds the bridge.
    PreviewHostBridge& ref = *bridge;
    s.previewHost = std::move(bridge);
    // Read before the old rerender is replaced below and then set on the new one, or its value
    // would be lost.
    auto ownInits = s.rerender->ownInits;
    s.rerender = std::make_unique<TreeRerender>(makeToolkitLiveTree(toolkit), ref);
    s.rerender->ownInits = ownInits;
}

}  // namespace pevra::runtime

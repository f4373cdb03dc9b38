// The app's Swift objects as the toolkit reaches them: references, classes by name, live objects,
// member tables and instantiation through the classes' own initialisers.
#include "UIKitCoreInternal.h"

using namespace uikcore;

extern "C" {

// UITableViewCell.init(style:reuseIdentifier:), allocating entry point.
#define UIK_CELL_INIT_SYMBOL "$s5UIKit15UITableViewCellC5style15reuseIdentifierA2C0D5StyleO_SSSgtcfC"

// UIView.init(frame:), allocating entry point.
#define UIK_VIEW_INIT_SYMBOL "$s5UIKit6UIViewC5frameAC10Foundation6CGRectV_tcfC"

// Defined in SwiftCall.c, built with the toolchain's clang for Swift's calling convention.
void* uik_swiftcall_metatype(const void* fn, const void* metadata);
const char* uik_swift_type_name(const void* type, int qualified, unsigned long* length);
const void* uik_swiftcall_accessor(const void* fn);
void* swift_retain(void*);
void swift_release(void*);
void* swift_weakInit(void* ref, void* value);
void* swift_weakLoadStrong(void* ref);
void swift_weakDestroy(void* ref);

void uik_retain(void* object) {
    if (object) swift_retain(object);
}
void uik_release(void* object) {
    if (object) swift_release(object);
}

// Raw room in which the Swift runtime builds a weak reference, handled here through the swift_weak
// functions alone.
struct uik_weak {
    alignas(void*) unsigned char storage[16];
};

uik_weak* uik_weak_create(void* object) {
    auto* w = new uik_weak;
    swift_weakInit(w->storage, object);
    return w;
}
// Gives a strong reference that the caller must release, or null once the object has gone.
void* uik_weak_load(uik_weak* w) { return w ? swift_weakLoadStrong(w->storage) : nullptr; }
void uik_weak_free(uik_weak* w) {
    if (!w) return;
    swift_weakDestroy(w->storage);
    delete w;
}

const void* uik_class_of(const void* object) { return object ? *static_cast<const void* const*>(object) : nullptr; }
// Swift class metadata holds the superclass pointer in its second word. A root class has null
// there, which ends the walks up the hierarchy.
const void* uik_superclass(const void* metadata) {
    return metadata ? static_cast<const void* const*>(metadata)[1] : nullptr;
}
int uik_is_subclass(const void* metadata, const void* ancestor) {
    for (const void* m = metadata; m; m = uik_superclass(m))
        if (m == ancestor) return 1;
    return 0;
}

// Returns the full length even when the buffer is too small, so a caller can measure first with a
// null buffer. With a size of 4, "Button" is cut to "But" and 6 is returned.
size_t uik_class_name(const void* metadata, int qualified, char* buffer, size_t size) {
    if (!metadata) return 0;
    unsigned long length = 0;
    const char* name = uik_swift_type_name(metadata, qualified, &length);
    if (buffer && size) {
        size_t n = std::min<size_t>(length, size - 1);
        std::memcpy(buffer, name, n);
        buffer[n] = 0;
    }
    return length;
}

// Builds the symbol name of the class's metadata accessor and calls it if dlsym finds it.
// "App.Foo.Bar" becomes $s3App3FooC3BarCMa: each part follows its length, with a "C" after each
// class but not after the module. A name without a module, or with a character other than a
// letter, digit or underscore, gives null.
const void* uik_class_named(const char* qualified) {
    if (!qualified || !*qualified) return nullptr;
    // Module.Class[.Nested...]: each part a class, mangled as the compiler names its accessor.
    std::string mangled = "$s", text = qualified;
    size_t start = 0, parts = 0;
    // The test includes start == size, so a trailing dot yields an empty part and is refused.
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) dot = text.size();
        std::string part = text.substr(start, dot - start);
        if (part.empty()) return nullptr;
        for (char c : part)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return nullptr;
        mangled += std::to_string(part.size()) + part;
        if (parts > 0) mangled += "C";
        ++parts;
        start = dot + 1;
    }
    if (parts < 2) return nullptr;
    mangled += "Ma";
    const void* accessor = dlsym(RTLD_DEFAULT, mangled.c_str());
    return accessor ? uik_swiftcall_accessor(accessor) : nullptr;
}

const void* uik_uikit_class(const char* name) {
    if (!name) return nullptr;
    return uik_class_named((std::string("UIKit.") + name).c_str());
}

static std::mutex& liveLock() {
    static std::mutex m;
    return m;
}
static std::vector<void*>& live() {
    static std::vector<void*> v;
    return v;
}
void uik_object_born(void* object) {
    std::lock_guard<std::mutex> g(liveLock());
    live().push_back(object);
}
void uik_object_died(void* object) {
    std::lock_guard<std::mutex> g(liveLock());
    auto& v = live();
    // Searches from the newest entry, so short-lived objects are found quickly. The base of the
    // next reverse iterator points at the found element itself, which is the form erase needs.
    auto it = std::find(v.rbegin(), v.rend(), object);
    if (it != v.rend()) v.erase(std::next(it).base());
}
size_t uik_live_object_count(void) {
    std::lock_guard<std::mutex> g(liveLock());
    return live().size();
}
// Calls fn on a copy with the lock released, so fn may create objects: uik_object_born takes the
// same lock and would otherwise block. Objects born during the walk aren't visited.
void uik_each_live_object(void (*fn)(void*, const void*, void*), void* context) {
    std::vector<void*> copy;
    {
        std::lock_guard<std::mutex> g(liveLock());
        copy = live();
    }
    for (void* o : copy) fn(o, uik_class_of(o), context);
}

struct Member {
    uik_member_fn fn = nullptr;
    void* context = nullptr;
};
// Looked up by the caller's C string without making a std::string: tools call members by the thousand.
using MemberTable = std::map<std::string, Member, std::less<>>;
static std::map<const void*, MemberTable>& memberTables() {
    static std::map<const void*, MemberTable> t;
    return t;
}
// Starts at the class itself and climbs, so the nearest definition wins and a subclass overrides
// its ancestors. The result points into the table, which is why uik_exchange_members and
// uik_perform copy it.
static const Member* findMember(const void* metadata, const char* selector) {
    if (!selector) return nullptr;
    auto& tables = memberTables();
    for (const void* m = metadata; m; m = uik_superclass(m)) {
        auto t = tables.find(m);
        if (t == tables.end()) continue;
        auto it = t->second.find(std::string_view(selector));
        if (it != t->second.end()) return &it->second;
    }
    return nullptr;
}
void uik_add_member(const void* metadata, const char* selector, uik_member_fn fn, void* context) {
    if (!metadata || !selector || !fn) return;
    memberTables()[metadata][selector] = Member{fn, context};
}
// Either member may be inherited, but the swapped pair is stored in this class's own table, so
// ancestors keep theirs. Both are copied first, as own[a] may be the very entry ma points to. If
// one is missing, nothing changes.
int uik_exchange_members(const void* metadata, const char* a, const char* b) {
    const Member* ma = findMember(metadata, a);
    const Member* mb = findMember(metadata, b);
    if (!ma || !mb) return 0;
    Member x = *ma, y = *mb;
    auto& own = memberTables()[metadata];
    own[a] = y;
    own[b] = x;
    return 1;
}
int uik_class_responds_to(const void* metadata, const char* selector) { return findMember(metadata, selector) ? 1 : 0; }
int uik_responds_to(const void* object, const char* selector) {
    return object ? uik_class_responds_to(uik_class_of(object), selector) : 0;
}
// The result is cleared before the lookup, so a caller reads an empty value when no member is
// found. A null result pointer is replaced by a local, which lets members write through it without
// a check.
int uik_perform(void* object, const char* selector, const uik_value* args, size_t count, uik_value* result) {
    uik_value ignored{};
    if (!result) result = &ignored;
    *result = uik_value{};
    const Member* m = object ? findMember(uik_class_of(object), selector) : nullptr;
    if (!m) return 0;
    Member copy = *m;  // the member may change the tables
    return copy.fn(object, args, count, result, copy.context);
}
// Lists this class's own members, not inherited ones, and returns the full count even beyond max;
// a first call with null names gives the size to allocate.
size_t uik_member_names(const void* metadata, const char** names, size_t max) {
    auto t = memberTables().find(metadata);
    if (t == memberTables().end()) return 0;
    size_t i = 0;
    for (auto& [name, m] : t->second) {
        if (names && i < max) names[i] = name.c_str();
        ++i;
    }
    return i;
}
// There is one string per thread, so the pointer holds until the next call on the same thread.
const char* uik_keep_string(const char* utf8) {
    thread_local std::string kept;
    kept = utf8 ? utf8 : "";
    return kept.c_str();
}

int _AXSDarkenSystemColorsEnabled(void);
int _AXSReduceMotionEnabled(void);
int _AXSEnhanceTextLegibilityEnabled(void);
int _AXSButtonShapesEnabled(void);
int _AXSEnhanceBackgroundContrastEnabled(void);
int _AXSDifferentiateWithoutColorEnabled(void);
int UIAccessibilityDarkerSystemColorsEnabled(void) { return _AXSDarkenSystemColorsEnabled(); }
int uik_accessibility_setting(const char* name) {
    static const std::map<std::string, int (*)(void)> settings = {
        {"reduceMotion", _AXSReduceMotionEnabled},
        {"boldText", _AXSEnhanceTextLegibilityEnabled},
        {"buttonShapes", _AXSButtonShapesEnabled},
        {"reduceTransparency", _AXSEnhanceBackgroundContrastEnabled},
        {"differentiateWithoutColor", _AXSDifferentiateWithoutColorEnabled},
        {"increaseContrast", _AXSDarkenSystemColorsEnabled},
    };
    auto it = name ? settings.find(name) : settings.end();
    return it == settings.end() ? 0 : it->second();
}

static std::atomic<float>& dragCoefficient() {
    static std::atomic<float> c{1.0f};
    return c;
}
float UIAnimationDragCoefficient(void) { return dragCoefficient(); }
// Zero and negative values fall back to 1.
void _SetUIAnimationDragCoefficient(float c) { dragCoefficient() = c > 0 ? c : 1.0f; }

static int& animationsOff() {
    static int depth = 0;
    return depth;
}
// A count, not a flag, so an inner call that ends doesn't switch animations back on while an outer
// one still runs.
void uik_without_animation(void (*fn)(void*), void* context) {
    ++animationsOff();
    fn(context);
    --animationsOff();
}
int uik_animations_enabled(void) { return animationsOff() == 0; }

// The vtable slot holding a base class's allocating initializer: found by the initializer's
// address in the base class's own metadata; subclasses keep it at the same place.
struct Slot {
    const void* const* base = nullptr;
    long index = -1;
};

// Looks for the initialiser's address among the words of the base class's metadata. The size less
// the address point gives the bytes from the pointer on: 216 - 16 = 200 bytes make 25 words,
// searched from 7 to 24. A missing symbol leaves the index at -1, which the callers test.
static Slot findSlot(const char* baseSymbol, const char* allocatorSymbol) {
    Slot s;
    s.base = static_cast<const void* const*>(dlsym(RTLD_DEFAULT, baseSymbol));
    const void* allocator = dlsym(RTLD_DEFAULT, allocatorSymbol);
    if (!s.base || !allocator) return s;
    uint32_t classSize, addressPoint;
    std::memcpy(&classSize, reinterpret_cast<const char*>(s.base) + 32, 4);
    std::memcpy(&addressPoint, reinterpret_cast<const char*>(s.base) + 36, 4);
    long words = long(classSize - addressPoint) / long(sizeof(void*));
    for (long i = 7; i < words && s.index < 0; ++i)
        if (s.base[i] == allocator) s.index = i;
    return s;
}

// The slot is found once and reused. The function is read from the given class's own metadata at
// that index, so a subclass's override runs; the subclass check keeps the index from being used on
// an unrelated layout.
void* uik_instantiate(const void* metadata) {
    static const Slot slot = findSlot("$s5UIKit11UIResponderCN", "$s5UIKit11UIResponderCACycfC");
    if (!metadata || slot.index < 0 || !uik_is_subclass(metadata, slot.base)) return nullptr;
    return uik_swiftcall_metatype(static_cast<const void* const*>(metadata)[slot.index], metadata);
}

void* uik_swiftcall_metatype_int_nil_string(const void* fn, const void* metadata, long a);
void* uik_swiftcall_metatype_rect(const void* fn, const void* metadata, double x, double y, double w, double h);

void* uik_instantiate_view(const void* metadata) {
    static const Slot slot = findSlot("$s5UIKit6UIViewCN", UIK_VIEW_INIT_SYMBOL);
    if (!metadata || slot.index < 0 || !uik_is_subclass(metadata, slot.base)) return nullptr;
    return uik_swiftcall_metatype_rect(static_cast<const void* const*>(metadata)[slot.index], metadata, 0, 0, 0, 0);
}

// Decided from registered members, not from a protocol conformance: all three must be found on the
// class or an ancestor.
int uik_is_key_input(const void* object) {
    return uik_responds_to(object, "insertText:") && uik_responds_to(object, "deleteBackward") &&
           uik_responds_to(object, "hasText");
}
int uik_is_text_input(const void* object) { return uik_is_key_input(object) && uik_responds_to(object, "text"); }
int uik_is_identifiable(const void* object) { return uik_responds_to(object, "accessibilityIdentifier"); }

// Works like uik_instantiate, but with a style passed on and a nil reuse identifier.
void* uik_instantiate_cell(const void* metadata, long style) {
    static const Slot slot = findSlot("$s5UIKit15UITableViewCellCN", UIK_CELL_INIT_SYMBOL);
    if (!metadata || slot.index < 0 || !uik_is_subclass(metadata, slot.base)) return nullptr;
    return uik_swiftcall_metatype_int_nil_string(static_cast<const void* const*>(metadata)[slot.index], metadata, style);
}

}  // extern "C"

/*
 * Decides from a symbol's mangled name what a new image's symbol becomes, and separately turns
 * reported text runs into records. The inline classifyName settles common Swift functions and
 * sends other names to classifyByRules, which tests for code before handing the rest to
 * classifyData. classify then asks its callback, for which matchesContexts provides the
 * demangled-name test, whether an interpose stands or becomes a retarget. The name rules depend on
 * prefixes and endings, so the order of the tests matters. Apart from two regexes built once,
 * nothing is stored between calls.
 */
#include "SymbolRules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <regex>

namespace pevra::native {

namespace {

// Plain loops, inlined: these run for every symbol of an image, on names of a few characters.
[[gnu::always_inline]] inline bool startsWith(std::string_view s, std::string_view p) {
    if (s.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (s[i] != p[i]) return false;
    return true;
}
[[gnu::always_inline]] inline bool endsWith(std::string_view s, std::string_view p) {
    if (s.size() < p.size()) return false;
    const size_t at = s.size() - p.size();
    for (size_t i = 0; i < p.size(); ++i)
        if (s[at + i] != p[i]) return false;
    return true;
}

/// Swift names are stored as they are here; a Mach-O style leading underscore is tolerated.
[[gnu::always_inline]] inline std::string_view bare(std::string_view symbol) {
    // "_$s4Main" loses its underscore, while "_ZN" keeps it because there it belongs to the C++
    // prefix. "__ZN" becomes "_ZN".
    if (startsWith(symbol, "_") && !startsWith(symbol, "_Z")) symbol.remove_prefix(1);
    return symbol;
}

// The size test leaves room between the prefix and a two-letter ending: "$sCN" has four characters
// and is refused.
bool swiftName(std::string_view name) { return startsWith(name, "$s") && name.size() > 4; }

bool endsWithAny(std::string_view name, std::initializer_list<std::string_view> ends) {
    for (auto e : ends)
        if (endsWith(name, e)) return true;
    return false;
}

using DemangleFn = char* (*)(const char*, size_t, char*, size_t*, uint32_t);

/// The last letters some rule of `classify` takes, as a table: it is asked for every symbol of an image.
constexpr auto kRuleEnds = [] {
    std::array<bool, 256> ends{};
    for (const char* c = "CDFgsMu_NnmfaocpPlVqdiLZ"; *c; ++c) ends[static_cast<unsigned char>(*c)] = true;
    return ends;
}();

}  // namespace

Demangler runtimeDemangler() {
    auto fn = reinterpret_cast<DemangleFn>(::dlsym(RTLD_DEFAULT, "swift_demangle"));
    if (!fn) return nullptr;
    return [fn](std::string_view name) -> std::optional<std::string> {
        // The view need not end in a null byte, so the C function gets a terminated copy.
        std::string copy(name);
        char* out = fn(copy.c_str(), copy.size(), nullptr, nullptr, 0);
        if (!out) return std::nullopt;
        std::string text(out);
        // With no output buffer passed in, the runtime allocates the result with malloc, so it
        // must be freed here once copied.
        std::free(out);
        return text;
    };
}

namespace {
/// `injectable` for a name without its Mach-O underscore.
[[gnu::always_inline]] inline bool injectableBare(std::string_view s) {
    if (startsWith(s, "_ZN")) return true;
    if (!startsWith(s, "$s")) return false;
    // In Swift's mangling, S or s here starts a standard-library or imported entity. classifyName
    // repeats this test in its fast path, so the two must change together.
    if (s.size() > 2 && (s[2] == 'S' || s[2] == 's')) return false;
    // A final Z marks a static member. Dropping it lets "...FZ" be judged as "...F"; the "FZTu"
    // ending below still needs its Z because it is not last.
    if (s.size() > 3 && s.back() == 'Z') s.remove_suffix(1);
    // By the last letter first: this runs for most symbols of every image.
    switch (s.back()) {
    case 'C': case 'g': case 's': return s.size() > 1;
    case 'D': return endsWith(s, "fD");
    case 'M': return endsWith(s, "vM");
    case 'u': return endsWithAny(s, {"FTu", "FZTu", "vau"});
    // "MF" ends a field descriptor, which is data although its last letter looks like a
    // function's.
    case 'F': return !endsWith(s, "MF");
    case '_': return s.find("fA") != std::string_view::npos;
    default: return false;
    }
}
}  // namespace

bool injectable(std::string_view symbol) { return injectableBare(bare(symbol)); }

std::string normalizedDemangle(std::string demangled) {
    // Most names hold neither form, so this cheap search spares them the regex passes.
    if (demangled.find("(extension in ") == std::string::npos && demangled.find(" in _") == std::string::npos)
        return demangled;
    static const std::regex extension(R"(\(extension in ([A-Za-z0-9_]+)\):[A-Za-z0-9_]+\.)");
    static const std::regex privateName(R"(\(([^() ]+) in _[A-Za-z0-9]+\))");
    // "(extension in Main):Lib.Foo.bar" becomes "Main.Foo.bar": the extending module takes the
    // place of the extended type's. The next step turns "Main.(secret in _1A2B)" into
    // "Main.secret".
    demangled = std::regex_replace(demangled, extension, "$1.");
    return std::regex_replace(demangled, privateName, "$1");
}

bool matchesContexts(std::string_view symbol, const std::vector<std::string>& contexts, const Demangler& demangle) {
    if (contexts.empty()) return true;
    // Without a demangler no context can be tested, so the symbol counts as matching. A name that
    // a working demangler rejects counts as not matching.
    if (!demangle) return true;
    auto demangled = demangle(bare(symbol));
    if (!demangled) return false;
    const std::string text = normalizedDemangle(std::move(*demangled));
    std::vector<std::string> seek = contexts;
    // A class initialiser can demangle as __allocating_init, so "Main.Foo.init" also seeks
    // "Main.Foo.__allocating_init". The loop reads contexts and appends to the copy, so growing
    // seek cannot invalidate the iteration.
    for (const auto& c : contexts)
        if (endsWith(c, ".init")) seek.push_back(c.substr(0, c.size() - 5) + ".__allocating_init");
    for (const auto& name : seek) {
        if (name.empty()) continue;  // would match at every position without advancing
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + name.size())) {
            const char before = at == 0 ? ' ' : text[at - 1];
            const size_t end = at + name.size();
            // "Main.Foo" is found in "Main.Foo.bar" but not in "Main.FooBar", where B follows, nor
            // in "MyMain.Foo", where y precedes. A dot before it is accepted, so a context may
            // start at an inner name.
            const bool boundaryBefore = !(std::isalnum(static_cast<unsigned char>(before)) || before == '_');
            const bool boundaryAfter = end == text.size() || std::strchr(".( :<)", text[end]) != nullptr;
            if (boundaryBefore && boundaryAfter) return true;
        }
    }
    return false;
}

Decision classify(std::string_view name, bool layoutMode, const std::function<bool()>& matches) {
    Decision d = classifyName(name, layoutMode);
    // In layout mode classifyName never returns interpose, so the callback is not called there.
    if (d.action == Action::interpose && !matches()) d.action = Action::retarget;
    return d;
}

namespace {
/// `classifyName` for a name that is no injectable code: kept apart, so the common case (code) runs
/// without the frame the tables below take.
[[gnu::noinline]] Decision classifyData(std::string_view name, bool sw) {
    const bool type = sw && endsWithAny(name, {"CN", "VN", "ON", "Cn", "Cm", "Cf"});
    const bool record = sw && endsWithAny(name, {"Ma", "Mn", "Mm", "Mf", "Mo", "Mc", "Mp", "WP", "Wl", "WV", "Tq"});
    const bool objcClass = startsWith(name, "OBJC_CLASS_$_") || startsWith(name, "OBJC_METACLASS_$_");
    const bool fieldOffset = sw && name.size() > 5 && endsWithAny(name, {"Wvd", "Wvi"});
    const bool lazyCache = sw && endsWithAny(name, {"ML", "WL"});
    // This comes before the copy and retarget results, so a marked name is ignored whatever its
    // ending.
    if (holdsPreview(name)) return {};
    // Both kinds are copied; the second field is true only for the lazy caches, "ML" and "WL".
    if (fieldOffset || lazyCache) return {Action::copy, lazyCache};
    if (!type && !record && !objcClass) return {};
    return {Action::retarget, false, sw && endsWith(name, "CN")};
}
}  // namespace

Decision classifyByRules(std::string_view name, bool layoutMode) {
    name = bare(name);
    // Every rule below looks at the end of the name: most symbols end in a letter none of them takes.
    if (name.empty() || !kRuleEnds[static_cast<unsigned char>(name.back())]) return {};
    const bool sw = swiftName(name);
    // Layout mode returns before the code rules, so functions are ignored and only Swift class
    // metadata is marked fresh.
    if (layoutMode) return {sw && endsWith(name, "CN") ? Action::fresh : Action::ignore};
    if (injectableBare(bare(name))) {
        if (holdsPreview(name)) return {};
        // A stored global's addressor hands out its storage: replacing it would swap the app's value
        // for a fresh one, so it always follows the app's.
        return {endsWith(name, "vau") ? Action::retarget : Action::interpose};
    }
    return classifyData(name, sw);
}

bool jumpable(std::string_view name, uint64_t size) {
    if (size < kEntryJumpSize) return false;
    // "Ma", "Wl" and "vau" are functions although classification retargets them, so they can take
    // a jump. An unknown size given as 0 has already failed the test above.
    return endsWithAny(bare(name), {"Ma", "Wl", "vau"}) || injectable(name);
}

// Parses the mangled path as a module name followed by pairs of a length-prefixed name and a kind
// letter, then rebuilds it in the older form. A name that uses any other mangling, such as
// generics or substitutions, yields none.
std::optional<std::string> objcClassName(std::string_view symbol) {
    symbol = bare(symbol);
    if (!startsWith(symbol, "$s") || !endsWith(symbol, "CN")) return std::nullopt;
    std::string_view m = symbol.substr(2, symbol.size() - 3);  // "4Main3FooC"
    std::vector<std::string_view> names;
    std::string kinds;
    auto ident = [&](std::string_view& s) -> std::optional<std::string_view> {
        size_t digits = 0;
        while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
        // A leading 0 is not a plain length: Swift uses it for identifiers built from earlier
        // words, as in "0A4View", which this parser does not expand.
        if (digits == 0 || s[0] == '0') return std::nullopt;
        size_t length = std::strtoul(std::string(s.substr(0, digits)).c_str(), nullptr, 10);
        if (digits + length > s.size()) return std::nullopt;
        auto out = s.substr(digits, length);
        s.remove_prefix(digits + length);
        return out;
    };
    auto module = ident(m);
    if (!module) return std::nullopt;
    while (!m.empty()) {
        auto name = ident(m);
        // C, V and O stand for class, struct and enum. Each name needs one, so a path that ends
        // after a name is refused.
        if (!name || m.empty() || std::strchr("CVO", m[0]) == nullptr) return std::nullopt;
        names.push_back(*name);
        kinds.push_back(m[0]);
        m.remove_prefix(1);
    }
    // A module name alone can swallow the final C: "$s4MaiCN" leaves "4MaiC", which is one
    // identifier and no class.
    if (names.empty() || kinds.back() != 'C') return std::nullopt;
    std::string out = "_Tt";
    // The kinds go innermost first while the names stay outermost first: "$s4Main3FooV3BarCN"
    // gives "_TtCV4Main3Foo3Bar".
    out.append(kinds.rbegin(), kinds.rend());
    out += std::to_string(module->size()) + std::string(*module);
    for (auto n : names) out += std::to_string(n.size()) + std::string(n);
    return out;
}

// Names are compared whole, without bare, which would turn "_init" into "init".
bool harmlessInitializer(std::string_view name) {
    return name == "_init" || name == "frame_dummy" || name == "swift_image_constructor" ||
           name == "_ZL23swift_image_constructorv";
}

namespace {

// Decodes UTF-8 so that positions count scalars, as the glyph boxes do, and not bytes. An invalid
// lead byte counts as one scalar, and a sequence cut off at the end stops there without reading
// on.
std::vector<std::u32string::value_type> scalars(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The ellipsis is the bytes E2 80 A6: E2 >> 4 is 14, so n is 3, and the payload bits 2, 0
        // and 0x26 join to 0x2026.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t v = n == 1 ? c : n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
        for (int k = 1; k < n && i + k < text.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out.push_back(v);
        i += size_t(n);
    }
    return out;
}

}  // namespace

std::optional<Box> rangeBox(const ShownRun& run, size_t location, size_t length) {
    // The bound is the number of glyph entries, not the text's length, so a run reported with too
    // few glyphs gives no box.
    if (length == 0 || location + length > run.glyphs.size()) return std::nullopt;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (size_t i = location; i < location + length; ++i) {
        if (!run.glyphs[i]) return std::nullopt;
        const Box& b = *run.glyphs[i];
        // The first box seeds the corners; starting from zero would stretch the union to the
        // origin. Boxes {2,0,5,10} and {7,2,5,10} give corners 2, 0 and 12, 12, hence {2,0,10,12}.
        if (i == location) {
            x0 = b.x, y0 = b.y, x1 = b.x + b.width, y1 = b.y + b.height;
        } else {
            x0 = std::min(x0, b.x), y0 = std::min(y0, b.y);
            x1 = std::max(x1, b.x + b.width), y1 = std::max(y1, b.y + b.height);
        }
    }
    return Box{x0, y0, x1 - x0, y1 - y0};
}

std::vector<TextRecord> textRecords(const std::vector<ShownRun>& runs) {
    std::vector<TextRecord> out;
    for (const auto& run : runs) {
        if (run.text.empty()) continue;
        TextRecord record;
        record.text = run.text;
        for (const auto& w : run.words)
            if (!w.text.empty() && w.box) record.words.push_back({w.text, *w.box});
        const auto chars = scalars(run.text);
        for (const std::u32string& token : {std::u32string(U"\u2026"), std::u32string(U"...")}) {
            auto it = chars.begin();
            while ((it = std::search(it, chars.end(), token.begin(), token.end())) != chars.end()) {
                const size_t at = size_t(it - chars.begin());
                // In "Hi..." the dots start at 2, so the box covers four characters from 1. At the
                // start of a run there is no character before, and the token is boxed alone.
                auto box = at > 0 ? rangeBox(run, at - 1, token.size() + 1) : rangeBox(run, 0, token.size());
                if (box) record.ellipses.push_back(*box);
                // Skipping the whole token keeps matches from overlapping: "......" gives two
                // entries, not four.
                it += std::ptrdiff_t(token.size());
            }
        }
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace pevra::native

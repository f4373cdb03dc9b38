#pragma once
// Which symbols of a new image replace the app's code, which follow the app's copy, and how names
// read; pure functions over names, so they are tested with tables.
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevra::native {

/// Demangles a symbol name (without leading underscore); none when it does not demangle.
using Demangler = std::function<std::optional<std::string>(std::string_view)>;

/// The Swift runtime's demangler, looked up in the process; null when no Swift runtime is loaded.
Demangler runtimeDemangler();

/// Code that may replace the app's code: functions, methods, accessors, initialisers, C++ members.
bool injectable(std::string_view symbol);
/// "(extension in M):N.T." → "M." and "(name in _HASH)" → "name".
std::string normalizedDemangle(std::string demangled);
/// Whether a context occurs in the symbol's normalised demangled name at identifier boundaries.
/// Empty contexts match everything; an empty context string matches nothing.
bool matchesContexts(std::string_view symbol, const std::vector<std::string>& contexts, const Demangler& demangle);

/// What one defined symbol of a new image becomes.
enum class Action {
    ignore,
    interpose,  // the app's entry point goes to the new code
    retarget,   // the new image's copy follows the app's original
    copy,       // a value (field offset, lazy cache) is copied from the app's slot
    fresh,      // layout mode: a class the re-rendering code may build from
};

struct Decision {
    Action action = Action::ignore;
    bool lazy = false;       // copy: a lazy cache, which may still be empty in the app
    bool classPair = false;  // retarget: Swift class metadata, whose tables get patched
};

/// Classifies `name` (leading underscore removed). `matches` is asked only for injectable names.
Decision classify(std::string_view name, bool layoutMode, const std::function<bool()>& matches);
/// Whether a name holds the preview mark. Most names hold no 'P' where it could start: the places it
/// could are looked at 16 bytes at a time, without a call (every load lies inside the name, which is
/// at least as long as the mark).
inline bool holdsPreview(std::string_view name) {
    constexpr std::string_view mark = "PreviewRegistryfMu_";
    if (name.size() < mark.size()) return false;
#ifdef __SSE2__
    const size_t starts = name.size() - mark.size() + 1;  // where the mark could begin
    const __m128i first = _mm_set1_epi8(mark[0]);
    for (size_t at = 0; at < starts; at += 16) {
        auto hits = unsigned(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data() + at)), first)));
        if (starts - at < 16) hits &= (1u << (starts - at)) - 1;
        for (; hits; hits &= hits - 1)
            if (name.substr(at + size_t(__builtin_ctz(hits)), mark.size()) == mark) return true;
    }
    return false;
#else
    return name.find(mark) != std::string_view::npos;
#endif
}

/// `classifyName` past its first question: the rules for every name but a Swift function's.
Decision classifyByRules(std::string_view name, bool layoutMode);

/// The same before the context question, for passes over every symbol of an image: `interpose` here
/// stands for "interpose when the contexts match, else retarget". Inline: it runs for every symbol.
inline Decision classifyName(std::string_view name, bool layoutMode) {
    // Most names of an image are Swift functions ("$s...F", not a "...MF"): they are code, and
    // only the preview mark keeps one from being replaced.
    if (const size_t n = name.size(); !layoutMode && n > 4 && name[n - 1] == 'F' && name[0] == '$' && name[1] == 's' &&
                                      name[2] != 'S' && name[2] != 's' && name[n - 2] != 'M')
        return holdsPreview(name) ? Decision{} : Decision{Action::interpose};
    return classifyByRules(name, layoutMode);
}

/// The bytes of the jump written over a retargeted function's entry.
inline constexpr uint64_t kEntryJumpSize = 5;

/// Retargeting of a symbol without a replacement variable: functions can be redirected by a jump,
/// data cannot move. A function shorter than the jump (or of unknown size) is left alone: the jump
/// would overwrite whatever follows it.
bool jumpable(std::string_view name, uint64_t size);

/// The class name the runtime knows a Swift class by, from its metadata symbol ("$s4Main3FooCN" →
/// "_TtC4Main3Foo"); none for symbols that are not class metadata.
std::optional<std::string> objcClassName(std::string_view metadataSymbol);

/// Initialisers a whole-file image may run at load without needing the app's hidden symbols.
bool harmlessInitializer(std::string_view name);

/// One text run as the toolkit reports it, and the record the text reader gives back.
struct Box {
    double x = 0, y = 0, width = 0, height = 0;
};
struct ShownWord {
    std::string text;
    std::optional<Box> box;
};
struct ShownRun {
    std::string text;
    std::vector<ShownWord> words;
    std::vector<std::optional<Box>> glyphs;  // one per character (Unicode scalar) of `text`
};
struct TextRecord {
    std::string text;
    std::vector<std::pair<std::string, Box>> words;
    std::vector<Box> ellipses;
};
/// Skips empty runs, keeps boxed words, and boxes each "…" then each "..." with the character before it.
std::vector<TextRecord> textRecords(const std::vector<ShownRun>& runs);
/// The union of the boxes of characters [location, location + length); none when any is missing.
std::optional<Box> rangeBox(const ShownRun& run, size_t location, size_t length);

}  // namespace pevra::native

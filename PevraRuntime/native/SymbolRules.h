#pragma once
// Which symbols of a new image replace the app's code, which follow the app's copy, and how names
// read; pure functions over names, so they are tested with tables.
#include <cstdint>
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
/// The same before the context question, for passes over every symbol of an image: `interpose` here
/// stands for "interpose when the contexts match, else retarget".
Decision classifyName(std::string_view name, bool layoutMode);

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

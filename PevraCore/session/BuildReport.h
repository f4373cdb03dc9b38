#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session/Session.h"
#include "support/Json.h"
#include "xcode/ModuleCompileInfo.h"

/// The pure functions behind the session's build report: medians, the search for large
/// @Observable classes in Swift sources, and the prompt that asks an agent to speed a module up.
namespace pevra {

struct BuildReport {
    /// A class marked @Observable and what it costs the macro.
    struct ObservableClass {
        std::string name;
        std::string file;     // as passed in
        int64_t line = 0;     // first attribute or keyword, 1-based
        int64_t members = 0;  // items of the class's own body; a whole #if block counts once
        int64_t movable = 0;  // items that could move into an extension
        int64_t weight = 0;   // members x UTF-8 length of the declaration; orders only
        bool operator==(const ObservableClass&) const = default;
    };

    /// The value at index count / 2 of the sorted values (the upper middle); 0 when empty.
    static int64_t median(std::vector<int64_t> values);

    /// The @Observable classes of the given Swift files, heaviest first (stable). Files that do
    /// not end in ".swift", cannot be read as UTF-8 or never mention "@Observable" are skipped
    /// without parsing.
    static std::vector<ObservableClass> observableClasses(const std::vector<std::string>& paths);

    static std::string speedUpPrompt(const std::string& module, int64_t medianMs,
                                     const std::vector<ObservableClass>& classes);

    /// The report dictionary from a history (oldest first) and, asked for only when a compile step
    /// names a slowest module, the current compile records.
    static JSONValue make(const std::vector<Session::ReloadRecord>& history,
                          const std::function<std::vector<ModuleCompileInfo>()>& modules);
};

}  // namespace pevra

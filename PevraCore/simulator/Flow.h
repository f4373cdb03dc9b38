#pragma once
#include "support/Json.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace pevra {

/// A recorded sequence of UI steps that can be replayed: each step holds the arguments of one
/// control request, its "op" among them. Stored one file per flow in the project's
/// ".pevra/flows" folder.
struct Flow {
    using Step = std::map<std::string, JSONValue>;

    std::string name;
    std::chrono::system_clock::time_point created;
    std::vector<Step> steps;

    /// {"name", "created" (ISO 8601, UTC, whole seconds), "steps"}.
    JSONValue toJSON() const;
    /// Throws PevraError when "name", "created" or "steps" is missing or of the wrong kind.
    static Flow fromJSON(const JSONValue& json);

    /// Refuses a name that is not a plain file name: empty, with "/", "..", a leading "." or a NUL.
    static void checkName(const std::string& name);
    static std::string folder(const std::string& projectFolder);
    /// Writes "<project>/.pevra/flows/<name>.json", pretty-printed with sorted keys.
    void save(const std::string& projectFolder) const;
    static Flow load(const std::string& projectFolder, const std::string& name);
};

}  // namespace pevra

#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/Json.h"

/// The edit planner's answer for one saved Swift file: what kind of reload the edit needs, why, and
/// everything the hot-reload machinery needs to carry it out. An in-memory value; only its re-runs
/// leave the process, inside the runtime link's inject commands.
namespace pevra {

struct EditPlan {
    /// nothing to apply; hot: dynamic replacement; inject: compile the whole file into an injection
    /// library; rebuild: the app must be rebuilt.
    enum class Outcome { nothing, hot, inject, rebuild };
    static std::string_view rawValue(Outcome outcome);
    /// Nothing for a string that is not exactly one of the four names.
    static std::optional<Outcome> outcomeFrom(std::string_view raw);

    /// A method to call again on live instances after the reload.
    struct Rerun {
        std::string type;    // the type whose live instances are visited
        std::string symbol;  // exported symbol of the generated helper
        std::string method;  // the method's name, for messages
        bool operator==(const Rerun&) const = default;
        /// {"type", "symbol", "method"}.
        JSONValue toJSON() const;
        /// Throws PevraError when a key is missing or not a string.
        static Rerun fromJSON(const JSONValue& json);
    };

    Outcome outcome = Outcome::nothing;
    std::vector<std::string> reasons;
    std::optional<std::string> thunkSource;       // hot plans only
    std::vector<std::string> replacedTypes;       // distinct, non-empty, sorted
    std::vector<std::string> replaced;            // display names "Type.name" or "name"
    std::vector<std::string> added;
    std::vector<std::string> replacedKeys;
    std::vector<std::string> restoredKeys;
    std::vector<Rerun> reruns;
    std::optional<std::string> rerunSource;
    std::vector<std::string> injectContexts;      // "Module.Type.member", first occurrence kept
    std::vector<std::string> injectKeys;
    std::vector<std::string> launchValues;
    std::map<std::string, std::string> launchValueHashes;  // each launch value's declaration hash
    std::vector<std::string> removedKeys;
    std::vector<std::string> layoutTypes;         // each once, in the order first named
    std::set<std::string> freshViews;
    std::vector<std::string> newPublicAPI;
    std::optional<std::string> overlaySource;
    std::vector<std::string> overlayNames;
    std::vector<std::string> sideStored;
    std::map<std::string, std::string> sideStoredHashes;

    /// Instances must be made afresh: some type's layout changed.
    bool freshWorld() const { return !layoutTypes.empty(); }
};

}  // namespace pevra

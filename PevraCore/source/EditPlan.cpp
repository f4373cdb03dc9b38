/*
 * Converts plan outcomes to their four names and back, and re-run records to JSON objects and
 * back. Reading a re-run stops at the first missing or non-string key, so no half-filled record is
 * returned.
 */
#include "source/EditPlan.h"

#include <array>

#include "support/PevraError.h"

namespace pevra {

namespace {
// Indexed by the numeric value of Outcome, so the names must stand in the enumerators' order;
// outcomeFrom casts the index back.
constexpr std::array<std::string_view, 4> kOutcomes = {"nothing", "hot", "inject", "rebuild"};
}

std::string_view EditPlan::rawValue(Outcome outcome) { return kOutcomes[static_cast<size_t>(outcome)]; }

std::optional<EditPlan::Outcome> EditPlan::outcomeFrom(std::string_view raw) {
    for (size_t i = 0; i < kOutcomes.size(); ++i)
        if (kOutcomes[i] == raw) return static_cast<Outcome>(i);
    return std::nullopt;
}

JSONValue EditPlan::Rerun::toJSON() const { return JSONValue{{"type", type}, {"symbol", symbol}, {"method", method}}; }

EditPlan::Rerun EditPlan::Rerun::fromJSON(const JSONValue& json) {
    Rerun r;
    for (auto [key, field] : {std::pair{"type", &r.type}, {"symbol", &r.symbol}, {"method", &r.method}}) {
        if (!json.is_object() || !json.contains(key) || !json[key].is_string())
            throw PevraError(std::string("re-run: \"") + key + "\" is missing or not a string");
        *field = json[key].get<std::string>();
    }
    return r;
}

}  // namespace pevra

#pragma once
#include "support/Json.h"

#include <optional>
#include <string>
#include <vector>

// The two kinds of compile jobs learnt from the Swift driver, shared by the job store, the job
// templates and whole-file injection.
namespace pevra {

namespace DirectJobs {
/// The frontend and link commands the driver would run for a one-file library of a module.
struct Template {
    std::vector<std::string> frontend;
    std::vector<std::string> link;
    std::string probeSource;
    std::string probeObject;
    std::string probeDylib;
    std::optional<std::string> pch;
    std::optional<std::string> header;

    JSONValue toJSON() const;
    /// Nothing unless the five required members are there with the right types.
    static std::optional<Template> fromJSON(const JSONValue& json);
    bool operator==(const Template&) const = default;
};
}  // namespace DirectJobs

namespace FileInjection {
/// A module's frontend jobs as the driver listed them: the first job in words, and every primary.
struct ModuleJobs {
    std::vector<std::string> job;
    std::vector<std::string> primaries;

    JSONValue toJSON() const;
    static std::optional<ModuleJobs> fromJSON(const JSONValue& json);
    bool operator==(const ModuleJobs&) const = default;
};
}  // namespace FileInjection

}  // namespace pevra

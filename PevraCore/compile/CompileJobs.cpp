/*
 * Turns learnt compile jobs into JSON and back. Reading is strict: a missing required member, or a
 * known member of the wrong type, rejects the whole value, so the caller gets a complete record or
 * nothing.
 */
#include "compile/CompileJobs.h"

namespace pevra {
namespace {

// One element that is not a string rejects the whole array; an empty array is accepted.
std::optional<std::vector<std::string>> strings(const JSONValue& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *it) {
        if (!v.is_string()) return std::nullopt;
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Absent and null both give nothing and leave `bad` alone; a value of another type gives nothing
// and sets it. The flag is never cleared here, so one flag can gather the outcome of several
// reads.
std::optional<std::string> string(const JSONValue& json, const char* key, bool& bad) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

JSONValue DirectJobs::Template::toJSON() const {
    JSONValue j = {{"frontend", frontend}, {"link", link}, {"probeSource", probeSource},
                   {"probeObject", probeObject}, {"probeDylib", probeDylib}};
    if (pch) j["pch"] = *pch;
    if (header) j["header"] = *header;
    return j;
}

std::optional<DirectJobs::Template> DirectJobs::Template::fromJSON(const JSONValue& json) {
    if (!json.is_object()) return std::nullopt;
    Template t;
    auto frontend = strings(json, "frontend");
    auto link = strings(json, "link");
    bool bad = false;
    auto source = string(json, "probeSource", bad);
    auto object = string(json, "probeObject", bad);
    auto dylib = string(json, "probeDylib", bad);
    t.pch = string(json, "pch", bad);
    t.header = string(json, "header", bad);
    // pch and header are not tested for presence: they are optional, and only a wrong type, caught
    // by `bad`, rejects the template.
    if (bad || !frontend || !link || !source || !object || !dylib) return std::nullopt;
    t.frontend = std::move(*frontend);
    t.link = std::move(*link);
    t.probeSource = *source;
    t.probeObject = *object;
    t.probeDylib = *dylib;
    return t;
}

JSONValue FileInjection::ModuleJobs::toJSON() const { return {{"job", job}, {"primaries", primaries}}; }

std::optional<FileInjection::ModuleJobs> FileInjection::ModuleJobs::fromJSON(const JSONValue& json) {
    if (!json.is_object()) return std::nullopt;
    auto job = strings(json, "job");
    auto primaries = strings(json, "primaries");
    if (!job || !primaries) return std::nullopt;
    return ModuleJobs{std::move(*job), std::move(*primaries)};
}

}  // namespace pevra

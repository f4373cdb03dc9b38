/*
 * Converts recorded flows to and from JSON and keeps them as files under the project folder.
 * Saving checks the name, builds the JSON and writes it atomically; loading checks the name, reads
 * and parses the file, then validates its structure before returning a flow. Problems found along
 * the way are thrown as PevraError.
 */
#include "simulator/Flow.h"

#include "simulator/Simulator.h"
#include "support/Files.h"
#include "support/PevraError.h"

#include <ctime>

namespace pevra {

namespace {

std::string isoDate(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    // The text takes 20 characters for a four-digit year, such as "1970-01-01T00:00:00Z" for the
    // epoch. Fractions of a second are not written, so a reloaded flow can differ from the saved
    // one in `created`.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

JSONValue Flow::toJSON() const {
    JSONValue steps = JSONValue::array();
    for (const auto& step : this->steps) {
        JSONValue obj = JSONValue::object();
        for (const auto& [k, v] : step) obj[k] = v;
        steps.push_back(obj);
    }
    return {{"name", name}, {"created", isoDate(created)}, {"steps", steps}};
}

Flow Flow::fromJSON(const JSONValue& json) {
    if (!json.is_object()) throw PevraError("a flow must be a JSON object");
    auto name = json.find("name");
    auto created = json.find("created");
    auto steps = json.find("steps");
    if (name == json.end() || !name->is_string()) throw PevraError("the flow has no \"name\"");
    if (created == json.end() || !created->is_string()) throw PevraError("the flow has no \"created\" date");
    if (steps == json.end() || !steps->is_array()) throw PevraError("the flow has no \"steps\"");
    // The text must also parse as a date; being a string is not enough.
    auto date = Simulator::parseInternetDate(created->get<std::string>());
    if (!date) throw PevraError("the flow's \"created\" is not an ISO 8601 date: " + created->get<std::string>());
    Flow f;
    f.name = name->get<std::string>();
    f.created = *date;
    for (const auto& step : *steps) {
        if (!step.is_object()) throw PevraError("every step of a flow must be a JSON object");
        Step s;
        // Values are kept as JSON of any kind; only the step itself has to be an object.
        for (const auto& [k, v] : step.items()) s[k] = v;
        f.steps.push_back(std::move(s));
    }
    return f;
}

void Flow::checkName(const std::string& name) {
    // The name becomes part of a path, so it must not reach outside the flows folder. The ".."
    // test matches anywhere, so "a..b" is refused too. A std::string can hold a NUL, at which a C
    // path would end early.
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw PevraError("a flow name must be a plain file name (no \"/\" or \"..\", not empty, not starting with \".\"): \"" + name + "\"");
}

std::string Flow::folder(const std::string& projectFolder) { return projectFolder + "/.pevra/flows"; }

void Flow::save(const std::string& projectFolder) const {
    checkName(name);
    Files::writeAtomically(folder(projectFolder) + "/" + name + ".json", Json::dump(toJSON(), 2) + "\n");
}

Flow Flow::load(const std::string& projectFolder, const std::string& name) {
    // Checked before the path is built, so a refused name never reaches the file system.
    checkName(name);
    std::string path = folder(projectFolder) + "/" + name + ".json";
    auto text = Files::read(path);
    if (!text) throw PevraError("no flow named \"" + name + "\"");
    auto json = Json::parse(*text);
    if (!json) throw PevraError("the flow " + path + " is not JSON");
    return fromJSON(*json);
}

}  // namespace pevra

/*
 * Converts project settings between the JSON people may edit and the struct the app uses. Reading
 * is lenient: a missing key or one of the wrong type falls back to its default, and only text that
 * is not a JSON object is refused. Unknown top-level keys travel through extra and are written
 * back, so a load followed by a save keeps them.
 */
#include "tasks/ProjectSettings.h"

#include "tasks/TaskRecord.h"
#include "support/Regex.h"
#include "support/Text.h"

#include <cmath>
#include <limits>

namespace pevra {

namespace {

// A new top-level setting has to be added here too, or fromJSON() would also carry it in extra.
// Shipping keys found at the top level of an older file are not listed, so they do travel in
// extra.
const char* const knownKeys[] = {"version", "title", "branchPattern", "commitStyle", "scheme", "shipping"};

bool known(const std::string& key) {
    for (const char* k : knownKeys)
        if (key == k) return true;
    return false;
}

std::string textOr(const JSONValue& obj, const char* key, const std::string& fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flagOr(const JSONValue& obj, const char* key, bool fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

int versionOf(const JSONValue& obj) {
    auto it = obj.find("version");
    if (it == obj.end() || !it->is_number()) return 1;
    double v = it->get<double>();
    // A whole number only, as an integer field reads it; anything larger than 1 means 1.
    if (!std::isfinite(v) || std::trunc(v) != v) return 1;
    if (v > 1) return 1;
    // Converting a double outside the range of int is undefined, so the lower bound is checked
    // before the cast. Results are 1 or less: 3 and 1.5 both give 1, while 0 and -2 are kept.
    if (v < double(std::numeric_limits<int>::min())) return 1;
    return int(v);
}

}  // namespace

bool ProjectSettings::operator==(const ProjectSettings& o) const {
    if (version != o.version || title != o.title || branchPattern != o.branchPattern ||
        commitStyle != o.commitStyle || scheme != o.scheme || draftPRs != o.draftPRs ||
        deleteBranchAfterMerge != o.deleteBranchAfterMerge || baseBranch != o.baseBranch ||
        extra.size() != o.extra.size())
        return false;
    // The maps are sorted and of equal size by now, so walking them side by side compares the key
    // sets.
    for (auto a = extra.begin(), b = o.extra.begin(); a != extra.end(); ++a, ++b)
        if (a->first != b->first) return false;
    return true;
}

std::optional<ProjectSettings> ProjectSettings::decode(std::string_view text) {
    auto parsed = Json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return fromJSON(*parsed);
}

ProjectSettings ProjectSettings::fromJSON(const JSONValue& obj) {
    ProjectSettings s;
    s.version = versionOf(obj);
    s.title = textOr(obj, "title", s.title);
    s.branchPattern = textOr(obj, "branchPattern", s.branchPattern);
    s.commitStyle = textOr(obj, "commitStyle", s.commitStyle);
    s.scheme = textOr(obj, "scheme", s.scheme);
    // Older files kept the shipping keys at the top level.
    auto shipping = obj.find("shipping");
    // When "shipping" is missing or is not an object, the whole file stands in for it; when it is
    // an object, top-level copies of its keys are ignored.
    const JSONValue& ship = shipping != obj.end() && shipping->is_object() ? *shipping : obj;
    s.draftPRs = flagOr(ship, "draftPRs", false);
    s.deleteBranchAfterMerge = flagOr(ship, "deleteBranchAfterMerge", true);
    s.baseBranch = textOr(ship, "baseBranch", "");
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (!known(it.key())) s.extra[it.key()] = it.value();
    return s;
}

JSONValue ProjectSettings::toJSON() const {
    JSONValue o = JSONValue::object();
    // Carried keys go in first, so a setting written below wins over one of the same name.
    for (const auto& [key, value] : extra) o[key] = value;
    o["version"] = 1;
    if (!title.empty()) o["title"] = title;
    o["branchPattern"] = branchPattern;
    o["commitStyle"] = commitStyle;
    if (!scheme.empty()) o["scheme"] = scheme;
    JSONValue ship = {{"draftPRs", draftPRs}, {"deleteBranchAfterMerge", deleteBranchAfterMerge}};
    if (!baseBranch.empty()) ship["baseBranch"] = baseBranch;
    o["shipping"] = std::move(ship);
    return o;
}

std::string ProjectSettings::encode() const { return TasksFile::write(toJSON()); }

std::string ProjectSettings::commitMessage(const std::string& message, const std::string& type) const {
    if (commitStyle != "conventional") return message;
    static const Regex::Pattern prefixed("^[a-z]+(\\(.+\\))?!?: ");
    // With type "feat", "Add icons" becomes "feat: add icons", while "fix(ui): Align" already
    // matches the pattern and is returned unchanged.
    if (prefixed.found(message)) return message;
    std::string first = Text::prefixCharacters(message, 1);
    // The rest is cut by the byte length of the first character, which may be more than one byte
    // in UTF-8.
    return type + ": " + Text::lowercased(first) + message.substr(first.size());
}

}  // namespace pevra

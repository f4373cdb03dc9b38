/*
 * Turns the summary of a built Swift file into JSON and back, and makes that summary from a parsed
 * source model. A fresh one starts in SourceModel::snapshot, which gathers maps over the
 * declarations and passes them to the constructor, where the current format version is stamped on.
 * toJSON and fromJSON mirror each other key by key, so a field added to one has to be added to the
 * other. Reading ends at the first malformed value with an exception, so a caller gets a whole
 * snapshot or none.
 */
#include "source/FileSnapshot.h"

#include "source/SourceModel.h"
#include "support/PevraError.h"
#include "xcode/RecordJSON.h"

namespace pevra {

FileSnapshot::FileSnapshot(std::string path_, double mtime_, std::map<std::string, std::string> decls_,
                           std::map<std::string, std::string> defaults_,
                           std::map<std::string, std::string> typeInheritance_, std::vector<std::string> ownInits_,
                           std::optional<std::string> source_)
    : version(formatVersion),
      path(std::move(path_)),
      mtime(mtime_),
      decls(std::move(decls_)),
      defaults(std::move(defaults_)),
      typeInheritance(std::move(typeInheritance_)),
      ownInits(std::move(ownInits_)),
      source(std::move(source_)) {}

JSONValue FileSnapshot::toJSON() const {
    JSONValue j = JSONValue::object();
    j["version"] = version;
    j["path"] = path;
    j["mtime"] = mtime;
    j["decls"] = decls;
    j["defaults"] = defaults;
    j["typeInheritance"] = typeInheritance;
    j["ownInits"] = ownInits;
    if (source) j["source"] = *source;
    return j;
}

namespace {

[[noreturn]] void bad(const std::string& what) { throw PevraError("snapshot: " + what); }

std::map<std::string, std::string> stringMap(const JSONValue& j, const char* key) {
    const JSONValue& v = j.at(key);
    if (!v.is_object()) bad(std::string("\"") + key + "\" is not an object");
    std::map<std::string, std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it.value().is_string()) bad(std::string("\"") + key + "\" holds a value that is not a string");
        out.emplace(it.key(), it.value().get<std::string>());
    }
    return out;
}

}  // namespace

FileSnapshot FileSnapshot::fromJSON(const JSONValue& j) {
    if (!j.is_object()) bad("not an object");
    for (const char* key : {"path", "mtime", "decls"})
        if (!j.contains(key)) bad(std::string("missing \"") + key + "\"");
    FileSnapshot s;
    // A record without a version keeps the default 0, which differs from formatVersion, so
    // isCurrent() reports it as outdated instead of the read failing here.
    if (j.contains("version")) {
        auto v = RecordJSON::integer(j["version"]);
        if (!v) bad("\"version\" is not an integer");
        s.version = static_cast<int>(*v);
    }
    if (!j["path"].is_string()) bad("\"path\" is not a string");
    s.path = j["path"].get<std::string>();
    if (!j["mtime"].is_number()) bad("\"mtime\" is not a number");
    s.mtime = j["mtime"].get<double>();
    s.decls = stringMap(j, "decls");
    // From here on the keys are optional: an absent one leaves its container empty, while a
    // present one of the wrong type still throws.
    if (j.contains("defaults")) s.defaults = stringMap(j, "defaults");
    if (j.contains("typeInheritance")) s.typeInheritance = stringMap(j, "typeInheritance");
    if (j.contains("ownInits")) {
        auto list = RecordJSON::stringArray(j["ownInits"]);
        if (!list) bad("\"ownInits\" is not an array of strings");
        s.ownInits = std::move(*list);
    }
    if (j.contains("source")) {
        if (!j["source"].is_string()) bad("\"source\" is not a string");
        s.source = j["source"].get<std::string>();
    }
    return s;
}

FileSnapshot SourceModel::snapshot(double mtime, std::optional<std::string> source) const {
    std::map<std::string, std::string> declHashes, defaults, inheritance;
    for (const DeclInfo& d : decls) {
        // Assignment rather than emplace: if two declarations share a key, the hash of the later
        // one stays.
        declHashes[d.key] = d.bodyHash;
        if (d.defaultsHash) defaults[d.key] = *d.defaultsHash;
        if (d.kind == DeclInfo::Kind::type) inheritance[join(d.typePath, d.name)] = inheritanceText(d.node);
    }
    // When the caller gives no text the tree's own is stored, so a snapshot made here has a source
    // to be re-made from.
    if (!source) source = tree->source();
    return FileSnapshot(path, mtime, std::move(declHashes), std::move(defaults), std::move(inheritance),
                        ownInitTypes(), std::move(source));
}

}  // namespace pevra

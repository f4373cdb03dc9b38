/*
 * Tracks which argument hash each module's priors file holds after an xcodebuild build and after
 * the engine's own driver run, and swaps one for the other when both are known. afterXcodebuild
 * stores the first kind; beforeDriver learns the second from the file a previous engine run left,
 * then uses both on a later call. Both work on entries, which the constructor loads from a JSON
 * file and save writes back. Nothing here takes a lock, so calls on one object must not overlap.
 */
#include "compile/DriverRecords.h"

#include "support/Files.h"
#include "support/Json.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>

namespace pevra {
namespace {

// Same order as the pointers in fields below: loading and saving pair the two by index, so a new
// member needs an entry in both and a new loop bound.
const char* const fieldNames[] = {"xcode", "xcodeKey", "pevra", "pevraKey", "ran"};

std::optional<std::string>* fields(DriverRecords::Entry& e, int i) {
    std::optional<std::string>* all[] = {&e.xcode, &e.xcodeKey, &e.pevra, &e.pevraKey, &e.ran};
    return all[i];
}

}  // namespace

DriverRecords::DriverRecords(std::string p) : path(std::move(p)) {
    auto text = Files::read(path);
    if (!text) return;
    auto json = Json::parse(*text);
    if (!json || !json->is_object()) return;
    // Decoded aside first, so one malformed entry leaves entries empty instead of half filled.
    std::map<std::string, Entry> decoded;
    for (const auto& [name, value] : json->items()) {
        if (!value.is_object()) return;
        Entry e;
        for (int i = 0; i < 5; ++i) {
            auto it = value.find(fieldNames[i]);
            if (it == value.end() || it->is_null()) continue;
            if (!it->is_string()) return;
            *fields(e, i) = it->get<std::string>();
        }
        decoded.emplace(name, std::move(e));
    }
    entries = std::move(decoded);
}

// The separator keeps argument borders in the hash: "ab", "c" and "a", "bc" give different keys.
std::string DriverRecords::key(const std::vector<std::string>& args) {
    return Shell::stableHash64(Text::joined(args, "\x01"));
}

std::optional<std::string> DriverRecords::priorsPath(const std::vector<std::string>& args) {
    auto it = std::find(args.begin(), args.end(), "-output-file-map");
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    auto text = Files::read(*(it + 1));
    if (!text) return std::nullopt;
    auto json = Json::parse(*text);
    if (!json || !json->is_object()) return std::nullopt;
    // The whole map is checked for objects of strings, so the get<std::string> further down cannot
    // meet another type.
    for (const auto& [k, v] : json->items()) {
        if (!v.is_object()) return std::nullopt;
        for (const auto& [kk, vv] : v.items())
            if (!vv.is_string()) return std::nullopt;
    }
    auto main = json->find("");
    if (main == json->end()) return std::nullopt;
    auto deps = main->find("swift-dependencies");
    if (deps == main->end()) return std::nullopt;
    std::string record = deps->get<std::string>();
    // The extension of the last component only.
    const std::string name = Files::lastComponent(record);
    auto dot = name.rfind('.');
    // For "/b/main.swiftdeps" the name has 14 characters and its dot is at 4, so 10 are cut and
    // "/b/main.priors" results. A name that only starts with a dot is kept whole.
    std::string base = dot == std::string::npos || dot == 0 ? record : record.substr(0, record.size() - (name.size() - dot));
    return base + ".priors";
}

// A run of 65 hex characters does not count, and a second run of 64 makes the answer ambiguous, so
// it gives none.
std::optional<std::string> DriverRecords::argsHash(std::string_view data) {
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    std::optional<std::string> found;
    size_t i = 0;
    while (i < data.size()) {
        if (!isHex(data[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < data.size() && isHex(data[i])) ++i;
        if (i - start == 64) {
            if (found) return std::nullopt;
            found = std::string(data.substr(start, 64));
        }
    }
    return found;
}

void DriverRecords::afterXcodebuild(const std::vector<ModuleCompileInfo>& ran) {
    for (const auto& m : ran) {
        if (!m.recordedArgs) continue;
        auto priors = priorsPath(m.driverArgs);
        if (!priors) continue;
        auto bytes = Files::read(*priors);
        if (!bytes) continue;
        auto hash = argsHash(*bytes);
        if (!hash) continue;
        Entry e = entries.count(m.moduleName) ? entries[m.moduleName] : Entry{};
        e.xcode = *hash;
        e.xcodeKey = key(*m.recordedArgs);
        // xcodebuild is now the file's last writer, so beforeDriver must not take its hash for one
        // the engine's driver left.
        e.ran.reset();
        entries[m.moduleName] = e;
    }
    save();
}

// Example with line L: xcodebuild leaves A, and the first call only notes L in ran. The driver
// then writes B, which the second call learns as pevra. After another xcodebuild build the file
// holds A again, and the third call replaces A with B.
bool DriverRecords::beforeDriver(const ModuleCompileInfo& m, const std::vector<std::string>& line) {
    auto priors = priorsPath(line);
    if (!priors) return false;
    auto bytes = Files::read(*priors);
    if (!bytes) return false;
    auto h = argsHash(*bytes);
    if (!h) return false;
    const std::string k = key(line);
    Entry e = entries.count(m.moduleName) ? entries[m.moduleName] : Entry{};
    auto finish = [&](bool rewrote) {
        e.ran = k;
        entries[m.moduleName] = e;
        save();
        return rewrote;
    };
    if (e.ran == k && e.xcode != h) {
        // The file holds what the driver itself wrote for this line.
        e.pevra = *h;
        e.pevraKey = k;
        return finish(false);
    }
    if (e.xcode != h) return finish(false);
    // The swap needs proof from both sides: xcodebuild's arguments are those recorded with its
    // hash, and the engine's hash was learnt for this very line.
    if (!m.recordedArgs || e.xcodeKey != key(*m.recordedArgs) || e.pevraKey != k || !e.pevra || e.pevra == h)
        return finish(false);
    auto at = bytes->find(*h);
    if (at == std::string::npos) return finish(false);
    std::string rewritten = *bytes;
    rewritten.replace(at, h->size(), *e.pevra);
    try {
        Files::writeAtomically(*priors, rewritten);
    } catch (...) {
        return finish(false);
    }
    return finish(true);
}

void DriverRecords::save() const {
    JSONValue j = JSONValue::object();
    for (const auto& [name, e] : entries) {
        JSONValue o = JSONValue::object();
        Entry copy = e;
        // Unset fields are left out of the object; the constructor reads an absent field as unset.
        for (int i = 0; i < 5; ++i)
            if (auto* f = fields(copy, i); *f) o[fieldNames[i]] = **f;
        j[name] = o;
    }
    try {
        Files::writeAtomically(path, Json::dump(j));
    } catch (...) {
        // The value in memory keeps the change; the file keeps its last good state.
    }
}

}  // namespace pevra

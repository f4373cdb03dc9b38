/*
 * Gathers the steps that build logs record, merges them into tables held in memory, and writes the
 * merged tables as JSON into the state folder. For assets, resources and module copies, one entry
 * point parses whole logs and another takes records already parsed; both end in the same store
 * method, which merges first and then writes. The module-copy table in turn drives the copying of
 * a module's newly emitted interface files over the places the build put them. The step tables are
 * touched without a lock, while the module list is read and replaced under its own mutex.
 */
#include "livestate/BuildRecords.h"

#include <algorithm>

#include <cstdio>
#include <sys/stat.h>

#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

namespace {

// A failed write is swallowed, so callers get no sign of it and the merged table in memory stays
// in use.
void writeRecord(const std::string& path, const std::string& text) {
    try {
        Files::writeAtomically(path, text);
    } catch (...) {
        // The next build records the steps again.
    }
}

/// Merges steps keyed by `key`: a later step with the same key replaces the earlier one in place.
template <typename Step, typename Key>
std::vector<Step> merged(const std::vector<Step>& stored, const std::vector<std::vector<Step>>& parsed, Key key) {
    // The search is linear and the order of first appearance is kept: stored A, B merged with
    // parsed A2, C gives A2, B, C. Duplicates within one list collapse the same way.
    std::vector<Step> out;
    auto put = [&](const Step& step) {
        auto k = key(step);
        auto it = std::find_if(out.begin(), out.end(), [&](const Step& s) { return key(s) == k; });
        if (it == out.end())
            out.push_back(step);
        else
            *it = step;
    };
    // Stored steps go in first, so that parsed ones replace them and a later log wins over an
    // earlier one.
    for (const auto& s : stored) put(s);
    for (const auto& list : parsed)
        for (const auto& s : list) put(s);
    return out;
}

}  // namespace

void BuildRecords::recordAssetSteps(const std::vector<std::string>& logs) {
    std::vector<std::vector<BuildLog::AssetStep>> parsed;
    for (const auto& log : logs) parsed.push_back(BuildLog::parseAssetCatalogs(log));
    storeAssetSteps(parsed);
}

void BuildRecords::recordFoundAssetSteps(std::vector<BuildLog::AssetStep> found) { storeAssetSteps({std::move(found)}); }

void BuildRecords::storeAssetSteps(const std::vector<std::vector<BuildLog::AssetStep>>& parsed) {
    // The catalog list is the identity of a step: the same catalogs with other arguments replace
    // the old step, a different list adds one. The merge starts from the table in memory, so steps
    // that are in the file but were not loaded into the table are lost by the write.
    assetSteps = merged(assetSteps, parsed, [](const BuildLog::AssetStep& s) { return s.catalogs; });
    writeRecord(stateDir_ + "/assets.json", BuildLog::AssetStep::encodeList(assetSteps));
}

void BuildRecords::recordResourceSteps(const std::vector<std::string>& logs) {
    std::vector<std::vector<BuildLog::ResourceStep>> parsed;
    for (const auto& log : logs) parsed.push_back(BuildLog::parseResources(log));
    storeResourceSteps(parsed);
}

void BuildRecords::recordFoundResourceSteps(std::vector<BuildLog::ResourceStep> found) {
    storeResourceSteps({std::move(found)});
}

void BuildRecords::storeResourceSteps(const std::vector<std::vector<BuildLog::ResourceStep>>& parsed) {
    // Two steps with the same destination count as one, and the later one stands.
    resourceSteps = merged(resourceSteps, parsed, [](const BuildLog::ResourceStep& s) { return s.dest; });
    writeRecord(stateDir_ + "/resources.json", BuildLog::ResourceStep::encodeList(resourceSteps));
}

void BuildRecords::recordModuleCopies(const std::vector<std::string>& logs) {
    std::vector<BuildLog::ModuleCopies> parsed;
    for (const auto& log : logs) parsed.push_back(BuildLog::parseModuleCopies(log));
    storeModuleCopies(parsed);
}

void BuildRecords::recordFoundModuleCopies(BuildLog::ModuleCopies found) { storeModuleCopies({std::move(found)}); }

void BuildRecords::storeModuleCopies(const std::vector<BuildLog::ModuleCopies>& parsed) {
    auto merge = [&](const BuildLog::ModuleCopies& copies) {
        for (const auto& [source, dests] : copies) {
            // Destinations add up instead of being replaced: a source known to go to x and now
            // logged as going to y keeps both, x first. A destination already known is not added
            // twice.
            auto& known = moduleCopies[std::string(source)];
            for (auto d : dests)
                if (std::find(known.begin(), known.end(), d) == known.end()) known.emplace_back(d);
        }
    };
    // An empty table may just mean that nothing was loaded yet, so the stored copies are merged in
    // before the write below replaces their file. A file that is missing or does not decode adds
    // nothing.
    if (moduleCopies.empty())
        if (auto text = Files::read(stateDir_ + "/module-copies.json"))
            if (auto stored = BuildLog::decodeModuleCopies(*text)) merge(*stored);
    for (const auto& copies : parsed) merge(copies);
    writeRecord(stateDir_ + "/module-copies.json", BuildLog::encodeModuleCopies(moduleCopies));
}

int BuildRecords::copyEmittedInterface(const std::string& module, const std::string& modulePath,
                                  const std::vector<std::string>& searchPaths) {
    // The recorded sources must lie in the folder of the emitted module and begin with its name
    // and a dot. The dot matters: module App takes App.swiftdoc but not AppCore.swiftdoc.
    const std::string emitFolder = Files::deletingLastComponent(modulePath);
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    for (const auto& [source, dests] : moduleCopies)
        if (Files::deletingLastComponent(source) == emitFolder &&
            Text::startsWith(Files::lastComponent(source), module + "."))
            entries.emplace_back(source, dests);

    if (entries.empty()) {
        // No recorded copies: the module's bundle in a search path names the places.
        for (const auto& searchPath : searchPaths) {
            const std::string bundle = searchPath + "/" + module + ".swiftmodule";
            auto names = Files::list(bundle);
            if (!names) continue;
            // The first module file listed gives the base name its companions share:
            // arm64.swiftmodule leads to arm64.swiftdoc, arm64.abi.json and
            // Project/arm64.swiftsourceinfo.
            auto it = std::find_if(names->begin(), names->end(),
                                   [](const std::string& n) { return Text::endsWith(n, ".swiftmodule"); });
            if (it == names->end()) continue;
            const std::string base = it->substr(0, it->size() - std::string(".swiftmodule").size());
            const std::vector<std::pair<std::string, std::string>> kinds = {
                {"swiftmodule", base + ".swiftmodule"},
                {"swiftdoc", base + ".swiftdoc"},
                {"abi.json", base + ".abi.json"},
                {"swiftsourceinfo", "Project/" + base + ".swiftsourceinfo"},
            };
            // A kind that is absent from the bundle gets no entry, so this fallback replaces files
            // but adds none.
            for (const auto& [ext, name] : kinds)
                if (Files::exists(bundle + "/" + name))
                    entries.push_back({emitFolder + "/" + module + "." + ext, {bundle + "/" + name}});
            // The first search path whose bundle holds a module file settles it; later paths are
            // not looked at.
            break;
        }
    }

    int written = 0;
    for (const auto& [source, dests] : entries) {
        auto bytes = Files::read(source);
        if (!bytes || dests.empty()) continue;
        for (const auto& dest : dests) {
            // Equal bytes leave the destination and its modification time alone, and do not count
            // as written.
            if (auto old = Files::read(dest); old && *old == *bytes) continue;
            // Written beside the destination, then renamed over it, so a reader sees old or new bytes.
            const std::string temporary = dest + ".pevra-new";
            ::unlink(temporary.c_str());
            // The x mode refuses to open an existing file, which is why a leftover temporary is
            // unlinked first.
            FILE* f = std::fopen(temporary.c_str(), "wbx");
            if (!f) continue;
            bool ok = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
            // The close stands on the left so that it runs even after a short write. It also
            // flushes the buffer, so a full disk may show up only here.
            ok = std::fclose(f) == 0 && ok;
            if (!ok || std::rename(temporary.c_str(), dest.c_str()) != 0) {
                ::unlink(temporary.c_str());
                continue;
            }
            ++written;
        }
    }
    return written;
}

BuildRecords::BuildRecords(std::string stateDir) : stateDir_(std::move(stateDir)) {}

std::vector<ModuleCompileInfo> BuildRecords::modules() const {
    // The copy is made under the lock, so the caller can go on using it while setModules replaces
    // the list.
    std::lock_guard lock(modulesLock_);
    return modules_;
}

std::vector<std::string> BuildRecords::moduleNames() const {
    std::lock_guard lock(modulesLock_);
    std::vector<std::string> names;
    names.reserve(modules_.size());
    for (const auto& m : modules_) names.push_back(m.moduleName);
    return names;
}

void BuildRecords::setModules(std::vector<ModuleCompileInfo> modules) {
    std::lock_guard lock(modulesLock_);
    modules_ = std::move(modules);
}

DriverRecords& BuildRecords::driverRecords() {
    // No lock guards this creation, so first calls must not overlap. The reference stays valid as
    // long as this object lives.
    if (!driverRecords_) driverRecords_ = std::make_shared<DriverRecords>(stateDir_ + "/driver-records.json");
    return *driverRecords_;
}

}  // namespace pevra

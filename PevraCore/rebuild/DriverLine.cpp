// The recorded driver line of a module, rewritten for files moved or added since the build: a new
// file list and output file map in the rebuild folder, and the objects the new files will make.
#include "platform/Paths.h"
#include "livestate/RebuildSupport.h"
#include "rebuild/RebuildSteps.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <algorithm>
#include <set>
#include "xcode/BuildLog.h"

namespace pevra {

namespace {

/// The output file map as source -> kind -> path; nothing when the shape is another.
std::optional<std::map<std::string, std::map<std::string, std::string>>> outputMap(const JSONValue& json) {
    if (!json.is_object()) return std::nullopt;
    std::map<std::string, std::map<std::string, std::string>> map;
    for (const auto& [key, value] : json.items()) {
        // One entry of another shape discards the whole map, so callers do not work from half of
        // it.
        if (!value.is_object()) return std::nullopt;
        auto& entry = map[key];
        for (const auto& [kind, path] : value.items()) {
            if (!path.is_string()) return std::nullopt;
            entry[kind] = path.get<std::string>();
        }
    }
    return map;
}

std::string stem(const std::string& path) {
    std::string last = Files::lastComponent(path);
    auto dot = last.rfind('.');
    // "/a/Foo.swift" gives "Foo" and "A.b.swift" gives "A.b". A name whose only dot comes first,
    // like ".swift", is kept whole.
    return dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
}

/// Every "/<from>." in the path with "/<to>." instead.
std::string restem(const std::string& path, const std::string& from, const std::string& to) {
    // The slash and dot tie the match to a whole stem: with "Foo" to "Bar", "/o/Foo.o" becomes
    // "/o/Bar.o" while "/o/FooView.o" stays.
    std::string needle = "/" + from + ".", out;
    size_t start = 0;
    for (;;) {
        size_t at = path.find(needle, start);
        if (at == std::string::npos) break;
        out.append(path, start, at - start);
        out += "/" + to + ".";
        start = at + needle.size();
    }
    out.append(path, start, std::string::npos);
    return out;
}

}  // namespace

// With nothing added or moved, the recorded arguments come back untouched and no file is written.
// Otherwise the recorded list and map are only read: their new versions go to `dir`, and the
// returned arguments point there. The returned objects are those of the added files, not of the
// moved ones. Throws when the output file map is missing or cannot be used.
RebuildSupport::DriverLine RebuildSupport::driverLine(const ModuleCompileInfo& m, const std::vector<std::string>& adding,
                                        const std::map<std::string, std::string>& renaming, const std::string& dir) {
    if (adding.empty() && renaming.empty()) return {m.driverArgs, {}};
    Files::createDirectories(dir);

    std::map<std::string, std::string> renames;
    for (const auto& [from, to] : renaming) renames.emplace(Paths::canonical(from), to);  // first met wins
    // Both sides are made canonical, so a path spelled differently in the arguments, the list or
    // the map still finds its new place.
    auto renamed = [&](const std::string& path) -> std::optional<std::string> {
        auto it = renames.find(Paths::canonical(path));
        if (it == renames.end()) return std::nullopt;
        return it->second;
    };

    std::vector<std::string> args;
    args.reserve(m.driverArgs.size() + adding.size());
    // Replaces an argument when the whole of it is a moved path, which covers sources named
    // directly on the line.
    for (const auto& arg : m.driverArgs.strings()) args.push_back(renamed(arg).value_or(arg));

    auto fileList = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.rfind('@', 0) == 0; });
    if (fileList != args.end()) {
        // Unreadable or non-UTF-8 lists count as empty: the new list then holds only the added files.
        std::string text = Files::read(fileList->substr(1)).value_or("");
        if (Text::repairUTF8(text) != text) text.clear();
        std::string rewritten;
        size_t start = 0;
        while (true) {
            size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            // The list holds escaped paths, so a line is unescaped to be looked up and the new
            // path escaped again. Other lines are copied exactly as they were.
            if (auto to = renamed(BuildLog::unescapePath(line))) rewritten += BuildLog::escapePath(*to);
            else rewritten += line;
            if (nl == std::string::npos) break;
            rewritten += '\n';
            start = nl + 1;
        }
        // Keeps the first added file from being glued to a last line that had no newline.
        if (!rewritten.empty() && rewritten.back() != '\n') rewritten += '\n';
        for (const auto& path : adding) rewritten += BuildLog::escapePath(path) + "\n";
        std::string listPath = dir + "/" + m.moduleName + ".SwiftFileList";
        Files::writeAtomically(listPath, rewritten);
        *fileList = "@" + listPath;
    } else {
        // No file list on the line means the sources are plain arguments, and the added ones join
        // them.
        args.insert(args.end(), adding.begin(), adding.end());
    }

    // Searched for only now: appending the added files above may reallocate `args`, which would
    // leave an earlier iterator dangling.
    auto flag = std::find(args.begin(), args.end(), "-output-file-map");
    std::string noMap = "no output file map recorded for " + m.moduleName;
    if (flag == args.end() || flag + 1 == args.end()) throw FastRebuildError::notPossible(noMap);
    auto text = Files::read(*(flag + 1));
    if (!text) throw FastRebuildError::notPossible(noMap);
    auto parsed = outputMap(JSONValue::parse(*text));  // a reader error is passed on as it is
    if (!parsed) throw FastRebuildError::notPossible(noMap);
    auto map = std::move(*parsed);

    // All moved entries are taken out before the first is put back. If A became B and B became A,
    // inserting during the walk could overwrite an entry not yet read.
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> moved;
    for (auto it = map.begin(); it != map.end();) {
        if (auto to = renamed(it->first)) {
            moved.emplace_back(*to, std::move(it->second));
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    // The new path takes over the outputs recorded for the old one, so a moved file's object stays
    // where the link steps expect it.
    for (auto& [to, outputs] : moved) map[to] = std::move(outputs);

    std::vector<std::string> objects;
    if (!adding.empty()) {
        std::set<std::string> added(adding.begin(), adding.end());
        const std::pair<const std::string, std::map<std::string, std::string>>* model = nullptr;
        // An added file has no recorded outputs, so it borrows the pattern of an existing one: the
        // first .swift key in sorted order that is not under DerivedSources and not itself added.
        // The empty key belongs to the module as a whole and cannot serve.
        for (const auto& entry : map) {
            const auto& key = entry.first;
            if (key.empty() || key.size() < 6 || key.compare(key.size() - 6, 6, ".swift") != 0) continue;
            if (key.find("/DerivedSources/") != std::string::npos || added.count(key)) continue;
            model = &entry;
            break;
        }
        if (!model)
            throw FastRebuildError::notPossible("no output file map entry to model " + m.moduleName + "'s new files on");
        std::string modelStem = stem(model->first);
        auto outputs = model->second;  // copied: the map changes below
        for (const auto& path : adding) {
            std::map<std::string, std::string> entry;
            // Modelled on /src/Foo.swift with object /o/Foo.o, a new /src/Bar.swift gets /o/Bar.o,
            // and its other output kinds follow in the same way.
            for (const auto& [kind, out] : outputs) entry[kind] = restem(out, modelStem, stem(path));
            auto object = entry.find("object");
            // The object is required because the link step has to name it.
            if (object == entry.end())
                throw FastRebuildError::notPossible("the output file map names no object for " + modelStem);
            objects.push_back(object->second);
            map[path] = std::move(entry);
        }
    }

    JSONValue json = JSONValue::object();
    for (const auto& [key, outputs] : map) {
        JSONValue entry = JSONValue::object();
        for (const auto& [kind, path] : outputs) entry[kind] = path;
        json[key] = std::move(entry);
    }
    std::string mapPath = dir + "/" + m.moduleName + "-OutputFileMap.json";
    // Written before the argument is switched to it, so the returned line names a map that exists.
    Files::writeAtomically(mapPath, json.dump());
    *(flag + 1) = mapPath;
    return {std::move(args), std::move(objects)};
}

// Removes the object of a just-saved source so that the driver has to make it again. Expects the
// arguments after driverLine, whose map also knows moved and added files. A missing or unreadable
// map ends it quietly, as this is preparation and not the compile itself.
void RebuildSupport::dropObjectsOlderThanSources(const std::vector<std::string>& args, const std::string& cwd,
                                          const std::vector<std::string>& saved) {
    if (saved.empty()) return;
    std::set<std::string> savedPaths;
    for (const auto& f : saved) savedPaths.insert(Paths::canonical(f));
    auto flag = std::find(args.begin(), args.end(), "-output-file-map");
    if (flag == args.end() || flag + 1 == args.end()) return;
    auto text = Files::read(*(flag + 1));
    if (!text) return;
    std::optional<std::map<std::string, std::map<std::string, std::string>>> map;
    try {
        map = outputMap(JSONValue::parse(*text));
    } catch (const std::exception&) {
        return;  // the driver reports the map itself
    }
    if (!map) return;
    // Relative paths in the map are taken from the module's working directory; an empty path stays
    // empty.
    auto absolute = [&](const std::string& path) { return path.empty() || path[0] == '/' ? path : cwd + "/" + path; };
    for (const auto& [source, outputs] : *map) {
        auto object = outputs.find("object");
        if (source.empty() || object == outputs.end() || !savedPaths.count(Paths::canonical(absolute(source)))) continue;
        auto sourceTime = Files::modificationTime(absolute(source));
        // If either time is missing the object is left alone. A source saved at 100.0 with an
        // object from 100.6 loses it, since 101.0 is greater than 100.6; an object from 101.5
        // stays.
        auto objectTime = Files::modificationTime(absolute(object->second));
        // Saved no more than a second before its object was written, or after: the object may not hold it.
        if (sourceTime && objectTime && *sourceTime + 1.0 > *objectTime) Files::removeAll(absolute(object->second));
    }
}

}  // namespace pevra

// Resource steps and module copies of the build log, and their "resources.json" /
// "module-copies.json" forms.
#include "xcode/BuildLog.h"

#include "platform/Paths.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <set>
#include <sys/stat.h>

namespace pevra::BuildLog {
namespace {

using Kind = ResourceStep::Kind;

struct KindInfo {
    Kind kind;
    std::string_view name;
    std::string_view prefix;
};

// Tested in this order: the first prefix a header begins with decides.
constexpr std::array<KindInfo, 5> kinds = {{
    {Kind::copy, "copy", "CpResource "},
    {Kind::copyStrings, "copyStrings", "CopyStringsFile "},
    {Kind::copyPlist, "copyPlist", "CopyPlistFile "},
    {Kind::xcstrings, "xcstrings", "CompileXCStrings "},
    {Kind::copyBundle, "copyBundle", "Copy "},
}};

constexpr std::array<std::string_view, 4> moduleFileExtensions = {".swiftmodule", ".swiftdoc", ".abi.json",
                                                                  ".swiftsourceinfo"};

struct SymbolEntry {
    std::vector<std::string> command;
    std::string workingDirectory;
    std::string directory;
};

/// Paths as `Paths::canonical` gives them, for the many catalogs of one log: each is looked at on disk
/// once, and one under a folder already found missing not at all.
class CanonicalPaths {
public:
    const std::string& operator()(const std::string& path) {
        auto it = byName_.find(path);
        if (it == byName_.end()) it = byName_.emplace(path, resolve(Paths::standardized(path)).canonical).first;
        return it->second;
    }

private:
    struct Entry {
        std::string canonical;
        bool exists = false;
    };

    // A standardized path; what is missing resolves as its folder's canonical path and its own name.
    const Entry& resolve(const std::string& path) {
        if (auto it = resolved_.find(path); it != resolved_.end()) return it->second;
        std::string folder = Files::deletingLastComponent(path);
        auto up = resolved_.find(folder);
        bool underMissing = up != resolved_.end() && !up->second.exists;
        struct stat info {};
        Entry entry;
        if (path == "/" || (!underMissing && ::stat(path.c_str(), &info) == 0))
            entry = {Paths::canonical(path), true};
        else
            entry = {Files::join(resolve(folder).canonical, Files::lastComponent(path)), false};
        return resolved_.emplace(path, std::move(entry)).first->second;
    }

    std::map<std::string, std::string> byName_;
    std::map<std::string, Entry> resolved_;
};

}  // namespace

std::string ResourceStep::kindName(Kind kind) {
    for (const auto& k : kinds)
        if (k.kind == kind) return std::string(k.name);
    return {};
}

std::optional<ResourceStep::Kind> ResourceStep::kindNamed(std::string_view name) {
    for (const auto& k : kinds)
        if (k.name == name) return k.kind;
    return std::nullopt;
}

namespace detail {

std::optional<std::pair<Kind, size_t>> resourceHeader(std::string_view line) {
    for (const auto& k : kinds)
        if (begins(line, k.prefix)) return std::pair{k.kind, k.prefix.size()};
    return std::nullopt;
}

}  // namespace detail

std::vector<ResourceStep> resources(const Steps& found) {
    std::vector<ResourceStep> steps;
    steps.reserve(found.resources.size());
    std::set<std::string> withSymbols;
    std::map<std::string, SymbolEntry> symbolEntries;
    // Catalogs are named again by their compile steps; each is resolved on disk once.
    CanonicalPaths canonical;
    for (const auto& resource : found.resources) {
        auto words = Shell::tokenize(detail::beforeTarget(resource.rest));
        // A plain "Copy" is a resource only when it puts a bundle into the app.
        bool wanted = words.size() == 2 &&
                      (resource.kind != Kind::copyBundle ||
                       (Text::endsWith(words[1], ".bundle") && Text::contains(words[0], ".app/")));
        if (!wanted) continue;
        // The command is the last body line that has one.
        ResourceStep step;
        step.kind = resource.kind;
        step.source = std::move(words[1]);
        step.dest = std::move(words[0]);
        step.workingDirectory = detail::workingDirectory(resource.body.cd);
        if (resource.body.command) step.command = Shell::tokenize(*resource.body.command);
        steps.push_back(std::move(step));
    }
    for (const auto& symbols : found.stringSymbols) {
        std::vector<std::string> catalogs;
        for (const auto& word : Shell::tokenize(detail::beforeTarget(symbols.line)))
            if (Text::endsWith(word, ".xcstrings")) catalogs.push_back(canonical(word));
        withSymbols.insert(catalogs.begin(), catalogs.end());
        if (!symbols.header) continue;
        std::vector<std::string> command;
        if (symbols.body.command) command = Shell::tokenize(*symbols.body.command);
        auto flag = std::find(command.begin(), command.end(), "--output-directory");
        if (flag != command.end() && flag + 1 != command.end() && catalogs.size() == 1) {
            std::string directory = *(flag + 1);
            symbolEntries[catalogs.front()] =
                SymbolEntry{std::move(command), detail::workingDirectory(symbols.body.cd), std::move(directory)};
        }
    }
    for (auto& step : steps) {
        if (step.kind != Kind::xcstrings) continue;
        const auto& source = canonical(step.source);
        if (!withSymbols.count(source)) continue;
        step.generatesSymbols = true;
        auto entry = symbolEntries.find(source);
        if (entry == symbolEntries.end()) continue;
        step.symbolsCommand = entry->second.command;
        step.symbolsDirectory = entry->second.directory;
        if (step.workingDirectory.empty()) step.workingDirectory = entry->second.workingDirectory;
    }
    return steps;
}

std::vector<ResourceStep> parseResources(std::string_view log) { return resources(readSteps(log)); }

ModuleCopies moduleCopies(const Steps& steps) {
    ModuleCopies copies;
    for (auto line : steps.copies) {
        auto words = Shell::tokenize(detail::beforeTarget(line));
        if (words.size() != 3 || !Text::contains(words[2], "/Objects-normal/")) continue;
        bool moduleFile = std::any_of(moduleFileExtensions.begin(), moduleFileExtensions.end(),
                                      [&](std::string_view ext) { return Text::endsWith(words[2], ext); });
        if (!moduleFile) continue;
        auto& destinations = copies.try_emplace(std::move(words[2])).first->second;
        if (std::find(destinations.begin(), destinations.end(), words[1]) == destinations.end())
            destinations.push_back(std::move(words[1]));
    }
    return copies;
}

ModuleCopies parseModuleCopies(std::string_view log) { return moduleCopies(readSteps(log)); }

std::string encodeModuleCopies(const ModuleCopies& copies) {
    RecordJSON::Ordered object = RecordJSON::Ordered::object();
    for (const auto& [file, destinations] : copies) object[file] = destinations;
    return object.dump(-1, ' ', false, RecordJSON::Ordered::error_handler_t::replace);
}

std::optional<ModuleCopies> decodeModuleCopies(std::string_view text) {
    auto parsed = Json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    ModuleCopies copies;
    for (const auto& [file, value] : parsed->items()) {
        auto destinations = RecordJSON::stringArray(value);
        if (!destinations) return std::nullopt;
        copies[file] = std::move(*destinations);
    }
    return copies;
}

bool ResourceStep::covers(const std::string& path) const {
    auto target = Paths::canonical(path);
    auto root = Paths::canonical(source);
    if (target == root) return true;
    return (kind == Kind::copy || kind == Kind::copyBundle) && detail::begins(target, root + "/");
}

RecordJSON::Ordered ResourceStep::toJSON() const {
    RecordJSON::Ordered j = RecordJSON::Ordered::object();
    j["kind"] = kindName(kind);
    j["source"] = source;
    j["dest"] = dest;
    j["workingDirectory"] = workingDirectory;
    j["command"] = command;
    j["generatesSymbols"] = generatesSymbols;
    if (symbolsCommand) j["symbolsCommand"] = *symbolsCommand;
    if (symbolsDirectory) j["symbolsDirectory"] = *symbolsDirectory;
    return j;
}

std::optional<ResourceStep> ResourceStep::fromJSON(const JSONValue& json) {
    auto kindText = RecordJSON::string(json, "kind");
    auto kind = kindText ? kindNamed(*kindText) : std::nullopt;
    auto source = RecordJSON::string(json, "source");
    auto dest = RecordJSON::string(json, "dest");
    auto workingDirectory = RecordJSON::string(json, "workingDirectory");
    auto command = RecordJSON::strings(json, "command");
    if (!kind || !source || !dest || !workingDirectory || !command) return std::nullopt;
    auto generates = json.find("generatesSymbols");
    if (generates == json.end() || !generates->is_boolean()) return std::nullopt;
    ResourceStep step{*kind, *source, *dest, *workingDirectory, *command, generates->get<bool>(), std::nullopt, std::nullopt};
    if (!RecordJSON::absent(json, "symbolsCommand")) {
        auto symbolsCommand = RecordJSON::strings(json, "symbolsCommand");
        if (!symbolsCommand) return std::nullopt;
        step.symbolsCommand = std::move(symbolsCommand);
    }
    if (!RecordJSON::absent(json, "symbolsDirectory")) {
        auto symbolsDirectory = RecordJSON::string(json, "symbolsDirectory");
        if (!symbolsDirectory) return std::nullopt;
        step.symbolsDirectory = std::move(symbolsDirectory);
    }
    return step;
}

std::string ResourceStep::encodeList(const std::vector<ResourceStep>& steps) { return RecordJSON::encodeList(steps); }
std::optional<std::vector<ResourceStep>> ResourceStep::decodeList(std::string_view text) {
    return RecordJSON::decodeList<ResourceStep>(text);
}

}  // namespace pevra::BuildLog

// Resource steps and module copies of the build log, and their "resources.json" /
// "module-copies.json" forms.
#include "xcode/BuildLog.h"

#include "platform/Paths.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <set>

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

std::vector<ResourceStep> parseResources(std::string_view log) {
    std::vector<ResourceStep> steps;
    std::set<std::string> withSymbols;
    std::map<std::string, SymbolEntry> symbolEntries;
    // Catalogs are named again by their compile steps; each is resolved on disk once.
    std::map<std::string, std::string, std::less<>> canonicalPaths;
    auto canonical = [&](const std::string& path) -> const std::string& {
        auto it = canonicalPaths.find(path);
        if (it == canonicalPaths.end()) it = canonicalPaths.emplace(path, Paths::canonical(path)).first;
        return it->second;
    };
    detail::LineWalk all(log);
    size_t i = 0;
    while (all.has(i)) {
        std::string_view line = all[i];
        auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const KindInfo& k) { return detail::begins(line, k.prefix); });
        if (kind != kinds.end()) {
            auto words = Shell::tokenize(detail::beforeTarget(line.substr(kind->prefix.size())));
            auto body = detail::indentedBody(all, i);
            // A plain "Copy" is a resource only when it puts a bundle into the app.
            bool wanted = words.size() == 2 &&
                          (kind->kind != Kind::copyBundle ||
                           (Text::endsWith(words[1], ".bundle") && Text::contains(words[0], ".app/")));
            if (wanted) {
                // The command is the last body line that has one.
                std::vector<std::string> command;
                auto last = std::find_if(body.lines.rbegin(), body.lines.rend(), [](std::string_view l) { return !l.empty(); });
                if (last != body.lines.rend()) command = Shell::tokenize(*last);
                ResourceStep step;
                step.kind = kind->kind;
                step.source = words[1];
                step.dest = words[0];
                step.workingDirectory = std::move(body.workingDirectory);
                step.command = std::move(command);
                steps.push_back(std::move(step));
            }
            i = body.next;
            continue;
        }
        bool symbolHeader = detail::begins(line, "GenerateStringSymbols ");
        if (symbolHeader || Text::contains(line, "xcstringstool generate-symbols")) {
            std::vector<std::string> catalogs;
            for (const auto& word : Shell::tokenize(detail::beforeTarget(line)))
                if (Text::endsWith(word, ".xcstrings")) catalogs.push_back(canonical(word));
            withSymbols.insert(catalogs.begin(), catalogs.end());
            if (!symbolHeader) {
                ++i;
                continue;
            }
            auto body = detail::indentedBody(all, i);
            std::vector<std::string> command;
            auto last = std::find_if(body.lines.rbegin(), body.lines.rend(),
                                     [](std::string_view l) { return Text::contains(l, "generate-symbols"); });
            if (last != body.lines.rend()) command = Shell::tokenize(*last);
            auto flag = std::find(command.begin(), command.end(), "--output-directory");
            if (flag != command.end() && flag + 1 != command.end() && catalogs.size() == 1) {
                std::string directory = *(flag + 1);
                symbolEntries[catalogs.front()] = SymbolEntry{std::move(command), std::move(body.workingDirectory), std::move(directory)};
            }
            i = body.next;
            continue;
        }
        ++i;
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

ModuleCopies parseModuleCopies(std::string_view log) {
    ModuleCopies copies;
    for (size_t pos = 0; pos <= log.size();) {
        auto nl = log.find('\n', pos);
        auto line = log.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? log.size() + 1 : nl + 1;
        if (!detail::begins(line, "Copy ")) continue;
        auto words = Shell::tokenize(detail::beforeTarget(line));
        if (words.size() != 3 || !Text::contains(words[2], "/Objects-normal/")) continue;
        bool moduleFile = std::any_of(moduleFileExtensions.begin(), moduleFileExtensions.end(),
                                      [&](std::string_view ext) { return Text::endsWith(words[2], ext); });
        if (!moduleFile) continue;
        auto& destinations = copies[words[2]];
        if (std::find(destinations.begin(), destinations.end(), words[1]) == destinations.end())
            destinations.push_back(words[1]);
    }
    return copies;
}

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

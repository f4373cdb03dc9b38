// Link and asset-catalog steps of the build log, and their "links.json" / "assets.json" forms.
#include "xcode/BuildLog.h"

#include "platform/Paths.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>
#include <iterator>

namespace pevra::BuildLog {
namespace {

std::vector<std::string> catalogsOf(std::string_view line) {
    std::vector<std::string> catalogs;
    for (auto& word : Shell::tokenize(detail::beforeTarget(line)))
        if (Text::endsWith(word, ".xcassets")) catalogs.push_back(std::move(word));
    return catalogs;
}

/// The command of an asset body: its last line that names a program by its path.
std::vector<std::string> commandOf(const Steps::Body& body) {
    return body.command ? Shell::tokenize(*body.command) : std::vector<std::string>{};
}

bool isActool(const std::vector<std::string>& command) {
    return !command.empty() && Text::endsWith(command.front(), "actool");
}

}  // namespace

std::vector<LinkStep> links(const Steps& steps) {
    std::vector<LinkStep> out;
    out.reserve(steps.links.size());
    for (const auto& found : steps.links) {
        auto words = Shell::tokenize(found.command);
        if (words.empty()) continue;
        LinkStep step;
        step.output = Text::replacingAll(found.output, "\\ ", " ");
        step.workingDirectory = std::string(found.workingDirectory);
        step.executable = std::move(words.front());
        // The program's word is dropped in place: the arguments keep the tokenizer's strings.
        words.erase(words.begin());
        step.args = std::move(words);
        step.order = found.order;
        out.push_back(std::move(step));
    }
    return out;
}

std::vector<LinkStep> parseLinks(std::string_view log) { return links(readSteps(log)); }

std::vector<AssetStep> assetCatalogs(const Steps& steps) {
    using Kind = Steps::Asset::Kind;
    std::vector<AssetStep> out;
    std::map<std::vector<std::string>, std::vector<std::string>> symbolCommands;
    std::map<std::vector<std::string>, std::vector<std::string>> emplacedFiles;
    for (const auto& found : steps.assets) {
        auto catalogs = catalogsOf(found.header);
        if (found.kind == Kind::compile) {
            auto command = commandOf(found.body);
            auto compile = std::find(command.begin(), command.end(), "--compile");
            if (!catalogs.empty() && compile != command.end() && compile + 1 != command.end() && isActool(command)) {
                AssetStep step;
                step.catalogs = std::move(catalogs);
                step.workingDirectory = detail::workingDirectory(found.body.cd);
                step.outputDir = *(compile + 1);
                step.command = std::move(command);
                out.push_back(std::move(step));
            }
        } else if (found.kind == Kind::symbols) {
            auto command = commandOf(found.body);
            if (!catalogs.empty() && isActool(command)) symbolCommands[catalogs] = std::move(command);
        } else {
            auto& emplaced = emplacedFiles[catalogs];
            for (auto path : found.emplaced) emplaced.emplace_back(path);
        }
    }
    for (auto& step : out) {
        if (auto it = emplacedFiles.find(step.catalogs); it != emplacedFiles.end()) step.emplaced = it->second;
        if (auto it = symbolCommands.find(step.catalogs); it != symbolCommands.end()) step.symbols = it->second;
    }
    return out;
}

std::vector<AssetStep> parseAssetCatalogs(std::string_view log) { return assetCatalogs(readSteps(log)); }

bool AssetStep::covers(const std::string& path) const {
    if (catalogs.empty()) return false;
    auto target = Paths::canonical(path);
    for (const auto& catalog : catalogs) {
        auto root = Paths::canonical(catalog);
        if (target == root || detail::begins(target, root + "/")) return true;
    }
    return false;
}

RecordJSON::Ordered LinkStep::toJSON() const {
    RecordJSON::Ordered j = RecordJSON::Ordered::object();
    j["output"] = output;
    j["workingDirectory"] = workingDirectory;
    j["executable"] = executable;
    j["args"] = args;
    j["order"] = order;
    return j;
}

std::optional<LinkStep> LinkStep::fromJSON(const JSONValue& json) {
    auto output = RecordJSON::string(json, "output");
    auto workingDirectory = RecordJSON::string(json, "workingDirectory");
    auto executable = RecordJSON::string(json, "executable");
    auto args = RecordJSON::strings(json, "args");
    if (!output || !workingDirectory || !executable || !args || RecordJSON::absent(json, "order")) return std::nullopt;
    auto order = RecordJSON::integer(json.at("order"));
    if (!order) return std::nullopt;
    return LinkStep{*output, *workingDirectory, *executable, *args, *order};
}

std::string LinkStep::encodeList(const std::vector<LinkStep>& steps) { return RecordJSON::encodeList(steps); }
std::optional<std::vector<LinkStep>> LinkStep::decodeList(std::string_view text) {
    return RecordJSON::decodeList<LinkStep>(text);
}

RecordJSON::Ordered AssetStep::toJSON() const {
    RecordJSON::Ordered j = RecordJSON::Ordered::object();
    j["catalogs"] = catalogs;
    j["workingDirectory"] = workingDirectory;
    j["command"] = command;
    j["outputDir"] = outputDir;
    j["emplaced"] = emplaced;
    if (symbols) j["symbols"] = *symbols;
    return j;
}

std::optional<AssetStep> AssetStep::fromJSON(const JSONValue& json) {
    auto catalogs = RecordJSON::strings(json, "catalogs");
    auto workingDirectory = RecordJSON::string(json, "workingDirectory");
    auto command = RecordJSON::strings(json, "command");
    auto outputDir = RecordJSON::string(json, "outputDir");
    auto emplaced = RecordJSON::strings(json, "emplaced");
    if (!catalogs || !workingDirectory || !command || !outputDir || !emplaced) return std::nullopt;
    AssetStep step{*catalogs, *workingDirectory, *command, *outputDir, *emplaced, std::nullopt};
    if (!RecordJSON::absent(json, "symbols")) {
        auto symbols = RecordJSON::strings(json, "symbols");
        if (!symbols) return std::nullopt;
        step.symbols = std::move(symbols);
    }
    return step;
}

std::string AssetStep::encodeList(const std::vector<AssetStep>& steps) { return RecordJSON::encodeList(steps); }
std::optional<std::vector<AssetStep>> AssetStep::decodeList(std::string_view text) {
    return RecordJSON::decodeList<AssetStep>(text);
}

}  // namespace pevra::BuildLog

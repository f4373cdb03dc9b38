// Link and asset-catalog steps of the build log, and their "links.json" / "assets.json" forms.
#include "xcode/BuildLog.h"

#include "platform/Paths.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>

namespace pevra::BuildLog {
namespace {

std::vector<std::string> catalogsOf(std::string_view line) {
    std::vector<std::string> catalogs;
    for (auto& word : Shell::tokenize(detail::beforeTarget(line)))
        if (Text::endsWith(word, ".xcassets")) catalogs.push_back(std::move(word));
    return catalogs;
}

struct AssetBody {
    std::string workingDirectory;
    std::vector<std::string> command;
    size_t next = 0;
};

AssetBody assetBody(detail::LineWalk& lines, size_t header) {
    auto body = detail::indentedBody(lines, header);
    AssetBody out{std::move(body.workingDirectory), {}, body.next};
    // The command is the last body line that names a program by its path.
    auto last = std::find_if(body.lines.rbegin(), body.lines.rend(), [](std::string_view l) { return detail::begins(l, "/"); });
    if (last != body.lines.rend()) out.command = Shell::tokenize(*last);
    return out;
}

bool isActool(const std::vector<std::string>& command) {
    return !command.empty() && Text::endsWith(command.front(), "actool");
}

}  // namespace

std::vector<LinkStep> parseLinks(std::string_view log) {
    std::vector<LinkStep> steps;
    detail::LineWalk all(log);
    size_t i = 0;
    while (all.has(i)) {
        std::string_view line = all[i];
        auto normal = detail::begins(line, "Ld ") ? line.find(" normal") : std::string_view::npos;
        // A header with nothing between "Ld" and " normal" names no output; it is passed over.
        if (normal == std::string_view::npos || normal <= 3) {
            ++i;
            continue;
        }
        LinkStep step;
        step.output = Text::replacingAll(line.substr(3, normal - 3), "\\ ", " ");
        size_t j = i + 1;
        for (; all.has(j) && !all[j].empty(); ++j) {
            auto trimmed = Text::trim(all[j], " \t");
            if (detail::begins(trimmed, "cd ")) {
                step.workingDirectory = std::string(trimmed.substr(3));
            } else if (detail::begins(trimmed, "/") &&
                       (Text::contains(trimmed, " -o ") || Text::contains(trimmed, " -r "))) {
                auto words = Shell::tokenize(trimmed);
                if (!words.empty()) {
                    step.executable = words.front();
                    step.args.assign(words.begin() + 1, words.end());
                }
            }
        }
        if (!step.executable.empty()) {
            step.order = static_cast<long long>(i);
            steps.push_back(std::move(step));
        }
        i = j;
    }
    return steps;
}

std::vector<AssetStep> parseAssetCatalogs(std::string_view log) {
    std::vector<AssetStep> steps;
    std::map<std::vector<std::string>, std::vector<std::string>> symbolCommands;
    std::map<std::vector<std::string>, std::vector<std::string>> emplacedFiles;
    detail::LineWalk all(log);
    size_t i = 0;
    while (all.has(i)) {
        std::string_view line = all[i];
        if (detail::begins(line, "CompileAssetCatalogVariant thinned ") || detail::begins(line, "CompileAssetCatalog ")) {
            auto catalogs = catalogsOf(line);
            auto body = assetBody(all, i);
            auto compile = std::find(body.command.begin(), body.command.end(), "--compile");
            if (!catalogs.empty() && compile != body.command.end() && compile + 1 != body.command.end() &&
                isActool(body.command)) {
                AssetStep step;
                step.catalogs = std::move(catalogs);
                step.workingDirectory = std::move(body.workingDirectory);
                step.outputDir = *(compile + 1);
                step.command = std::move(body.command);
                steps.push_back(std::move(step));
            }
            i = body.next;
        } else if (detail::begins(line, "GenerateAssetSymbols ")) {
            auto catalogs = catalogsOf(line);
            auto body = assetBody(all, i);
            if (!catalogs.empty() && isActool(body.command)) symbolCommands[catalogs] = std::move(body.command);
            i = body.next;
        } else if (detail::begins(line, "LinkAssetCatalog ")) {
            auto catalogs = catalogsOf(line);
            auto& emplaced = emplacedFiles[catalogs];
            size_t j = i + 1;
            for (; all.has(j) && (detail::begins(all[j], "    ") || detail::begins(all[j], "note: ")); ++j) {
                constexpr std::string_view note = "note: Emplaced ";
                if (!detail::begins(all[j], note)) continue;
                auto path = detail::beforeTarget(all[j].substr(note.size()));
                if (!path.empty()) emplaced.emplace_back(path);
            }
            i = j;
        } else {
            ++i;
        }
    }
    for (auto& step : steps) {
        if (auto it = emplacedFiles.find(step.catalogs); it != emplacedFiles.end()) step.emplaced = it->second;
        if (auto it = symbolCommands.find(step.catalogs); it != symbolCommands.end()) step.symbols = it->second;
    }
    return steps;
}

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

// Link and asset-catalog steps of the build log, and their "links.json" / "assets.json" forms.
#include "xcode/BuildLog.h"
#include "xcode/BuildLogReaders.h"

#include "platform/Paths.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace pevra::BuildLog {
namespace {

/// The catalogs a header names, each after the one before it, cut by a byte that no path holds: the
/// key of a set of catalogs in the tables below. Written into `key`, a buffer of the caller's.
void catalogsKey(const std::vector<std::string>& catalogs, std::string& key) {
    key.clear();
    for (const auto& catalog : catalogs) (key += catalog) += '\0';
}

/// The catalogs a header (before its note) names.
std::vector<std::string> catalogsOf(std::string_view line, Words::Builder& words) {
    words.clear();
    words.addCommandLine(line);
    // Counted first: a header names a few, and the list is made at its size, not grown to it.
    size_t count = 0;
    for (size_t i = 0; i < words.size(); ++i) count += words[i].ends_with(".xcassets");
    std::vector<std::string> catalogs;
    catalogs.reserve(count);
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i].ends_with(".xcassets")) catalogs.emplace_back(words[i]);
    return catalogs;
}

/// The key of the catalogs a header (before its note) names, as `catalogsKey` gives it, without a
/// string for each: the symbol and link steps only look their catalogs up.
void catalogsKeyOf(std::string_view line, Words::Builder& words, std::string& key) {
    words.clear();
    words.addCommandLine(line);
    key.clear();
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i].ends_with(".xcassets")) (key += words[i]) += '\0';
}

/// The command of an asset body: its last line that names a program by its path.
Words commandOf(const Steps::Body& body, Words::Builder& words) {
    return body.command ? words.split(*body.command) : Words{};
}

/// The output a link header names, its escaped blanks ("\\ ") made plain, as `Text::replacingAll` gives it:
/// most have none, and the rest are built at their size.
std::string linkOutput(std::string_view header) {
    std::string out;
    out.reserve(header.size());
    for (size_t from = 0;;) {
        auto at = header.find("\\ ", from);
        if (at == std::string_view::npos) {
            out.append(header.substr(from));
            return out;
        }
        out.append(header.substr(from, at - from)) += ' ';
        from = at + 2;
    }
}

bool isActool(const Words& command) { return !command.empty() && command.front().ends_with("actool"); }

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <typename Value>
using ByCatalogs = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

}  // namespace

namespace {

class LinkReader : public detail::Reader<std::vector<LinkStep>> {
public:
    void add(const Steps& steps) override {
        detail::makeRoom(out_, steps.links.size());
        // Each step's command is asked for while the one before it is split.
        constexpr size_t ahead = 2;
        for (size_t i = 0; i < std::min(ahead, steps.links.size()); ++i) detail::prefetch(steps.links[i].command);
        for (size_t s = 0; s < steps.links.size(); ++s) {
            const auto& found = steps.links[s];
            if (s + ahead < steps.links.size()) detail::prefetch(steps.links[s + ahead].command);
            words_.clear();
            words_.addCommandLine(found.command);
            if (words_.size() == 0) continue;
            LinkStep& step = out_.emplace_back();
            step.output = linkOutput(found.output);
            step.workingDirectory = found.workingDirectory;
            step.executable = words_[0];
            step.args = words_.words(1);
            step.order = found.order;
        }
    }
    std::vector<LinkStep> finish() override { return std::move(out_); }

private:
    std::vector<LinkStep> out_;
    Words::Builder words_{Words::Builder::Storage::shared};
};

}  // namespace

std::unique_ptr<detail::Reader<std::vector<LinkStep>>> detail::linkReader() { return std::make_unique<LinkReader>(); }

std::vector<LinkStep> links(const Steps& steps) { return detail::readAll(detail::linkReader(), steps); }

std::vector<LinkStep> parseLinks(std::string_view log) { return links(readSteps(log)); }

namespace {

class AssetReader : public detail::Reader<std::vector<AssetStep>> {
public:
    void add(const Steps& steps) override {
        using Kind = Steps::Asset::Kind;
        for (const auto& found : steps.assets) {
            if (found.kind == Kind::compile) {
                auto catalogs = catalogsOf(found.header, words_);
                auto command = commandOf(found.body, words_);
                auto compile = std::find(command.begin(), command.end(), "--compile");
                if (!catalogs.empty() && compile != command.end() && compile + 1 != command.end() && isActool(command)) {
                    // Its extra is found now, while its catalogs are at hand: the table's entries stay where
                    // they are as it grows, and one never filled by a symbol or link step gives nothing.
                    catalogsKey(catalogs, key_);
                    Extra& entry = extra(key_);
                    ++entry.steps;
                    extraOf_.push_back(&entry);
                    AssetStep& step = out_.emplace_back();
                    step.catalogs = std::move(catalogs);
                    step.workingDirectory = cd_(found.body.cd);
                    step.outputDir = *(compile + 1);
                    step.command = std::move(command);
                }
            } else if (found.kind == Kind::symbols) {
                catalogsKeyOf(found.header, words_, key_);
                auto command = commandOf(found.body, words_);
                if (!key_.empty() && isActool(command)) extra(key_).symbols = std::move(command);
            } else {
                catalogsKeyOf(found.header, words_, key_);
                auto& emplaced = extra(key_).emplaced;
                emplaced.reserve(emplaced.size() + found.emplaced.size());
                for (auto path : found.emplaced) emplaced.emplace_back(path);
            }
        }
    }
    std::vector<AssetStep> finish() override {
        // The last step of a set of catalogs takes its places, the others copy them.
        for (size_t i = 0; i < out_.size(); ++i) {
            Extra* extra = extraOf_[i];
            out_[i].symbols = extra->symbols;
            if (--extra->steps == 0)
                out_[i].emplaced = std::move(extra->emplaced);
            else
                out_[i].emplaced = extra->emplaced;
        }
        return std::move(out_);
    }

private:
    std::vector<AssetStep> out_;
    // What the symbol and link steps give a set of catalogs, in one table: each compile step's catalogs
    // are hashed and looked up once for both.
    struct Extra {
        std::optional<Words> symbols;
        std::vector<std::string> emplaced;
        size_t steps = 0;  // the compile steps still to take these
    };
    ByCatalogs<Extra> extras_;
    // The extra of each step of `out_`, by its place there.
    std::vector<Extra*> extraOf_;
    // The key looked up last: a string is made for a set of catalogs only when it is new.
    std::string key_;
    Extra& extra(const std::string& key) {
        auto it = extras_.find(std::string_view(key));
        if (it == extras_.end()) it = extras_.try_emplace(key).first;
        return it->second;
    }
    Words::Builder words_{Words::Builder::Storage::shared};
    detail::WorkingDirectories cd_;
};

}  // namespace

std::unique_ptr<detail::Reader<std::vector<AssetStep>>> detail::assetReader() { return std::make_unique<AssetReader>(); }

std::vector<AssetStep> assetCatalogs(const Steps& steps) { return detail::readAll(detail::assetReader(), steps); }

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
    j["args"] = RecordJSON::array(args);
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
    j["command"] = RecordJSON::array(command);
    j["outputDir"] = outputDir;
    j["emplaced"] = emplaced;
    if (symbols) j["symbols"] = RecordJSON::array(*symbols);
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

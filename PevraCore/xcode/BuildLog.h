#pragma once
#include "support/Json.h"
#include "xcode/ModuleCompileInfo.h"
#include "xcode/RecordJSON.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Pure readers of an xcodebuild build log: the Swift driver compilations, and the link,
/// asset-catalog, resource and module-copy steps that a direct rebuild replays. Readers never
/// fail: what they cannot read gives no record.
///
/// Every reader splits the log at line feeds, keeping empty lines, and numbers the lines from 0.
/// A step is a header line at the first column followed by indented body lines.
namespace pevra::BuildLog {

// --- Swift driver compilations ---

/// One record per "normal" Swift driver step, in the order of the header lines.
std::vector<ModuleCompileInfo> parseModules(std::string_view log);
/// The arguments without the compilation-cache arguments.
std::vector<std::string> uncached(const std::vector<std::string>& arguments);
/// The Swift sources the arguments name: arguments ending in ".swift" and the entries of the
/// "@file" lists, which are read from disk. An unreadable list contributes nothing.
std::vector<std::string> resolveFileList(const std::vector<std::string>& arguments);
/// A path as the driver's file lists write it: backslash before backslash, space and quotes.
std::string escapePath(std::string_view path);
std::string unescapePath(std::string_view text);

// --- link and asset-catalog steps ---

struct LinkStep {
    std::string output;
    std::string workingDirectory;
    std::string executable;
    std::vector<std::string> args;
    long long order = 0;

    bool operator==(const LinkStep&) const = default;
    RecordJSON::Ordered toJSON() const;
    static std::optional<LinkStep> fromJSON(const JSONValue& json);
    /// The text of "links.json", and back (nothing unless every element decodes).
    static std::string encodeList(const std::vector<LinkStep>& steps);
    static std::optional<std::vector<LinkStep>> decodeList(std::string_view text);
};

struct AssetStep {
    std::vector<std::string> catalogs;
    std::string workingDirectory;
    std::vector<std::string> command;
    std::string outputDir;
    /// What the asset-catalog link step placed for these catalogs.
    std::vector<std::string> emplaced;
    /// The symbol generation command for the same catalogs, when the log has one.
    std::optional<std::vector<std::string>> symbols;

    bool operator==(const AssetStep&) const = default;
    /// Whether the path is one of the catalogs or lies inside one (compared canonically).
    bool covers(const std::string& path) const;
    RecordJSON::Ordered toJSON() const;
    static std::optional<AssetStep> fromJSON(const JSONValue& json);
    /// The text of "assets.json", and back.
    static std::string encodeList(const std::vector<AssetStep>& steps);
    static std::optional<std::vector<AssetStep>> decodeList(std::string_view text);
};

std::vector<LinkStep> parseLinks(std::string_view log);
std::vector<AssetStep> parseAssetCatalogs(std::string_view log);

// --- resource steps and module copies ---

struct ResourceStep {
    enum class Kind { copy, copyStrings, copyPlist, xcstrings, copyBundle };
    static std::string kindName(Kind kind);
    static std::optional<Kind> kindNamed(std::string_view name);

    Kind kind = Kind::copy;
    std::string source;
    std::string dest;
    std::string workingDirectory;
    std::vector<std::string> command;
    bool generatesSymbols = false;
    std::optional<std::vector<std::string>> symbolsCommand;
    std::optional<std::string> symbolsDirectory;

    bool operator==(const ResourceStep&) const = default;
    /// Whether the path is the step's source or, for folder copies, lies inside it.
    bool covers(const std::string& path) const;
    RecordJSON::Ordered toJSON() const;
    static std::optional<ResourceStep> fromJSON(const JSONValue& json);
    /// The text of "resources.json", and back.
    static std::string encodeList(const std::vector<ResourceStep>& steps);
    static std::optional<std::vector<ResourceStep>> decodeList(std::string_view text);
};

/// Module file in an object folder -> the distinct places the build copied it to, in log order.
using ModuleCopies = std::map<std::string, std::vector<std::string>>;

std::vector<ResourceStep> parseResources(std::string_view log);
ModuleCopies parseModuleCopies(std::string_view log);
/// The text of "module-copies.json" (an object of arrays), and back.
std::string encodeModuleCopies(const ModuleCopies& copies);
std::optional<ModuleCopies> decodeModuleCopies(std::string_view text);

// --- shared line conventions ---

/// The log's lines, split at every line feed, empty lines kept.
std::vector<std::string_view> lines(std::string_view log);

namespace detail {
/// Whether the line begins with the prefix; the first byte decides most lines at once.
inline bool begins(std::string_view line, std::string_view prefix) {
    return line.size() >= prefix.size() && (prefix.empty() || line[0] == prefix[0]) &&
           line.compare(0, prefix.size(), prefix) == 0;
}
/// The part of a header line before its first " (in target" (all of it when there is none).
std::string_view beforeTarget(std::string_view line);
/// The log's lines as `lines` numbers them, found as the readers walk forward, so no list of a big
/// log's lines is built. Asking for an earlier line than the last starts over.
class LineWalk {
public:
    explicit LineWalk(std::string_view log) : log_(log), end_(log.find('\n')) {}
    /// Whether line `k` exists.
    bool has(size_t k) { return reach(k); }
    /// Line `k`, which must exist.
    std::string_view operator[](size_t k) {
        reach(k);
        return log_.substr(start_, end_ == std::string_view::npos ? std::string_view::npos : end_ - start_);
    }

private:
    bool reach(size_t k);
    std::string_view log_;
    size_t index_ = 0, start_ = 0, end_;  // line `index_` spans [start_, end_); npos: to the end
};
/// An indented body: the lines after `header` that begin with four spaces.
struct Body {
    /// First word of the last "cd " line (its rest verbatim when it has no words); empty without one.
    std::string workingDirectory;
    /// The other body lines, trimmed of spaces and tabs, in order.
    std::vector<std::string_view> lines;
    /// Where reading goes on.
    size_t next = 0;
};
Body indentedBody(LineWalk& lines, size_t header);
}  // namespace detail

}  // namespace pevra::BuildLog

#pragma once
#include "support/Json.h"
#include "support/Words.h"
#include "xcode/ModuleCompileInfo.h"
#include "xcode/RecordJSON.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
Words uncached(const Words& arguments);
/// The same with a buffer of the caller's for the words kept.
Words uncached(const Words& arguments, Words::Builder& out);
/// The Swift sources the arguments name: arguments ending in ".swift" and the entries of the
/// "@file" lists, which are read from disk. An unreadable list contributes nothing.
std::vector<std::string> resolveFileList(const Words& arguments);
/// A path as the driver's file lists write it: backslash before backslash, space and quotes.
std::string escapePath(std::string_view path);
std::string unescapePath(std::string_view text);

// --- link and asset-catalog steps ---

struct LinkStep {
    std::string output;
    std::string workingDirectory;
    std::string executable;
    Words args;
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
    Words command;
    std::string outputDir;
    /// What the asset-catalog link step placed for these catalogs.
    std::vector<std::string> emplaced;
    /// The symbol generation command for the same catalogs, when the log has one.
    std::optional<Words> symbols;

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
    Words command;
    bool generatesSymbols = false;
    std::optional<Words> symbolsCommand;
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

/// Each module file in an object folder, in name order, with the distinct places the build copied it to,
/// in log order. Read only once made: the names lie in one buffer its copies share, not a string each (a
/// big log copies tens of thousands).
class ModuleCopies {
public:
    struct File {
        std::string_view name;
        std::span<const std::string_view> destinations;
    };
    using Pairs = std::vector<std::pair<std::string, std::vector<std::string>>>;

    ModuleCopies() = default;
    /// Files named more than once are one, their places in the order given (each once).
    explicit ModuleCopies(const Pairs& files);
    ModuleCopies(std::initializer_list<Pairs::value_type> files) : ModuleCopies(Pairs(files)) {}
    /// Where a name lies in a buffer of names.
    struct Span {
        size_t at, size;
    };
    /// A file's name and its places: `places[first, first + count)`.
    struct FileSpans {
        Span name;
        size_t first, count;
    };
    /// The files of `names` in name order, each named once, and their places.
    ModuleCopies(std::string names, const std::vector<FileSpans>& files, const std::vector<Span>& places);

    size_t size() const { return files_.size(); }
    bool empty() const { return files_.empty(); }
    File operator[](size_t i) const {
        const auto& f = files_[i];
        return {f.name, std::span<const std::string_view>(places_).subspan(f.first, f.count)};
    }
    class iterator {
    public:
        using value_type = File;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const ModuleCopies* of, size_t i) : of_(of), i_(i) {}
        File operator*() const { return (*of_)[i_]; }
        iterator& operator++() { ++i_; return *this; }
        iterator operator++(int) { auto was = *this; ++i_; return was; }
        bool operator==(const iterator&) const = default;

    private:
        const ModuleCopies* of_ = nullptr;
        size_t i_ = 0;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, files_.size()}; }

    friend bool operator==(const ModuleCopies& a, const ModuleCopies& b);

private:
    struct Entry {
        std::string_view name;
        size_t first, count;
    };
    std::shared_ptr<const std::string> names_;
    std::vector<Entry> files_;
    std::vector<std::string_view> places_;
};

std::vector<ResourceStep> parseResources(std::string_view log);
ModuleCopies parseModuleCopies(std::string_view log);
/// The text of "module-copies.json" (an object of arrays), and back.
std::string encodeModuleCopies(const ModuleCopies& copies);
/// The same text for copies kept by name, merged from many logs.
std::string encodeModuleCopies(const std::map<std::string, std::vector<std::string>>& copies);
std::optional<ModuleCopies> decodeModuleCopies(std::string_view text);

// --- every step in one pass ---

/// The steps of a log as each reader above finds them, from one pass over its lines: views into the
/// log, which must outlive them. The functions below turn them into the readers' records; the
/// `parse*` readers are those functions over `readSteps`.
struct Steps {
    /// The rest of an indented body's last "cd " line, and the body line a reader takes its command from.
    struct Body {
        std::optional<std::string_view> cd;
        std::optional<std::string_view> command;
    };
    /// A "normal" Swift driver step: the text after the last command marker of its body.
    struct Module {
        std::string_view moduleName, arch, workingDirectory;
        std::optional<std::string_view> command;
        long long order = 0;
    };
    /// A link step with a command (its last line that names a program and an output).
    struct Link {
        std::string_view output, workingDirectory, command;
        long long order = 0;
    };
    struct Asset {
        enum class Kind { compile, symbols, link };
        Kind kind = Kind::compile;
        /// The header before its " (in target" note.
        std::string_view header;
        Body body;
        /// For links: the paths of the "note: Emplaced" lines.
        std::vector<std::string_view> emplaced;
    };
    struct Resource {
        ResourceStep::Kind kind = ResourceStep::Kind::copy;
        /// The header after its prefix and before its " (in target" note.
        std::string_view rest;
        Body body;
    };
    /// A string catalog symbol step (`header`), or another line that runs the symbol generator.
    struct StringSymbols {
        /// The line before its " (in target" note.
        std::string_view line;
        bool header = false;
        Body body;
    };

    std::vector<Module> modules;
    std::vector<Link> links;
    std::vector<Asset> assets;
    std::vector<Resource> resources;
    std::vector<StringSymbols> stringSymbols;
    /// The "Copy " header lines before their " (in target" notes.
    std::vector<std::string_view> copies;
};

Steps readSteps(std::string_view log);
std::vector<ModuleCompileInfo> modules(const Steps& steps);
std::vector<LinkStep> links(const Steps& steps);
std::vector<AssetStep> assetCatalogs(const Steps& steps);
std::vector<ResourceStep> resources(const Steps& steps);
ModuleCopies moduleCopies(const Steps& steps);

/// Every kind of record of a log.
struct Records {
    std::vector<ModuleCompileInfo> modules;
    std::vector<LinkStep> links;
    std::vector<AssetStep> assetCatalogs;
    std::vector<ResourceStep> resources;
    ModuleCopies moduleCopies;
};
/// The records the functions above make from `readSteps`, made in the same walk: those of each stretch of
/// about `stretch` bytes as soon as the pass is past it, while its lines are still in the cache. Made
/// after the whole pass, a big log's lines were read again from memory.
/// A quarter of a megabyte: a stretch and what its records write stay within a core's own cache.
Records readRecords(std::string_view log, size_t stretch = size_t(1) << 18);

// --- shared line conventions ---

/// The log's lines, split at every line feed, empty lines kept.
std::vector<std::string_view> lines(std::string_view log);

namespace detail {
/// Whether the line begins with the prefix; the first byte decides most lines at once. Always inlined:
/// with the prefix's size known where it is called, its compare is a few loads, not a call.
[[gnu::always_inline]] inline bool begins(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    // A long prefix's first eight bytes as one number: most lines that share its first byte ("C") differ
    // within them, and are set apart without a call to compare the rest.
    if (prefix.size() >= 8) {
        uint64_t a, b;
        std::memcpy(&a, line.data(), 8);
        std::memcpy(&b, prefix.data(), 8);
        return a == b && std::memcmp(line.data() + 8, prefix.data() + 8, prefix.size() - 8) == 0;
    }
    return (prefix.empty() || line[0] == prefix[0]) && std::memcmp(line.data(), prefix.data(), prefix.size()) == 0;
}
/// Asks for the text's bytes to be brought into the cache ahead of their reading: the records of a big
/// log are made from lines far apart in it, long gone from the cache, and a line read only when reached
/// waits on memory for each of its first bytes.
inline void prefetch(std::string_view text) {
    for (size_t at = 0; at < text.size(); at += 64) __builtin_prefetch(text.data() + at, 0, 2);
}
/// The part of a header line before its first " (in target" (all of it when there is none).
std::string_view beforeTarget(std::string_view line);
/// The kind of resource step a header line begins, and the length of its prefix.
std::optional<std::pair<ResourceStep::Kind, size_t>> resourceHeader(std::string_view line);
/// The working directory of an indented body's "cd " line rest: its first word, else the rest verbatim.
std::string workingDirectory(const std::optional<std::string_view>& cd);
/// The same with a buffer of the caller's for the words.
std::string workingDirectory(const std::optional<std::string_view>& cd, Words::Builder& words);
/// The same for the steps of one log in turn: most steps of a target name the folder the step before
/// named, which is then not split again.
class WorkingDirectories {
public:
    const std::string& operator()(const std::optional<std::string_view>& cd) {
        if (!known_ || cd != last_) {
            folder_ = workingDirectory(cd, words_);
            last_ = cd;
            known_ = true;
        }
        return folder_;
    }

private:
    Words::Builder words_;
    std::optional<std::string_view> last_;
    std::string folder_;
    bool known_ = false;
};
}  // namespace detail

}  // namespace pevra::BuildLog

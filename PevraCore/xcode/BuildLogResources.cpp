// Resource steps and module copies of the build log, and their "resources.json" /
// "module-copies.json" forms.
#include "xcode/BuildLog.h"
#include "xcode/BuildLogReaders.h"

#include "platform/Paths.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <unordered_map>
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
    Words command;
    std::string workingDirectory;
    std::string directory;
};

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <typename Value>
using ByPath = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

/// Paths as `Paths::canonical` gives them, for the many catalogs of one log: each folder is looked at on
/// disk once, and one under a folder already found missing not at all.
class CanonicalPaths {
public:
    const std::string& operator()(std::string_view path) {
        auto it = byName_.find(path);
        if (it == byName_.end()) it = byName_.emplace(path, resolve(Paths::standardized(std::string(path)))).first;
        return it->second;
    }

private:
    struct Folder {
        bool exists = false;
        std::string canonical;  // for one that exists, once asked for
    };

    // A standardized path (absolute, no empty or dot parts), from the top down: the first part that is
    // missing ends the looking on disk, and it and the rest are kept as written after the canonical
    // form of the folder above it. A log names the catalogs of projects that are gone, each under the
    // same few missing folders.
    std::string resolve(const std::string& path) {
        if (path == "/") return Paths::canonical(path);
        for (size_t at = 1;;) {
            const size_t slash = path.find('/', at);
            const size_t length = slash == std::string::npos ? path.size() : slash;
            Folder& part = folder(std::string_view(path).substr(0, length));
            if (!part.exists) {
                const size_t parent = at - 1;
                return Files::join(canonical(std::string_view(path).substr(0, parent == 0 ? 1 : parent)),
                                   std::string_view(path).substr(at));
            }
            if (slash == std::string::npos) return canonical(path);
            at = slash + 1;
        }
    }

    Folder& folder(std::string_view path) {
        auto it = folders_.find(path);
        if (it != folders_.end()) return it->second;
        std::string name(path);
        struct stat info {};
        bool exists = ::stat(name.c_str(), &info) == 0;
        return folders_.emplace(std::move(name), Folder{exists, {}}).first->second;
    }

    // The canonical form of a path that exists.
    const std::string& canonical(std::string_view path) {
        Folder& part = path == "/" ? root_ : folder(path);
        if (part.canonical.empty()) part.canonical = Paths::canonical(std::string(path));
        return part.canonical;
    }

    ByPath<std::string> byName_;
    ByPath<Folder> folders_;
    Folder root_{true, {}};
};

bool quoting(char c) { return c == '\\' || c == '\'' || c == '"'; }

/// Whether the words of a line could hold `text`: whether the line has it with quotes and backslashes
/// passed over, all that splitting takes out. Most "Copy " headers are not what a reader wants and are
/// then not split. The text holds no quote or backslash itself.
bool mayHold(std::string_view line, std::string_view text) {
    // Looked for from each place of its least common byte outwards: a search for its first byte alone
    // stops at every slash of a path. Slashes, dots, dashes and lower case letters are what paths are
    // mostly made of.
    constexpr std::string_view common = "/.-_ aeinorstl";
    size_t anchor = 0;
    for (size_t k = 0; k < text.size(); ++k)
        if (common.find(text[k]) == std::string_view::npos) {
            anchor = k;
            break;
        }
    const char* const data = line.data();
    const size_t n = line.size();
    for (const char* p = static_cast<const char*>(std::memchr(data, text[anchor], n)); p;
         p = static_cast<const char*>(std::memchr(p + 1, text[anchor], size_t(data + n - p - 1)))) {
        const size_t at = size_t(p - data);
        // The bytes before the anchor, backwards, then those after it.
        size_t k = anchor, i = at;
        while (k > 0 && i > 0) {
            const char c = data[--i];
            if (c == text[k - 1])
                --k;
            else if (!quoting(c))
                break;
        }
        if (k != 0) continue;
        k = anchor + 1;
        for (i = at + 1; k < text.size() && i < n; ++i) {
            const char c = data[i];
            if (c == text[k])
                ++k;
            else if (!quoting(c))
                break;
        }
        if (k == text.size()) return true;
    }
    return false;
}

/// Whether the word holds "/Objects-normal/", looked for at its capital O: `find` stops at every slash.
bool inObjectFolder(std::string_view word) {
    constexpr std::string_view folder = "/Objects-normal/";
    const char* const data = word.data();
    const size_t n = word.size();
    for (const char* p = n ? static_cast<const char*>(std::memchr(data + 1, 'O', n - 1)) : nullptr; p;
         p = static_cast<const char*>(std::memchr(p + 1, 'O', size_t(data + n - p - 1)))) {
        const size_t at = size_t(p - data) - 1;
        if (n - at >= folder.size() && std::memcmp(data + at, folder.data(), folder.size()) == 0) return true;
    }
    return false;
}

/// Whether the last word of a line could end with `text`: whether the line ends with it, quotes and
/// backslashes passed over, before blanks and quotes only. Read from the end: most "Copy " headers are
/// no bundle's, and their long paths are not read. The text holds no blank, quote or backslash.
bool mayEndWith(std::string_view line, std::string_view text) {
    size_t i = line.size();
    while (i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t' || quoting(line[i - 1]))) --i;
    for (size_t k = text.size(); k > 0;) {
        if (i == 0) return false;
        const char c = line[--i];
        if (c == text[k - 1])
            --k;
        else if (!quoting(c))
            return false;
    }
    return true;
}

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
    // Asked of every header of a big log that begins with "C", as every prefix does: the second byte sets
    // most apart, and each prefix is compared at a size known here, without a call. The prefixes differ
    // within their first five bytes, so at most one matches and the list's order still holds.
    static_assert(kinds[0].prefix[1] == 'p' && kinds[1].prefix[1] == 'o' && kinds[2].prefix[1] == 'o' &&
                  kinds[3].prefix[1] == 'o' && kinds[4].prefix[1] == 'o');
    auto match = [&](const KindInfo& k) -> std::optional<std::pair<Kind, size_t>> {
        if (begins(line, k.prefix)) return std::pair{k.kind, k.prefix.size()};
        return std::nullopt;
    };
    if (line.size() < 2 || line[0] != 'C') return std::nullopt;
    if (line[1] == 'p') return match(kinds[0]);
    if (line[1] != 'o') return std::nullopt;
    if (auto k = match(kinds[1])) return k;
    if (auto k = match(kinds[2])) return k;
    if (auto k = match(kinds[3])) return k;
    return match(kinds[4]);
}

}  // namespace detail

namespace {

class ResourceReader : public detail::Reader<std::vector<ResourceStep>> {
public:
    void add(const Steps& found) override {
        detail::makeRoom(steps_, found.resources.size());
        for (const auto& resource : found.resources) {
            if (resource.kind == Kind::copyBundle && !mayEndWith(resource.rest, ".bundle")) continue;
            words_.clear();
            words_.addCommandLine(resource.rest);
            // A plain "Copy" is a resource only when it puts a bundle into the app.
            bool wanted = words_.size() == 2 &&
                          (resource.kind != Kind::copyBundle ||
                           (words_[1].ends_with(".bundle") && Text::contains(words_[0], ".app/")));
            if (!wanted) continue;
            // The command is the last body line that has one. Made in place: a record is a few strings.
            ResourceStep& step = steps_.emplace_back();
            step.kind = resource.kind;
            step.source = words_[1];
            step.dest = words_[0];
            step.workingDirectory = cd_(resource.body.cd);
            if (resource.body.command) step.command = words_.split(*resource.body.command);
        }
        std::vector<std::string_view> catalogs;
        for (const auto& symbols : found.stringSymbols) {
            words_.clear();
            words_.addCommandLine(symbols.line);
            catalogs.clear();
            for (size_t i = 0; i < words_.size(); ++i)
                if (words_[i].ends_with(".xcstrings")) catalogs.push_back(canonical_(words_[i]));
            for (auto catalog : catalogs) symbolsByCatalog_.try_emplace(catalog);
            if (!symbols.header) continue;
            Words command;
            if (symbols.body.command) command = words_.split(*symbols.body.command);
            auto flag = std::find(command.begin(), command.end(), "--output-directory");
            if (flag != command.end() && flag + 1 != command.end() && catalogs.size() == 1) {
                std::string directory(*(flag + 1));
                symbolsByCatalog_[catalogs.front()] =
                    SymbolEntry{std::move(command), cd_(symbols.body.cd), std::move(directory)};
            }
        }
    }

    std::vector<ResourceStep> finish() override {
        if (symbolsByCatalog_.empty()) return std::move(steps_);
        for (auto& step : steps_) {
            if (step.kind != Kind::xcstrings) continue;
            auto found = symbolsByCatalog_.find(canonical_(step.source));
            if (found == symbolsByCatalog_.end()) continue;
            step.generatesSymbols = true;
            const auto& entry = found->second;
            if (!entry) continue;
            step.symbolsCommand = entry->command;
            step.symbolsDirectory = entry->directory;
            if (step.workingDirectory.empty()) step.workingDirectory = entry->workingDirectory;
        }
        return std::move(steps_);
    }

private:
    std::vector<ResourceStep> steps_;
    // Catalogs are named again by their compile steps; each is resolved on disk once. The canonical
    // paths live here as long as the reader: the table below holds views of them.
    CanonicalPaths canonical_;
    // The catalogs that have symbols, by canonical path, each with its own symbol step's entry when it
    // has one: one table, so each catalog is hashed and looked up once for both.
    std::unordered_map<std::string_view, std::optional<SymbolEntry>> symbolsByCatalog_;
    Words::Builder words_{Words::Builder::Storage::shared};
    detail::WorkingDirectories cd_;
};

}  // namespace

std::unique_ptr<detail::Reader<std::vector<ResourceStep>>> detail::resourceReader() {
    return std::make_unique<ResourceReader>();
}

std::vector<ResourceStep> resources(const Steps& steps) { return detail::readAll(detail::resourceReader(), steps); }

std::vector<ResourceStep> parseResources(std::string_view log) { return resources(readSteps(log)); }

namespace {

/// Whether the file's places so far (the last of `places`, their names in `names`) hold `place`: a file
/// copied to the same place twice lists it once.
bool hasPlace(std::string_view names, const ModuleCopies::FileSpans& file, const std::vector<ModuleCopies::Span>& places,
              std::string_view place) {
    return std::any_of(places.begin() + ptrdiff_t(file.first), places.end(),
                       [&](const ModuleCopies::Span& p) { return names.substr(p.at, p.size) == place; });
}

/// Eight bytes of the text from `at` as one number that orders as they do (zeros past its end).
uint64_t orderKey(std::string_view text, size_t at) {
    uint64_t key = 0;
    for (size_t k = 0; k < 8; ++k) key = key << 8 | (at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0);
    return key;
}

// Each copy of a module file, in log order. Grouped by file in the one sort at the end: no table of the
// files' long names is hashed and searched for every line. The names are kept in one buffer until the
// table is made, not a string each.
class ModuleCopyReader : public detail::Reader<ModuleCopies> {
public:
    void add(const Steps& steps) override {
        detail::makeRoom(found_, steps.copies.size());
        // The names are cut from the lines: their sizes bound what the buffer grows by.
        size_t bound = 0;
        for (auto line : steps.copies) bound += line.size();
        detail::makeRoom(names_, bound);
        // Each line is asked for while those before it are read.
        constexpr size_t ahead = 4;
        for (size_t s = 0; s < std::min(ahead, steps.copies.size()); ++s) detail::prefetch(steps.copies[s]);
        for (size_t s = 0; s < steps.copies.size(); ++s) {
            const auto line = steps.copies[s];
            if (s + ahead < steps.copies.size()) detail::prefetch(steps.copies[s + ahead]);
            if (!mayHold(line, "/Objects-normal/")) continue;
            words_.clear();
            words_.addCommandLine(line);
            if (words_.size() != 3) continue;
            // The ending first: it is looked at without a search.
            bool moduleFile = std::any_of(moduleFileExtensions.begin(), moduleFileExtensions.end(),
                                          [&](std::string_view ext) { return words_[2].ends_with(ext); });
            if (!moduleFile || !inObjectFolder(words_[2])) continue;
            found_.push_back({names_.size(), words_[2].size(), names_.size() + words_[2].size(), words_[1].size()});
            (names_ += words_[2]) += words_[1];
        }
    }

    ModuleCopies finish() override {
        if (found_.empty()) return {};
        auto file = [&](const Found& f) { return std::string_view(names_).substr(f.file, f.fileSize); };
        auto destination = [&](const Found& f) {
            return std::string_view(names_).substr(f.destination, f.destinationSize);
        };
        // Sorted by the eight bytes after what every file's name shares (most often their project's
        // folder) and only on a tie by the rest of the names, then by place in the log: the long shared
        // folders are not compared again at every step, and a file's destinations stay in log order.
        std::string_view first = file(found_.front());
        size_t shared = first.size();
        for (const auto& f : found_) {
            const auto name = file(f);
            const size_t limit = std::min(shared, name.size());
            size_t k = 0;
            while (k < limit && first[k] == name[k]) ++k;
            shared = k;
        }
        std::vector<std::pair<uint64_t, size_t>> order;
        order.reserve(found_.size());
        for (size_t i = 0; i < found_.size(); ++i) order.emplace_back(orderKey(file(found_[i]), shared), i);
        // Names with equal keys agree up to the key's end (no name holds a zero byte).
        auto rest = [&](const Found& f) {
            const auto name = file(f);
            return name.substr(std::min(name.size(), shared + 8));
        };
        std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            if (int c = rest(found_[a.second]).compare(rest(found_[b.second]))) return c < 0;
            return a.second < b.second;
        });
        // The names stay in the buffer they were read into.
        std::vector<ModuleCopies::FileSpans> files;
        std::vector<ModuleCopies::Span> places;
        files.reserve(found_.size());
        places.reserve(found_.size());
        std::string_view last;
        for (const auto& [key, i] : order) {
            const Found& f = found_[i];
            const auto name = file(f), place = destination(f);
            if (files.empty() || last != name) {
                files.push_back({{f.file, f.fileSize}, places.size(), 0});
                last = name;
            }
            if (hasPlace(names_, files.back(), places, place)) continue;
            places.push_back({f.destination, f.destinationSize});
            ++files.back().count;
        }
        return ModuleCopies(std::move(names_), files, places);
    }

private:
    struct Found {
        size_t file, fileSize, destination, destinationSize;
    };
    std::vector<Found> found_;
    std::string names_;
    Words::Builder words_;
};

}  // namespace

std::unique_ptr<detail::Reader<ModuleCopies>> detail::moduleCopyReader() { return std::make_unique<ModuleCopyReader>(); }

ModuleCopies moduleCopies(const Steps& steps) { return detail::readAll(detail::moduleCopyReader(), steps); }

ModuleCopies parseModuleCopies(std::string_view log) { return moduleCopies(readSteps(log)); }

ModuleCopies::ModuleCopies(std::string names, const std::vector<FileSpans>& files, const std::vector<Span>& places)
    : names_(std::make_shared<const std::string>(std::move(names))) {
    const std::string_view all(*names_);
    files_.reserve(files.size());
    for (const auto& f : files) files_.push_back({all.substr(f.name.at, f.name.size), f.first, f.count});
    places_.reserve(places.size());
    for (const auto& p : places) places_.push_back(all.substr(p.at, p.size));
}

ModuleCopies::ModuleCopies(const Pairs& files) {
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return files[a].first < files[b].first; });
    std::string names;
    std::vector<FileSpans> spans;
    std::vector<Span> places;
    auto add = [&](std::string_view text) {
        names += text;
        return Span{names.size() - text.size(), text.size()};
    };
    for (size_t k = 0; k < order.size(); ++k) {
        const auto& [name, destinations] = files[order[k]];
        if (k == 0 || files[order[k - 1]].first != name) spans.push_back({add(name), places.size(), 0});
        for (const auto& place : destinations) {
            if (hasPlace(names, spans.back(), places, place)) continue;
            places.push_back(add(place));
            ++spans.back().count;
        }
    }
    *this = ModuleCopies(std::move(names), spans, places);
}

bool operator==(const ModuleCopies& a, const ModuleCopies& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = a[i], y = b[i];
        if (x.name != y.name || !std::equal(x.destinations.begin(), x.destinations.end(), y.destinations.begin(),
                                            y.destinations.end()))
            return false;
    }
    return true;
}

namespace {
template <typename Files>
std::string encodeCopies(const Files& copies) {
    RecordJSON::Ordered object = RecordJSON::Ordered::object();
    for (const auto& [file, destinations] : copies) {
        auto& places = object[std::string(file)] = RecordJSON::Ordered::array();
        for (const auto& place : destinations) places.push_back(place);
    }
    return object.dump(-1, ' ', false, RecordJSON::Ordered::error_handler_t::replace);
}
}  // namespace

std::string encodeModuleCopies(const ModuleCopies& copies) { return encodeCopies(copies); }
std::string encodeModuleCopies(const std::map<std::string, std::vector<std::string>>& copies) {
    return encodeCopies(copies);
}

std::optional<ModuleCopies> decodeModuleCopies(std::string_view text) {
    auto parsed = Json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    ModuleCopies::Pairs files;
    for (const auto& [file, value] : parsed->items()) {
        auto destinations = RecordJSON::stringArray(value);
        if (!destinations) return std::nullopt;
        files.emplace_back(file, std::move(*destinations));
    }
    return ModuleCopies(files);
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
    j["command"] = RecordJSON::array(command);
    j["generatesSymbols"] = generatesSymbols;
    if (symbolsCommand) j["symbolsCommand"] = RecordJSON::array(*symbolsCommand);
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

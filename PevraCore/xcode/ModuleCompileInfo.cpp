/*
 * Turns the record of one Swift module build into forms that later compiles can use. toJSON and
 * fromJSON carry a record to JSON and back, while encodeList and decodeList hand whole lists to
 * RecordJSON. The path helpers return new strings or a changed copy and leave the record as it
 * was. thunkBaseArgs filters the driver arguments through the flag tables below, so a flag found
 * in none of them is dropped, apart from one frontend flag kept by name.
 */
#include "xcode/ModuleCompileInfo.h"

#include "support/Text.h"

#include <algorithm>
#include <array>

namespace pevra {
namespace {

constexpr std::string_view intermediatesMarker = "/Intermediates.noindex/";

// Flags whose next argument is their value and goes with them.
constexpr std::array<std::string_view, 31> valueFlags = {
    "-sdk", "-target", "-I", "-F", "-L", "-swift-version", "-module-cache-path",
    "-clang-build-session-file", "-working-directory", "-enable-experimental-feature",
    "-enable-upcoming-feature", "-plugin-path", "-external-plugin-path", "-load-plugin-executable",
    "-load-plugin-library", "-resource-dir", "-Xcc", "-Xllvm", "-framework", "-target-sdk-version",
    "-target-sdk-name", "-Fsystem", "-Isystem", "-vfsoverlay", "-define-availability", "-D",
    "-package-name", "-Xswiftc", "-import-objc-header", "-default-isolation", "-pch-output-dir",
};

// `-enable-upcoming-feature` is also in valueFlags, which thunkBaseArgs tests first, so this entry
// counts just when that flag is the last argument.
constexpr std::array<std::string_view, 13> loneFlags = {
    "-Onone", "-O", "-Osize", "-Ounchecked", "-gnone", "-enable-bare-slash-regex",
    "-no-color-diagnostics", "-validate-clang-modules-once", "-enable-objc-interop",
    "-disable-objc-interop", "-enable-actor-data-race-checks", "-warn-concurrency",
    "-enable-upcoming-feature",
};

// For values joined to the flag, such as `-swift-version=5`; the split form `-swift-version 5`
// goes through valueFlags. An empty entry would match any argument, so keep the array size exact.
constexpr std::array<std::string_view, 5> loneFlagPrefixes = {
    "-strict-concurrency", "-swift-version=", "-enable-upcoming-feature=", "-cxx-interoperability-mode",
    "-default-isolation=",
};

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view a) {
    return std::find(list.begin(), list.end(), a) != list.end();
}

bool isLoneFlag(std::string_view a) {
    if (among(loneFlags, a)) return true;
    // `-DDEBUG` carries its macro joined on, hence the length test. A bare `-D` needs the next
    // argument and is left to valueFlags.
    if (a.size() >= 3 && Text::startsWith(a, "-D")) return true;
    for (auto p : loneFlagPrefixes)
        if (Text::startsWith(a, p)) return true;
    return a == "-enable-experimental-cxx-interop";
}

}  // namespace

std::string ModuleCompileInfo::plainPath(std::string_view text) {
    auto trimmed = Text::trim(text, " \t");
    if (trimmed.find('\\') == std::string_view::npos) return std::string(trimmed);
    std::string out;
    out.reserve(trimmed.size());
    for (size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == '\\') {
            if (i + 1 < trimmed.size()) out.push_back(trimmed[++i]);
            continue;
        }
        out.push_back(trimmed[i]);
    }
    return out;
}

// Apply this once: `a\\b` becomes `a\b`, and a second pass would make it `ab`. If one path holds a
// backslash, the whole list goes through plainPath, which also trims; otherwise the paths stay
// byte for byte.
ModuleCompileInfo ModuleCompileInfo::withPlainPaths() const {
    bool escaped = std::any_of(sourceFiles.begin(), sourceFiles.end(),
                               [](const std::string& s) { return s.find('\\') != std::string::npos; });
    ModuleCompileInfo copy = *this;
    if (!escaped) return copy;
    for (auto& s : copy.sourceFiles) s = plainPath(s);
    return copy;
}

// The first argument with a fitting path decides:
// `/b/Intermediates.noindex/App.build/Debug/Core.build/x.o` gives `Core`. Arguments of another
// shape are passed over.
std::optional<std::string> ModuleCompileInfo::targetName() const {
    for (const auto& arg : driverArgs) {
        auto start = arg.find(intermediatesMarker);
        if (start == std::string::npos) continue;
        start += intermediatesMarker.size();
        auto end = arg.find(intermediatesMarker, start);
        std::string_view part = std::string_view(arg).substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::vector<std::string_view> pieces;
        size_t pos = 0;
        while (pos <= part.size()) {
            auto slash = part.find('/', pos);
            auto piece = part.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
            // Skipping empty pieces makes a doubled slash count as one, so the positions tested
            // below stay right.
            if (!piece.empty()) pieces.push_back(piece);
            if (slash == std::string_view::npos) break;
            pos = slash + 1;
        }
        if (pieces.size() >= 3 && Text::endsWith(pieces[0], ".build") && Text::endsWith(pieces[2], ".build"))
            return std::string(pieces[2].substr(0, pieces[2].size() - 6));
    }
    return std::nullopt;
}

std::string ModuleCompileInfo::map(const std::string& text, const std::vector<std::vector<std::string>>& pairs) {
    std::string result = text;
    // Pairs work on the result of the earlier ones, so their order matters: with `/a` to `/b` and
    // then `/b` to `/c`, `/a/x` ends as `/c/x`.
    for (size_t index = 0; index < pairs.size(); ++index) {
        const auto& pair = pairs[index];
        if (pair.size() != 2) continue;
        const auto& from = pair[0];
        const auto& to = pair[1];
        // An empty `from` would prefix every slash of the text with `to`: never a folder mapping.
        if (from.empty() || result.find(from) == std::string::npos) continue;
        // Text already under `to` (which may itself lie under `from`) is parked behind a
        // placeholder so it is not mapped a second time.
        std::string placeholder = "\x01pevra" + std::to_string(index) + "\x01";
        // With from `/a` and to `/a/b`, the text `/a/b/x /a/y` is parked as `P/x /a/y`, mapped to
        // `P/x /a/b/y` and restored to `/a/b/x /a/b/y`. Without parking, the first path would
        // become `/a/b/b/x`.
        std::string parked = Text::replacingAll(result, to, placeholder);
        // The whole text needs its own test because the replacement below looks for `from` with a
        // slash after it, which leaves `/ab/x` alone when `from` is `/a`.
        if (parked == from)
            parked = to;
        else
            parked = Text::replacingAll(parked, from + "/", to + "/");
        result = Text::replacingAll(parked, placeholder, to);
    }
    return result;
}

std::string ModuleCompileInfo::mapped(const std::string& text) const {
    return sourceMap ? map(text, *sourceMap) : text;
}

// The order of the tests matters: pairs come before lone flags, so a value that starts with a
// dash, as in `-Xcc -DX=1`, is copied with its flag and not read as a flag itself.
std::vector<std::string> ModuleCompileInfo::thunkBaseArgs() const {
    std::vector<std::string> out;
    const auto& args = driverArgs;
    const size_t n = args.size();
    bool haveModuleCache = false;
    size_t i = 0;
    while (i < n) {
        const std::string_view a = args[i];
        const bool hasNext = i + 1 < n;
        if (a == "-Xfrontend" && hasNext) {
            if (args[i + 1] == "-enable-dynamic-replacement-chaining") {
                out.emplace_back(a);
                out.emplace_back(args[i + 1]);
            }
            // A frontend flag's value comes as a second -Xfrontend pair; it goes with the flag.
            if (i + 3 < n && args[i + 2] == "-Xfrontend" && !Text::startsWith(args[i + 3], "-"))
                i += 4;
            else
                i += 2;
            continue;
        }
        // Keeps the first module cache path and drops later ones with their values. This has to
        // come before the valueFlags test, which would copy them all.
        if (a == "-module-cache-path") {
            if (hasNext && !haveModuleCache) {
                out.emplace_back(a);
                out.emplace_back(args[i + 1]);
                haveModuleCache = true;
            }
            i += 2;
            continue;
        }
        if (hasNext && among(valueFlags, a)) {
            out.emplace_back(a);
            out.emplace_back(args[i + 1]);
            i += 2;
            continue;
        }
        if (isLoneFlag(a)) {
            out.emplace_back(a);
            i += 1;
            continue;
        }
        // An unlisted flag is dropped together with a following argument that looks like its
        // value: `-output-file-map m.json -O` leaves `-O`. A next argument with a dash is not
        // swallowed, so `-incremental -O` keeps `-O` too.
        if (Text::startsWith(a, "-") && hasNext) {
            const std::string_view next = args[i + 1];
            if (!Text::startsWith(next, "-") && !Text::endsWith(next, ".swift") && !Text::startsWith(next, "@")) {
                i += 2;
                continue;
            }
        }
        i += 1;
    }
    return out;
}

RecordJSON::Ordered ModuleCompileInfo::toJSON() const {
    RecordJSON::Ordered j = RecordJSON::Ordered::object();
    j["moduleName"] = moduleName;
    j["arch"] = arch;
    j["workingDirectory"] = workingDirectory;
    j["driverArgs"] = RecordJSON::array(driverArgs);
    j["sourceFiles"] = sourceFiles;
    if (sourceMap) j["sourceMap"] = *sourceMap;
    if (swiftc) j["swiftc"] = *swiftc;
    if (order) j["order"] = *order;
    if (recordedArgs) j["recordedArgs"] = RecordJSON::array(*recordedArgs);
    return j;
}

std::optional<ModuleCompileInfo> ModuleCompileInfo::fromJSON(const JSONValue& json) {
    if (!json.is_object()) return std::nullopt;
    auto moduleName = RecordJSON::string(json, "moduleName");
    auto arch = RecordJSON::string(json, "arch");
    auto workingDirectory = RecordJSON::string(json, "workingDirectory");
    auto driverArgs = RecordJSON::strings(json, "driverArgs");
    auto sourceFiles = RecordJSON::strings(json, "sourceFiles");
    if (!moduleName || !arch || !workingDirectory || !driverArgs || !sourceFiles) return std::nullopt;
    // Aggregate initialisation follows the declaration order of the struct. The first three fields
    // are all strings, so reordering them there would still compile and swap their values here.
    ModuleCompileInfo info{*moduleName, *arch, *workingDirectory, *driverArgs, *sourceFiles};
    // An absent optional key leaves its field unset, while a present one of the wrong shape
    // rejects the whole record. Pairs are not checked for a length of two here; map skips those of
    // another length.
    if (!RecordJSON::absent(json, "sourceMap")) {
        const auto& value = json.at("sourceMap");
        if (!value.is_array()) return std::nullopt;
        std::vector<std::vector<std::string>> pairs;
        for (const auto& pair : value) {
            auto strings = RecordJSON::stringArray(pair);
            if (!strings) return std::nullopt;
            pairs.push_back(std::move(*strings));
        }
        info.sourceMap = std::move(pairs);
    }
    if (!RecordJSON::absent(json, "swiftc")) {
        auto swiftc = RecordJSON::string(json, "swiftc");
        if (!swiftc) return std::nullopt;
        info.swiftc = std::move(swiftc);
    }
    if (!RecordJSON::absent(json, "order")) {
        auto order = RecordJSON::integer(json.at("order"));
        if (!order) return std::nullopt;
        info.order = order;
    }
    if (!RecordJSON::absent(json, "recordedArgs")) {
        auto recorded = RecordJSON::strings(json, "recordedArgs");
        if (!recorded) return std::nullopt;
        info.recordedArgs = std::move(recorded);
    }
    return info;
}

std::string ModuleCompileInfo::encodeList(const std::vector<ModuleCompileInfo>& records) {
    return RecordJSON::encodeList(records);
}

std::optional<std::vector<ModuleCompileInfo>> ModuleCompileInfo::decodeList(std::string_view text) {
    return RecordJSON::decodeList<ModuleCompileInfo>(text);
}

}  // namespace pevra

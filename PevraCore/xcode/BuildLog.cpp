#include "xcode/BuildLog.h"

#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace pevra::BuildLog {
namespace {

constexpr std::string_view requirementsHeader = "SwiftDriver\\ Compilation\\ Requirements";
constexpr std::array<std::string_view, 3> driverHeaders = {
    "SwiftDriver\\ Compilation ", "SwiftDriver Compilation ", "SwiftDriver "};
constexpr std::array<std::string_view, 2> commandMarkers = {"builtin-Swift-Compilation -- ", "builtin-SwiftDriver -- "};

constexpr std::array<std::string_view, 3> cacheFlagsAlone = {
    "-cache-compile-job", "-cache-disable-replay", "-allow-unstable-cache-key-for-testing"};
constexpr std::array<std::string_view, 9> cacheFlagsWithValue = {
    "-cas-fs", "-clang-include-tree-root", "-clang-include-tree-filelist", "-bridging-header-pch-key",
    "-cache-replay-prefix-map", "-module-cache-key", "-scanner-prefix-map", "-scanner-prefix-map-sdk",
    "-scanner-prefix-map-toolchain"};

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view a) {
    for (auto x : list)
        if (x == a) return true;
    return false;
}

/// The rest of a Swift driver step header after its prefix; nothing for other lines.
std::optional<std::string_view> driverHeaderRest(std::string_view line) {
    if (detail::begins(line, requirementsHeader)) return std::nullopt;
    for (auto prefix : driverHeaders)
        if (detail::begins(line, prefix)) return line.substr(prefix.size());
    return std::nullopt;
}

std::vector<std::string_view> wordsAtSpaces(std::string_view text) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < text.size()) {
        auto space = text.find(' ', pos);
        if (space == std::string_view::npos) space = text.size();
        if (space > pos) words.push_back(text.substr(pos, space - pos));
        pos = space + 1;
    }
    return words;
}

}  // namespace

std::vector<std::string_view> lines(std::string_view log) {
    // Counted first: growing a vector of a big log's lines costs more than the count.
    size_t count = 1;
    for (const char *p = log.data(), *end = p + log.size(); p < end; ++count) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!nl) break;
        p = static_cast<const char*>(nl) + 1;
    }
    std::vector<std::string_view> out;
    out.reserve(count);
    size_t pos = 0;
    for (;;) {
        auto nl = log.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back(log.substr(pos));
            return out;
        }
        out.push_back(log.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

namespace detail {

std::string_view beforeTarget(std::string_view line) {
    auto cut = line.find(" (in target");
    return cut == std::string_view::npos ? line : line.substr(0, cut);
}

bool LineWalk::reach(size_t k) {
    if (k < index_) {
        index_ = 0;
        start_ = 0;
        end_ = log_.find('\n');
    }
    while (index_ < k) {
        if (end_ == std::string_view::npos) return false;
        start_ = end_ + 1;
        end_ = log_.find('\n', start_);
        ++index_;
    }
    return true;
}

Body indentedBody(LineWalk& lines, size_t header) {
    Body body;
    size_t i = header + 1;
    for (; lines.has(i) && detail::begins(lines[i], "    "); ++i) {
        auto trimmed = Text::trim(lines[i], " \t");
        if (detail::begins(trimmed, "cd ")) {
            auto rest = trimmed.substr(3);
            auto words = Shell::tokenize(rest);
            body.workingDirectory = words.empty() ? std::string(rest) : words.front();
        } else {
            body.lines.push_back(trimmed);
        }
    }
    body.next = i;
    return body;
}

}  // namespace detail

std::vector<ModuleCompileInfo> parseModules(std::string_view log) {
    std::vector<ModuleCompileInfo> result;
    detail::LineWalk all(log);
    size_t i = 0;
    while (all.has(i)) {
        auto rest = driverHeaderRest(all[i]);
        if (!rest) {
            ++i;
            continue;
        }
        auto words = wordsAtSpaces(*rest);
        if (words.size() < 3 || words[1] != "normal") {
            ++i;
            continue;
        }
        std::string workingDirectory;
        std::optional<std::string> compiler;
        std::vector<std::string> arguments;
        size_t j = i + 1;
        for (; all.has(j) && !all[j].empty(); ++j) {
            auto trimmed = Text::trim(all[j], " \t");
            if (detail::begins(trimmed, "cd ")) workingDirectory = std::string(trimmed.substr(3));
            for (auto marker : commandMarkers) {
                auto at = trimmed.find(marker);
                if (at == std::string_view::npos) continue;
                auto commandWords = Shell::tokenize(trimmed.substr(at + marker.size()));
                if (commandWords.empty()) {
                    arguments.clear();
                } else {
                    compiler = commandWords.front();
                    arguments.assign(commandWords.begin() + 1, commandWords.end());
                }
            }
        }
        if (!arguments.empty()) {
            ModuleCompileInfo info{std::string(words[0]), std::string(words[2]), std::move(workingDirectory),
                                   uncached(arguments), resolveFileList(arguments)};
            info.swiftc = std::move(compiler);
            info.order = static_cast<long long>(i);
            info.recordedArgs = std::move(arguments);
            result.push_back(std::move(info));
        }
        i = j;
    }
    return result;
}

std::vector<std::string> uncached(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    const size_t n = arguments.size();
    size_t i = 0;
    while (i < n) {
        const auto& a = arguments[i];
        if (among(cacheFlagsAlone, a)) {
            i += 1;
        } else if (among(cacheFlagsWithValue, a)) {
            i += 2;
        } else if (a == "-Xfrontend" && i + 1 < n && among(cacheFlagsAlone, arguments[i + 1])) {
            i += 2;
        } else if (a == "-Xfrontend" && i + 1 < n && among(cacheFlagsWithValue, arguments[i + 1])) {
            // The value is passed to the frontend the same way, behind its own -Xfrontend.
            bool valueBehindXfrontend = i + 3 < n && arguments[i + 2] == "-Xfrontend";
            i += valueBehindXfrontend ? 4 : 3;
        } else {
            out.push_back(a);
            i += 1;
        }
    }
    return out;
}

std::vector<std::string> resolveFileList(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    for (const auto& arg : arguments) {
        if (detail::begins(arg, "@")) {
            // Only a regular file: a device or pipe named in a log could be read forever.
            std::error_code error;
            std::optional<std::string> text;
            if (std::filesystem::is_regular_file(arg.substr(1), error)) text = Files::read(arg.substr(1));
            if (text && Text::isValidUTF8(*text)) {
                for (const auto& line : Text::split(*text, '\n')) {
                    if (line.empty()) continue;
                    auto path = unescapePath(line);
                    if (!path.empty()) out.push_back(std::move(path));
                }
                continue;
            }
        }
        if (Text::endsWith(arg, ".swift")) out.push_back(arg);
    }
    return out;
}

std::string escapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 8);
    for (char c : path) {
        if (c == '\\' || c == ' ' || c == '"' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string unescapePath(std::string_view text) { return ModuleCompileInfo::plainPath(text); }

}  // namespace pevra::BuildLog

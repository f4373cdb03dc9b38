// The pure helpers of building, starting and launching: record dates, resource digests and
// comparisons, the project's build inputs, compile records and progress lines from the build
// log, saved dates, text hashes and process liveness.
#include "livestate/BuildSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "livestate/ProjectWalk.h"
#include "platform/FileWatcher.h"
#include "platform/Host.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "support/Digest.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

namespace {

/// Fills the buffer as far as the file goes; a failed read counts as the end.
size_t readChunk(int fd, char* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}

/// The last path component of the first piece that begins with a slash (else of the whole line).
std::string fileOf(const std::vector<std::string>& pieces, std::string_view line) {
    for (const auto& piece : pieces)
        if (Text::startsWith(piece, "/")) return Files::lastComponent(piece);
    return Files::lastComponent(line);
}

std::string moduleOf(const std::vector<std::string>& pieces) {
    for (size_t i = 1; i < pieces.size(); ++i)
        if (!Text::endsWith(pieces[i], "Compilation") && pieces[i] != "\\") return pieces[i];
    return {};
}

}  // namespace

bool BuildSupport::isBuildInput(const std::string& path) {
    if (Text::endsWith(path, ".swift")) return true;
    if (Text::contains(path, ".xcassets/") || Text::contains(path, ".xcdatamodeld/") ||
        Text::contains(path, ".xcodeproj/project.pbxproj"))
        return true;
    std::string ext = Text::lowercased(Files::extension(path));
    return !ext.empty() && FileWatcher::rebuildExtensions().count(ext) > 0;
}

double BuildSupport::secondsSince1970(Date date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

BuildSupport::Date BuildSupport::dateFrom1970(double seconds) {
    return Date(std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds)));
}

const std::set<std::string>& BuildSupport::skippedFolders() {
    static const std::set<std::string> names = {".git", ".build", "DerivedData", ".pevra", "node_modules",
                                                "Pods", "xcuserdata", ".swiftpm", "build"};
    return names;
}

std::optional<std::string> BuildSupport::digest(const std::string& path) {
    auto bytes = Files::read(path);
    if (!bytes) return std::nullopt;
    auto sum = Digest::sha256(*bytes);
    return std::to_string(bytes->size()) + ":" + Digest::hexLower(sum.data(), sum.size());
}

bool BuildSupport::sameBytes(const std::string& a, const std::string& b) {
    int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    int fb = fa >= 0 ? ::open(b.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat sa {}, sb {};
    // The sizes of the files being read, not of whatever the paths name a moment later.
    bool same = fa >= 0 && fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    if (same) {
        // 4 MiB at a time with an early exit: large binaries that differ early are not read whole.
        // The buffers are left uninitialised; most bundle files are small and zeroing them would
        // cost as much as reading them.
        const size_t chunk = size_t(std::clamp<off_t>(sa.st_size, 1, 4 << 20));
        std::unique_ptr<char[]> ca(new char[chunk]), cb(new char[chunk]);
        while (same) {
            size_t na = readChunk(fa, ca.get(), chunk), nb = readChunk(fb, cb.get(), chunk);
            if (na != nb || std::memcmp(ca.get(), cb.get(), na) != 0) same = false;
            else if (na < chunk) break;  // both ended
        }
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

std::vector<std::string> BuildSupport::resourceFiles(const std::string& folder) {
    std::vector<std::string> out;
    ProjectWalk::files(folder, {true, &BuildSupport::skippedFolders()}, [&](const std::string& path, const struct stat&) {
        if (!Text::endsWith(path, ".swift") && isBuildInput(path)) out.push_back(path);
        return true;
    });
    return out;
}

std::vector<std::vector<std::string>> BuildSupport::pathPairs(const std::string& from, const std::string& to) {
    std::vector<std::vector<std::string>> pairs;
    auto add = [&](std::vector<std::string> pair) {
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
    };
    const std::vector<std::vector<std::string>> base = {{from, to}, {Paths::canonical(from), Paths::canonical(to)}};
    for (const auto& pair : base) add(pair);
    for (const auto& pair : base) {
        const std::string& a = pair[0];
        const std::string& b = pair[1];
        if (Text::startsWith(a, "/private/") && Text::startsWith(b, "/private/"))
            add({a.substr(8), b.substr(8)});
        else if ((Text::startsWith(a, "/var/") || Text::startsWith(a, "/tmp/")) &&
                 (Text::startsWith(b, "/var/") || Text::startsWith(b, "/tmp/")))
            add({"/private" + a, "/private" + b});
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x[0].size() > y[0].size(); });
    return pairs;
}

std::vector<ModuleCompileInfo> BuildSupport::compileRecords(std::string_view log) {
    return BuildSupport::compileRecords(BuildLog::parseModules(log));
}

std::vector<ModuleCompileInfo> BuildSupport::compileRecords(const std::vector<ModuleCompileInfo>& found) {
    std::vector<ModuleCompileInfo> out;
    for (const auto& record : found)
        if (record.arch == Host::simulatorArch()) out.push_back(record.withPlainPaths());
    return out;
}

std::optional<std::string> BuildSupport::progressLine(std::string_view raw) {
    const std::string_view line = Text::trim(raw, " \t");
    auto starts = [&](std::string_view p) { return Text::startsWith(line, p); };
    std::vector<std::string> pieces = Text::split(line, ' ');
    if (starts("SwiftCompile ") || starts("CompileSwift ")) return "compiling " + fileOf(pieces, line);
    if (starts("SwiftDriver ") || starts("SwiftDriver\\ Compilation ")) return "compiling module " + moduleOf(pieces);
    if (starts("CompileC ")) return "compiling " + fileOf(pieces, line);
    if (starts("Ld ")) return "linking " + fileOf(pieces, line);
    if (starts("CompileAssetCatalog")) return "compiling assets";
    if (starts("CompileStoryboard") || starts("CompileXIB")) return "compiling " + fileOf(pieces, line);
    if (starts("ProcessInfoPlistFile")) return "processing Info.plist";
    if (starts("Resolve Package Graph") || starts("Resolved source packages")) return "resolving packages";
    if (starts("CodeSign ")) return "signing";
    if (starts("Copy ") || starts("CpResource")) return "copying resources";
    return std::nullopt;
}

BuildSupport::Date BuildSupport::savedDate(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Date(std::chrono::seconds(-62135596800));  // year 1
    auto at = [](const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); };
    auto later = std::max(at(st.st_mtim), at(st.st_ctim));
    return Date(std::chrono::duration_cast<Date::duration>(later));
}

// FNV-1a, so a hash recorded by one process still matches in the next.
int64_t BuildSupport::textHash(std::string_view text) {
    return static_cast<int64_t>(std::stoull(Shell::stableHash64(text), nullptr, 16));
}

bool BuildSupport::processLives(int32_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    // Read without streams: a process that ends during the read makes it fail, not throw.
    auto stat = Files::read("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return ::kill(pid, 0) == 0;
    const std::string& text = *stat;
    auto close = text.rfind(')');
    // A zombie has ended; only its parent has not collected it yet.
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

bool BuildSupport::isNotAnAppScheme(std::string_view text) {
    std::string lower = Text::lowercased(text);
    for (const char* phrase : {"supported platforms for the buildables", "no ios application target",
                               "does not contain a scheme", "is not currently configured for the run action"})
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

}  // namespace pevra

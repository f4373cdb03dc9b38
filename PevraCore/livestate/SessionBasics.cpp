// What the session answers from a path, a text or a process alone: state folders, compiler
// output, console lines, Pevra's own processes, interface files and watch roots.
#include "livestate/SessionBasics.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "compile/CompilerOutput.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "storage/Storage.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

namespace {

// Lower case only: a capital A to F ends a run of digits in the comparison below.
bool isHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The kernel marks a program file replaced since the process started (a rebuilt tool).
std::string_view withoutDeletedMark(std::string_view path) {
    constexpr std::string_view mark = " (deleted)";
    if (Text::endsWith(path, mark)) path.remove_suffix(mark.size());
    return path;
}

// The kernel's short name for this very process, without its closing newline; empty when it cannot
// be read.
std::string processName() {
    auto text = Files::read("/proc/self/comm");
    if (!text) return {};
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    return *text;
}

}  // namespace

// Treats two texts as the same when they differ only inside runs of exactly 32 lower-case hex
// digits that sit at the same offsets in both. Texts of unequal length fail at once, which also
// lets every later read use one offset for both.
bool SessionBasics::sameInterface(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (a.size() != b.size()) return false;
    constexpr size_t chunk = 4096;
    size_t pos = 0;
    while (pos < a.size()) {
        size_t end = std::min(pos + chunk, a.size());
        // Equal stretches are passed 4096 bytes at a time; only a chunk that differs is searched
        // byte by byte.
        if (std::memcmp(a.data() + pos, b.data() + pos, end - pos) == 0) {
            pos = end;
            continue;
        }
        size_t i = pos;
        while (i < end && a[i] == b[i]) ++i;
        if (i == end) {
            pos = end;
            continue;
        }
        auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (!isHexDigit(ca) || !isHexDigit(cb)) return false;
        auto run = [](std::string_view s, size_t at) {
            size_t lo = at, hi = at;
            while (lo > 0 && isHexDigit(static_cast<unsigned char>(s[lo - 1]))) --lo;
            while (hi < s.size() && isHexDigit(static_cast<unsigned char>(s[hi]))) ++hi;
            return std::pair<size_t, size_t>(lo, hi);
        };
        // Both runs are widened from the differing byte to their full extent, back past the
        // chunk's start if need be. A difference at 110 within digits 100 to 131 gives (100, 132)
        // on both sides, so comparing resumes at 132; a run of 33 digits is refused.
        auto ra = run(a, i), rb = run(b, i);
        if (ra != rb || ra.second - ra.first != 32) return false;
        pos = ra.second;  // may run past this chunk; the next chunk starts there
    }
    return true;
}

std::string SessionBasics::stateDirFor(const std::string& folder) {
    return Storage::root() + "/" + Storage::stateDirName(folder);
}

// Text within the limit comes back untouched. Longer text is reduced to its error and warning
// lines, or to its first lines when it has neither, and ends with a count of all the lines it had.
std::string SessionBasics::clipDiagnostics(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    auto lines = Text::split(text, '\n');
    std::vector<std::string> picked;
    for (const auto& line : lines)
        if (Text::contains(line, "error:") || Text::contains(line, "warning:")) picked.push_back(line);
    if (picked.empty()) picked = lines;
    std::string out;
    // Keeps 64 bytes back for the closing count: a limit of 1000 leaves 936 for lines. At 64 or
    // less no line fits and only the count remains.
    size_t room = limit > 64 ? limit - 64 : 0;
    for (const auto& line : picked) {
        // Lines are kept whole and in order; the first that does not fit ends the copy, even if a
        // shorter one follows.
        if (out.size() + line.size() + 1 > room) break;
        out += line;
        out += '\n';
    }
    out += "\u2026 (" + std::to_string(lines.size()) + " lines in all)";
    return out;
}

std::string SessionBasics::cleanDiagnostics(std::string_view output) { return CompilerOutput::cleanDiagnostics(output); }

bool SessionBasics::isMissingModuleFile(std::string_view output) { return CompilerOutput::isMissingModuleFile(output); }

bool SessionBasics::isCacheSetupError(std::string_view output) { return CompilerOutput::isCacheSetupError(output); }

bool SessionBasics::looksLikeError(std::string_view line) {
    std::string lower = Text::lowercased(line);
    // These two kinds of line are ruled out before the word test, which could otherwise match
    // words inside them.
    if (Text::contains(lower, "uiaccessibilityloaderwebshared") || Text::startsWith(lower, "objc[")) return false;
    for (const char* word : {"fatal error", "error", "[fault]", "assert", "exception", "crash", "unsatisfiable"})
        if (Text::contains(lower, word)) return true;
    // Matches the sign only together with its emoji variation selector; the bare sign does not
    // count.
    return Text::contains(lower, "\xE2\x9A\xA0\xEF\xB8\x8F");  // the warning sign as an emoji
}

// Compares the last path component exactly, so a longer name that merely starts the same way is
// not accepted.
bool SessionBasics::isPevraExecutable(std::string_view path) {
    path = withoutDeletedMark(path);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name == "pevra" || name == "Pevra";
}

bool SessionBasics::isPevraProcess(int32_t pid, std::string_view recordedExecutable) {
    std::string path = Processes::executablePath(pid);
    if (path.empty()) return true;  // gone or refused: the cautious answer
    // A recorded path must match in full, and the file name alone no longer decides. The mark is
    // removed from both sides, so a process still matches after its program file was replaced.
    if (!recordedExecutable.empty()) return withoutDeletedMark(path) == withoutDeletedMark(recordedExecutable);
    return isPevraExecutable(path);
}

// Names the calling process itself; any name but "pevra", an unreadable one included, is reported
// as the app.
std::string SessionBasics::lockHolderName() { return processName() == "pevra" ? "The pevra command line" : "Pevra.app"; }

// Gathers the folders of all module sources plus the one holding the container, then drops each
// folder that lies below another, so no tree is listed twice.
std::vector<std::string> SessionBasics::watchRoots(const std::vector<ModuleCompileInfo>& modules,
                                             const std::optional<std::string>& containerPath,
                                             const std::string& stateDir) {
    // The state folder and each source folder are compared in canonical form, so a symbolic link
    // cannot hide that a source lies inside it. The folder is still recorded as the module spells
    // it.
    std::string stateRoot = Paths::canonical(stateDir);
    std::set<std::string> folders;
    for (const auto& m : modules)
        for (const auto& file : m.sourceFiles) {
            std::string folder = Files::deletingLastComponent(file);
            // Generated sources are rewritten by every build; watching them would loop.
            if (Text::contains(folder, "/DerivedData/") || Text::contains(folder, "/Intermediates.noindex/") ||
                Text::startsWith(Paths::canonical(folder), stateRoot + "/"))
                continue;
            folders.insert(folder);
        }
    if (containerPath) folders.insert(Files::deletingLastComponent(*containerPath));
    std::vector<std::string> roots;
    for (const auto& folder : folders) {
        // The set is sorted, so a parent comes before its subfolders and checking the roots kept
        // so far is enough. With "/p/App" kept, "/p/App/Views" is covered, while "/p/AppKit"
        // becomes its own root because of the added slash.
        bool covered = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
            return folder == root || Text::startsWith(folder, root + "/");
        });
        if (!covered) roots.push_back(folder);
    }
    return roots;
}

// The first match wins, so the path tests come before the extension tests: an image inside an
// asset catalog is reported as a catalog change, not as a resource. Extensions are compared in
// lower case, the two path tests as written.
std::string SessionBasics::rebuildReason(const std::string& path, const std::string& name) {
    std::string ext = Text::lowercased(Files::extension(path));
    if (Text::contains(path, ".xcassets")) return "asset catalog changed";
    if (Text::endsWith(path, "project.pbxproj")) return "project file changed";
    if (ext == "m" || ext == "mm" || ext == "c" || ext == "cc" || ext == "cpp")
        return name + " changed (Objective-C or C source: compiled into the app, not hot reloaded)";
    if (ext == "h" || ext == "hpp") return name + " changed (a header)";
    if (ext == "storyboard" || ext == "xib") return name + " changed (Interface Builder file)";
    if (ext == "plist" || ext == "entitlements" || ext == "xcconfig") return name + " changed (build configuration)";
    return name + " changed (resource)";
}

}  // namespace pevra

/*
 * Keeps an Xcode project in step when a source file is created, moved or renamed, by editing
 * project.pbxproj as text. ensureInProject and follow find the project whose folder holds the
 * file, leave folders that Xcode synchronizes alone, and have adding or moving compute the new
 * text without touching the disk. guardedWrite then stores that text, checks it with plutil and
 * puts the old contents back if the check fails. The patterns rely on the one-line, tab-indented
 * entries Xcode writes, and a layout they don't match yields no edit. The returned strings are
 * notes for people, and an empty result means there is nothing to say.
 */
#include "xcode/XcodeProjectFile.h"

#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Regex.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/OldStylePlist.h"
#include "xcode/XcodeContainer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

namespace pevra::XcodeProjectFile {

namespace {

// Pattern pieces for the one-line entries Xcode writes.
constexpr std::string_view head = R"((?m)^\t\t([0-9A-F]{24}) /\* )";
// The quote is optional here and in the tail because the path may be written with or without
// quotes.
constexpr std::string_view referenceMiddle = R"( \*/ = \{isa = PBXFileReference;[^\n]*\bpath = "?)";
constexpr std::string_view referenceTail = R"("?;[^\n]*\};$)";
constexpr std::string_view referenceLineEnd = R"( \*/ = \{isa = PBXFileReference;[^\n]*\};$)";
constexpr std::string_view buildMiddle = R"( in Sources \*/ = \{isa = PBXBuildFile; fileRef = )";
constexpr std::string_view buildTail = R"([^\n]*\};$)";
// The back-reference demands a closing quote exactly when there was an opening one, so group 2 is
// the bare path in both forms. The [^}] keeps the search inside a single object.
constexpr std::string_view synchronizedGroup = R"(isa = PBXFileSystemSynchronizedRootGroup;[^}]*?path = ("?)([^";]+)\1;)";

// Object definitions are indented by two tabs and members of lists such as children and files by
// four. The exact-text searches below depend on this.
const std::string tab2 = "\t\t";
const std::string tab4 = "\t\t\t\t";

// Makes file names match literally; the "+" and "." in "View+Size.swift" would otherwise act as
// regex operators.
std::string E(const std::string& name) { return Regex::escapedPattern(name); }

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

std::optional<Regex::Match> firstMatch(const std::string& pattern, const std::string& text) {
    return Regex::Pattern(pattern).first(text);
}

// The text is read once and serves both as the base of the edit and as the original that
// guardedWrite can restore.
struct Project {
    std::string xcodeproj;  // path of the bundle
    std::string dir;        // folder that holds it
    std::string pbxproj;    // path of the project file
    std::string text;
};

/// The first project of the container whose folder holds `folder` (at any depth below it).
std::optional<Project> findProject(const std::string& folder, const std::vector<std::string>& projectPaths) {
    for (const auto& xcodeproj : projectPaths) {
        std::string dir = Files::deletingLastComponent(xcodeproj);
        // The added slash stops a project in "/work/App" from claiming a folder "/work/AppKit".
        if (!Text::startsWith(folder, dir + "/")) continue;
        Project p{xcodeproj, dir, xcodeproj + "/project.pbxproj", {}};
        auto text = Files::read(p.pbxproj);
        // An unreadable project file ends the search; later projects are not tried.
        if (!text) return std::nullopt;
        p.text = std::move(*text);
        return p;
    }
    return std::nullopt;
}

/// Full paths of the file references the project lists, resolved through their groups. Nothing
/// when the file does not parse.
std::optional<std::set<std::string>> listedPaths(const std::string& pbxproj, const std::string& projectDir) {
    OldStylePlist::Value root;
    try {
        root = OldStylePlist::parse(pbxproj);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto* objects = root.get("objects");
    auto rootID = root.stringValue("rootObject");
    if (!objects || !objects->isDictionary() || !rootID) return std::nullopt;
    const auto* project = objects->get(*rootID);
    if (!project) return std::nullopt;
    auto mainGroup = project->stringValue("mainGroup");
    if (!mainGroup) return std::nullopt;
    std::string base = projectDir;
    if (auto dirPath = project->stringValue("projectDirPath"); dirPath && !dirPath->empty())
        base = Text::startsWith(*dirPath, "/") ? *dirPath : projectDir + "/" + *dirPath;

    std::set<std::string> out;
    // Each object is visited once, so groups that refer to each other in a circle cannot recurse
    // forever.
    std::set<std::string> seen;
    std::function<void(const std::string&, const std::string&)> visit = [&](const std::string& id, const std::string& parent) {
        if (!seen.insert(id).second) return;
        const auto* object = objects->get(id);
        if (!object) return;
        auto isa = object->stringValue("isa").value_or("");
        auto tree = object->stringValue("sourceTree").value_or("<group>");
        auto path = object->stringValue("path");
        std::string full;
        // A group without a path adds no folder level. With parent "/work/App", a group whose path
        // is "Views" and a file in it whose path is "Row.swift" give "/work/App/Views/Row.swift".
        // Other source trees, such as build products, are skipped together with their children.
        if (tree == "<group>")
            full = path ? parent + "/" + *path : parent;
        else if (tree == "SOURCE_ROOT")
            full = path ? projectDir + "/" + *path : projectDir;
        else if (tree == "<absolute>" && path)
            full = *path;
        else
            return;
        // Standardized here because ensureInProject looks up a standardized path in this set.
        full = Paths::standardized(full);
        if (isa == "PBXFileReference") {
            out.insert(full);
        } else if (const auto* children = object->get("children"); children && children->isArray()) {
            for (const auto& child : children->items)
                if (child.isString()) visit(child.text, full);
        }
    };
    visit(*mainGroup, Paths::standardized(base));
    return out;
}

/// The one file reference named `name`, or nothing when there is none or more than one.
std::optional<std::string> soleReference(const std::string& name, const std::string& text) {
    // The pattern matches definition lines only, so mentions of the file in groups and build
    // entries do not count as further references. Giving up on a duplicate name avoids editing the
    // entry of another file.
    auto matches = Regex::Pattern(cat({head, E(name), referenceLineEnd})).all(text);
    if (matches.size() != 1) return std::nullopt;
    return matches[0].group(1);
}

size_t buildFilesReferencing(const std::string& referenceID, const std::string& text) {
    // Counts the build entries that point at the reference, whatever name or phase their comment
    // gives. The space after the ID marks its end.
    return Regex::Pattern(cat({R"((?m)^\t\t[0-9A-F]{24} /\* [^\n]*\*/ = \{isa = PBXBuildFile; fileRef = )", referenceID, " "}))
        .all(text)
        .size();
}

std::string addedNote(const std::string& name) { return name + " isn't in the Xcode project yet; add it there before the next full build"; }

}  // namespace

// Produces 24 upper-case hex digits, the form the head pattern expects of an ID. Each thread seeds
// its own generator once, so calls need no lock.
std::string newID() {
    static constexpr char digits[] = "0123456789ABCDEF";
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 15);
    std::string id(24, '0');
    for (char& c : id) c = digits[pick(generator)];
    return id;
}

// Here pbxproj is the text of the project file, not its path. Group paths are compared as written
// with the file's path below the project folder: a group "App" covers "App/Views/Row.swift" but
// not "AppTests/Row.swift".
bool isSynchronized(const std::string& file, const std::string& projectDir, const std::string& pbxproj) {
    if (!Text::contains(pbxproj, "PBXFileSystemSynchronizedRootGroup")) return false;
    std::string relative = Text::startsWith(file, projectDir + "/") ? file.substr(projectDir.size() + 1) : file;
    for (const auto& m : Regex::Pattern(std::string(synchronizedGroup)).all(pbxproj)) {
        const std::string& group = m.group(2);
        if (relative == group || Text::startsWith(relative, group + "/")) return true;
    }
    return false;
}

// Registers a file by copying the entries of a Swift file in the same folder that the project
// already lists, which places it in the same group and Sources phase. Four places change: the
// reference, the build file, the group's children and the phase's list. Returns the edited text,
// or nothing if the sibling lacks one of these entries, so a half-made edit never gets out.
std::optional<std::string> adding(const std::string& file, const std::string& projectDir, const std::string& pbxproj) {
    const std::string N = Files::lastComponent(file);
    std::vector<std::string> candidates;
    for (const auto& entry : Files::list(Files::deletingLastComponent(file)).value_or(std::vector<std::string>{}))
        if (Text::endsWith(entry, ".swift") && entry != N) candidates.push_back(entry);
    // Directory order can vary, so sorting makes the choice of sibling repeatable.
    std::sort(candidates.begin(), candidates.end());

    std::string S, R, L1;
    for (const auto& candidate : candidates) {
        if (auto m = firstMatch(cat({head, E(candidate), referenceMiddle, E(candidate), referenceTail}), pbxproj)) {
            S = candidate;
            R = m->group(1);
            L1 = m->group(0);
            break;
        }
    }
    if (S.empty()) return std::nullopt;
    // Takes the sibling's first build entry. If several targets compile the sibling, the new file
    // joins only the one that this entry belongs to.
    auto build = firstMatch(cat({head, E(S), buildMiddle, R, buildTail}), pbxproj);
    if (!build) return std::nullopt;
    const std::string B = build->group(1), L2 = build->group(0);

    const std::string R2 = newID();
    const std::string B2 = newID();
    std::string text = pbxproj;
    // For a sibling Row.swift and a new Cell.swift, the copied line gets the new ID, and each
    // "Row.swift" in it, in the comment and in the path, becomes "Cell.swift". Settings such as
    // the file type carry over.
    std::string newReference = Text::replacingAll(Text::replacingAll(L1, R, R2), S, N);
    text = Text::replacingAll(text, L1, L1 + "\n" + newReference);
    std::string newBuild = Text::replacingAll(Text::replacingAll(Text::replacingAll(L2, B, B2), R, R2), S, N);
    text = Text::replacingAll(text, L2, L2 + "\n" + newBuild);

    const std::string G = tab4 + R + " /* " + S + " */,";
    if (!Text::contains(text, G)) return std::nullopt;
    text = Text::replacingAll(text, G, G + "\n" + tab4 + R2 + " /* " + N + " */,");
    const std::string P = tab4 + B + " /* " + S + " in Sources */,";
    if (!Text::contains(text, P)) return std::nullopt;
    text = Text::replacingAll(text, P, P + "\n" + tab4 + B2 + " /* " + N + " in Sources */,");
    return text;
}

// Computes the project text after a move, or nothing when the old name has no reference or
// several. A rename within one folder keeps the IDs and changes only names; a move to another
// folder drops the old entries and registers the file again through adding.
std::optional<std::string> moving(const std::string& from, const std::string& to, const std::string& projectDir,
                                  const std::string& pbxproj) {
    const std::string O = Files::lastComponent(from), N = Files::lastComponent(to);
    auto R = soleReference(O, pbxproj);
    if (!R) return std::nullopt;
    std::optional<std::string> B;
    // A file that no Sources phase compiles has no build entry, so B stays empty and the build
    // steps are skipped.
    if (auto m = firstMatch(cat({head, E(O), buildMiddle, *R, buildTail}), pbxproj)) B = m->group(1);

    if (Files::deletingLastComponent(from) == Files::deletingLastComponent(to)) {
        // The ID is part of the search text, so comments that mention another file of the same
        // name stay as they are.
        std::string text = Text::replacingAll(pbxproj, *R + " /* " + O + " */", *R + " /* " + N + " */");
        if (B) text = Text::replacingAll(text, *B + " /* " + O + " in Sources */", *B + " /* " + N + " in Sources */");
        auto lines = Text::split(text, '\n');
        // The comment in this line was renamed just above, so the prefix has to use the new name.
        // Limiting the edit to this line keeps path and name fields of other entries unchanged.
        const std::string prefix = tab2 + *R + " /* " + N + " */ = {isa = PBXFileReference;";
        for (auto& line : lines) {
            if (!Text::startsWith(line, prefix)) continue;
            line = Text::replacingAll(line, "path = " + O + ";", "path = " + N + ";");
            line = Text::replacingAll(line, "path = \"" + O + "\";", "path = \"" + N + "\";");
            line = Text::replacingAll(line, "name = " + O + ";", "name = " + N + ";");
        }
        return Text::joined(lines, "\n");
    }

    std::vector<std::string> kept;
    const std::string referenceLine = tab2 + *R + " /* " + O + " */ = {isa = PBXFileReference;";
    const std::string groupEntry = tab4 + *R + " /* " + O + " */,";
    const std::string buildLine = B ? tab2 + *B + " /* " + O + " in Sources */ = {isa = PBXBuildFile;" : std::string();
    const std::string sourcesEntry = B ? tab4 + *B + " /* " + O + " in Sources */," : std::string();
    for (auto& line : Text::split(pbxproj, '\n')) {
        // List entries must equal the whole line, while definitions are matched by their start
        // because their remaining fields vary.
        if (Text::startsWith(line, referenceLine) || line == groupEntry) continue;
        if (B && (Text::startsWith(line, buildLine) || line == sourcesEntry)) continue;
        kept.push_back(std::move(line));
    }
    // The new folder needs a listed sibling to copy from. Without one the result is nothing, and
    // the removal above is discarded with it.
    return adding(to, projectDir, Text::joined(kept, "\n"));
}

// Replaces the project file and reports how that ended: kept, restored after plutil rejected it,
// or writeFailed. The text in original must be what the file held before the edit, since it is the
// fallback when the backup cannot be used. writeError may be null and is set only when the first
// write throws.
WriteOutcome guardedWrite(const std::string& pbxprojPath, const std::string& text, const std::string& original,
                          std::exception_ptr* writeError) {
    namespace fs = std::filesystem;
    const std::string backup = pbxprojPath + ".pevra-backup";
    std::error_code ec;
    // copy_file without options refuses to overwrite, so a backup left by an earlier run has to go
    // first.
    fs::remove(backup, ec);
    fs::copy_file(pbxprojPath, backup, ec);
    const bool backedUp = !ec && Files::exists(backup);
    try {
        Files::writeAtomically(pbxprojPath, text);
    } catch (const std::exception&) {
        if (writeError) *writeError = std::current_exception();
        return WriteOutcome::writeFailed;
    }
    ShellResult lint;
    try {
        lint = Shell::run("/usr/bin/plutil", {"-lint", pbxprojPath});
    } catch (const std::exception&) {
        // If plutil cannot be started there is no verdict on the edit, so the new text stays.
        fs::remove(backup, ec);
        return WriteOutcome::kept;
    }
    if (lint.status == 0) {
        fs::remove(backup, ec);
        return WriteOutcome::kept;
    }
    // Put the old file back without ever leaving the project without one: the rename replaces
    // the edited file in one step, and without a backup the old text we read is written again.
    if (backedUp && ::rename(backup.c_str(), pbxprojPath.c_str()) == 0) return WriteOutcome::restored;
    try {
        Files::writeAtomically(pbxprojPath, original);
        fs::remove(backup, ec);
    } catch (const std::exception&) {
        // The edited file stays; the backup copy (if any) is still beside it.
    }
    return WriteOutcome::restored;
}

// Adds a new file to the project that holds it and returns a note about the result. It stays
// silent when no project matches, the folder is synchronized, the file is already listed or the
// write fails.
std::optional<std::string> ensureInProject(const std::string& file, const std::vector<std::string>& projectPaths) {
    auto project = findProject(Files::deletingLastComponent(file), projectPaths);
    if (!project) return std::nullopt;
    const std::string N = Files::lastComponent(file);
    if (isSynchronized(file, project->dir, project->text)) return std::nullopt;
    if (Text::contains(project->text, "/* " + N + " */")) {
        // Quiet only when this very file is listed; a namesake elsewhere still leaves it out.
        auto listed = listedPaths(project->text, project->dir);
        // A project that cannot be parsed is treated as listing the file, so no doubtful note is
        // shown.
        if (!listed || listed->count(Paths::standardized(file))) return std::nullopt;
        return addedNote(N);
    }
    auto edited = adding(file, project->dir, project->text);
    if (!edited) return addedNote(N);
    switch (guardedWrite(project->pbxproj, *edited, project->text)) {
    case WriteOutcome::kept: return "added " + N + " to " + Files::lastComponent(project->xcodeproj);
    case WriteOutcome::restored: return "couldn't add " + N + " to the Xcode project; add it there before the next full build";
    case WriteOutcome::writeFailed: return std::nullopt;
    }
    return std::nullopt;
}

// Carries a finished move over to the project file. The project is looked up by the new location.
std::optional<std::string> follow(const std::string& from, const std::string& to, const std::vector<std::string>& projectPaths) {
    auto project = findProject(Files::deletingLastComponent(to), projectPaths);
    if (!project) return std::nullopt;
    // Both ends must be synchronized to skip the edit. If only one is, there may still be an entry
    // to remove or to add.
    if (isSynchronized(to, project->dir, project->text) && isSynchronized(from, project->dir, project->text)) return std::nullopt;
    const std::string O = Files::lastComponent(from), N = Files::lastComponent(to);
    const std::string couldNot = "couldn't move " + O + " in the Xcode project; move it there before the next full build";
    if (Files::deletingLastComponent(from) != Files::deletingLastComponent(to)) {
        // Moving drops one build entry; a file that several targets compile would leave the
        // others pointing at a reference that no longer exists.
        if (auto R = soleReference(O, project->text); R && buildFilesReferencing(*R, project->text) > 1) return couldNot;
    }
    auto edited = moving(from, to, project->dir, project->text);
    // No edit could be worked out, for example because two references share the old name, so the
    // person is asked to do it.
    if (!edited) return O + " moved to " + N + "; move it in the Xcode project too before the next full build";
    switch (guardedWrite(project->pbxproj, *edited, project->text)) {
    case WriteOutcome::kept: return "moved " + O + " to " + N + " in " + Files::lastComponent(project->xcodeproj);
    case WriteOutcome::restored: return couldNot;
    case WriteOutcome::writeFailed: return std::nullopt;
    }
    return std::nullopt;
}

// The order of projectPaths() matters, because findProject settles on the first project whose
// folder matches.
std::optional<std::string> ensureInProject(const std::string& file, const XcodeContainer& container) {
    return ensureInProject(file, container.projectPaths());
}

std::optional<std::string> follow(const std::string& from, const std::string& to, const XcodeContainer& container) {
    return follow(from, to, container.projectPaths());
}

}  // namespace pevra::XcodeProjectFile

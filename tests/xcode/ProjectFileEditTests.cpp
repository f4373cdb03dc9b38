/*
 * Edits a real project file in a temporary folder and checks that adding or moving a Swift file
 * changes the expected lines and nothing else. A Project writes the file, keeps the text it wrote
 * as the baseline, and passes new or moved paths to ensureInProject or follow. Both return an
 * optional note: none when there is nothing to report, otherwise what was done or what is left for
 * the user to do. Refused and failed edits must leave the text equal to the baseline, so most
 * tests check the note and the file together.
 */
#include "TestKit.h"
#include "support/Files.h"
#include "support/Regex.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/XcodeContainer.h"
#include "xcode/XcodeProjectFile.h"

#include <gtest/gtest.h>

using namespace pevra;
namespace PF = pevra::XcodeProjectFile;

namespace {

/// A project folder holding App.xcodeproj (the fixture project file) and the files it lists.
struct Project {
    testkit::StandinHome home;
    testkit::TempDir dir;
    // The text as first written, against which later states are compared; with a custom text it is
    // that text, not the fixture.
    std::string original;

    // Without an argument the fixture is used; tests that need a damaged or altered project pass
    // their own text.
    explicit Project(const std::string& text = {}) {
        original = text.empty() ? Files::readOrThrow(pevra::testkit::fixturesDir() + "/projectfile/project.pbxproj") : text;
        dir.write("App.xcodeproj/project.pbxproj", original);
        for (auto f : {"App/AppApp.swift", "App/ContentView.swift", "App/Shared.swift", "App/Views/Row.swift"}) dir.write(f, "// swift\n");
        Files::createDirectories(dir / "Synced");
    }
    std::string pbxproj() const { return dir / "App.xcodeproj/project.pbxproj"; }
    std::string text() const { return Files::readOrThrow(pbxproj()); }
    XcodeContainer container() const { return XcodeContainer{XcodeContainer::Kind::project, dir / "App.xcodeproj"}; }
    // Asks the system's plutil whether the file still parses; this says nothing about whether the
    // entries make sense to Xcode.
    bool lints() const { return Shell::run("/usr/bin/plutil", {"-lint", pbxproj()}).status == 0; }
    // The edit keeps its backup beside the project file under this name, and it should be gone
    // whether the edit succeeded or was undone.
    bool backupLeft() const { return Files::exists(pbxproj() + ".pevra-backup"); }
    /// The new file (created on disk) run through ensureInProject.
    std::optional<std::string> add(const std::string& rel) const {
        std::string path = dir.write(rel, "// new\n");
        return PF::ensureInProject(path, container());
    }
    // The file is moved on disk first and the project told afterwards, so follow finds it already
    // at its new path. The target folder is created beforehand because rename does not create
    // parents.
    std::optional<std::string> move(const std::string& from, const std::string& to) const {
        std::string src = dir / from, dst = dir / to;
        Files::createDirectories(Files::deletingLastComponent(dst));
        std::rename(src.c_str(), dst.c_str());
        return PF::follow(src, dst, container());
    }
};

std::vector<std::string> lines(const std::string& text) { return Text::split(text, '\n'); }

/// The lines of `after` that are not in `before`, with the line before each.
std::vector<std::pair<std::string, std::string>> insertions(const std::string& before, const std::string& after) {
    auto a = lines(before), b = lines(after);
    std::vector<std::pair<std::string, std::string>> out;
    // Counts the old lines matched so far and advances only on a match. With A, B before and A, X,
    // B after, X is recorded with A as its predecessor and B then matches. This works for pure
    // insertions only: a removed or altered old line blocks the counter.
    size_t i = 0;
    for (size_t j = 0; j < b.size(); ++j) {
        if (i < a.size() && a[i] == b[j]) {
            ++i;
            continue;
        }
        out.emplace_back(j ? b[j - 1] : "", b[j]);
    }
    // A counter that stops short reveals a lost line. It has to be EXPECT, since ASSERT cannot be
    // used in a function that returns a value.
    EXPECT_EQ(i, a.size()) << "lines of the old file went missing";
    return out;
}

// Object identifiers are 24 hex digits, with capital letters only.
bool isObjectID(const std::string& s) { return Regex::Pattern("^[0-9A-F]{24}$").found(s); }

}  // namespace

TEST(ProjectFileEdit, AddsNewFileBesideFirstListedSibling) {
    Project p;
    auto note = p.add("App/Settings.swift");
    ASSERT_EQ(note, "added Settings.swift to App.xcodeproj");
    const std::string after = p.text();
    auto added = insertions(p.original, after);
    // A compiled file needs four lines: its build entry, its file reference, its place in the
    // group, and its place in the Sources phase. The count is asserted because the four are
    // indexed below.
    ASSERT_EQ(added.size(), 4u);
    // AppApp.swift sorts first among the siblings, so every new line follows one of its lines.
    EXPECT_TRUE(Text::contains(added[0].first, "/* AppApp.swift in Sources */ = {isa = PBXBuildFile;"));
    EXPECT_TRUE(Text::contains(added[1].first, "/* AppApp.swift */ = {isa = PBXFileReference;"));
    EXPECT_TRUE(Text::endsWith(added[2].first, "/* AppApp.swift */,"));
    EXPECT_TRUE(Text::endsWith(added[3].first, "/* AppApp.swift in Sources */,"));
    // Captures the two new identifiers, first the build entry's and then the file reference's. The
    // remaining lines are checked against them, so entries that do not point at each other fail.
    auto build = Regex::Pattern(R"(^\t\t([0-9A-F]{24}) /\* Settings.swift in Sources \*/ = \{isa = PBXBuildFile; fileRef = ([0-9A-F]{24}) /\* Settings.swift \*/; \};$)").first(added[0].second);
    ASSERT_TRUE(build) << added[0].second;
    const std::string B2 = build->group(1), R2 = build->group(2);
    EXPECT_TRUE(isObjectID(B2) && isObjectID(R2));
    EXPECT_EQ(added[1].second, "\t\t" + R2 + " /* Settings.swift */ = {isa = PBXFileReference; lastKnownFileType = sourcecode.swift; path = Settings.swift; sourceTree = \"<group>\"; };");
    EXPECT_EQ(added[2].second, "\t\t\t\t" + R2 + " /* Settings.swift */,");
    EXPECT_EQ(added[3].second, "\t\t\t\t" + B2 + " /* Settings.swift in Sources */,");
    EXPECT_TRUE(p.lints());
    EXPECT_FALSE(p.backupLeft());
}

TEST(ProjectFileEdit, AddsIntoNestedGroupWithQuotedSiblingPath) {
    Project p;
    // Project places Row.swift in this folder, which makes it the neighbour that the new file can
    // join.
    EXPECT_EQ(p.add("App/Views/Header.swift"), "added Header.swift to App.xcodeproj");
    EXPECT_TRUE(Text::contains(p.text(), "path = Header.swift;"));
    EXPECT_TRUE(p.lints());
}

TEST(ProjectFileEdit, CasesThatLeaveTheProjectUntouched) {
    const std::string notYet = " isn't in the Xcode project yet; add it there before the next full build";
    struct Case {
        const char* file;
        std::optional<std::string> note;
    } cases[] = {
        {"Loose.swift", std::nullopt},                            // beside the .xcodeproj
        {"Synced/New.swift", std::nullopt},                       // synchronized folder, bare path
        {"Quoted Folder/Deep/New.swift", std::nullopt},           // synchronized folder, quoted path
        {"SyncedExtras/New.swift", "New.swift" + notYet},         // only begins like a synchronized folder
        {"App/Empty/Lonely.swift", "Lonely.swift" + notYet},      // no listed sibling
        {"App/Views/Row.swift", std::nullopt},                    // already listed
        {"App/Other/ContentView.swift", "ContentView.swift" + notYet},  // a namesake elsewhere
    };
    for (const auto& c : cases) {
        // Every case gets a fresh project, so a file created by one cannot act as a sibling in the
        // next.
        Project p;
        // Gives the folder another Swift file, so the namesake is not alone there when a sibling
        // is looked for.
        if (std::string(c.file) == "App/Other/ContentView.swift") p.dir.write("App/Other/Helper.swift", "");
        EXPECT_EQ(p.add(c.file), c.note) << c.file;
        // Holds for the cases with a note as well: the user is told to add the file, and the
        // project is not edited.
        EXPECT_EQ(p.text(), p.original) << c.file;
        EXPECT_FALSE(p.backupLeft()) << c.file;
    }
    // A file outside every project of the container.
    Project p;
    testkit::TempDir elsewhere;
    std::string outside = elsewhere.write("Src/New.swift", "");
    EXPECT_EQ(PF::ensureInProject(outside, p.container()), std::nullopt);
    EXPECT_EQ(p.text(), p.original);
}

TEST(ProjectFileEdit, SiblingOutsideAnySourcesPhaseStopsTheSearch) {
    // A.swift is listed but compiled nowhere; B.swift is compiled. A sorts first and wins.
    std::string text = Files::readOrThrow(pevra::testkit::fixturesDir() + "/projectfile/project.pbxproj");
    // Takes out the entry in the Sources phase, and the next step its build entry. The file
    // reference and the group line stay, so AppApp.swift remains listed but is no longer compiled.
    text = Text::replacingAll(text, "\t\t\t\tB00000000000000000000001 /* AppApp.swift in Sources */,\n", "");
    text = Text::replacingAll(text, "\t\tB00000000000000000000001 /* AppApp.swift in Sources */ = {isa = PBXBuildFile; fileRef = F00000000000000000000001 /* AppApp.swift */; };\n", "");
    Project p(text);
    // ContentView.swift could show which phase to use, but the search ends at AppApp.swift, the
    // first listed sibling, and the file is not added.
    EXPECT_EQ(p.add("App/Zed.swift"), "Zed.swift isn't in the Xcode project yet; add it there before the next full build");
    EXPECT_EQ(p.text(), p.original);
}

TEST(ProjectFileEdit, FailedCheckPutsTheOldFileBack) {
    // A project file that is already damaged: the edit is made, plutil rejects it, and the file
    // returns byte for byte.
    std::string damaged = Files::readOrThrow(pevra::testkit::fixturesDir() + "/projectfile/project.pbxproj") + "}\n";
    {
        Project p(damaged);
        EXPECT_EQ(p.add("App/New.swift"), "couldn't add New.swift to the Xcode project; add it there before the next full build");
        // The damaged text itself must come back, not a repaired version of it.
        EXPECT_EQ(p.text(), damaged);
        EXPECT_FALSE(p.backupLeft());
    }
    {
        // Without a backup copy (its place is taken by a folder) the old text is written back.
        Project p(damaged);
        p.dir.write("App.xcodeproj/project.pbxproj.pevra-backup/blocker", "x");
        EXPECT_EQ(p.add("App/New.swift"), "couldn't add New.swift to the Xcode project; add it there before the next full build");
        // There is no check for a leftover backup in this block, since the blocking folder stands
        // at that very path.
        EXPECT_EQ(p.text(), damaged);
    }
    {
        // The move goes through the same check and must restore the file in the same way, with a
        // note of its own.
        Project p(damaged);
        EXPECT_EQ(p.move("App/ContentView.swift", "App/MainView.swift"),
                  "couldn't move ContentView.swift in the Xcode project; move it there before the next full build");
        EXPECT_EQ(p.text(), damaged);
    }
}

TEST(ProjectFileEdit, RenameKeepsIdentifiers) {
    Project p;
    EXPECT_EQ(p.move("App/ContentView.swift", "App/MainView.swift"), "moved ContentView.swift to MainView.swift in App.xcodeproj");
    // Staying in the same folder, the file keeps its group, reference and build entry, so the
    // expected text is the old one with just the name replaced.
    std::string expected = Text::replacingAll(p.original, "ContentView.swift", "MainView.swift");
    EXPECT_EQ(p.text(), expected);  // comments, the quoted path, nothing else
    EXPECT_TRUE(p.lints());
}

TEST(ProjectFileEdit, MoveReentersBesideSiblingInNewFolder) {
    Project p;
    EXPECT_EQ(p.move("App/AppApp.swift", "App/Views/Main.swift"), "moved AppApp.swift to Main.swift in App.xcodeproj");
    std::string after = p.text();
    EXPECT_FALSE(Text::contains(after, "AppApp.swift"));
    // A move to another folder does not reuse the old entries: both the reference and the build
    // identifier must vanish, as one left behind would point at nothing.
    EXPECT_FALSE(Text::contains(after, "F00000000000000000000001"));
    EXPECT_FALSE(Text::contains(after, "B00000000000000000000001"));
    // The new entry must stand directly after Row.swift in the group, under an identifier of its
    // own.
    EXPECT_TRUE(Regex::Pattern(R"(\t\t\t\tF00000000000000000000003 /\* Row.swift \*/,\n\t\t\t\t[0-9A-F]{24} /\* Main.swift \*/,)").found(after));
    EXPECT_TRUE(p.lints());
}

TEST(ProjectFileEdit, MovesThatAreRefused) {
    const std::string tail = "; move it in the Xcode project too before the next full build";
    {
        Project p;  // no listed sibling in the new folder; a kept name is repeated
        EXPECT_EQ(p.move("App/AppApp.swift", "App/Empty/AppApp.swift"), "AppApp.swift moved to AppApp.swift" + tail);
        EXPECT_EQ(p.text(), p.original);
    }
    {
        // Two file references share the name.
        std::string text = Files::readOrThrow(pevra::testkit::fixturesDir() + "/projectfile/project.pbxproj");
        // Adds a second reference with the same file name, so the name no longer tells which entry
        // is meant and the move is refused.
        text = Text::replacingAll(text, "\t\tF00000000000000000000004 /* Assets.xcassets */",
                                  "\t\tF0000000000000000000000F /* Row.swift */ = {isa = PBXFileReference; path = Row.swift; sourceTree = \"<group>\"; };\n\t\tF00000000000000000000004 /* Assets.xcassets */");
        Project p(text);
        EXPECT_EQ(p.move("App/Views/Row.swift", "App/Row.swift"), "Row.swift moved to Row.swift" + tail);
        EXPECT_EQ(p.text(), p.original);
    }
    {
        // Compiled by two targets: moving would strand the second build entry.
        Project p;
        // The wording differs from the two refusals above: it is the one used when an edit could
        // not be carried out.
        EXPECT_EQ(p.move("App/Shared.swift", "App/Views/Shared.swift"),
                  "couldn't move Shared.swift in the Xcode project; move it there before the next full build");
        EXPECT_EQ(p.text(), p.original);
    }
}

TEST(ProjectFileEdit, SynchronizedFolders) {
    Project p;
    p.dir.write("Synced/A.swift", "");
    Files::createDirectories(p.dir / "Quoted Folder");
    // Both folders are synchronized, so Xcode follows their contents by itself; there is nothing
    // to edit and no note.
    EXPECT_EQ(p.move("Synced/A.swift", "Quoted Folder/A.swift"), std::nullopt);
    EXPECT_EQ(p.text(), p.original);
    // Out of a synchronized folder into a listed one: attempted (nothing lists A.swift).
    EXPECT_EQ(p.move("Quoted Folder/A.swift", "App/A.swift"), "A.swift moved to A.swift; move it in the Xcode project too before the next full build");

    const std::string text = p.original;
    // The answer comes from the path and the project text; these files were never created on disk.
    EXPECT_TRUE(PF::isSynchronized(p.dir / "Synced/x/y.swift", p.dir.path(), text));
    EXPECT_TRUE(PF::isSynchronized(p.dir / "Quoted Folder/y.swift", p.dir.path(), text));
    // Folder names are compared whole, so sharing the first letters with Synced is not enough.
    EXPECT_FALSE(PF::isSynchronized(p.dir / "SyncedExtras/y.swift", p.dir.path(), text));
    EXPECT_FALSE(PF::isSynchronized(p.dir / "App/y.swift", p.dir.path(), text));
}

TEST(ProjectFileEdit, NewIDsAreHex) {
    // Repeated because a single identifier could have the right form by luck. Only the form is
    // checked, not that the fifty differ.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(isObjectID(PF::newID()));
}

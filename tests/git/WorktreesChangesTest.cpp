/*
 * Checks how a task's changes are listed, shown and taken back, using real git in a fresh set of
 * repositories for the tests that need one. The working path runs from a list of changed files,
 * through one file's diff text, to the hunks cut from that text, and from a hunk back into the
 * checkout when it is discarded. The splitting and line-picking steps are also fed handwritten
 * diffs, so they can be checked to the character without git. An empty branch name stands for the
 * checkout's own uncommitted changes throughout.
 */
#include "GitFixture.h"
#include "git/Worktrees.h"
#include "support/Files.h"
#include "support/PevraError.h"

#include <gtest/gtest.h>

using namespace pevra;
using gittest::run;
using DiffFile = Worktrees::DiffFile;

namespace pevra::Worktrees {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// DiffFile; with it a failed comparison prints for example "keep.txt +0 -1".
void PrintTo(const DiffFile& f, std::ostream* os) { *os << f.path << " +" << f.added << " -" << f.removed; }
}  // namespace pevra::Worktrees

TEST(Changes, ChangedFilesOfATaskBranch) {
    gittest::Repos repos;
    repos.write("Old Name.swift", "let a = 1\nlet b = 2\nlet c = 3\nlet d = 4\n");
    // The explicit length keeps the trailing NUL bytes, where a plain literal would end at the
    // first one. Those bytes are what make git treat the file as binary.
    repos.write("logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
    repos.write("keep.txt", "one\ntwo\n");
    repos.commit("Files");
    auto task = Worktrees::create(repos.root(), "work", "");
    const std::string& wt = task.path;
    // Committed on the branch: a rename with an edit, a binary change.
    run(wt, {"mv", "Old Name.swift", "Résumé View.swift"});
    // Three of the four lines stay the same, which is similar enough for git to pair the old and
    // new names as a rename with one line added and one removed, not as a delete plus an add.
    Files::writeAtomically(wt + "/Résumé View.swift", "let a = 1\nlet b = 2\nlet c = 3\nlet d = 5\n");
    Files::writeAtomically(wt + "/logo.png", std::string("\x89PNG\r\n\x1a\n\1\1\1", 11));
    run(wt, {"add", "-A"});
    run(wt, {"-c", "user.name=T", "-c", "user.email=t@x.invalid", "commit", "-q", "-m", "Work"});
    // Not committed: an edit, an untracked text file, an untracked file that is not UTF-8.
    Files::writeAtomically(wt + "/keep.txt", "one\n");
    Files::writeAtomically(wt + "/notes/ünïcode.md", "a\nb\n");
    Files::writeAtomically(wt + "/blob.bin", std::string("\xff\xfe\x00", 3));

    auto files = Worktrees::changedFiles(repos.root(), wt, task.branch);
    // Order matters in this comparison: tracked changes come first, then untracked files, each
    // group sorted by bytes. Binary changes count as 0 and 0. An untracked file counts the pieces
    // between its line breaks, so "a\nb\n" gives 3 and the blob, which has no break, gives 1.
    std::vector<DiffFile> want = {
        {"Résumé View.swift", 1, 1},
        {"keep.txt", 0, 1},
        {"logo.png", 0, 0},
        {"blob.bin", 1, 0},
        {"notes/ünïcode.md", 3, 0},
    };
    EXPECT_EQ(files, want);
    // Every listed path works with the other operations.
    for (auto& f : files) EXPECT_FALSE(Worktrees::diff(repos.root(), wt, task.branch, f.path).empty()) << f.path;
}

TEST(Changes, CheckoutWithoutCommitsComparesAgainstTheEmptyTree) {
    gittest::Repos repos;
    std::string empty = repos.makeRepo("empty", false);
    Files::writeAtomically(empty + "/a.txt", "1\n2\n");
    run(empty, {"add", "a.txt"});
    // Without a commit there is no HEAD to compare with, so the empty tree takes its place and the
    // staged file shows up as wholly added. Being tracked, its two lines count as 2, not 3.
    EXPECT_EQ(Worktrees::mergeBase(empty, ""), Worktrees::emptyTree);
    EXPECT_EQ(Worktrees::changedFiles(empty, empty, ""), (std::vector<DiffFile>{{"a.txt", 2, 0}}));
    EXPECT_EQ(Worktrees::mergeBase(repos.root(), ""), "HEAD");
    // A branch that does not exist is no error here: the answer falls back to the name of the main
    // branch.
    EXPECT_EQ(Worktrees::mergeBase(repos.root(), "no-such-branch"), "main");
}

TEST(Changes, UntrackedDiffIsAgainstDevNull) {
    gittest::Repos repos;
    repos.write("new.txt", "hello\n");
    // Git's ordinary diff says nothing about untracked files, so the text for one has to be made
    // by comparing it with nothing.
    auto d = Worktrees::diff(repos.root(), repos.root(), "", "new.txt");
    EXPECT_NE(d.find("--- /dev/null"), std::string::npos);
    EXPECT_NE(d.find("+hello"), std::string::npos);
}

TEST(Changes, HunksCarryTheFileHeader) {
    std::string text =
        "diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n"
        "@@ -1,2 +1,2 @@\n-a\n+A\n b\n"
        "@@ -10,2 +10,3 @@\n x\n+y\n-z\n+w\n";
    // Each hunk's patch repeats the file header, so that one hunk can be applied without its
    // neighbours.
    auto hs = Worktrees::hunks(text);
    ASSERT_EQ(hs.size(), 2u);
    EXPECT_EQ(hs[0].id, 0);
    EXPECT_EQ(hs[1].id, 1);
    EXPECT_EQ(hs[0].header, "@@ -1,2 +1,2 @@");
    EXPECT_EQ(hs[1].added, 2);
    EXPECT_EQ(hs[1].removed, 1);
    EXPECT_EQ(hs[1].lines.back(), "");  // the diff's final line break
    // The empty last entry in lines must not add a second line break to the patch, so its last
    // five characters are checked exactly.
    EXPECT_EQ(hs[1].patch.substr(hs[1].patch.size() - 5), "z\n+w\n");
    EXPECT_EQ(hs[0].patch, "diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\n+A\n b\n");
    EXPECT_TRUE(Worktrees::hunks("diff --git a/f b/f\nBinary files differ\n").empty());
}

TEST(Changes, HunksCountLinesWhoseTextBeginsWithTheirOwnSign) {
    // An added "++ x" reads "+++ x" and a removed "-- rule" reads "--- rule" inside a hunk.
    auto hs = Worktrees::hunks("diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n--- rule\n+++ x\n");
    // Counting has to depend on being past the @@ line; skipping whatever starts with "+++" or
    // "---" would give 0 and 0 here.
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].added, 1);
    EXPECT_EQ(hs[0].removed, 1);
}

TEST(Changes, PartialPatchKeepsOnlyTickedLines) {
    Worktrees::Hunk h;
    h.header = "@@ -1,3 +1,3 @@";
    // The numbers passed to partialPatch are positions in this list, with the header at 0, so
    // "-old" is 2 and "+more" is 5.
    h.lines = {h.header, " ctx", "-old", "\\ No newline at end of file", "+new", "+more"};
    h.patch = "--- a/f\n+++ b/f\n" + h.header + "\n";
    // The patch is meant to be undone from a file that already holds the edits. An unticked
    // addition is therefore still in the file and becomes context, while an unticked removal is
    // absent from it and is dropped together with its "No newline" marker.
    EXPECT_EQ(Worktrees::partialPatch(h, {}), "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n ctx\n new\n more\n");
    EXPECT_EQ(Worktrees::partialPatch(h, {2, 3, 4, 5}),
              "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n ctx\n-old\n\\ No newline at end of file\n+new\n+more\n");
    // The header is copied as it stands: the old side now has two lines, " ctx" and " new", though
    // the header says three. Whatever applies the patch can't rely on those counts.
    EXPECT_EQ(Worktrees::partialPatch(h, {5}), "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n ctx\n new\n+more\n");
}

TEST(Changes, DiscardHunkLinesAndFiles) {
    gittest::Repos repos;
    std::string original;
    for (int i = 1; i <= 30; ++i) original += "line " + std::to_string(i) + "\n";
    repos.write("f.txt", original);
    repos.write("other.txt", "other\n");
    repos.commit("Base");
    std::string edited = original;
    edited.replace(edited.find("line 2\n"), 7, "line two\n");
    edited.replace(edited.find("line 25\n"), 8, "line 25\nadded a\nadded b\n");
    repos.write("f.txt", edited);

    auto hs = Worktrees::hunks(Worktrees::diff(repos.root(), repos.root(), "", "f.txt"));
    ASSERT_EQ(hs.size(), 2u);
    // Only "added b" of the second hunk goes.
    int bIndex = -1;
    for (size_t i = 0; i < hs[1].lines.size(); ++i)
        if (hs[1].lines[i] == "+added b") bIndex = static_cast<int>(i);
    Worktrees::discardLines(repos.root(), hs[1], {bIndex});
    std::string now = repos.read("f.txt");
    EXPECT_NE(now.find("added a\n"), std::string::npos);
    EXPECT_EQ(now.find("added b"), std::string::npos);
    EXPECT_NE(now.find("line two"), std::string::npos);
    // The whole first hunk goes.
    Worktrees::discardHunk(repos.root(), hs[0].patch);
    EXPECT_NE(repos.read("f.txt").find("line 2\n"), std::string::npos);
    // A patch that no longer applies fails and changes nothing.
    std::string before = repos.read("f.txt");
    EXPECT_THROW(Worktrees::discardHunk(repos.root(), hs[0].patch), PevraError);
    EXPECT_EQ(repos.read("f.txt"), before);

    // Whole files: a changed one is restored, a new one deleted.
    repos.write("other.txt", "changed\n");
    repos.write("brand-new.txt", "new\n");
    Worktrees::discardFile(repos.root(), repos.root(), "", "other.txt");
    Worktrees::discardFile(repos.root(), repos.root(), "", "brand-new.txt");
    EXPECT_EQ(repos.read("other.txt"), "other\n");
    EXPECT_FALSE(Files::exists(repos.root() + "/brand-new.txt"));
    // A path that leads out of the worktree deletes nothing there.
    testkit::TempDir outside;
    std::string victim = outside.write("victim.txt", "x");
    // The leading steps climb to the file system's root, where surplus ones have no effect, and
    // the absolute path then leads down to the outside file.
    std::string rel = "../../../../../../../../.." + victim;
    Worktrees::discardFile(repos.root(), repos.root(), "", rel);
    EXPECT_TRUE(Files::exists(victim));
}

TEST(Changes, DiffFileJSON) {
    DiffFile f{"a/b.swift", 3, 1};
    JSONValue j = f;
    EXPECT_EQ(j, JSONValue::parse(R"({"path":"a/b.swift","added":3,"removed":1})"));
    EXPECT_EQ(j.get<DiffFile>(), f);
    // A missing count is an error, not a silent zero.
    EXPECT_ANY_THROW(JSONValue::parse(R"({"path":"x","added":1})").get<DiffFile>());
}

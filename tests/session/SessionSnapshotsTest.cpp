// Build-time snapshots: files saved while building, build-folder files, stored snapshots of an
// older format, taking over the checkout's snapshots, a borrowed build and the edits since a build.
#include <gtest/gtest.h>

#include <fstream>

#include "BuildTestKit.h"
#include "source/EditPlanner.h"
#include "source/SourceModel.h"
#include "support/Text.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

// Seconds since 1970, in the order the tests rely on: a file stamped kOld (1000) is older than the
// build at kBuild (2000), one stamped kSaved (3000) is newer. Only the order matters, so a changed
// value must keep kOld < kBuild < kSaved.
constexpr double kOld = 1000, kBuild = 2000, kSaved = 3000;

// Keeps the text of info events and drops the other kinds. The mutex is needed because a refresh
// has a background part, so events can arrive while the test thread reads the list.
struct Events {
    std::mutex lock;
    std::vector<std::string> infos;
    void attach(Session& s) {
        s.setOnEvent([this](const Session::Event& e) {
            std::lock_guard g(lock);
            if (e.kind == Session::Event::Kind::info) infos.push_back(e.text);
        });
    }
    // Compares the whole text, not a prefix, so a count inside a message such as "2 file(s)" is
    // checked along with the wording.
    bool has(const std::string& text) {
        std::lock_guard g(lock);
        return std::find(infos.begin(), infos.end(), text) != infos.end();
    }
};

/// A session whose module "App" lists the given files, built at kBuild.
struct SnapshotProject {
    TestSession t;
    Events events;
    // Sets the build's start by hand instead of building, so each file's place before or after the
    // build depends only on the time given to write(). The name also picks the kind of folder: one
    // below ".pevra/worktrees/" makes the session a worktree with a checkout.
    explicit SnapshotProject(const std::string& name = "Snaps") : t(name) {
        events.attach(*t);
        t->builder().setBuildStarted(BuildSupport::dateFrom1970(kBuild));
    }
    // The time is set after the text, because writing stamps the file with the current time. The
    // returned absolute path is the key under which snapshots, stores and queued reloads are
    // looked up.
    std::string write(const std::string& rel, const std::string& text, double time) {
        std::string path = t.folder + "/" + rel;
        Files::writeAtomically(path, text);
        setTime(path, time);
        return path;
    }
    void setSources(const std::vector<std::string>& files) {
        ModuleCompileInfo m;
        m.moduleName = "App";
        m.sourceFiles = files;
        t->setModules({m});
    }
    /// Refreshes and waits for the background part and the reloads it queued.
    std::set<std::string> refresh(bool builtNow = true) {
        t->setState(Session::State::building);  // reloads wait in the queue where the test sees them
        t->builder().refreshSnapshots(builtNow);
        // The background part must be over before the empty job goes onto the work queue. That job
        // then acts as a barrier behind whatever the background part queued; the other way round,
        // a late reload could miss the set returned below.
        t->snapshots().wait();
        t->workQueue->sync([] {});
        return t->changes().queued().files;
    }
};

// Parses the text into a snapshot that also carries the text as its source. The version is
// overwritten afterwards, so a snapshot made with version 5 still has contents of the current
// layout and differs only in its number.
FileSnapshot stored(const std::string& path, const std::string& text, double mtime, int version = FileSnapshot::formatVersion) {
    FileSnapshot s = SourceModel(text, path).snapshot(mtime, text);
    s.version = version;
    return s;
}

// Writes one JSON object keyed by path, the layout the session reads back. Two snapshots with the
// same path would leave only the later one.
void writeStore(const std::string& path, const std::vector<FileSnapshot>& list) {
    JSONValue j = JSONValue::object();
    for (const auto& s : list) j[s.path] = s.toJSON();
    Files::writeAtomically(path, j.dump());
}

}  // namespace

// A warm start built nothing: a file saved after the recorded build is reloaded, and said to be
// saved after the build rather than while building.
TEST(SessionSnapshots, SavesAfterARecordedBuildAreNotSaidToBeDuringIt) {
    SnapshotProject p;
    auto b = p.write("B.swift", "let b = 2\n", kSaved);
    p.setSources({b});
    // The store holds the text the build saw, "let b = 1", while the file now reads "let b = 2"
    // and is stamped 3000, after the build at 2000. That makes B the one file to reload; the false
    // passed to refresh() changes only how the message puts it.
    writeStore(p.t->stateDir() + "/snapshots.json", {stored(b, "let b = 1\n", kOld)});
    EXPECT_EQ(p.refresh(false), (std::set<std::string>{b}));
    EXPECT_TRUE(p.events.has("1 file(s) were saved after the build; reloading them"));
    EXPECT_FALSE(p.events.has("1 file(s) were saved while building; reloading them"));
}

TEST(SessionSnapshots, SavesDuringTheBuildAreReloaded) {
    SnapshotProject p;
    auto a = p.write("A.swift", "let a = 1\n", kOld);
    auto b = p.write("B.swift", "let b = 2 // saved while building\n", kSaved);
    auto c = p.write("C.swift", "let c = 3\n", kSaved);
    auto same = p.write("Same.swift", "let s = 1\n", kSaved);
    auto generated = p.write("DerivedData/gen/Gen.swift", "let g = 1\n", kSaved);
    auto older = p.write("Older.swift", "let o = 1\n", kOld);
    // One file for each way a snapshot can come about. A is unchanged since before the build and
    // is read from disk; B has stored text that differs; C was saved late with nothing stored;
    // Same was saved late with its stored text; Gen lies in the build folder; Older has a stored
    // snapshot of format 5.
    p.setSources({a, b, c, same, generated, older});
    writeStore(p.t->stateDir() + "/snapshots.json",
               {stored(b, "let b = 1\n", kOld), stored(same, "let s = 1\n", kOld), stored(older, "let o = 1\n", kOld, 5)});

    auto reloaded = p.refresh();
    // Same.swift is as new as B, but its text equals the stored one, so a newer time alone doesn't
    // cause a reload. Gen.swift is newer too and is left out because it lies under DerivedData.
    EXPECT_EQ(reloaded, (std::set<std::string>{b, c}));
    EXPECT_TRUE(p.events.has("2 file(s) were saved while building; reloading them"));
    // Six files are listed and five get a snapshot: C is missing, since its text at build time is
    // unknown and the saved text must not pass for it.
    EXPECT_TRUE(p.events.has("snapshotted 5 source files"));
    ASSERT_TRUE(p.t->snapshots().snapshot(a));
    EXPECT_EQ(p.t->snapshots().snapshot(a)->source, "let a = 1\n");
    ASSERT_TRUE(p.t->snapshots().snapshot(b));
    EXPECT_EQ(p.t->snapshots().snapshot(b)->source, "let b = 1\n");  // the build's text, not the saved one
    EXPECT_FALSE(p.t->snapshots().snapshot(c));
    EXPECT_EQ(p.t->snapshots().snapshot(generated)->source, "let g = 1\n");
    EXPECT_EQ(p.t->snapshots().snapshot(older)->version, FileSnapshot::formatVersion);
    auto store = Json::parse(*Files::read(p.t->stateDir() + "/snapshots.json"));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->size(), 5u);
    // An entry for C here would let a later start take the text saved during the build for the
    // text that was built.
    EXPECT_FALSE(store->contains(c));
}

TEST(SessionSnapshots, DamagedStoreCountsAsNone) {
    // The inputs run from JSON that breaks off, through a wrong top-level type and wrong field
    // types, to an entry lacking decls and one whose source is null. None may throw or cause a
    // reload; A is older than the build, so its snapshot can be made from disk whatever the store
    // holds.
    for (const std::string damaged :
         {"{\"/x.swift\": ", "[1, 2]", "{\"/x.swift\": {\"path\": 3}}", "{\"/x.swift\": 5}",
          "{\"/x.swift\": {\"path\": \"/x.swift\", \"mtime\": 1, \"decls\": {\"a\": 1}}}",
          "{\"/x.swift\": {\"path\": \"/x.swift\", \"mtime\": 1}}",
          "{\"/x.swift\": {\"path\": \"/x.swift\", \"mtime\": 1, \"decls\": {}, \"source\": null}}"}) {
        SnapshotProject p;
        auto a = p.write("A.swift", "let a = 1\n", kOld);
        p.setSources({a});
        Files::writeAtomically(p.t->stateDir() + "/snapshots.json", damaged);
        EXPECT_TRUE(p.refresh().empty()) << damaged;
        EXPECT_TRUE(p.t->snapshots().snapshot(a)) << damaged;
    }
}

TEST(SessionSnapshots, StoredSnapshotsWithUnknownFieldsAreRead) {
    SnapshotProject p;
    auto a = p.write("A.swift", "let a = 1\n", kOld);
    p.setSources({a});
    JSONValue entry = stored(a, "let a = 1\n", kOld).toJSON();
    entry["later"] = {{"nested", {1, 2, {{"x", nullptr}}}}};
    // Parsing "let a = 1" yields no key called "marker", so finding it afterwards proves that the
    // stored entry was used rather than a snapshot made afresh from the file.
    entry["decls"]["marker"] = "stored";
    Files::writeAtomically(p.t->stateDir() + "/snapshots.json", JSONValue{{a, entry}}.dump());
    EXPECT_TRUE(p.refresh().empty());
    ASSERT_TRUE(p.t->snapshots().snapshot(a));
    EXPECT_EQ(p.t->snapshots().snapshot(a)->decls.count("marker"), 1u);
}

// The store read last is kept in memory; a store replaced, or rewritten in place, is read again.
TEST(SessionSnapshots, AChangedStoreIsReadAgain) {
    SnapshotProject p;
    auto a = p.write("A.swift", "let a = 1\n", kOld);
    p.setSources({a});
    const std::string store = p.t->stateDir() + "/snapshots.json";
    // The markers "one", "two" and "thr" have the same length, so the stores written here are
    // equally long and a changed size can't give the rewrite away.
    auto storeWith = [&](const std::string& marker) {
        JSONValue entry = stored(a, "let a = 1\n", kOld).toJSON();
        entry["decls"]["marker"] = marker;
        return JSONValue{{a, entry}}.dump();
    };
    // Refreshes first and then reads the marker, so each call shows which store that refresh used.
    // "none" would mean the snapshot was made from the file's text instead of the store.
    auto marker = [&] {
        p.refresh();
        auto s = p.t->snapshots().snapshot(a);
        return s && s->decls.count("marker") ? s->decls.at("marker") : std::string("none");
    };
    Files::writeAtomically(store, storeWith("one"));
    EXPECT_EQ(marker(), "one");
    EXPECT_EQ(marker(), "one");
    Files::writeAtomically(store, storeWith("two"));
    EXPECT_EQ(marker(), "two");
    {
        // Truncating rewrites the existing file, unlike the replacement above. The block closes
        // the stream, so the whole text is written out before the time is set; a write after
        // setTime would stamp the file anew.
        std::ofstream inPlace(store, std::ios::trunc | std::ios::binary);
        inPlace << storeWith("thr");
    }
    setTime(store, 5000);
    EXPECT_EQ(marker(), "thr");
}

TEST(SessionSnapshots, AnOlderFormatIsRebuiltOnFirstUse) {
    SnapshotProject p;
    // Version 4 with its source kept, so it can be made again from that text. The copy below loses
    // its source and so has nothing to be rebuilt from.
    FileSnapshot old = stored("/p/A.swift", "let a = 1\n", 5, 4);
    FileSnapshot bare = old;
    bare.path = "/p/B.swift";
    bare.source.reset();
    p.t->snapshots().setTable({{old.path, old}, {bare.path, bare}});
    const int64_t generation = p.t->snapshots().generation();
    auto remade = p.t->snapshots().snapshot("/p/A.swift");
    ASSERT_TRUE(remade);
    EXPECT_EQ(remade->version, FileSnapshot::formatVersion);
    EXPECT_EQ(remade->mtime, 5);
    // Rebuilding counts as one change of the table, so whoever compares generations notices it.
    // The recorded time stays 5, because only the format is new and not the text.
    EXPECT_EQ(p.t->snapshots().generation(), generation + 1);
    EXPECT_FALSE(p.t->snapshots().snapshot("/p/B.swift"));
    EXPECT_FALSE(p.t->snapshots().snapshot("/p/none.swift"));
}

TEST(SessionSnapshots, AWorktreeTakesOverTheCheckoutsSnapshotsWhereTheTextIsTheSame) {
    SnapshotProject p("Proj/.pevra/worktrees/task");
    // More files than the synchronous part snapshots, so the last ones come from the background.
    std::vector<std::string> files;
    for (int i = 0; i < 60; ++i) files.push_back(p.write("F" + std::to_string(i) + ".swift", "let f = 1\n", kOld));
    auto same = p.write("Same.swift", "let same = 1\n", kOld);
    auto differs = p.write("Differs.swift", "let mine = 1\n", kOld);
    files.push_back(same);
    files.push_back(differs);
    p.setSources(files);
    const std::string theirState = SessionBasics::stateDirFor(*p.t->checkoutFolder());
    // Path and time are deliberately the checkout's own: after the takeover the snapshot must
    // carry this folder's path and time 1000 instead of 7. The test writes no such file into the
    // checkout, so the text compared is the one held in its store.
    FileSnapshot theirSame = stored(*p.t->checkoutFolder() + "/Same.swift", "let same = 1\n", 7);
    theirSame.decls["marker"] = "theirs";
    FileSnapshot theirDiffers = stored(*p.t->checkoutFolder() + "/Differs.swift", "let theirs = 1\n", 7);
    theirDiffers.decls["marker"] = "theirs";
    writeStore(theirState + "/snapshots.json", {theirSame, theirDiffers});

    EXPECT_TRUE(p.refresh().empty());
    EXPECT_TRUE(p.events.has("snapshotted 62 source files (the checkout's where the text is the same)"));
    auto taken = p.t->snapshots().snapshot(same);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->decls.count("marker"), 1u);
    EXPECT_EQ(taken->path, same);
    EXPECT_EQ(taken->mtime, kOld);
    // Differs.swift exists in both places but with other text, so its snapshot is made from this
    // folder's file and lacks the checkout's marker.
    EXPECT_EQ(p.t->snapshots().snapshot(differs)->decls.count("marker"), 0u);
}

TEST(SessionSnapshots, ABorrowedBuildFillsBorrowedDiffersAndWritesNothing) {
    SnapshotProject p("Proj/.pevra/worktrees/task");
    auto same = p.write("Same.swift", "let same = 1\n", kOld);
    auto differs = p.write("Differs.swift", "let mine = 1\n", kOld);
    auto own = p.write("Own.swift", "let own = 1\n", kOld);
    p.setSources({same, differs, own});
    const std::string theirState = SessionBasics::stateDirFor(*p.t->checkoutFolder());
    writeStore(theirState + "/snapshots.json", {stored(*p.t->checkoutFolder() + "/Same.swift", "let same = 1\n", 7),
                                                stored(*p.t->checkoutFolder() + "/Differs.swift", "let theirs = 1\n", 7)});
    // The running build is now the checkout's, started at kBuild, and the snapshots have to
    // describe that build's text rather than this folder's.
    p.t->builder().setBorrowed(Session::Borrowed{theirState, "2000", {}, BuildSupport::dateFrom1970(kBuild), {}});

    // All three files are older than the build, so times would report nothing. Differs.swift is
    // reloaded because its text isn't the borrowed build's; Own.swift has no entry in the
    // checkout's store and isn't counted as differing.
    EXPECT_EQ(p.refresh(), std::set<std::string>{differs});
    EXPECT_EQ(p.t->snapshots().borrowedDiffers(), std::set<std::string>{differs});
    EXPECT_TRUE(p.events.has("snapshotted 3 source files (the checkout's build's)"));
    EXPECT_TRUE(p.events.has("1 file(s) here differ from the checkout's build; reloading them"));
    EXPECT_EQ(p.t->snapshots().snapshot(differs)->source, "let theirs = 1\n");
    EXPECT_FALSE(Files::exists(p.t->stateDir() + "/snapshots.json"));

    // Leaving the borrowed build keeps the edits as this folder's own snapshots.
    p.t->builder().keepSnapshotsForOwnBuild();
    auto store = Json::parse(*Files::read(p.t->stateDir() + "/snapshots.json"));
    ASSERT_TRUE(store);
    // Before this call the snapshot of Differs.swift held "let theirs = 1", the borrowed build's
    // text. The store now gets the folder's own text, which is what a build made here would
    // compile.
    EXPECT_EQ((*store)[differs]["source"], "let mine = 1\n");
    EXPECT_EQ((*store)[same]["source"], "let same = 1\n");
}

TEST(SessionSnapshots, EditsSinceBuild) {
    SnapshotProject p;
    auto a = p.write("A.swift", "", kSaved);
    auto b = p.write("B.swift", "", kOld);
    auto c = p.write("C.swift", "", kSaved);
    auto generated = p.write("DerivedData/G.swift", "", kSaved);
    p.setSources({c, a, b, generated});
    // A is also one of the module's files, so it is listed once, at its place among them. The two
    // foreign paths come first and in sorted order, whatever order they are given in here; then C
    // before A, as the module lists them.
    p.t->snapshots().setBorrowedDiffers({"/z/Z.swift", a, "/m/M.swift"});
    EXPECT_EQ(p.t->builder().editsSinceBuild(), (std::vector<std::string>{"/m/M.swift", "/z/Z.swift", c, a}));
    // Files compiled live beside the build (new or moved) come after, once each; an old one stays out.
    auto moved = p.write("Moved.swift", "", kSaved);
    auto adopted = p.write("Adopted.swift", "", kOld);
    p.t->files().setAdopted({{"App", {moved, adopted, c}}});
    EXPECT_EQ(p.t->builder().editsSinceBuild(), (std::vector<std::string>{"/m/M.swift", "/z/Z.swift", c, a, moved}));
    // Without a build start there is nothing to compare with, so even the borrowed differences are
    // left out.
    p.t->builder().setBuildStarted(std::nullopt);
    EXPECT_TRUE(p.t->builder().editsSinceBuild().empty());
}

// A snapshot stored before keys told `#if` branches apart holds one hash for two members: it is made
// again from its text before any plan, so the unchanged file plans nothing.
TEST(SessionSnapshots, ASnapshotOfTheEarlierKeyFormatNeverGivesAFalsePlan) {
    SnapshotProject p;
    const std::string text = "struct Bar {\n#if os(iOS)\n    func height() -> Int { 44 }\n#else\n"
                             "    func height() -> Int { 52 }\n#endif\n}\n";
    auto path = p.write("Bar.swift", text, kOld);
    p.setSources({path});
    // Both height() members share one key, and it holds only the hash of the second body, "{ 52
    // }". Compared with the current text, which has a key for each branch, this could look like an
    // edit although nothing changed.
    FileSnapshot earlier(path, kOld, {{"|type|Bar", hash(": |||")}, {"Bar|func|height()|()-> Int", hash("{ 52 }")}},
                         {{"Bar|func|height()|()-> Int", hash("")}}, {{"Bar", ""}}, {}, text);
    earlier.version = 6;
    writeStore(p.t->stateDir() + "/snapshots.json", {earlier});
    p.refresh();
    auto snapshot = p.t->snapshots().snapshot(path);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->isCurrent());
    // The type and one entry for each `#if` branch make three, where the stored snapshot had two.
    // This shows that it was made again and not merely given a new version number.
    EXPECT_EQ(snapshot->decls.size(), 3u);
    EditPlan plan = EditPlanner::plan(SourceModel(text, path), &*snapshot, "App");
    EXPECT_EQ(plan.outcome, EditPlan::Outcome::nothing) << Text::joined(plan.reasons, "; ");
}

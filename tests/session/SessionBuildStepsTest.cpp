// The build's companions that need no build: progress lines, touching sources, cleaning, and the
// records of asset, resource and module-copy steps with the copying of emitted interfaces.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "BuildTestKit.h"
#include "platform/Host.h"
#include "TestKit.h"

using namespace pevra;
using namespace pevra::testkit;

// Feeds log text and small files to the parts of a build that work without xcodebuild, then checks
// what they return or leave on disk. The record tests put entries into the session's records, hand
// log text to the recording calls, and compare the merged result in memory with the JSON saved in
// the state folder. Where a test must tell a written file from one left alone, it first sets the
// file's date to 1000, because a write would move the date to now. A test that needs a session
// makes its own, so no state passes from one to the next.
TEST(SessionBuildSteps, ProgressLine) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"  CompileSwift normal arm64 /p/App/View.swift (in target 'App' from project 'App')", "compiling View.swift"},
        {"SwiftCompile normal arm64 Compiling\\ View.swift /p/App/View.swift", "compiling View.swift"},
        {"Ld /p/Build/App.app/App normal (in target 'App')", "linking App"},
        {"SwiftDriver\\ Compilation App normal arm64 com.apple.xcode.tools.swift.compiler", "compiling module App"},
        {"SwiftDriver App normal arm64", "compiling module App"},
        {"CompileC /p/x.o /p/x.c normal arm64 c", "compiling x.o"},
        {"CompileAssetCatalog /p/App.app /p/Assets.xcassets", "compiling assets"},
        {"CompileStoryboard /p/Main.storyboard", "compiling Main.storyboard"},
        {"ProcessInfoPlistFile /p/App.app/Info.plist /p/Info.plist", "processing Info.plist"},
        {"Resolve Package Graph", "resolving packages"},
        {"CodeSign /p/App.app", "signing"},
        {"CpResource /p/a.txt /p/App.app/a.txt", "copying resources"},
        {"Copy /p/b /p/a", "copying resources"},
        {"Ld", std::nullopt},
        {"note: Using codesigning identity override", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(BuildSupport::progressLine(line), expected) << line;
}

// Of 300 sources exactly 201 get a new date. Which ones is left open, since the order of a folder
// walk is not fixed; only the sum is compared.
TEST(SessionBuildSteps, TouchingStopsAt201AndStaysOutOfSkippedFoldersAndLinks) {
    TestSession t("Touchy");
    // The date is set after the write, as writing leaves the current time. From then on 1000 means
    // "not touched".
    auto write = [&](const std::string& rel) {
        std::string path = t.folder + "/" + rel;
        Files::writeAtomically(path, "let x = 1\n");
        setTime(path, 1000);
        return path;
    };
    for (int i = 0; i < 300; ++i) write("Sources/F" + std::to_string(i) + ".swift");
    auto worktree = write(".pevra/worktrees/t/x.swift");
    auto built = write("build/y.swift");
    // This folder lies outside the project and is reached only through the link below. A walk that
    // followed links would change files that do not belong to the project.
    TempDir outside;
    auto linked = outside.write("Linked/z.swift", "let z = 1\n");
    // Files written through the TempDir do not pass through the lambda above, so the date is set
    // by hand.
    setTime(linked, 1000);
    ::symlink((outside / "Linked").c_str(), (t.folder + "/Linked").c_str());
    t->setContainer(XcodeContainer{XcodeContainer::Kind::project, t.folder + "/Touchy.xcodeproj"});

    t->builder().touchOneSourcePerTarget();
    int touched = 0;
    // Each comparison adds 0 or 1, so an untouched file, still at exactly 1000, adds nothing.
    for (int i = 0; i < 300; ++i) touched += *Files::modificationTime(t.folder + "/Sources/F" + std::to_string(i) + ".swift") > 1000;
    EXPECT_EQ(touched, 201);
    EXPECT_EQ(*Files::modificationTime(worktree), 1000);
    EXPECT_EQ(*Files::modificationTime(built), 1000);
    EXPECT_EQ(*Files::modificationTime(linked), 1000);
}

// Ten entries go in and three stay. The comparison takes the whole listing, so a leftover under an
// unexpected name fails the test as well.
TEST(SessionBuildSteps, CleaningKeepsWhatMarksTheRecordIncomplete) {
    TestSession t;
    const std::string s = t->stateDir();
    t->cleanBuildFolder();  // nothing there yet: nothing happens
    // The last two names lie in subfolders, so cleaning has to remove folders with content and not
    // just plain files.
    for (const char* name : {"modules.json", "snapshots.json", "build.log", "jobs.json", "build-resources.json",
                             "links.json", "links-recorded", "build-stamp", "DerivedData/x", "thunks/y"})
        Files::writeAtomically(s + "/" + name, "x");
    t->cleanBuildFolder();
    std::vector<std::string> left = *Files::list(s);
    // A folder listing has no promised order, and the vectors are compared element by element.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"build-stamp", "links-recorded", "links.json"}));
}

// Each kind of record merges by its own rule: a logged asset step replaces its earlier form, a
// resource step replaces the one with the same destination, and module copies join their
// destinations under the emitted file.
TEST(SessionBuildSteps, RecordsMergeWithEarlierBuilds) {
    TestSession t;
    const std::string s = t->stateDir();
    const std::string log = *Files::read(pevra::testkit::fixturesDir() + "/buildlogs/app-debug.log");
    auto logged = BuildLog::parseAssetCatalogs(log);
    ASSERT_FALSE(logged.empty());
    // Only the command differs from the logged step. The two must still count as the same step, or
    // the old command would stay next to the new one.
    BuildLog::AssetStep stored = logged[0];
    stored.command = {"actool", "from an earlier build"};
    BuildLog::AssetStep other{{"/p/B.xcassets"}, "/p", {"actool"}, "/out", {}, std::nullopt};
    t->records().assetSteps = {stored, other};
    t->records().recordAssetSteps({log});
    // With n steps in the log, n + 1 remain: the n logged ones and "other", which the log doesn't
    // mention. "stored" has given way to logged[0]; had it stayed, there would be n + 2.
    ASSERT_EQ(t->records().assetSteps.size(), logged.size() + 1);
    EXPECT_NE(std::find(t->records().assetSteps.begin(), t->records().assetSteps.end(), logged[0]), t->records().assetSteps.end());
    EXPECT_NE(std::find(t->records().assetSteps.begin(), t->records().assetSteps.end(), other), t->records().assetSteps.end());
    EXPECT_EQ(BuildLog::AssetStep::decodeList(*Files::read(s + "/assets.json")), t->records().assetSteps);

    // Two logged steps for the same destination: the later one stays.
    const std::string copy =
        "CpResource /d/App.app/seed.json /p/{}/seed.json (in target 'App' from project 'App')\n"
        "    cd /p\n"
        "    builtin-copy -exclude .DS_Store -resolve-src-symlinks /p/{}/seed.json /d/App.app\n\n";
    // Both steps write /d/App.app/seed.json, one from /p/first and one from /p/second.
    const std::string resourceLog = Text::replacingAll(copy, "{}", "first") + Text::replacingAll(copy, "{}", "second");
    auto parsed = BuildLog::parseResources(resourceLog);
    // The parser must hand over both steps, otherwise the check below would not show that
    // recording is what drops the earlier one.
    ASSERT_EQ(parsed.size(), 2u);
    ASSERT_EQ(parsed[0].dest, parsed[1].dest);
    t->records().recordResourceSteps({resourceLog});
    EXPECT_EQ(t->records().resourceSteps, std::vector<BuildLog::ResourceStep>{parsed[1]});
    EXPECT_EQ(BuildLog::ResourceStep::decodeList(*Files::read(s + "/resources.json")), t->records().resourceSteps);

    // No logs and no file: an empty object is written back.
    t->records().recordModuleCopies({});
    EXPECT_EQ(*Files::read(s + "/module-copies.json"), "{}");
    const std::string objects = "/d/Build/Intermediates.noindex/App.build/Debug/Kit.build/Objects-normal/arm64";
    const std::string copyLog = "Copy /d/Products/Kit.swiftmodule/arm64.swiftmodule " + objects +
                                "/Kit.swiftmodule (in target 'Kit' from project 'App')\n"
                                "    cd /p\n"
                                "    builtin-copy -resolve-src-symlinks -rename " + objects +
                                "/Kit.swiftmodule /d/Products/Kit.swiftmodule/arm64.swiftmodule\n\n";
    ASSERT_EQ(BuildLog::parseModuleCopies(copyLog).size(), 1u);
    // The earlier entry holds the destination the log will name and one it won't. Passing the log
    // twice then offers the first destination three times in all; it must be listed once, and
    // "/elsewhere" must survive.
    t->records().moduleCopies[objects + "/Kit.swiftmodule"] = {"/d/Products/Kit.swiftmodule/arm64.swiftmodule", "/elsewhere"};
    t->records().recordModuleCopies({copyLog, copyLog});
    EXPECT_EQ(t->records().moduleCopies[objects + "/Kit.swiftmodule"],
              (std::vector<std::string>{"/d/Products/Kit.swiftmodule/arm64.swiftmodule", "/elsewhere"}));

    // A damaged file reads as no copies.
    Files::writeAtomically(s + "/module-copies.json", "{\"a\": [1]");
    // Memory is emptied first, so anything the map holds afterwards could only have come from the
    // damaged file.
    t->records().moduleCopies.clear();
    t->records().recordModuleCopies({});
    EXPECT_TRUE(t->records().moduleCopies.empty());
}

TEST(SessionBuildSteps, CopyingAnEmittedInterface) {
    TestSession t;
    TempDir d;
    // The folder and base name of this path decide which records apply: Kit.swiftdoc beside it
    // belongs to the same output, while KitOther.swiftmodule and a Kit.swiftmodule in another
    // folder do not.
    const std::string emit = d.write("obj/Kit.swiftmodule", "new module");
    d.write("obj/Kit.swiftdoc", "new doc");
    d.write("obj/KitOther.swiftmodule", "unrelated");
    const std::string same = d.write("out/same.swiftmodule", "new module");
    setTime(same, 1000);
    const std::string missing = d / "out/missing.swiftmodule";
    const std::string stale = d.write("out/stale.swiftdoc", "old doc");
    t->records().moduleCopies = {{d / "obj/Kit.swiftmodule", {same, missing}},
                       {d / "obj/Kit.swiftdoc", {stale, d / "no/folder/x"}},
                       {d / "obj/KitOther.swiftmodule", {d / "out/other"}},
                       {d / "elsewhere/Kit.swiftmodule", {d / "out/elsewhere"}}};
    // The result counts files written: "missing" and "stale" make 2. "same" already has the new
    // bytes, and no/folder/x is not counted because its folder does not exist.
    EXPECT_EQ(t->records().copyEmittedInterface("Kit", emit, {}), 2);
    EXPECT_EQ(*Files::modificationTime(same), 1000);  // same bytes: left alone
    EXPECT_EQ(Files::read(missing), "new module");
    EXPECT_EQ(Files::read(stale), "new doc");
    EXPECT_FALSE(Files::exists(d / "out/other"));
    EXPECT_FALSE(Files::exists(d / "out/elsewhere"));
    // No partial file with this suffix may stay beside the finished copy.
    EXPECT_FALSE(Files::exists(missing + ".pevra-new"));

    // Nothing recorded: the module's bundle in the search paths names the places.
    t->records().moduleCopies.clear();
    const std::string bundle = d / "search2/Kit.swiftmodule";
    d.write("search1/Other.swiftmodule/x.swiftmodule", "x");
    d.write("search2/Kit.swiftmodule/arm64-apple-ios-simulator.swiftmodule", "old");
    d.write("search2/Kit.swiftmodule/arm64-apple-ios-simulator.swiftdoc", "old");
    // search0 and search3 don't exist and search1 holds only another module, so search2 alone
    // supplies places. Its two files keep their architecture names and take new contents by
    // extension, which makes 2.
    EXPECT_EQ(t->records().copyEmittedInterface("Kit", emit, {d / "search0", d / "search1", d / "search2", d / "search3"}), 2);
    EXPECT_EQ(Files::read(bundle + "/arm64-apple-ios-simulator.swiftmodule"), "new module");
    EXPECT_EQ(Files::read(bundle + "/arm64-apple-ios-simulator.swiftdoc"), "new doc");
    // The bundle had no Project folder, and copying must not create one.
    EXPECT_FALSE(Files::exists(bundle + "/Project"));
}

TEST(SessionBuildSteps, OnlyTheSimulatorsArchitectureGivesCompileRecords) {
    const std::string log = *Files::read(pevra::testkit::fixturesDir() + "/buildlogs/app-debug.log");
    const auto all = BuildLog::parseModules(log);
    ASSERT_FALSE(all.empty());
    // Rewriting the log to the host's simulator architecture makes the count hold on every
    // machine. The spaces in the pattern keep paths such as Objects-normal/arm64 unchanged.
    const std::string ours = Text::replacingAll(log, " normal arm64 ", " normal " + Host::simulatorArch() + " ");
    EXPECT_EQ(BuildSupport::compileRecords(ours).size(), all.size());
    // No simulator runs armv7k, so on any host these compiles must give no records.
    const std::string other = Text::replacingAll(log, " normal arm64 ", " normal armv7k ");
    EXPECT_TRUE(BuildSupport::compileRecords(other).empty());
}

// An image is current only if the source still has the recorded text hash and the library file
// exists. Of the four entries only "kept" meets both: "edited" was recorded with b = 0 but now
// reads b = 1.
TEST(SessionBuildSteps, SavedDatesAndCurrentEarlyImages) {
    TestSession t;
    TempDir d;
    const std::string kept = d.write("Kept.swift", "let a = 1\n");
    const std::string edited = d.write("Edited.swift", "let b = 1\n");
    const std::string lib = d.write("1.so", "");
    const std::string libless = d.write("Libless.swift", "let c = 1\n");
    t->files().setLaunchImage(kept, Session::LaunchImage{lib, {}, {}, {}, BuildSupport::textHash("let a = 1\n"), {}, 1});
    t->files().setLaunchImage(edited, Session::LaunchImage{lib, {}, {}, {}, BuildSupport::textHash("let b = 0\n"), {}, 2});
    // The recorded hash is that of an empty text, so code that read a missing source as empty
    // would wrongly count this image as current.
    t->files().setLaunchImage(d / "Gone.swift", Session::LaunchImage{lib, {}, {}, {}, BuildSupport::textHash(""), {}, 3});
    // A pruned library is not current either, or the replay would skip a file whose new code never loads.
    t->files().setLaunchImage(libless, Session::LaunchImage{d / "4.so", {}, {}, {}, BuildSupport::textHash("let c = 1\n"), {}, 4});
    EXPECT_EQ(t->files().preloadedCurrent(), std::vector<std::string>{kept});

    setTime(kept, 1000);
    // Setting a modification date back makes the kernel set the status-change time to now, so an
    // old date cannot hide a recent save.
    EXPECT_GT(BuildSupport::secondsSince1970(BuildSupport::savedDate(kept)), 1000);  // the status change is later
    // A missing file gets a date more than 1e10 seconds, about 317 years, before 1970, so it
    // compares as older than any build.
    EXPECT_LT(BuildSupport::savedDate(d / "Gone.swift"), BuildSupport::dateFrom1970(-1e10));
}

// Build currency on a recorded project whose file dates the tests set, loading the recorded
// build, the resource digests, and the path helpers the currency check and borrowing share.
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "BuildTestKit.h"
#include "platform/Paths.h"
#include "support/PevraError.h"

using namespace pevra;
using namespace pevra::testkit;

// Starts from a project with a recorded build, changes something on disk or in the record, and
// compares the currency check's answer with an expected sentence: "current", or the reason a new
// build is needed. Files are judged by their date against the build stamp; a resource with a later
// date still passes if its recorded digest matches its bytes. Edited module sources are tolerated
// up to a limit, while deleted ones are reported by name. The later tests take up the pieces this
// rests on: the stamp, the writing of digests, the loading of the records, and the comparing of
// paths under different spellings.
TEST(BuildCurrency, Table) {
    using P = RecordedProject;
    // "setup" receives a project that is already current, as the first case proves, so any other
    // verdict comes from what the setup did.
    struct Case {
        const char* name;
        std::function<void(P&)> setup;
        std::string verdict;
    };
    // The two cases with 12 and 13 edited sources pin the limit: 12 files still pass, one more
    // does not. A Swift file that no module lists gets no such allowance and is reported by name
    // at once.
    const std::vector<Case> cases = {
        {"untouched project", [](P&) {}, "current"},
        {"stamp with a newline", [](P& p) { p.state("build-stamp", "2000.5\n"); }, "current"},
        {"stamp of letters", [](P& p) { p.state("build-stamp", "abc"); }, "no build of this project recorded yet"},
        {"stamp truncated to nothing", [](P& p) { p.state("build-stamp", ""); }, "no build of this project recorded yet"},
        {"no stamp", [](P& p) { p.t->invalidateBuildStamp(); }, "no build of this project recorded yet"},
        {"app gone", [](P& p) { Files::removeAll(p.app); }, "the built app is gone"},
        {"Info.plist unreadable", [](P& p) { Files::writeAtomically(p.app + "/Info.plist", "<plist><dict>"); },
         "the last build didn't finish"},
        {"identifier empty", [](P& p) { Files::writeAtomically(p.app + "/Info.plist", P::infoPlist("", "App")); },
         "the last build didn't finish"},
        {"executable missing", [](P& p) { Files::removeAll(p.app + "/App"); }, "the last build didn't finish"},
        {"links-recorded missing", [](P& p) { Files::removeAll(p.t->stateDir() + "/links-recorded"); },
         "the build record is incomplete"},
        {"12 edited sources", [](P& p) { for (int i = 0; i < 12; ++i) setTime(p.sources[i], P::edited); }, "current"},
        {"13 edited sources", [](P& p) { for (int i = 0; i < 13; ++i) setTime(p.sources[i], P::edited); },
         "13 files changed since the last build"},
        {"resource saved again with the same bytes",
         [](P& p) {
             auto png = p.write("App/Assets.xcassets/Logo.imageset/logo.png", "PNG");
             // The digest must be taken before the date moves. The later date makes the file
             // suspect, and the equal digest then clears it.
             p.recordDigests({png});
             setTime(png, P::edited);
         },
         "current"},
        {"resource with changed bytes",
         [](P& p) {
             auto strings = p.write("App/en.lproj/Localizable.strings", "\"a\" = \"b\";");
             // The digest covers the text with "b". The rewrite to "c" gets a late date as well,
             // so neither date nor digest can clear the file.
             p.recordDigests({strings});
             p.write("App/en.lproj/Localizable.strings", "\"a\" = \"c\";", P::edited);
         },
         "Localizable.strings changed since the last build"},
        {"new Swift file outside the modules", [](P& p) { p.write("App/New.swift", "let n = 1\n", P::edited); },
         "New.swift changed since the last build"},
        {"deleted resource with a digest",
         [](P& p) {
             auto json = p.write("App/data.json", "{}");
             // A deleted file has no date left to compare. Its entry among the digests is what
             // shows that the build had used it.
             p.recordDigests({json});
             Files::removeAll(json);
         },
         "data.json is gone since the last build"},
        {"deleted recorded source", [](P& p) { Files::removeAll(p.sources[3]); }, "File3.swift is gone since the last build"},
        {"13 edited sources recorded through a link to the project",
         [](P& p) {
             // The record spells the sources through the link while a walk of the project finds
             // their real paths. Both must be taken for the same files: 13 edits count as 13,
             // neither doubled to 26 nor reported as files outside the modules.
             std::string link = p.t.home.home() + "/linked";
             ::symlink(p.t.folder.c_str(), link.c_str());
             ModuleCompileInfo m;
             m.moduleName = "App";
             m.arch = "arm64";
             // Swaps the project folder at the front for the link and keeps the rest of the path.
             for (const auto& s : p.sources) m.sourceFiles.push_back(link + s.substr(p.t.folder.size()));
             p.state("modules.json", ModuleCompileInfo::encodeList({m}));
             for (int i = 0; i < 13; ++i) setTime(p.sources[i], P::edited);
         },
         "13 files changed since the last build"},
        {"a source in two modules deleted, with a digest of it too",
         [](P& p) {
             auto records = ModuleCompileInfo::decodeList(*Files::read(p.t->stateDir() + "/modules.json"));
             ModuleCompileInfo twin = records->front();
             twin.moduleName = "Twin";
             // sources[3] is now known from three places: the first module, the twin and the
             // digests. Deleting it must still give one message naming one file.
             twin.sourceFiles = {p.sources[5], p.sources[3]};
             records->push_back(twin);
             p.state("modules.json", ModuleCompileInfo::encodeList(*records));
             p.recordDigests({p.sources[3]});
             Files::removeAll(p.sources[3]);
         },
         "File3.swift is gone since the last build"},
        {"deleted package sources",
         [](P& p) {
             std::string packages = p.t.home.home() + "/Packages";
             XcodeBuild build({XcodeContainer::Kind::project, p.t.folder + "/App.xcodeproj"}, "App", "/dd", "d");
             // The trailing "/./" makes a plain prefix comparison with the source paths fail, so
             // the folder has to be normalised first.
             build.sharedPackagesDir = packages + "/./";
             p.t->builder().setXcodeBuild(build);
             ModuleCompileInfo kit;
             kit.moduleName = "Kit";
             kit.arch = "arm64";
             // None of these files exists. The first lies under the shared packages folder, the
             // other two have SourcePackages or DerivedData in their path; such sources may be
             // missing without making the build out of date.
             kit.sourceFiles = {packages + "/kit/Kit.swift", "/elsewhere/SourcePackages/x/X.swift",
                                "/elsewhere/DerivedData/y/Y.swift"};
             auto records = ModuleCompileInfo::decodeList(*Files::read(p.t->stateDir() + "/modules.json"));
             records->push_back(kit);
             p.state("modules.json", ModuleCompileInfo::encodeList(*records));
         },
         "current"},
        {"changes in every skipped folder and hidden files",
         [](P& p) {
             // Takes the folder names from the code under test, so a folder added to that list is
             // covered here too. The .json files would count as changed resources anywhere else.
             for (const auto& folder : BuildSupport::skippedFolders()) p.write("App/" + folder + "/x.json", "{}", P::edited);
             p.write("App/.hidden.json", "{}", P::edited);
             p.write("App/.cache/x.json", "{}", P::edited);
         },
         "current"},
        {"no digests at all", [](P& p) { p.write("App/Info.plist", "<plist/>", P::edited); },
         "Info.plist changed since the last build"},
        {"digests not JSON",
         [](P& p) {
             auto png = p.write("App/a.png", "PNG");
             p.recordDigests({png});
             std::string text = *Files::read(p.t->stateDir() + "/build-resources.json");
             // Half of the text is no longer valid JSON, so no digest can be read. The date alone
             // then decides, and the file counts as changed though its bytes are the same.
             p.state("build-resources.json", text.substr(0, text.size() / 2));
             setTime(png, P::edited);
         },
         "a.png changed since the last build"},
        {"files that are not build inputs", [](P& p) { p.write("App/notes.txt", "x", P::edited); }, "current"},
        {"a symbolic link loop and a dangling link",
         [](P& p) {
             ::symlink(p.t.folder.c_str(), (p.t.folder + "/App/loop").c_str());
             ::symlink("/nowhere/x.json", (p.t.folder + "/App/gone.json").c_str());
         },
         "current"},
    };
    for (const auto& c : cases) {
        // Setups delete files and rewrite records, so each case needs a project of its own.
        RecordedProject p;
        c.setup(p);
        EXPECT_EQ(p.verdict(), c.verdict) << c.name;
    }
}

TEST(BuildCurrency, TheStampIsTheRecordedInstant) {
    RecordedProject p;
    p.state("build-stamp", "123.5\n");
    // The stamp has moved back to 123.5, so the sources need an earlier date; more than 12 of them
    // dated after it would change the verdict.
    for (const auto& s : p.sources) setTime(s, 100);
    std::optional<std::string> reason;
    auto date = p.t->builder().currentBuild(reason);
    ASSERT_TRUE(date);
    // 123.5 has an exact binary form, so the doubles can be compared for equality. The half second
    // must survive and the newline must not matter.
    EXPECT_EQ(BuildSupport::secondsSince1970(*date), 123.5);
    EXPECT_FALSE(reason);
}

// A file saved after the build's start may differ from what the build read. A digest of it would
// vouch for bytes that were perhaps never built, so it gets none and its date marks it as changed.
TEST(BuildCurrency, AResourceSavedDuringTheBuildGetsNoDigest) {
    RecordedProject p;
    auto before = p.write("App/before.json", "{}");
    auto during = p.write("App/during.json", "{}", RecordedProject::edited);
    p.t->builder().stampBuild(BuildSupport::dateFrom1970(RecordedProject::stamp));
    // Stamping leaves the digests to be written in the background, so reading the file before this
    // wait could find it missing or old.
    ASSERT_TRUE(p.t->builder().digestsWriting->wait(60));
    auto digests = Json::parse(*Files::read(p.t->stateDir() + "/build-resources.json"));
    ASSERT_TRUE(digests);
    EXPECT_TRUE(digests->contains(before));
    EXPECT_FALSE(digests->contains(during));
    EXPECT_EQ(p.verdict(), "during.json changed since the last build");
}

// Loading puts the records in order and survives a damaged part: App comes before Kit although Kit
// is stored first, and an unreadable assets.json gives an empty list instead of an error.
TEST(BuildCurrency, LoadingTheRecordedBuild) {
    RecordedProject p;
    std::vector<std::string> infos;
    p.t->setOnEvent([&](const Session::Event& e) {
        // Other info events may arrive too; only the module summary is compared, and it must come
        // exactly once.
        if (e.kind == Session::Event::Kind::info && Text::startsWith(e.text, "modules: ")) infos.push_back(e.text);
    });
    ModuleCompileInfo kit, app;
    kit.moduleName = "Kit";
    // The escaped space is stored as it stands in a command line; loading must turn it into the
    // real path, "A B.swift".
    kit.sourceFiles = {"/p/Kit/A\\ B.swift", "/p/Kit/C.swift", "/p/Kit/D.swift"};
    app.moduleName = "App";
    app.sourceFiles = p.sources;
    p.state("modules.json", ModuleCompileInfo::encodeList({kit, app}));
    // The last field sets the order: Kit with 2 must come before App with 9, the reverse of how
    // they are stored.
    BuildLog::LinkStep late{"/o/App", "/w", "ld", {}, 9}, early{"/o/Kit", "/w", "ld", {}, 2};
    p.state("links.json", BuildLog::LinkStep::encodeList({late, early}));
    p.state("assets.json", "not json");
    // Filled beforehand so that the empty table after loading shows that old imports are dropped.
    p.t->moduleImports().set("App", {"Kit"});
    p.t->builder().loadCachedBuild();
    auto modules = p.t->modules();
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].moduleName, "App");
    EXPECT_EQ(modules[1].sourceFiles[0], "/p/Kit/A B.swift");
    ASSERT_EQ(p.t->records().links.size(), 2u);
    EXPECT_EQ(p.t->records().links[0].output, "/o/Kit");
    EXPECT_TRUE(p.t->records().assetSteps.empty());
    EXPECT_TRUE(p.t->moduleImports().table().empty());
    EXPECT_TRUE(Files::exists(p.t->stateDir() + "/module-copies.json"));
    EXPECT_EQ(infos, std::vector<std::string>{"modules: App (20 files), Kit (3 files)"});

    // An empty record passes the presence test but cannot be loaded.
    p.state("modules.json", "[]");
    EXPECT_EQ(p.verdict(), "current");
    // Written as try and catch because the message is checked as well as the type.
    try {
        p.t->builder().loadCachedBuild();
        ADD_FAILURE() << "loaded an empty record";
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "no recorded modules");
    }
    // The failed load must leave the two modules from the earlier load in place.
    EXPECT_EQ(p.t->modules().size(), 2u);
}

TEST(BuildCurrency, ResourceFilesDigestsAndSameBytes) {
    TempDir dir;
    auto png = dir.write("A/Assets.xcassets/x.imageset/Contents.json", "{}");
    auto pbx = dir.write("A/A.xcodeproj/project.pbxproj", "// !$*UTF8*$!");
    // The capital extension checks that letter case does not matter.
    auto upper = dir.write("A/Logo.PNG", "png");
    dir.write("A/View.swift", "struct V {}");
    dir.write("A/readme.txt", "x");
    dir.write("A/.hidden/x.json", "{}");
    dir.write("A/build/x.json", "{}");
    // A project bundle is searched for project.pbxproj, but the user data inside it is skipped,
    // even with an extension that otherwise counts.
    dir.write("A/A.xcodeproj/xcuserdata/x.plist", "<plist/>");
    auto files = BuildSupport::resourceFiles(dir / "A");
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = {png, pbx, upper};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    EXPECT_TRUE(BuildSupport::resourceFiles(dir / "missing").empty());

    // A digest is the size in bytes, a colon and the SHA-256 in hex, so the three bytes of "abc"
    // give "3:" and then the hash.
    EXPECT_EQ(BuildSupport::digest(dir.write("abc", "abc")),
              "3:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(BuildSupport::digest(dir / "missing"), std::nullopt);
    EXPECT_TRUE(BuildSupport::sameBytes(dir.write("a1", "same"), dir.write("a2", "same")));
    // "same" and "diff" are both 4 bytes long, so comparing sizes would not be enough.
    EXPECT_FALSE(BuildSupport::sameBytes(dir / "a1", dir.write("a3", "diff")));
    EXPECT_FALSE(BuildSupport::sameBytes(dir / "a1", dir / "missing"));
}

TEST(BuildCurrency, PathPairs) {
    TempDir dir;
    // Only "a" is created. The missing "b" must still be placed in the resolved folder, as a
    // destination may not exist yet.
    Files::createDirectories(dir / "target/a");
    ::symlink((dir / "target").c_str(), (dir / "link").c_str());
    const std::string target = Paths::canonical(dir / "target");
    const std::string link = dir / "link";
    // Both sides of a pair share one spelling: first both with the link resolved, then both as
    // given. A mix of the two never appears.
    std::vector<std::vector<std::string>> expected = {{target + "/a", target + "/b"}, {link + "/a", link + "/b"}};
    // Where the temporary folder lies under /tmp, each of the two pairs is also tried with
    // /private in front, and those forms come first, which makes four.
    if (Text::startsWith(target, "/tmp/") && Text::startsWith(link, "/tmp/"))
        expected = {{"/private" + target + "/a", "/private" + target + "/b"},
                    {"/private" + link + "/a", "/private" + link + "/b"},
                    {target + "/a", target + "/b"},
                    {link + "/a", link + "/b"}};
    EXPECT_EQ(BuildSupport::pathPairs(link + "/a", link + "/b"), expected);

    // The same spelling twice is one pair; /private on both sides is also tried without it.
    EXPECT_EQ(BuildSupport::pathPairs("/private/nowhere/a", "/private/nowhere/b"),
              (std::vector<std::vector<std::string>>{{"/private/nowhere/a", "/private/nowhere/b"},
                                                     {"/nowhere/a", "/nowhere/b"}}));
    // Neither file exists, so there is no link to resolve and the two spellings fold into one;
    // only the /private form is added ahead of it, giving 2 pairs.
    auto tmp = BuildSupport::pathPairs("/tmp/pevra-none-a", "/tmp/pevra-none-b");
    ASSERT_EQ(tmp.size(), 2u);
    EXPECT_EQ(tmp[0], (std::vector<std::string>{"/private/tmp/pevra-none-a", "/private/tmp/pevra-none-b"}));
    EXPECT_EQ(tmp[1], (std::vector<std::string>{"/tmp/pevra-none-a", "/tmp/pevra-none-b"}));
}

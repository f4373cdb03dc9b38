// The job store: toolchain stamp, loading, keeping, stale entries, and one store per state folder.
#include "TestKit.h"
#include "compile/JobStore.h"
#include "support/Files.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>
#include <sys/time.h>

using namespace pevra;
using testkit::StandinHome;
using testkit::TempDir;

namespace {

/// A chosen developer folder whose frontend's modification time the test sets.
struct Toolchain {
    StandinHome home;
    TempDir dev;
    // Left empty, since the stamp uses only the file's modification time. It is built from dev, so
    // dev has to be declared before it.
    std::string frontend = dev.write("Toolchains/XcodeDefault.xctoolchain/usr/bin/swift-frontend", "");
    // The developer folder is a process-wide setting. The fixed time makes the stamp predictable:
    // the folder's path followed by @1700000000.0.
    Toolchain() {
        Files::createDirectories(dev / "usr/bin");
        Shell::setDeveloperDir(dev.path());
        touch(1700000000, 0);
    }
    // The open stores are shared by the whole process, so one left open would still answer in the
    // next test.
    ~Toolchain() { JobStore::close(); }
    // Sets access and modification time alike. The second argument is in microseconds, so 250000
    // is a quarter of a second.
    void touch(long seconds, long micros) const {
        struct timeval t[2] = {{seconds, micros}, {seconds, micros}};
        ::utimes(frontend.c_str(), t);
    }
};

/// A store opened in a fresh state folder, with a module map file its entries can name.
struct OpenStore : Toolchain {
    // The base class is built first, so the toolchain and its time are settled before the store
    // opens and takes its stamp. The map is a real file because lookups drop entries whose map is
    // missing.
    TempDir state;
    std::string path = state / "jobs.json";
    std::string map = state.write("map.json", "{}");
    OpenStore() { JobStore::open(path); }
    // Reads the file and not the store's memory, so it shows what was really written. The file
    // must exist and decode, as nothing is checked here.
    JobStore::Contents saved() const { return *JobStore::Contents::fromJSON(*Json::parse(*Files::read(path))); }
};

// Only the module map has to exist for the entry to be found again. The /tc and /w paths are made
// up, and lookups still return the template.
DirectJobs::Template templateNaming(const std::string& moduleMap) {
    DirectJobs::Template t;
    t.frontend = {"/tc/swift-frontend", "-frontend", "-c", "-explicit-swift-module-map-file", moduleMap};
    t.link = {"/tc/clang", "probe.o", "-o", "probe.dylib"};
    t.probeSource = "/w/probe-M.swift";
    t.probeObject = "probe.o";
    t.probeDylib = "/w/probe-M.dylib";
    return t;
}

// Names the map in the frontend arguments, as the template does, so both kinds of entry go stale
// in the same way.
FileInjection::ModuleJobs jobsNaming(const std::string& moduleMap) {
    return {{"/tc/swift-frontend", "-frontend", "-explicit-swift-module-map-file", moduleMap}, {"/s/A.swift"}};
}

}  // namespace

TEST(JobStore, StampIsDeveloperFolderAndFrontendTime) {
    Toolchain tc;
    EXPECT_EQ(JobStore::toolchainStamp(), tc.dev.path() + "@1700000000.0");
    tc.touch(1700000000, 250000);
    // 250000 microseconds print as .25 without trailing zeros, while a whole second prints as .0.
    EXPECT_EQ(JobStore::toolchainStamp(), tc.dev.path() + "@1700000000.25");
    Files::removeAll(tc.frontend);
    // A missing frontend counts as time zero, so there is a stamp even then.
    EXPECT_EQ(JobStore::toolchainStamp(), tc.dev.path() + "@0.0");

    // Without a chosen folder: the active Xcode's, else none.
    Shell::setDeveloperDir(std::nullopt);
    EXPECT_EQ(JobStore::toolchainStamp(nullptr), "@0.0");
    const Xcodes::ActivePath activeXcode = [] { return std::optional<std::string>("/Applications/Xcode.app"); };
    // The active path names the app, and the stamp holds the developer folder inside it.
    EXPECT_EQ(JobStore::toolchainStamp(activeXcode), "/Applications/Xcode.app/Contents/Developer@0.0");
}

TEST(JobStore, FreshStoreWritesOnFirstChangeAndReloads) {
    OpenStore store;
    const std::string& path = store.path;
    const std::string& map = store.map;
    EXPECT_FALSE(Files::exists(path));
    EXPECT_TRUE(JobStore::contents().templates.empty());
    JobStore::setTemplate(templateNaming(map), "M|1");
    JobStore::setJobs(jobsNaming(map), "M|2");
    ASSERT_TRUE(Files::exists(path));
    auto json = Json::parse(*Files::read(path));
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["toolchain"], JobStore::toolchainStamp());
    EXPECT_EQ((*json)["templates"]["M|1"]["probeSource"], "/w/probe-M.swift");
    EXPECT_FALSE((*json)["templates"]["M|1"].contains("pch"));
    EXPECT_EQ((*json)["jobs"]["M|2"]["primaries"], JSONValue::array({"/s/A.swift"}));

    // Closing and opening again makes the lookups below depend on the file and not on entries
    // still in memory.
    JobStore::close();
    JobStore::open(path);
    EXPECT_EQ(JobStore::templateFor("M|1"), templateNaming(map));
    EXPECT_EQ(JobStore::jobs("M|2"), jobsNaming(map));

    // Another toolchain (an updated Xcode) starts empty; the file is overwritten at the next save.
    store.touch(1800000000, 0);
    // The file still carries the stamp with 1700000000.0, which no longer matches, so its entries
    // are not taken over.
    JobStore::open(path);
    EXPECT_FALSE(JobStore::templateFor("M|1"));
    EXPECT_FALSE(JobStore::jobs("M|2"));
    JobStore::setJobs(jobsNaming(map), "M|3");
    // The save wrote the new store alone: the old toolchain's template is gone from the file too.
    EXPECT_EQ(store.saved().templates.size(), 0u);
}

TEST(JobStore, UnreadableFilesOpenEmpty) {
    Toolchain tc;
    TempDir state;
    const std::string path = state / "jobs.json";
    // The texts are no JSON, an object without templates, and a template without its fields. The
    // last two carry the current stamp, so it is their shape and not another toolchain that
    // empties the store.
    for (const std::string& text : std::vector<std::string>{"not json", "{\"toolchain\":\"" + JobStore::toolchainStamp() + "\",\"jobs\":{}}",
                                   "{\"toolchain\":\"" + JobStore::toolchainStamp() + "\",\"jobs\":{},\"templates\":{\"k\":{}}}"}) {
        Files::writeAtomically(path, text);
        JobStore::open(path);
        EXPECT_TRUE(JobStore::contents().templates.empty() && JobStore::contents().jobs.empty()) << text;
        EXPECT_EQ(*Files::read(path), text);  // opening writes nothing
    }
}

TEST(JobStore, EntriesNamingAMissingModuleMapAreDroppedOnLookup) {
    OpenStore store;
    const std::string& map = store.map;
    JobStore::setTemplate(templateNaming(map), "M|1");
    JobStore::setJobs(jobsNaming(map), "M|1");
    // The entries were stored while the map existed, so they go stale only now.
    Files::removeAll(map);
    EXPECT_FALSE(JobStore::templateFor("M|1"));
    EXPECT_FALSE(JobStore::jobs("M|1"));
    // The lookups do more than return nothing: they also take the stale entries out of the saved
    // file.
    EXPECT_TRUE(store.saved().templates.empty() && store.saved().jobs.empty());

    EXPECT_TRUE(JobStore::readsMissingFile({"-explicit-swift-module-map-file", "/nowhere.json"}));
    // A flag at the end with no value names no file, so nothing counts as missing. Files named by
    // other flags, such as -o below, are not looked at.
    EXPECT_FALSE(JobStore::readsMissingFile({"-explicit-swift-module-map-file"}));
    EXPECT_FALSE(JobStore::readsMissingFile({}));
    EXPECT_FALSE(JobStore::readsMissingFile({"-o", "/nowhere.json"}));
}

TEST(JobStore, KeepRewritesOnlyWhenSomethingGoes) {
    OpenStore store;
    const std::string& path = store.path;
    const std::string& map = store.map;
    JobStore::setTemplate(templateNaming(map), "A|1");
    JobStore::setTemplate(templateNaming(map), "B|1");
    JobStore::setJobs(jobsNaming(map), "A|2");
    Files::writeAtomically(path, "marker");  // shows whether keep writes
    // The first list holds the job keys to keep and the second the template keys. All stored keys
    // are named, so the marker must survive.
    JobStore::keep(path, {"A|2"}, {"A|1", "B|1"});
    EXPECT_EQ(*Files::read(path), "marker");
    // Now B|1 goes, and the file is written from memory. That replaces the marker, so the file
    // decodes again.
    JobStore::keep(path, {"A|2"}, {"A|1"});
    auto saved = store.saved();
    EXPECT_EQ(saved.templates.size(), 1u);
    EXPECT_EQ(saved.templates.count("A|1"), 1u);
    EXPECT_EQ(saved.jobs.count("A|2"), 1u);
}

TEST(JobStore, SessionsOfOneProcessKeepTheirOwnStores) {
    Toolchain tc;
    TempDir one, two;
    // Both templates name this one map. Its place in the first folder does not matter, as the path
    // given with each call picks the store.
    const std::string map = one.write("map.json", "{}");
    JobStore::open(one / "jobs.json");
    JobStore::open(two / "jobs.json");
    // Entries go to the store whose state folder holds the given path.
    JobStore::setTemplate(templateNaming(map), "A|1", one / "thunks/warmup");
    JobStore::setTemplate(templateNaming(map), "B|1", two / "thunks/warmup");
    // The path differs from the one used for storing, and the test creates no thunks folder: lying
    // under the state folder is enough.
    EXPECT_TRUE(JobStore::templateFor("A|1", one / "thunks/3"));
    EXPECT_FALSE(JobStore::templateFor("A|1", two / "thunks/3"));
    // The second session keeps its own keys without dropping the first session's entries.
    JobStore::keep(two / "jobs.json", {}, {"B|1"});
    // Each call names its own file, so the key lists of the two sessions never have to include
    // each other's entries.
    JobStore::keep(one / "jobs.json", {}, {"A|1"});
    EXPECT_TRUE(JobStore::templateFor("A|1", one.path()));
    EXPECT_TRUE(JobStore::templateFor("B|1", two.path()));
    EXPECT_EQ(JobStore::Contents::fromJSON(*Json::parse(*Files::read(one / "jobs.json")))->templates.count("A|1"), 1u);
    EXPECT_EQ(JobStore::Contents::fromJSON(*Json::parse(*Files::read(two / "jobs.json")))->templates.count("B|1"), 1u);
    // Without a folder, the store opened last answers.
    EXPECT_EQ(JobStore::path(), two / "jobs.json");
    // Closing the newest store makes the one opened before it the default again.
    JobStore::close(two / "jobs.json");
    EXPECT_EQ(JobStore::path(), one / "jobs.json");
}

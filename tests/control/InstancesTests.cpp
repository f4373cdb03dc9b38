/*
 * Exercises the per-process instance files: writing them privately, reading them back, deleting
 * stale ones and picking the one that should answer a caller. The fixture points HOME at a
 * temporary folder before each test, so the paths Instances builds land there. Tests that list
 * instances pass in a liveness function of their own, which lets made-up pids such as 10 or 42
 * stand without real processes; the default liveness check is tried separately on this test's own
 * process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestKit.h"
#include "control/Instances.h"
#include "platform/Processes.h"
#include "support/Files.h"

using namespace pevra;
using Instances::Entry;

namespace {

class InstancesTest : public ::testing::Test {
protected:
    testkit::TempDir home;
    testkit::ScopedEnv env;
    void SetUp() override { env.set("HOME", home.path()); }
    // lstat reports a link itself, not what it points to. A path that is missing leaves st zeroed,
    // so the result is 0 and matches none of the expected modes.
    static unsigned mode(const std::string& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
};

// The port follows from the pid (42 gets 5042), so entries with different pids differ in more than
// one field. The last field, the executable, stays empty.
Entry entry(int32_t pid, std::string kind, double started, std::vector<std::string> folders) {
    return Entry{pid, 5000 + pid, std::move(kind), started, std::move(folders), "ab12", {}};
}

}  // namespace

TEST_F(InstancesTest, WriteIsPrivateAndRoundTrips) {
    Entry e = entry(42, "cli", 12.5, {"/p", "/q"});
    Instances::write(e);
    EXPECT_EQ(mode(Instances::dir()), 0700u);
    EXPECT_EQ(mode(Instances::supportDir()), 0700u);
    EXPECT_EQ(mode(Instances::path(42)), 0600u);
    auto text = Files::read(Instances::path(42));
    ASSERT_TRUE(text);
    EXPECT_EQ(Entry::fromJSON(*Json::parse(*text)), e);
    Instances::remove(42);
    Instances::remove(42);  // a missing file is no error
    EXPECT_FALSE(Files::exists(Instances::path(42)));
}

TEST_F(InstancesTest, FolderThatIsALinkOrLooseIsHandled) {
    std::string real = home / "elsewhere";
    Files::createDirectories(real);
    Files::createDirectories(home / "Library/Application Support");
    // The link can be made only because nothing has created the support folder yet while its
    // parent already exists.
    ASSERT_EQ(::symlink(real.c_str(), Instances::supportDir().c_str()), 0);
    auto error = Instances::makePrivateFolder(Instances::supportDir());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "the control folder " + Instances::supportDir() + " is not private to this user");
    // write reports nothing here, so the refusal shows by the file's absence from the folder the
    // link leads to.
    Instances::write(entry(1, "app", 1, {}));
    EXPECT_FALSE(Files::exists(real + "/instances/1.json"));

    ::chmod(real.c_str(), 0755);
    // No value means success: a real folder that is merely too open is tightened from 0755 to
    // 0700, where a link is refused.
    EXPECT_FALSE(Instances::makePrivateFolder(real));
    EXPECT_EQ(mode(real), 0700u);
}

TEST_F(InstancesTest, LiveKeepsLiveEntriesAndDeletesStaleFiles) {
    Instances::write(entry(10, "app", 1, {"/a"}));
    Instances::write(entry(11, "cli", 2, {}));  // process gone
    std::string dir = Instances::dir();
    auto put = [&](const std::string& name, const std::string& text) {
        Files::writeAtomically(dir + "/" + name, text);
        return dir + "/" + name;
    };
    std::string noFolders = put("12.json", R"({"pid":12,"port":1,"kind":"app","started":1})");
    std::string garbage = put("13.json", "not json");
    std::string wrongType = put("14.json", R"({"pid":"14","port":1,"kind":"app","started":1,"folders":[]})");
    std::string other = put("notes.txt", "keep me");
    std::string oldNoToken = put("15.json", R"({"pid":15,"port":9,"kind":"cli","started":3,"folders":["/x"]})");
    Files::createDirectories(dir + "/16.json");  // a folder by that name is not ours to delete

    auto alive = [](int32_t pid, const std::string&) { return pid != 11; };
    auto got = Instances::live(alive);
    // Collected into a set because the order of the result is not part of what is checked.
    std::set<int32_t> pids;
    for (auto& e : got) pids.insert(e.pid);
    EXPECT_EQ(pids, (std::set<int32_t>{10, 15}));
    for (auto& e : got)
        if (e.pid == 15) {
            EXPECT_EQ(e.token, "");
        }
    for (auto* gone : {&noFolders, &garbage, &wrongType}) EXPECT_FALSE(Files::exists(*gone)) << *gone;
    EXPECT_FALSE(Files::exists(Instances::path(11)));
    EXPECT_TRUE(Files::exists(other));
    EXPECT_TRUE(Files::isDirectory(dir + "/16.json"));
}

TEST_F(InstancesTest, LiveWithoutFolderIsEmpty) { EXPECT_TRUE(Instances::live([](int32_t, const std::string&) { return true; }).empty()); }

TEST(InstancesProcess, DefaultLivenessChecksTheProcess) {
    // A vanished pid is never alive, whatever its executable.
    EXPECT_FALSE(Instances::isAliveProcess(0));
    EXPECT_FALSE(Instances::isAliveProcess(INT32_MAX));
    // A live process counts when it runs the executable its file records, or is named "pevra".
    std::string self = Processes::executablePath(::getpid());
    // With no executable recorded the name decides, and this test's process is not called "pevra".
    EXPECT_FALSE(Instances::isAliveProcess(::getpid()));
    EXPECT_TRUE(Instances::isAliveProcess(::getpid(), self));
    EXPECT_FALSE(Instances::isAliveProcess(::getpid(), "/usr/local/bin/pevra"));
}

TEST_F(InstancesTest, TheRecordedExecutableRoundTrips) {
    Entry e = entry(20, "cli", 1, {"/a"});
    e.executable = "/opt/pevra/bin/pevra";
    EXPECT_EQ(Entry::fromJSON(e.toJSON()), e);
    EXPECT_FALSE(entry(21, "app", 1, {}).toJSON().contains("executable"));
}

TEST_F(InstancesTest, PickTable) {
    std::string p = home / "p", sub = home / "p/sub", q = home / "q";
    for (auto& d : {p, sub, q}) Files::createDirectories(d);
    ASSERT_EQ(::symlink(sub.c_str(), (home / "link").c_str()), 0);
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::optional<std::string> cwd;
        int32_t want;
    };
    // Nearness of a folder to cwd is weighed first, then app before cli, then the later start,
    // then list order. With cwd p/sub/x both p and p/sub hold it, and the deeper one wins even
    // against a later start. In the last case p/su is a prefix of the text p/sub but not its
    // parent, so neither entry matches and the app is taken.
    std::vector<Case> cases = {
        {"nested folder wins", {entry(1, "cli", 1, {p}), entry(2, "cli", 1, {sub})}, sub + "/x", 2},
        {"nested folder wins in either order", {entry(2, "cli", 1, {sub}), entry(1, "cli", 9, {p})}, sub, 2},
        {"cwd holding a folder beats unrelated", {entry(1, "cli", 1, {sub}), entry(2, "app", 9, {q})}, p, 1},
        {"app beats later cli at equal score", {entry(1, "app", 1, {p}), entry(2, "cli", 9, {p})}, p, 1},
        {"later app without cwd", {entry(1, "app", 1, {p}), entry(2, "app", 2, {q})}, std::nullopt, 2},
        {"later start among cli", {entry(1, "cli", 5, {}), entry(2, "cli", 3, {})}, std::nullopt, 1},
        {"exact tie keeps first", {entry(1, "cli", 1, {p}), entry(2, "cli", 1, {p})}, p, 1},
        {"no match still picks newest app", {entry(1, "cli", 9, {p}), entry(2, "app", 1, {sub})}, q, 2},
        {"one entry whatever cwd", {entry(7, "cli", 0, {q})}, "/nowhere", 7},
        {"cwd through a link", {entry(1, "app", 9, {p}), entry(2, "cli", 1, {sub})}, home / "link", 2},
        {"prefix of a name is not a parent", {entry(1, "app", 9, {q}), entry(2, "cli", 1, {home / "p/su"})}, sub, 1},
    };
    for (const auto& c : cases) {
        auto got = Instances::pick(c.entries, c.cwd);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->pid, c.want) << c.name;
    }
    EXPECT_FALSE(Instances::pick({}, p));
}

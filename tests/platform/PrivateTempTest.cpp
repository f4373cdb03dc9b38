/*
 * Checks that the private temporary folder is named after the user id below TMPDIR, is closed to
 * other users, and is refused when something else holds its name. TMPDIR must be set before
 * privateTemp() is called, since the path is built from it.
 */
#include "TestKit.h"
#include "platform/Paths.h"
#include "support/PlatformError.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

// Uses lstat, so a link would be described itself and not its target. The mask keeps just the nine
// permission bits.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

}  // namespace

TEST(PrivateTemp, IsAFolderOnlyThisUserEnters) {
    testkit::TempDir tmp;
    testkit::ScopedEnv env;
    // The slash at the end must not appear twice in the result; the other test sets TMPDIR without
    // one.
    env.set("TMPDIR", tmp.path() + "/");
    const std::string expected = tmp / ("pevra-" + std::to_string(::getuid()));
    EXPECT_EQ(Paths::privateTemp(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
    // A folder of ours that others could enter is closed again, not refused.
    ::chmod(expected.c_str(), 0777);
    EXPECT_EQ(Paths::privateTemp(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
}

TEST(PrivateTemp, RefusesANameTakenByALinkOrAFileOrAnotherUser) {
    testkit::TempDir tmp;
    testkit::ScopedEnv env;
    env.set("TMPDIR", tmp.path());
    const std::string name = tmp / ("pevra-" + std::to_string(::getuid()));
    const std::string elsewhere = tmp / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);

    std::filesystem::create_directory_symlink(elsewhere, name);  // a link to a good folder is still a link
    EXPECT_THROW(Paths::privateTemp(), PlatformError);
    std::filesystem::remove(name);

    tmp.write("pevra-" + std::to_string(::getuid()), "not a folder");
    EXPECT_THROW(Paths::privateTemp(), PlatformError);
    std::filesystem::remove(name);

    // Giving a folder to another user takes root rights, so this case runs only then.
    if (::getuid() == 0) {
        std::filesystem::create_directory(name);
        ::chmod(name.c_str(), 0700);
        ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
        EXPECT_THROW(Paths::privateTemp(), PlatformError);
    }
}

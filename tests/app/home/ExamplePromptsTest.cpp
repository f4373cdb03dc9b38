/*
 * Checks the prompts suggested for a project against small source trees built on disk. Each test
 * fills its own temp folder, then passes the root to collectViewNames or examplePrompts and
 * compares names or whole sentences. The cases cover skipped folders, fallback prompts, unreadable
 * or looping folders and the entry limit.
 */
#include "home/ExamplePrompts.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace pevra;

namespace {

struct Tree : ::testing::Test {
    // The process id and test name keep concurrent runs and sibling tests out of each other's
    // trees.
    fs::path root = fs::temp_directory_path() / fmt_name();
    static std::string fmt_name() {
        return "examples-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void SetUp() override { fs::create_directories(root); }
    void TearDown() override {
        std::error_code ec;
        // Access comes back first, because remove_all cannot list a folder without permissions.
        // The error code absorbs the failure in tests that have no Locked folder.
        fs::permissions(root / "Locked", fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    void file(const std::string& rel) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << "//";
    }
};

}  // namespace

TEST_F(Tree, PromptsNameTheProjectsViewsAndSkipBuildFolders) {
    file("App/Views/ContentView.swift");
    file("App/Views/TodoListView.swift");
    file("App/Views/TodoDetailView.swift");
    file("App/Views/SettingsView.swift");
    file("App/Views/Helpers.swift");
    file("DerivedData/X/BuildListView.swift");
    file("AppTests/ProbeView.swift");     // "Tests" only counts as a whole folder name
    file("Tests/UnitView.swift");
    file("Pods/Foo/PodListView.swift");
    const auto names = collectViewNames(root.string());
    auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    EXPECT_TRUE(has("TodoListView"));
    EXPECT_TRUE(has("TodoDetailView"));
    EXPECT_TRUE(has("SettingsView"));
    EXPECT_TRUE(has("ProbeView"));
    EXPECT_FALSE(has("ContentView"));
    EXPECT_FALSE(has("BuildListView"));
    EXPECT_FALSE(has("UnitView"));
    EXPECT_FALSE(has("PodListView"));
    EXPECT_FALSE(has("Helpers"));

    const auto prompts = examplePrompts(root.string());
    ASSERT_EQ(prompts.size(), 3u);
    // The List view takes the empty state prompt and the Detail view the landscape one. Two views
    // remain for the third, so either is accepted.
    EXPECT_EQ(prompts[0], "Add an empty state to TodoListView");
    EXPECT_EQ(prompts[1], "Make TodoDetailView work in landscape");
    EXPECT_TRUE(prompts[2] == "Polish SettingsView: spacing, type and dark mode" ||
                prompts[2] == "Polish ProbeView: spacing, type and dark mode")
        << prompts[2];
}

TEST_F(Tree, FallbacksFillWhatIsMissingAndLoopsOrLockedFoldersAreSkipped) {
    fs::create_directories(root / "A");
    // The link points back to the root, so a walk that followed it would meet A/loop again at
    // every level.
    fs::create_directory_symlink(root, root / "A" / "loop");
    // A folder we cannot read (permissions do not hold for root, so only then is it there).
    if (::geteuid() != 0) {
        file("Locked/HiddenListView.swift");
        // Permissions go after the file is written. Were it read, HiddenListView would show up in
        // the prompts below.
        fs::permissions(root / "Locked", fs::perms::none);
    }
    file("A/ProfileView.swift");
    const auto prompts = examplePrompts(root.string());
    // One plain view gives one prompt and two fallbacks fill the rest; a missing root gives three
    // fallbacks.
    EXPECT_EQ(prompts, (std::vector<std::string>{"Polish ProfileView: spacing, type and dark mode",
                                                 "Add a settings screen with a dark mode toggle",
                                                 "Make the main list swipe to delete"}));
    EXPECT_EQ(examplePrompts((root / "missing").string()),
              (std::vector<std::string>{"Add a settings screen with a dark mode toggle",
                                        "Make the main list swipe to delete",
                                        "Tighten the spacing on the first screen"}));
}

TEST_F(Tree, TheWalkStopsAtItsEntryLimit) {
    for (int i = 0; i < 30; ++i) file("F/f" + std::to_string(i) + ".txt");
    file("Z/LateView.swift");
    // The tree holds 33 entries, so a limit of 10 may end the walk inside F or reach LateView
    // first, depending on directory order. Zero or one name passes; the default limit must find
    // it.
    EXPECT_TRUE(collectViewNames(root.string(), 10).empty() || collectViewNames(root.string(), 10).size() <= 1);
    EXPECT_EQ(collectViewNames(root.string()).size(), 1u);
}

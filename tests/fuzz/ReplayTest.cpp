// Every input that once crashed, hung or broke a harness's check stays in fuzz/regressions/<reader>/
// and runs here through the same harness, so a mended fault stays mended.
#include "FuzzTarget.h"
#include "TestKit.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace pevra::fuzz {

std::map<std::string, Target>& harnesses() {
    static std::map<std::string, Target> all;
    return all;
}

bool add(const char* name, Target target) {
    harnesses()[name] = target;
    return true;
}

}  // namespace pevra::fuzz

namespace {

const fs::path kRegressions = fs::path(pevra::testkit::sourceDir() + "/fuzz") / "regressions";

std::vector<fs::path> inputs(const fs::path& folder) {
    std::vector<fs::path> out;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(FuzzRegressions, EverySavedInputReplaysCleanly) {
    ASSERT_FALSE(pevra::fuzz::harnesses().empty());
    for (const auto& [name, target] : pevra::fuzz::harnesses()) {
        for (const auto& path : inputs(kRegressions / name)) {
            SCOPED_TRACE(path.string());
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            try {
                target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            } catch (const pevra::fuzz::Failure& f) {
                ADD_FAILURE() << f.what;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "escaped: " << e.what();
            }
        }
    }
}

TEST(FuzzRegressions, EveryFolderNamesAHarness) {
    if (!fs::is_directory(kRegressions)) return;
    for (const auto& entry : fs::directory_iterator(kRegressions)) {
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        // The app's readers are linked in only where the app is built.
        const bool appHarness = fs::exists(fs::path(pevra::testkit::sourceDir() + "/fuzz") / "app" / (name + ".cpp"));
        EXPECT_TRUE(pevra::fuzz::harnesses().count(name) || appHarness) << entry.path();
    }
}

// The engine's areas include only their own and lower areas' headers, so the picture of the layers
// stays true as code moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "support/Files.h"

namespace {

// Bottom to top; areas of one rank may include each other.
const std::map<std::string, int> ranks = {
    {"support", 0}, {"platform", 1}, {"xcode", 2},  {"simulator", 3}, {"simbridge", 3},
    {"storage", 4}, {"source", 5},   {"compile", 6}, {"session", 7},  {"reload", 7},
    {"rebuild", 7}, {"control", 8},  {"agents", 9},  {"git", 10},
};

}  // namespace

TEST(Layers, AreasIncludeOnlyTheirOwnAndLowerAreas) {
    namespace fs = std::filesystem;
    const fs::path core = fs::path(PEVRA_SOURCE_DIR) / "PevraCore";
    const std::regex include(R"re(#include\s+"([A-Za-z]+)/[^"]+")re");
    std::vector<std::string> upward, unknown;
    for (const auto& folder : fs::directory_iterator(core)) {
        if (!folder.is_directory()) continue;
        const std::string area = folder.path().filename();
        auto own = ranks.find(area);
        if (own == ranks.end()) {
            unknown.push_back(area);
            continue;
        }
        for (const auto& file : fs::directory_iterator(folder.path())) {
            auto ext = file.path().extension();
            if (ext != ".h" && ext != ".cpp") continue;
            const std::string text = pevra::Files::read(file.path()).value_or("");
            for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
                auto to = ranks.find((*it)[1]);
                if (to != ranks.end() && to->second > own->second)
                    upward.push_back(area + "/" + file.path().filename().string() + " includes " + (*it)[0].str());
            }
        }
    }
    EXPECT_TRUE(unknown.empty()) << "areas without a place in the layers: " << testing::PrintToString(unknown);
    EXPECT_TRUE(upward.empty()) << testing::PrintToString(upward);
}

// The runtime library is loaded into the person's app: of the engine it shares only the link's wire.
TEST(Layers, TheRuntimeIncludesOnlyTheLinksWireOfTheEngine) {
    namespace fs = std::filesystem;
    const std::regex include(R"re(#include\s+"PevraCore/([^"]+)")re");
    std::vector<std::string> found;
    for (const auto& file : fs::recursive_directory_iterator(fs::path(PEVRA_SOURCE_DIR) / "PevraRuntime")) {
        auto ext = file.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        const std::string text = pevra::Files::read(file.path()).value_or("");
        for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it)
            if ((*it)[1] != "session/RuntimeLinkWire.h") found.push_back(file.path().filename().string() + ": " + (*it)[0].str());
    }
    EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

// Inspection over the real toolkit in this process: a Swift screen drawn by the stand-in UIKit,
// described and audited from its own picture and shown text.
#include "InspectAudit.h"
#include "InspectToolkit.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <map>

using namespace pevra::runtime::inspect;
using Json = nlohmann::json;

namespace {

/// Each issue's detail under its label and kind.
std::map<std::string, std::string> byLabelAndKind(const Json& issues) {
    std::map<std::string, std::string> out;
    for (const auto& i : issues) out[i["label"].get<std::string>() + "|" + i["kind"].get<std::string>()] = i["detail"];
    return out;
}

}  // namespace

TEST(InspectToolkit, DescribesAndAuditsTheToolkitsScreen) {
    ASSERT_TRUE(::dlopen(PEVRA_TEST_SCREEN, RTLD_NOW | RTLD_GLOBAL)) << ::dlerror();
    auto screen = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_screen"));
    auto present = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "pevra_test_present"));
    auto renderNow = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "uik_render_now"));
    ASSERT_TRUE(screen && present && renderNow);
    screen();
    renderNow();  // laid out as the run loop would before waiting
    auto tree = toolkitTree();
    ASSERT_TRUE(tree);
    Inspector inspector(*tree);

    const std::string described = inspector.describe(true);
    EXPECT_NE(described.find("button \"March\" [210,210 20\u00D720]"), std::string::npos) << described;

    Audit a = audit(inspector, *tree);
    auto issues = byLabelAndKind(a.issues);
    const std::string cut = issues["Loading everything you asked for|cut off"];
    EXPECT_EQ(cut.rfind("drawn as \"Loading", 0), 0u) << a.summary;
    EXPECT_NE(cut.find("\u2026\": let it wrap"), std::string::npos) << cut;
    EXPECT_EQ(issues["Continue|word split"].rfind("\"Continue\" broken mid-word", 0), 0u) << a.summary;
    // The element that is no view: its host is the chart, which is no system-sized control.
    EXPECT_EQ(issues["March|small target"].rfind("20\u00D720 pt to touch", 0), 0u) << a.summary;
    EXPECT_TRUE(issues.count("|no label")) << a.summary;

    // With a sheet over it, only the sheet is audited.
    present();
    renderNow();
    a = audit(inspector, *tree);
    ASSERT_EQ(a.issues.size(), 1u) << a.summary;
    EXPECT_EQ(a.issues[0]["kind"], "no label");
    EXPECT_EQ(a.issues[0]["frame"][0], 20);
}

// Fresh view copies: which views can be copied live and what the copy's source holds.
#include <gtest/gtest.h>

#include "TestSession.h"
#include "support/Text.h"
#include "xcode/ModuleCompileInfo.h"

using namespace pevra;

namespace {

struct Case {
    const char* name;
    const char* other;   // the file that builds the view
    const char* refusal; // empty: the copy is made
};

}  // namespace

// A member returning `some ...` keeps its old type in live code, so a copy it built would be read
// as the old view; the app's root view is built only by the scene body.
TEST(HotReloadFresh, CopiesOnlyWhatNoOpaqueResultBuilds) {
    const Case cases[] = {
        {"root view", "import SwiftUI\n@main struct MyApp: App {\n    var body: some Scene { WindowGroup { Badge() } }\n}\n",
         "Badge is the app's root view"},
        {"built by a body", "import SwiftUI\nstruct Shelf: View {\n    var body: some View { Badge() }\n}\n",
         "Badge is built by Shelf.body, whose opaque result type"},
        {"built behind a concrete type", "import SwiftUI\nstruct Maker {\n    func make() -> AnyView { AnyView(Badge()) }\n}\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession t;
        const std::string badge = t.folder + "/Badge.swift", other = t.folder + "/Other.swift";
        const std::string source = "import SwiftUI\nstruct Badge: View {\n    var count = 0\n    var taps = 0\n"
                                   "    var body: some View { Text(\"\\(count)\") }\n}\n";
        Files::writeAtomically(badge, source);
        Files::writeAtomically(other, c.other);
        t->adoptedFiles = {{"App", {badge, other}}};
        EditPlan plan;
        plan.outcome = EditPlan::Outcome::hot;
        plan.freshViews = {"Badge"};
        ModuleCompileInfo module;
        module.moduleName = "App";
        auto made = t->workQueue->sync([&] { return t->freshViewPlans({{badge, plan}}, module, 7); });
        if (*c.refusal) {
            ASSERT_TRUE(std::holds_alternative<std::string>(made));
            EXPECT_TRUE(Text::startsWith(std::get<std::string>(made), c.refusal)) << std::get<std::string>(made);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Session::FilePlans>(made)) << std::get<std::string>(made);
        const auto& plans = std::get<Session::FilePlans>(made);
        ASSERT_EQ(plans.size(), 2u);
        const std::string copy = plans[0].second.thunkSource.value_or("");
        EXPECT_TRUE(Text::contains(copy, "typealias Badge = Badge__pevra7")) << copy;
        EXPECT_FALSE(Text::contains(copy, "__pevra_root_body")) << copy;
        // The other file's member is compiled beside the copy, whose name the alias gives it.
        EXPECT_EQ(plans[1].first, other);
        EXPECT_TRUE(Text::contains(plans[1].second.thunkSource.value_or(""), "@_dynamicReplacement(for: make())"));
    }
}

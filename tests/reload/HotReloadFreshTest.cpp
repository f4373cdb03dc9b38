// Fresh view copies: which views can be copied live and what the copy's source holds.
#include <gtest/gtest.h>

#include "../session/TestSession.h"
#include "reload/HotReload.h"
#include "source/SourceModel.h"
#include "support/Text.h"
#include "xcode/ModuleCompileInfo.h"

using namespace pevra;

namespace {

struct Case {
    const char* name;
    const char* other;     // the file that builds the view
    bool snapshot;         // the build's copy of the view's file is known
    const char* refusal;   // empty: the copy is made
    const char* replaced;  // what the other file's new plan replaces; empty: no plan for it
};

}  // namespace

// A member returning `some ...` keeps its old type in live code unless neither it nor its type is
// generic (the runtime resolves such types again after the replacement); a scene's body is never
// evaluated again, so the app's root view's own body must hand over to the copy.
TEST(HotReloadFresh, CopiesOnlyWhereLiveCodeReadsTheNewType) {
    const char* app = "import SwiftUI\n@main struct MyApp: App {\n    var body: some Scene { WindowGroup { Badge() } }\n}\n";
    const Case cases[] = {
        {"root view", app, false, "Badge is the app's root view", ""},
        {"root view handing over", app, true, "", ""},
        {"built by a body", "import SwiftUI\nstruct Shelf: View {\n    var body: some View { Badge() }\n}\n", true, "",
         "@_dynamicReplacement(for: body)"},
        {"built by a generic view's body",
         "import SwiftUI\nstruct Shelf<Item>: View {\n    var body: some View { Badge() }\n}\n", false,
         "Badge is built by Shelf.body, whose opaque result type", ""},
        {"built by another opaque member",
         "import SwiftUI\nstruct Shelf: View {\n    var badge: some View { Badge() }\n    var body: some View { badge }\n}\n",
         false, "", "@_dynamicReplacement(for: badge)"},
        {"built by a generic member",
         "import SwiftUI\nenum Maker {\n    static func make<T>(_ t: T) -> some View { Badge() }\n}\n", false,
         "Badge is built by Maker.make, whose opaque result type", ""},
        {"built by a protocol extension", "import SwiftUI\nextension View {\n    var badged: some View { Badge() }\n}\n",
         false, "Badge is built by View.badged, whose opaque result type", ""},
        {"built by a scene",
         "import SwiftUI\nstruct Main: Scene {\n    var body: some Scene { WindowGroup { Badge() } }\n}\n", false,
         "Badge is built by Main.body, whose opaque result type", ""},
        {"built behind a concrete type", "import SwiftUI\nstruct Maker {\n    func make() -> AnyView { AnyView(Badge()) }\n}\n",
         false, "", "@_dynamicReplacement(for: make())"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession t;
        const std::string badge = t.folder + "/Badge.swift", other = t.folder + "/Other.swift";
        const std::string source = "import SwiftUI\nstruct Badge: View {\n    var count = 0\n    var taps = 0\n"
                                   "    var body: some View { Text(\"\\(count)\") }\n}\n";
        Files::writeAtomically(badge, source);
        Files::writeAtomically(other, c.other);
        if (c.snapshot) {
            const std::string built = "import SwiftUI\nstruct Badge: View {\n    var count = 0\n"
                                      "    var body: some View { Text(\"\\(count)\") }\n}\n";
            t->snapshots().put(badge, SourceModel(built, badge).snapshot(0, built));
        }
        t->files().setAdopted({{"App", {badge, other}}});
        EditPlan plan;
        plan.outcome = EditPlan::Outcome::hot;
        plan.freshViews = {"Badge"};
        ModuleCompileInfo module;
        module.moduleName = "App";
        auto made = t->workQueue->sync([&] { return t->reloader().freshViewPlans({{badge, plan}}, module, 7); });
        if (*c.refusal) {
            ASSERT_TRUE(std::holds_alternative<std::string>(made));
            EXPECT_TRUE(Text::startsWith(std::get<std::string>(made), c.refusal)) << std::get<std::string>(made);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<HotReload::FilePlans>(made)) << std::get<std::string>(made);
        const auto& plans = std::get<HotReload::FilePlans>(made);
        ASSERT_EQ(plans.size(), *c.replaced ? 2u : 1u);
        const std::string copy = plans[0].second.thunkSource.value_or("");
        EXPECT_TRUE(Text::contains(copy, "typealias Badge = Badge__pevra7")) << copy;
        // With the build's copy known, the old view's body builds the copy from the old values.
        EXPECT_EQ(Text::contains(copy, "extension App.Badge {\n    @_dynamicReplacement(for: body)\n"
                                       "    var __pevra_root_body: some View { Badge__pevra7() }"),
                  c.snapshot)
            << copy;
        if (!*c.replaced) continue;
        // The other file's member is compiled beside the copy, whose name the alias gives it.
        EXPECT_EQ(plans[1].first, other);
        EXPECT_TRUE(Text::contains(plans[1].second.thunkSource.value_or(""), c.replaced));
    }
}

// The file that builds the view was changed live earlier (its body uses a member that reload
// added): its replacement carries that member again and declares the body once, both when only
// the view was saved and when a relaunch replays the two files together.
TEST(HotReloadFresh, AFileChangedLiveCarriesItsLiveMembersOnce) {
    for (bool inBatch : {false, true}) {
        SCOPED_TRACE(inBatch ? "replayed together" : "only the view saved");
        TestSession t;
        const std::string badge = t.folder + "/Badge.swift", other = t.folder + "/Shelf.swift";
        const std::string badgeBuilt = "import SwiftUI\nstruct Badge: View {\n    var body: some View { Text(\"b\") }\n}\n";
        Files::writeAtomically(badge, "import SwiftUI\nstruct Badge: View {\n    var taps = 0\n"
                                      "    var body: some View { Text(\"b\") }\n}\n");
        t->snapshots().put(badge, SourceModel(badgeBuilt, badge).snapshot(0, badgeBuilt));
        const std::string shelfBuilt = "import SwiftUI\nstruct Shelf: View {\n    var body: some View { Badge() }\n}\n";
        const std::string shelfLive = "import SwiftUI\nstruct Shelf: View {\n"
                                      "    var body: some View { VStack { Badge(); Text(\"\\(shelved())\") } }\n\n"
                                      "    private func shelved() -> Int { 3 }\n}\n";
        Files::writeAtomically(other, shelfLive);
        t->snapshots().put(other, SourceModel(shelfBuilt, other).snapshot(0, shelfBuilt));
        t->files().fileState(other).reloadedText = 1;
        t->files().setAdopted({{"App", {badge, other}}});
        ModuleCompileInfo module;
        module.moduleName = "App";
        EditPlan plan;
        plan.outcome = EditPlan::Outcome::hot;
        plan.freshViews = {"Badge"};
        HotReload::FilePlans batch = {{badge, plan}};
        if (inBatch) batch.push_back({other, t->workQueue->sync([&] { return t->reloader().planFile(SourceModel(shelfLive, other), other, "App"); })});
        auto made = t->workQueue->sync([&] { return t->reloader().freshViewPlans(batch, module, 7); });
        ASSERT_TRUE(std::holds_alternative<HotReload::FilePlans>(made)) << std::get<std::string>(made);
        const auto& plans = std::get<HotReload::FilePlans>(made);
        ASSERT_EQ(plans.size(), 2u);
        EXPECT_EQ(plans[1].first, other);
        EXPECT_EQ(plans[1].second.outcome, EditPlan::Outcome::hot);
        const std::string source = plans[1].second.thunkSource.value_or("");
        size_t bodies = 0;
        for (size_t at = source.find("@_dynamicReplacement(for: body)"); at != std::string::npos;
             at = source.find("@_dynamicReplacement(for: body)", at + 1))
            ++bodies;
        EXPECT_EQ(bodies, 1u) << source;
        EXPECT_TRUE(Text::contains(source, "private func shelved() -> Int")) << source;
        EXPECT_TRUE(Text::contains(source, "Text(\"\\(shelved())\")")) << source;
    }
}

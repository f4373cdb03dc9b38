/*
 * Exercises how a changed type layout is handled without a running app: reading an app's refusal
 * to show fresh instances, planning again so that the layout stays as it was, and gathering the
 * files that must be injected together. Sources are written to the session's folder because the
 * reloader reads them from disk, and the text that counts as built is put into the snapshots
 * first. layoutStep reports partly through the lists and the record passed to it, so those are
 * checked along with the decision it returns.
 */
#include <gtest/gtest.h>

#include "../session/TestSession.h"
#include "reload/HotReload.h"
#include "session/Session.h"
#include "source/EditPlanner.h"
#include "support/Files.h"

using namespace pevra;

// Only a literal false is a refusal. A missing field or the string "no" is not, and a "why" that
// is no string gives way to the fallback sentence.
TEST(HotReloadLayout, RefreshableRepliesAndTheDeferralSentence) {
    const std::string fallback = "the screen can't show fresh instances";
    for (auto [reply, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {R"({"ok": true, "refreshable": true})", std::nullopt},
             {R"({"ok": true})", std::nullopt},
             {R"({"refreshable": "no"})", std::nullopt},
             {R"({"refreshable": false})", fallback},
             {R"({"refreshable": false, "why": 3})", fallback},
             {R"({"refreshable": false, "why": "a table view holds them"})", "a table view holds them"}})
        EXPECT_EQ(HotReload::notRefreshable(JSONValue::parse(reply)), want) << reply;
    // Each type is shown by what follows its last dot. For ".." that is nothing, which explains
    // the double space.
    EXPECT_EQ(HotReload::freshInstancesReason({"App.Cell", "App.Outer.Row", ".."}, "why"),
              "fresh Cell, Row,  instances can't be shown here: why");
}

TEST(HotReloadLayout, KeptBesideReplansLayoutChangesOnly) {
    TestSession s;
    const std::string path = s.folder + "/Cell.swift";
    const std::string before = "import UIKit\nclass Cell: UITableViewCell {\n    var a = 1\n}\n";
    const std::string after = "import UIKit\nclass Cell: UITableViewCell {\n    var a = 1\n    var b = 2\n}\n";
    Files::writeAtomically(path, after);
    // The snapshot lacks b while the file on disk has it, and that difference is the layout
    // change.
    s->snapshots().put(path, SourceModel(before, path).snapshot(0, before));
    SourceModel model(after, path);
    auto snap = SourceModel(before, path).snapshot(0, before);
    auto first = EditPlanner::plan(model, &snap, "App");
    ASSERT_FALSE(first.layoutTypes.empty()) << "the fixture must change a layout";

    EditPlan untouched;
    untouched.outcome = EditPlan::Outcome::hot;
    // /p/Other.swift does not exist, yet its plan passes through in its place: a plan without
    // layout types is not made again from disk.
    auto again = s->reloader().keptBeside({{"/p/Other.swift", untouched}, {path, first}}, "App");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 2u);
    EXPECT_EQ((*again)[0].first, "/p/Other.swift");
    EXPECT_TRUE((*again)[1].second.layoutTypes.empty());
    EXPECT_TRUE((*again)[1].second.outcome == EditPlan::Outcome::hot || (*again)[1].second.outcome == EditPlan::Outcome::inject);

    // A file that can't be read for its new plan makes the whole result empty, not just its own
    // entry.
    Files::removeAll(path);
    EXPECT_FALSE(s->reloader().keptBeside({{path, first}}, "App"));
}

TEST(HotReloadLayout, WithoutAnAnswerFilesThatUseTheTypesComeAlong) {
    TestSession s;
    const std::string row = s.folder + "/Row.swift", uses = s.folder + "/List.swift", rows = s.folder + "/Rows.swift";
    Files::writeAtomically(row, "struct Row { var a = 1 }\n");
    Files::writeAtomically(uses, "struct List { var rows: [Row] = [] }\n");
    // "Rows" contains "Row" but is another word, so this file must stay behind.
    Files::writeAtomically(rows, "struct Rows {}\n");
    s->files().setAdopted({{"App", {rows, uses}}});
    ModuleCompileInfo module;
    module.moduleName = "App";
    EditPlan plan;
    plan.outcome = EditPlan::Outcome::inject;
    plan.layoutTypes = {"Row"};
    Session::ReloadRecord record;
    // All four lists start filled, so the checks below show that contexts is emptied and that
    // layout is replaced by "*", not added to.
    HotReload::InjectLists lists{{row}, {"Row"}, {"App.Row.a"}, {"App.Row"}};

    // No app answers the question: fresh instances are assumed.
    auto decision = s->reloader().layoutStep({{row, plan}}, module, record, lists);
    EXPECT_FALSE(decision.replans);
    EXPECT_FALSE(decision.deferred);
    EXPECT_EQ(lists.files, (std::vector<std::string>{row, uses}));
    EXPECT_EQ(std::set<std::string>(lists.types.begin(), lists.types.end()), (std::set<std::string>{"List", "Row"}));
    EXPECT_TRUE(lists.contexts.empty());
    EXPECT_EQ(lists.layout, std::vector<std::string>{"*"});
    EXPECT_EQ(record.reasons, std::vector<std::string>{"1 file(s) that use it come along: List.swift"});

    // Nothing beyond the planned files: no reason.
    Session::ReloadRecord alone;
    HotReload::InjectLists only{{rows}, {"Rows"}, {}, {"App.Rows"}};
    // With no adopted files there are no candidates, so the list stays as it was and no reason is
    // recorded.
    s->files().setAdopted({});
    s->reloader().layoutStep({{rows, plan}}, module, alone, only);
    EXPECT_EQ(only.files, std::vector<std::string>{rows});
    EXPECT_TRUE(alone.reasons.empty());
}

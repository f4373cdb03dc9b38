#include "review/DiffSelection.h"
#include "review/HunkRowsModel.h"

#include <gtest/gtest.h>

namespace pevra {
namespace {

// Rows: 0 context, 1 "+a", 2 "-b", 3 context, 4 "+c", 5 "\ No newline", 6 "+++x" (added "++x"),
// 7 "---y" (removed "--y"), 8 "+d", 9 context.
std::vector<std::string> sample() {
    return {" ctx", "+a", "-b", " ctx", "+c", "\\ No newline at end of file", "+++x", "---y", "+d", " end"};
}

std::set<int> ticked(std::initializer_list<int> rows) { return std::set<int>(rows); }

TEST(DiffSelection, ClicksShiftClicksAndDrags) {
    DiffSelection s(sample());
    // Context rows, the marker and rows outside the hunk change nothing.
    for (int row : {0, 3, 5, 9, -1, 42}) s.toggle(row, false);
    EXPECT_TRUE(s.selection().empty());
    EXPECT_FALSE(s.anchor());
    // Shift before any click toggles the row alone.
    s.toggle(4, true);
    EXPECT_EQ(s.selection(), ticked({4}));
    s.toggle(4, false);
    EXPECT_TRUE(s.selection().empty());
    // "+++"/"---" inside a hunk are changed lines.
    EXPECT_TRUE(s.changeableRow(6));
    EXPECT_TRUE(s.changeableRow(7));
    EXPECT_FALSE(DiffSelection::drawn(sample()[5]));
    EXPECT_TRUE(DiffSelection::drawn(sample()[6]));
    // Tick 2, Shift-click 8: every changeable row between; Shift-click 1 adds and never unticks.
    s.toggle(2, false);
    s.toggle(8, true);
    EXPECT_EQ(s.selection(), ticked({2, 4, 6, 7, 8}));
    s.toggle(1, true);
    EXPECT_EQ(s.selection(), ticked({1, 2, 4, 6, 7, 8}));
    EXPECT_EQ(s.anchor(), 1);
    // A drag replaces the ticks with its range; outside every row changes nothing.
    s.drag(2, 4);
    EXPECT_EQ(s.selection(), ticked({2, 4}));
    EXPECT_EQ(s.anchor(), 2);
    s.drag(2, std::nullopt);
    s.drag(1, 5);  // ends on the marker, which draws nothing
    EXPECT_EQ(s.selection(), ticked({2, 4}));
    s.drag(8, 1);
    EXPECT_EQ(s.selection(), ticked({1, 2, 4, 6, 7, 8}));
    EXPECT_EQ(s.anchor(), 8);
}

TEST(DiffSelection, MenuTitlesAndTargets) {
    using A = DiffSelection::Action;
    DiffSelection s(sample());
    EXPECT_TRUE(s.menu(0).empty());
    EXPECT_EQ(s.menu(1), (std::vector<DiffSelection::MenuItem>{{"Discard this line", A::discard},
                                                                {"Select all changed lines", A::selectAll}}));
    for (int r : {1, 2, 4, 6, 8}) s.toggle(r, false);
    auto m = s.menu(2);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].title, "Discard 5 selected lines");
    EXPECT_EQ(m[2].title, "Clear selection");
    // An unticked row's menu acts on that row alone, even while others are ticked.
    EXPECT_EQ(s.menu(7)[0].title, "Discard this line");
    EXPECT_EQ(s.targets(7), ticked({7}));
    EXPECT_EQ(DiffSelection::toIndices(ticked({0, 4})), ticked({1, 5}));
    EXPECT_EQ(s.discardTitle(), "Discard 5 lines");
    s.clear();
    s.toggle(1, false);
    EXPECT_EQ(s.discardTitle(), "Discard 1 line");
    s.selectAll();
    EXPECT_EQ(s.selection(), ticked({1, 2, 4, 6, 7, 8}));
}

TEST(DiffSelection, RangeLabels) {
    struct Case {
        const char* header;
        const char* label;
    } cases[] = {
        {"@@ -1,4 +1,5 @@ func body()", "@@ -1,4 +1,5 @@"},
        {"@@ -1 +1 @@", "@@ -1 +1 @@"},
        {"@@ -3,2 +3,2", "@@ -3,2 +3,2@@"},
        {"@@", "@@"},
        {"@@@@", "@@@@"},
    };
    for (const auto& c : cases) EXPECT_EQ(DiffSelection::rangeLabel(c.header), c.label) << c.header;
}

TEST(DiffSelection, ReloadKeepsTicksOnlyWhileTheLinesStay) {
    Worktrees::Hunk h;
    h.id = 0;
    h.header = "@@ -1,2 +1,3 @@";
    h.lines = {h.header, " a", "+b", "+c"};
    HunkRowsModel model;
    model.setHunks({h});
    ASSERT_EQ(model.rowCount(), 4);
    model.toggle(2, false);  // flat index 2: row 1, "+b"
    EXPECT_EQ(model.selection(0)->selection(), ticked({1}));
    model.setHunks({h});
    EXPECT_EQ(model.selection(0)->selection(), ticked({1}));
    h.lines.push_back("+d");
    model.setHunks({h});
    EXPECT_TRUE(model.selection(0)->selection().empty());
    EXPECT_FALSE(model.selection(0)->anchor());
    // A drag that crosses into another card counts as outside.
    Worktrees::Hunk g = h;
    g.id = 1;
    model.setHunks({h, g});
    model.drag(2, 7);
    EXPECT_TRUE(model.selection(0)->selection().empty());
    // The header's button hands indices (row + 1) and empties the ticks.
    std::set<int> asked;
    QObject::connect(&model, &HunkRowsModel::discardLinesRequested, [&](int, const std::set<int>& lines) { asked = lines; });
    model.toggle(3, false);
    model.toggle(0 + 1, false);  // row 0 is context: nothing
    model.discardTicked(0);
    EXPECT_EQ(asked, ticked({3}));
    EXPECT_TRUE(model.selection(0)->selection().empty());
}

// A diff line reads its row at once through shown(); the view's roles and the line must agree on
// every kind of row: headers, each line kind, an empty line, a ticked one, a card's last line.
TEST(DiffSelection, ShownAgreesWithTheRoles) {
    Worktrees::Hunk h;
    h.id = 0;
    h.header = "@@ -1,3 +1,4 @@ f()";
    h.lines = {h.header};
    for (const auto& line : sample()) h.lines.push_back(line);
    h.lines.push_back("");
    Worktrees::Hunk empty;
    empty.id = 1;
    empty.header = "@@ -9 +9 @@";
    empty.lines = {empty.header};
    HunkRowsModel model;
    model.setHunks({h, empty});
    model.toggle(2, false);  // "+a"
    const int roles[] = {HunkRowsModel::TextRole,     HunkRowsModel::LineKindRole, HunkRowsModel::ChangeableRole,
                         HunkRowsModel::DrawnRole,    HunkRowsModel::TickedRole,   HunkRowsModel::LastRole};
    for (int i = 0; i < model.rowCount(); ++i) {
        const auto shown = model.shown(i);
        ASSERT_TRUE(shown) << i;
        const QVariant got[] = {shown->text,   shown->kind,   shown->changeable,
                                shown->drawn,  shown->ticked, shown->last};
        for (size_t r = 0; r < std::size(roles); ++r) {
            const QVariant want = model.data(model.index(i), roles[r]);
            if (got[r].typeId() == QMetaType::Bool) EXPECT_EQ(got[r].toBool(), want.toBool()) << i << " role " << roles[r];
            else EXPECT_EQ(got[r].toString(), want.toString()) << i << " role " << roles[r];
        }
    }
    EXPECT_TRUE(model.shown(2)->ticked);
    EXPECT_TRUE(model.shown(model.rowCount() - 1)->last);  // the empty card's header is its last row
    EXPECT_FALSE(model.shown(-1));
    EXPECT_FALSE(model.shown(model.rowCount()));
}

}  // namespace
}  // namespace pevra

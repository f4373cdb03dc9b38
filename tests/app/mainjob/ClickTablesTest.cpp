// The click-through's tables agree with the places it visits: every screen and place the entries
// table names is one the places table reaches (else its words would never be read), and the
// right-click table ends with the line that fits every item.
#include "ContextMenus.h"
#include "Entries.h"
#include "Places.h"

#include <gtest/gtest.h>

#include <set>

using namespace pevra::apptest;

TEST(ClickTables, EntriesNameScreensAndPlacesTheClickThroughReaches) {
    std::map<std::string, std::set<std::string>> reached;
    for (const auto& s : screens()) {
        reached[s.name].insert("");
        for (const auto& p : s.places) reached[s.name].insert(p.name);
    }
    std::set<std::string> seen;
    for (const auto& se : clickthrough::entries()) {
        EXPECT_TRUE(seen.insert(se.screen).second) << se.screen << " has two lines in the entries table";
        ASSERT_TRUE(reached.count(se.screen)) << "no screen " << se.screen;
        for (const auto& pe : se.places) {
            EXPECT_TRUE(reached[se.screen].count(pe.place)) << se.screen << " has no place " << pe.place;
            EXPECT_FALSE(pe.words.empty()) << se.screen << "/" << pe.place;
        }
    }
}

TEST(ClickTables, TheRightClickTableFitsEveryItemAndListsMenusFirst) {
    const auto& menus = clickthrough::contextMenus();
    ASSERT_FALSE(menus.empty());
    EXPECT_EQ(menus.back().item, "*");
    EXPECT_TRUE(menus.back().entries.empty()) << "the last line is for the items that offer no menu";
    // A file's row and a folder's: the folder's line comes first, or no folder would reach it.
    EXPECT_EQ(clickthrough::contextMenuOf("task-files/screen: SampleTodos (FileRowView)").entries.front(), "New File");
    EXPECT_EQ(clickthrough::contextMenuOf("task-files/screen: README.md (FileRowView)").entries.front(), "Attach to message");
    EXPECT_TRUE(clickthrough::contextMenuOf("task/screen: checkoutRow").entries.empty());
    EXPECT_FALSE(clickthrough::contextMenuOf("task/screen: taskRow_Make the title say My list").entries.empty());
}

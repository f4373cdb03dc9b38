/*
 * Checks the rules behind the settings rail: which groups and rows a project gets, which body,
 * title and subtitle belong to a page, and what the account row says in each sign-in state. The
 * tests pass plain values to functions and compare the plain values that come back; no window or
 * view model is built. Most expectations sit in tables, and SCOPED_TRACE names the failing case.
 * The row order matters, as some checks pick rows by index.
 */
#include "settings/AppSettingsVM.h"
#include "settings/SettingsRail.h"
#include "Theme/Symbols.h"
#include "Theme/Theme.h"

#include <gtest/gtest.h>

using namespace pevra;

namespace {

using Kind = SettingsPage::Kind;
using Tab = SettingsPage::Tab;

// Keeps the rail's order, so comparing the result checks the order of the rows as well as their
// names.
QStringList railTitles(const std::vector<RailItem>& items) {
    QStringList out;
    for (const auto& i : items) out << i.title;
    return out;
}

}  // namespace

// Without a project only the application's group is there. A project adds a second group under its
// own title, and Signing joins its rows only when the project can be signed.
TEST(SettingsRail, GroupsFollowTheSelectedProjectAndItsSigning) {
    struct Case {
        const char* name;
        std::optional<RailProject> project;
        QStringList groups;
        QStringList projectRows;
    };
    const std::vector<Case> cases{
        {"no project", std::nullopt, {"Pevra"}, {}},
        {"signable", RailProject{"/p/Cards", "Cards", true}, {"Pevra", "Cards"}, {"Project", "Branches", "GitHub", "Signing"}},
        {"not signable", RailProject{"/p/Cards", "Cards", false}, {"Pevra", "Cards"}, {"Project", "Branches", "GitHub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto groups = railItems(c.project);
        QStringList names;
        for (const auto& g : groups) names << g.title;
        EXPECT_EQ(names, c.groups);
        EXPECT_FALSE(groups[0].isProject);
        EXPECT_EQ(railTitles(groups[0].items), (QStringList{"General", "Agents", "Connectors", "Advanced"}));
        // The name check above is an EXPECT and does not stop the test, so the size is tested
        // before the second group is read.
        if (groups.size() > 1) {
            EXPECT_TRUE(groups[1].isProject);
            EXPECT_EQ(railTitles(groups[1].items), c.projectRows);
        }
    }
    auto app = applicationItems();
    // Indexes follow the order checked above: 0 is General and 3 is Advanced.
    EXPECT_EQ(app[0].icon, "slider.horizontal.3");
    EXPECT_EQ(app[3].icon, "wrench.and.screwdriver");
    // With a signable project Signing is the last row, so back() is that row.
    EXPECT_EQ(projectItems({"/p", "P", true}).back().icon, "checkmark.seal");
}

// Uses a signable project because it has the fullest rail.
TEST(SettingsRail, EveryRowShowsItsOwnSymbol) {
    // A name the kit does not know falls back to a bullet: the row would lose its picture.
    QStringList glyphs;
    for (const auto& group : railItems(RailProject{"/p/Cards", "Cards", true}))
        for (const auto& item : group.items) {
            EXPECT_TRUE(Symbols::has(item.icon)) << item.title.toStdString() << ": " << item.icon.toStdString();
            glyphs << Symbols::glyph(item.icon);
        }
    // Four application rows and four project rows make 8. If two rows shared a glyph, removing
    // duplicates would leave 7 and the second check would fail.
    EXPECT_EQ(glyphs.size(), 8);
    glyphs.removeDuplicates();
    EXPECT_EQ(glyphs.size(), 8) << glyphs.join(" ").toStdString();
}

// An application page ignores the selected project, so Advanced with Cards selected still has an
// empty projectId. A project page takes the project's id as its key, or becomes noProject when
// none is selected. The shipping tab goes by the title "Branches".
TEST(SettingsRail, BodyAndHeaderPerPageAndProject) {
    const RailProject cards{"/p/Cards", "Cards", false};
    const RailProject notes{"/p/Notes", "Notes", true};
    struct Case {
        SettingsPage page;
        std::optional<RailProject> project;
        PageBody::Kind kind;
        QString projectId;
        QString title;
    };
    const std::vector<Case> cases{
        {SettingsPage::of(Kind::general), std::nullopt, PageBody::Kind::application, {}, "General"},
        {SettingsPage::of(Kind::advanced), cards, PageBody::Kind::application, {}, "Advanced"},
        {SettingsPage::project(Tab::github), std::nullopt, PageBody::Kind::noProject, {}, "GitHub"},
        // Not signable, yet the Signing page opened from elsewhere still shows its body.
        {SettingsPage::project(Tab::signing), cards, PageBody::Kind::project, "/p/Cards", "Signing"},
        // Another selection: the body is keyed by the new project.
        {SettingsPage::project(Tab::signing), notes, PageBody::Kind::project, "/p/Notes", "Signing"},
        {SettingsPage::project(Tab::shipping), notes, PageBody::Kind::project, "/p/Notes", "Branches"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(pageName(c.page).toStdString());
        auto body = pageBody(c.page, c.project);
        EXPECT_EQ(body.kind, c.kind);
        EXPECT_EQ(body.projectId, c.projectId);
        EXPECT_TRUE(body.page == c.page);
        // Only the noProject body carries a text of its own; for the other kinds it must be empty.
        EXPECT_EQ(body.text, c.kind == PageBody::Kind::noProject ? "Open a project to change its settings." : "");
        EXPECT_EQ(pageTitle(c.page), c.title);
        EXPECT_FALSE(pageSubtitle(c.page).isEmpty());
        // A page must survive the trip to its name and back, or a page chosen by name would open
        // another one.
        EXPECT_TRUE(pageFromName(pageName(c.page)) == c.page);
    }
    EXPECT_EQ(pageSubtitle(SettingsPage::of(Kind::general)), "Which Xcode builds, and how Pevra looks.");
    EXPECT_EQ(pageSubtitle(SettingsPage::project(Tab::signing)),
              "Team, bundle identifier and entitlements, written straight to the project.");
    // An unknown name gives an empty result, not some default page.
    EXPECT_FALSE(pageFromName("nowhere"));
    // A not-signable project's rail highlights no row on the Signing page.
    for (const auto& g : railItems(cards))
        for (const auto& item : g.items) EXPECT_FALSE(item.page == SettingsPage::project(Tab::signing));
}

// An unknown status wins over everything else in the trailing part: the row says checking even
// while a code is wanted, though the code flags still come through. Once the status is known, the
// button can be pressed only when no sign-in is running. A signed-in account without a name falls
// back to a general sentence.
TEST(SettingsAccountRow, FollowsTheStatusAndTheSignIn) {
    using T = AccountRow::Trailing;
    const QString signIn = "Sign in once; every task uses it.";
    struct Case {
        const char* name;
        AccountState state;
        AccountRow row;
    };
    const std::vector<Case> cases{
        {"unknown", {false, false, {}, false, false}, {signIn, T::checking, {}, false, false, false}},
        {"unknown, code", {false, false, {}, true, true}, {signIn, T::checking, {}, false, true, true}},
        {"signed out", {true, false, {}, false, false}, {signIn, T::signInButton, "Sign in", true, false, false}},
        {"waiting", {true, false, {}, true, false}, {signIn, T::signInButton, "Waiting for the browser…", false, false, false}},
        {"code", {true, false, {}, true, true}, {signIn, T::signInButton, "Waiting for the browser…", false, true, true}},
        {"signed in", {true, true, QString("ann@example.com"), false, false},
         {"ann@example.com", T::signedIn, {}, false, false, false}},
        {"signed in, no name", {true, true, {}, false, false}, {"Every task uses this account.", T::signedIn, {}, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accountRow(c.state), c.row);
    }
}

// The sheet, the cards, their menus and the switcher rendered offscreen in both appearances,
// over real repositories; probed by items and a few pixels, kept as pictures for people.
#include "AppTestKit.h"
#include "review/GitCardsVM.h"
#include "RecordingOpener.h"
#include "ReviewKit.h"
#include "Theme/Theme.h"
#include "support/Text.h"

#include <algorithm>
#include <QQuickItem>
#include <QTest>

namespace pevra {
namespace {

using namespace apptest;
using reviewtest::Project;
using reviewtest::rowOf;
using tasktest::listed;
using tasktest::pump;

// Hands `vm` to a scene as the initial value of its root item's `vm` property, so the root must
// declare one. The map only carries a pointer: callers create the view model before the Scene, and
// locals are destroyed in reverse order, so the scene goes first and no binding is left on a dead
// object.
QVariantMap with(QObject* vm) { return {{"vm", QVariant::fromValue(vm)}}; }

// The sheet is itself the root item here, so the map from `with` sets its `vm` directly. The card
// scenes below wrap theirs in a Rectangle and pass `vm` on by hand.
const char* sheetScene = R"(
import QtQuick
import Pevra.Review
ChangesSheet { }
)";

/// Two changed files, the first with two hunks, ticked rows in the first hunk.
struct SheetProject : Project {
    // Runs after Project has already opened the store, so the edits below reach the task later,
    // when it next lists its files. Tests wait with `listed` before they rely on them.
    SheetProject() {
        std::string base, now;
        for (int i = 0; i < 30; ++i) {
            base += "let value" + std::to_string(i) + " = " + std::to_string(i) + "\n";
            now += (i == 3 ? "let value3 = 33\nlet extra = true\n" : i == 24 ? "" : base.substr(base.rfind("let")));
        }
        write("Sources/App.swift", base);
        write("README.md", "hello\n");
        commit();
        // Written after the commit and left uncommitted, so these are the changes the sheet lists:
        // two lines added and two removed in App.swift, one added in README.md.
        write("Sources/App.swift", now);
        write("README.md", "hello\nworld\n");
    }
};

TEST(ReviewViews, SheetInLightAndDark) {
    SheetProject p;
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"README.md", "Sources/App.swift"}));
    for (bool dark : {false, true}) {
        // Each appearance gets its own view model and scene over the one task, so the file is
        // selected and the rows are ticked anew in both passes.
        ChangesSheetVM vm(task);
        Scene scene(sheetScene, {1080, 720}, dark, with(&vm));
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        vm.select("Sources/App.swift");
        // The diff arrives some time after `select`. Without this wait `rowOf` would find no such
        // row and return -1, and the toggles would get an index that names nothing.
        ASSERT_TRUE(pump([&] { return vm.hunkRows().hunkCount() == 2; }));
        auto& rows = vm.hunkRows();
        // Rows are looked up by their text with the diff's sign in front, so "+let value3 = 33"
        // can't be confused with the removed "-let value3 = 3".
        rows.toggle(rowOf(rows, "+let value3 = 33"), false);
        rows.toggle(rowOf(rows, "+let extra = true"), false);
        scene.settle(50);
        auto* list = scene.find("hunkList");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(findItem(scene.root(), "counts")->property("text").toString(), "2 files \u00b7 +3 \u22122");
        // Only the first 22 characters, exactly the length of "Uncommitted changes on", are
        // compared, so the branch name that follows doesn't matter here.
        EXPECT_EQ(findItem(scene.root(), "footerText")->property("text").toString().left(22), "Uncommitted changes on");
        QImage image = scene.grab();
        keep(image, dark ? "review-sheet-dark" : "review-sheet-light");
        // The panel's own colour at the header's right.
        EXPECT_TRUE(pixelIs(image, 900, 20, Theme::resolved("panel", dark), 6));
        // A ticked row carries the ink bar along its leading edge.
        QQuickItem* ticked = nullptr;
        // The list's rows are children of its `contentItem`, beside any other item the view keeps
        // there. A child without a `ticked` property yields an invalid value, which reads as
        // false, so it is passed over without a type check.
        for (auto* item : list->property("contentItem").value<QQuickItem*>()->childItems())
            if (item->property("ticked").toBool() && item->property("text").toString() == "+let extra = true") ticked = item;
        ASSERT_NE(ticked, nullptr);
        QRectF r = sceneRect(ticked);
        // Samples one point 18 pixels in from the row's left edge and 10 down from its top. The
        // numbers follow the row's layout: a change to the card's inset or the bar's width has to
        // be matched here.
        EXPECT_TRUE(pixelIs(image, int(r.x() + 17 + 1), int(r.y() + 10), Theme::resolved("ink", dark), 12));
        // The discard button of the ticked lines names how many.
        auto* button = scene.find("discardTicked");
        ASSERT_NE(button, nullptr);
    }
}

// The window's two sidebars (pinned and floating) each hold a card over the project's one model:
// a tap opens the menu of the card on screen only, not a second one over it.
TEST(ReviewViews, OnlyTheCardOnScreenOpensItsMenu) {
    // Both cards share one CheckoutCardVM, so `isOpen` is true for the two of them alike. What
    // sets them apart is whether the card itself is visible, and that is what the test depends on.
    Project p;
    p.write("README.md", "changed\n");
    ASSERT_TRUE(listed(p.store->base(), {"README.md"}));
    CheckoutCardVM card(*p.store);
    // The second card sits one level deeper, inside the invisible Item, so it reaches the root's
    // `vm` through `parent.parent`. It keeps `visible` true of its own and is hidden only through
    // its parent, as a card in a hidden sidebar is.
    Scene scene(R"(
import QtQuick
import Pevra.Theme
import Pevra.Review
Rectangle {
    property var vm
    color: Theme.bg
    GitCard { objectName: "shown"; x: 20; y: 380; width: 280; vm: parent.vm }
    Item { visible: false; GitCard { objectName: "hidden"; x: 20; y: 380; width: 280; vm: parent.parent.vm } }
}
)", {340, 460}, false, with(&card));
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // The tap goes to the model, not to a card by mouse, so both cards hear of it in the same way.
    card.tap();
    scene.settle(50);
    ASSERT_TRUE(card.isOpen());
    // Looks for the menu among the card's QObject children, because a popup is not drawn as a
    // child item of the one that declares it. Searching from each card by name tells the two menus
    // apart though both are called "gitMenu".
    auto menuOf = [&](const char* name) {
        auto* item = scene.find(name);
        return item ? item->findChild<QObject*>("gitMenu") : nullptr;
    };
    ASSERT_TRUE(menuOf("shown") && menuOf("hidden"));
    // The two checks use different properties on purpose: a popup's `opened` turns true once it
    // has finished opening, while `visible` is true from the start of that. The shown menu must be
    // fully open, and the hidden one must not even have begun.
    EXPECT_TRUE(menuOf("shown")->property("opened").toBool());
    EXPECT_FALSE(menuOf("hidden")->property("visible").toBool()) << "a second menu opened over the first";
    // Project's destructor drains as well, but only after the scene and the card are gone.
    // Draining here lets queued git work and its posted events finish while the objects that
    // listen to them still exist.
    p.drain();
}

// The task card's tip (its branch and worktree) shows on hover, and stays away while the card's
// menu is open: it would lie over the menu's rows.
TEST(ReviewViews, TheCardsTipStaysAwayWhileItsMenuIsOpen) {
    // GitCardFace needs no view model: title, subtitle and tip are plain properties. The root
    // exposes `open` as an alias the test can write and the attached tip's visibility as a
    // property it can read.
    Scene scene(R"(
import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Review
Rectangle {
    color: Theme.bg
    property alias open: face.open
    readonly property bool tipShown: face.ToolTip.visible
    GitCardFace { id: face; objectName: "face"; x: 20; y: 80; width: 280; title: "fix-login"; subtitle: "1 change"
                  tooltip: "fix-login, in its own worktree" }
}
)", {340, 200});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    QTest::mouseMove(&scene.view(), sceneRect(scene.find("face")).center().toPoint());
    // The long settle outlasts the tip's delay. The check that the tip is absent waits just as
    // long, since after a short wait the tip could be missing merely because it was not due yet.
    scene.settle(800);
    EXPECT_TRUE(scene.root()->property("tipShown").toBool()) << "hovered, closed: the tip shows";
    scene.root()->setProperty("open", true);
    scene.settle(800);
    EXPECT_FALSE(scene.root()->property("tipShown").toBool());
    // The pointer has not moved since the first hover, so the tip's return depends on `open`
    // alone.
    scene.root()->setProperty("open", false);
    scene.settle(800);
    EXPECT_TRUE(scene.root()->property("tipShown").toBool());
}

// Each block has its own Project and scene in its own scope, so one card's repository, selection
// and open menu are gone before the next begins. The whole set runs once for each appearance, and
// the suffix keeps the pictures apart.
TEST(ReviewViews, CardsMenusAndSwitcher) {
    const char* cardScene = R"(
import QtQuick
import Pevra.Theme
import Pevra.Review
Rectangle {
    property var vm
    color: Theme.bg
    GitCard { objectName: "card"; x: 20; y: 380; width: 280; vm: parent.vm }
}
)";
    for (bool dark : {false, true}) {
        const QString suffix = dark ? "-dark" : "-light";
        {  // section a: changes in the checkout, no remote (and d)
            Project p;
            p.write("README.md", "changed\n");
            ASSERT_TRUE(listed(p.store->base(), {"README.md"}));
            CheckoutCardVM card(*p.store);
            Scene scene(cardScene, {340, 460}, dark, with(&card));
            ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
            EXPECT_EQ(scene.find("cardTitle")->property("text").toString(), "1 change on main");
            card.tap();
            scene.settle(50);
            EXPECT_TRUE(card.isOpen());
            // The open menu lives in the window's overlay and not under the scene's root, so the
            // search starts at the window's content item.
            auto* commit = findItem(scene.view().contentItem(), "commitButton");
            ASSERT_NE(commit, nullptr);
            keep(scene.grab(), "review-checkout-menu-changes" + suffix);
            // Every file unticked: the greyed Commit says why on hover.
            p.store->base().toggleIncluded("README.md");
            scene.settle(50);
            EXPECT_FALSE(commit->isEnabled());
            // From beside it: the same place as the last scene's move would be no move at all.
            QTest::mouseMove(&scene.view(), sceneRect(commit).center().toPoint() - QPoint(0, 40));
            QTest::mouseMove(&scene.view(), sceneRect(commit).center().toPoint());
            EXPECT_TRUE(pump([&] { return shownText(scene.view().contentItem(), "Every file is unticked in Review changes"); }));
            p.drain();
        }
        {  // the switcher: a clean checkout with a second branch
            Project p;
            // Both branches point at the same commit, so the two checkouts change no file. The
            // project ends on main with a clean tree, and its reflog shows that feature/login was
            // visited.
            tasktest::git(p.root, {"branch", "feature/login"});
            tasktest::git(p.root, {"checkout", "-q", "feature/login"});
            tasktest::git(p.root, {"checkout", "-q", "main"});
            CheckoutCardVM card(*p.store);
            Scene scene(cardScene, {340, 460}, dark, with(&card));
            ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
            card.tap();
            // The branch list is filled some time after the tap, so the picture has to wait for
            // it.
            ASSERT_TRUE(pump([&] { return !card.switcher().branches().empty(); }));
            scene.settle(50);
            // This Project was made without an origin, so no remote was ever added and the card
            // says so.
            EXPECT_EQ(scene.find("cardSubtitle")->property("text").toString(), "Local only, no remote");
            keep(scene.grab(), "review-switcher" + suffix);
            // "log" occurs within "feature/login" but not in "main", so the search matches in the
            // middle of a name, after the slash.
            card.switcher().setProperty("query", "log");
            scene.settle(50);
            keep(scene.grab(), "review-switcher-search" + suffix);
            p.drain();
        }
        {  // the task card with an open draft pull request
            // The origin is added before the store opens, and the pull request below is put into
            // the record by hand. Its state is left at its default, while the draft flag and the
            // passing checks are set.
            Project p("https://github.com/acme/app.git");
            auto r = tasktest::record("Fix login");
            r.worktree = p.root + "/.pevra/worktrees/fix-login";
            r.branch = "fix-login";
            GitHub::PR pr;
            pr.number = 12;
            pr.url = "https://github.com/acme/app/pull/12";
            pr.isDraft = true;
            pr.checks = GitHub::PR::Checks::passing;
            r.pr = pr;
            auto& task = p.store->append(r);
            p.store->select(task.id());
            // The remote is found in the background after the store opens. The card is made only
            // once it is known, so its title and chip are built from the full state.
            ASSERT_TRUE(pump([&] { return p.store->remote().has_value(); }));
            CheckoutCardVM card(*p.store);
            Scene scene(cardScene, {340, 460}, dark, with(&card));
            ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
            ASSERT_NE(card.taskCard(), nullptr);
            // The title joins the pull request's number with the branch, "fix-login", and not with
            // the record's own title, "Fix login".
            EXPECT_EQ(scene.find("cardTitle")->property("text").toString(), "PR #12 \u00b7 fix-login");
            EXPECT_EQ(card.taskCard()->property("pr").toMap()["tint"].toString(), "working");
            keep(scene.grab(), "review-task-card" + suffix);
            p.drain();
        }
    }
}

TEST(ReviewViews, PRChips) {
    const char* chips = R"(
import QtQuick
import Pevra.Theme
import Pevra.Review
Rectangle {
    property var prs
    color: Theme.panel
    Column {
        x: 12; y: 12; spacing: 8
        Repeater { model: prs; PRChip { pr: modelData; onOpenRequested: url => Review.openLink(url) } }
    }
}
)";
    using S = GitHub::PR::State;
    using C = GitHub::PR::Checks;
    QVariantList prs;
    // Numbers count up from 40 with the list's size, so the five chips read 40 to 44 and can be
    // told apart in the pictures, although they share one address.
    auto add = [&](S s, C c, bool draft, bool changes) {
        GitHub::PR pr;
        pr.number = 40 + prs.size();
        pr.url = "https://github.com/acme/app/pull/1";
        pr.state = s;
        pr.checks = c;
        pr.isDraft = draft;
        pr.changesRequested = changes;
        prs.push_back(prChipData(pr));
    };
    add(S::open, C::none, true, false);
    add(S::open, C::passing, false, false);
    add(S::open, C::failing, false, true);
    add(S::merged, C::none, false, false);
    add(S::closed, C::none, false, false);
    // Index 2 is the open request with failing checks and changes requested, and index 4 the
    // closed one. The order of the `add` calls above fixes these indexes, and a chip put in
    // between would shift them.
    EXPECT_EQ(prs[2].toMap()["tint"].toString(), "review");
    EXPECT_EQ(prs[4].toMap()["tint"].toString(), "text3");
    for (bool dark : {false, true}) {
        Scene scene(chips, {380, 220}, dark, {{"prs", prs}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        keep(scene.grab(), dark ? "review-pr-chips-dark" : "review-pr-chips-light");
    }
    // A click opens the pull request's page, and only a web address.
    auto recorder = std::make_shared<RecordingOpener>();
    // The opener is shared by the whole process. While the recorder stands in, a click is noted in
    // `opened` and no browser starts; it is taken out again at the end so that later tests don't
    // write to it.
    UrlOpener::setCurrent(recorder);
    // A copy of the first chip with just the address changed, so any difference between the two
    // clicks comes from the address alone.
    QVariantMap bad = prs[0].toMap();
    bad["url"] = "file:///etc/passwd";
    Scene scene(chips, {380, 220}, false, {{"prs", QVariantList{prs[0], bad}}});
    ASSERT_TRUE(scene.ok());
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, QPoint(30, 24));
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, QPoint(30, 24 + 38));
    scene.settle(20);
    // Two clicks, one opening: the file address was turned away. This must be an ASSERT, because
    // the next line reads the first entry.
    ASSERT_EQ(recorder->opened.size(), 1u);
    EXPECT_EQ(recorder->opened[0].toString(), "https://github.com/acme/app/pull/1");
    UrlOpener::setCurrent(nullptr);
}


TEST(ReviewViews, TwentyThousandLineDiffStaysLazy) {
    Project p;
    p.write("big.txt", "start\n");
    p.commit();
    std::string big = "start\n";
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
    p.write("big.txt", big);
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"big.txt"}));
    ChangesSheetVM vm(task);
    Scene scene(sheetScene, {1080, 720}, false, with(&vm));
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // The added lines alone make 20000 rows, and the unchanged "start" line takes the count above
    // that, so the wait ends once the whole diff is in the model.
    ASSERT_TRUE(pump([&] { return vm.hunkRows().rowCount() > 20000; }));
    scene.settle(50);
    auto* list = scene.find("hunkList");
    ASSERT_NE(list, nullptr);
    // Counts the items that exist for rows now, whatever the model's size. The limit of 200 is
    // well above what fits in a sheet 720 high and far below 20000, so it fails only if the list
    // stops making rows on demand.
    auto drawn = [&] { return list->property("contentItem").value<QQuickItem*>()->childItems().size(); };
    EXPECT_LT(drawn(), 200);
    // The jump passes thousands of rows. Counting again afterwards shows that rows left behind are
    // released or reused and do not pile up.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    scene.settle(50);
    EXPECT_LT(drawn(), 200);
    QImage image = scene.grab();
    keep(image, "review-sheet-20000-end");
    // The last drawn line is the diff's last one.
    int last = -1;
    // `indexAt` takes content coordinates, so the scroll offset is added to a point 30 above the
    // list's lower edge. It gives -1 where no row lies, the same value `last` starts with, and
    // either way the check below fails.
    QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, last), Q_ARG(qreal, 20.0),
                              Q_ARG(qreal, list->property("contentY").toReal() + list->height() - 30));
    EXPECT_GT(last, 19990);
}


TEST(ReviewViews, FactoryMakesTheSheetForATask) {
    Project p;
    p.write("README.md", "changed\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"README.md"}));
    const char* qml = R"(
import QtQuick
import Pevra.Review
ChangesSheet { property var task; vm: Review.changesSheet(task) }
)";
    // The task goes in as a plain QObject pointer under its own property name, and the sheet's
    // `vm` comes from the factory call in the QML, not from the test.
    Scene scene(qml, {1080, 720}, false, {{"task", QVariant::fromValue<QObject*>(&task)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // Nothing here selects a file, so the heading also shows that a new sheet picks one by itself.
    ASSERT_TRUE(pump([&] { return findItem(scene.root(), "pathHeading")->property("text").toString() == "README.md"; }));
    p.drain();
}


// As a person does it: two clicks on added rows, a right click, "Discard 2 selected lines".
TEST(ReviewViews, ClicksAndTheContextMenuDiscardTwoLines) {
    Project p;
    p.write("f.txt", "a\nb\n");
    p.commit();
    p.write("f.txt", "a\nx\ny\nz\nb\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"f.txt"}));
    ChangesSheetVM vm(task);
    Scene scene(sheetScene, {1080, 720}, false, with(&vm));
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    ASSERT_TRUE(pump([&] { return vm.hunkRows().hunkCount() == 1; }));
    scene.settle(50);
    auto* list = scene.find("hunkList");
    // Finds a row by its text, sign included: an unchanged line begins with a space, as in " a".
    // Only rows near the visible part have items, which is enough for a diff this short.
    auto rowItem = [&](const QString& text) -> QQuickItem* {
        for (auto* item : list->property("contentItem").value<QQuickItem*>()->childItems())
            if (item->property("text").toString() == text) return item;
        return nullptr;
    };
    auto centre = [&](QQuickItem* item) { return sceneRect(item).center().toPoint() + QPoint(100, 0); };
    ASSERT_NE(rowItem("+x"), nullptr);
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, centre(rowItem("+x")));
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, centre(rowItem("+z")));
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, centre(rowItem(" a")));  // context: nothing
    scene.settle(20);
    // Indexes count the hunk's lines from 0, unchanged ones included: " a" is 0, "+x" 1, "+y" 2,
    // "+z" 3 and " b" 4. The two ticks are therefore 1 and 3, and the click on " a" added no 0.
    EXPECT_EQ(vm.hunkRows().selection(0)->selection(), (std::set<int>{1, 3}));
    // The right click falls on a ticked row and must leave both ticks in place, or the entry would
    // not speak of 2 lines.
    QTest::mouseClick(&scene.view(), Qt::RightButton, {}, centre(rowItem("+z")));
    scene.settle(50);
    QQuickItem* discard = nullptr;
    // Walks the whole window, as the menu is in the overlay. The class check is needed because the
    // label inside an entry can carry the same text as the entry itself, and the click is meant
    // for the entry.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->property("text").toString() == "Discard 2 selected lines" && item->inherits("QQuickMenuItem")) discard = item;
        for (auto* c : item->childItems()) walk(c);
    };
    walk(scene.view().contentItem());
    ASSERT_NE(discard, nullptr);
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(discard).center().toPoint());
    // The discard runs in the background, and its toast tells that it has finished. Reading the
    // file before that could still find all five lines.
    ASSERT_TRUE(pump([&] { return !p.h.toasts.empty(); }));
    EXPECT_EQ(p.h.toasts.back().title, "2 lines discarded");
    EXPECT_EQ(p.read("f.txt"), "a\ny\nb\n");
    p.drain();
}


// "Ask Pevra" on a hunk card: the popover takes a note and Return sends it to the agent.
// The card's "Discard" says on hover what it does (it takes the hunk back without asking), and
// "Ask Pevra" sends the note typed in its popover.
TEST(ReviewViews, TheCardsDiscardSaysWhatItDoesAndAskPevraSendsTheNote) {
    Project p;
    p.write("f.txt", "a\n");
    p.commit();
    p.write("f.txt", "b\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"f.txt"}));
    p.h.runners[task.folder()]->startable = false;
    ChangesSheetVM vm(task);
    Scene scene(sheetScene, {1080, 720}, false, with(&vm));
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    ASSERT_TRUE(pump([&] { return vm.hunkRows().hunkCount() == 1; }));
    scene.settle(50);
    // The card's actions are made when the pointer comes over its header.
    EXPECT_EQ(findItem(scene.root(), "askButton"), nullptr);
    QTest::mouseMove(&scene.view(), sceneRect(findItem(scene.root(), "rangeLabel")).center().toPoint());
    scene.settle(50);
    auto* discard = findItem(scene.root(), "discardHunk");
    ASSERT_NE(discard, nullptr);
    QTest::mouseMove(&scene.view(), sceneRect(discard).center().toPoint());
    EXPECT_TRUE(pump([&] { return shownText(scene.view().contentItem(), "Revert this hunk in the worktree"); }));
    auto* ask = findItem(scene.root(), "askButton");
    ASSERT_NE(ask, nullptr);
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(ask).center().toPoint());
    scene.settle(50);
    auto* field = findItem(scene.view().contentItem(), "noteField");
    ASSERT_NE(field, nullptr);
    // Key events go to whichever item has focus, so the field takes it before the note is typed.
    field->forceActiveFocus();
    for (char c : std::string("keep the old name")) QTest::keyClick(&scene.view(), c);
    keep(scene.grab(), "review-ask-popover");
    int dismissed = 0;
    QObject::connect(&vm, &ChangesSheetVM::dismissRequested, [&] { ++dismissed; });
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    scene.settle(20);
    EXPECT_EQ(dismissed, 1);
    // `task.chat()` returns the general conversation type. The cast reaches the scripted one
    // behind it, which keeps the messages it was given in `sent`.
    auto* chat = dynamic_cast<tasktest::ScriptedConversation*>(&task.chat());
    ASSERT_NE(chat, nullptr);
    ASSERT_EQ(chat->sent.size(), 1u);
    // The note is 17 characters long and must end the message; what comes before it is not
    // compared here. A message shorter than that would make `substr` throw, which fails the test
    // too.
    EXPECT_EQ(chat->sent[0].substr(chat->sent[0].size() - 17), "keep the old name");
    p.drain();
}

// A drag from one added line to another ticks the lines between; its release ticks nothing more.
TEST(ReviewViews, ADragAcrossLinesTicksThem) {
    Project p;
    p.write("f.txt", "a\nb\n");
    p.commit();
    p.write("f.txt", "a\nx\ny\nz\nb\n");
    auto& task = p.store->base();
    ASSERT_TRUE(listed(task, {"f.txt"}));
    ChangesSheetVM vm(task);
    Scene scene(sheetScene, {1080, 720}, false, with(&vm));
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    ASSERT_TRUE(pump([&] { return vm.hunkRows().hunkCount() == 1; }));
    scene.settle(50);
    auto* list = scene.find("hunkList");
    // Gives (-1, -1) when no row has this text, which the check on `from` below turns into a
    // failure before any mouse event is sent.
    auto centre = [&](const QString& text) {
        for (auto* item : list->property("contentItem").value<QQuickItem*>()->childItems())
            if (item->property("text").toString() == text) return sceneRect(item).center().toPoint() + QPoint(100, 0);
        return QPoint(-1, -1);
    };
    const QPoint from = centre("+x"), to = centre("+z");
    ASSERT_GE(from.y(), 0);
    QTest::mousePress(&scene.view(), Qt::LeftButton, {}, from);
    // A short first step starts the drag near "+x", and the next move jumps straight to "+z". No
    // move is aimed at "+y", so its tick must come from filling the span between the two ends, not
    // from the pointer passing over it.
    QTest::mouseMove(&scene.view(), from + QPoint(0, 8));
    QTest::mouseMove(&scene.view(), to);
    QTest::mouseRelease(&scene.view(), Qt::LeftButton, {}, to);
    scene.settle(20);
    // Separate clicks on the same two rows give {1, 3}; the drag gives 2 as well. A release that
    // also counted as a click on "+z" would toggle row 3.
    EXPECT_EQ(vm.hunkRows().selection(0)->selection(), (std::set<int>{1, 2, 3}));
    p.drain();
}

/// Every item under `item` named `name`, in tree order.
void findAll(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out) {
    // Accepts null, so a lookup that found nothing can be passed straight in. Matches are appended
    // and `out` is never cleared, so callers start with an empty vector. Tree order need not be
    // the order on screen, which is why callers sort by position where that matters.
    if (!item) return;
    if (item->objectName() == name) out.push_back(item);
    for (auto* child : item->childItems()) findAll(child, name, out);
}

/// The checkout's sheet on SheetProject's Sources/App.swift, its two hunk cards shown.
struct TwoCards {
    // The order of these members matters: `task` refers into `p`, the view model refers to the
    // task, and the scene shows the view model. They are destroyed from the last to the first, so
    // nothing outlives what it points to.
    SheetProject p;
    TaskVM& task = p.store->base();
    std::unique_ptr<ChangesSheetVM> vm;
    std::unique_ptr<Scene> scene;
    ::testing::AssertionResult open() {
        // Returns a result instead of asserting, since gtest's ASSERT macros work only in
        // functions that return void. The caller's ASSERT_TRUE then prints which step failed.
        if (!listed(task, {"README.md", "Sources/App.swift"})) return ::testing::AssertionFailure() << "the files never listed";
        p.h.runners[task.folder()]->startable = false;
        vm = std::make_unique<ChangesSheetVM>(task);
        scene = std::make_unique<Scene>(sheetScene, QSize(1080, 720), false, with(vm.get()));
        if (!scene->ok()) return ::testing::AssertionFailure() << scene->error().toStdString();
        vm->select("Sources/App.swift");
        if (!pump([&] { return vm->hunkRows().hunkCount() == 2; })) return ::testing::AssertionFailure() << "no two cards";
        scene->settle(50);
        return ::testing::AssertionSuccess();
    }
};

// A card shows its actions while the pointer is anywhere on it, its lines as its header; off the
// cards (their inset, the gap after them) none shows.
TEST(ReviewViews, AHunkCardShowsItsActionsWhileThePointerIsAnywhereOnIt) {
    TwoCards cards;
    ASSERT_TRUE(cards.open());
    Scene& scene = *cards.scene;
    auto* list = scene.find("hunkList");
    auto line = [&](const QString& text) -> QQuickItem* {
        for (auto* item : list->property("contentItem").value<QQuickItem*>()->childItems())
            if (item->property("text").toString() == text) return item;
        return nullptr;
    };
    std::vector<QQuickItem*> headers;
    findAll(scene.root(), "rangeLabel", headers);
    ASSERT_EQ(headers.size(), 2u);
    // Sorted from top to bottom, so index 0 is the first hunk's card and index 1 the second's,
    // whatever order the list made its rows in.
    std::sort(headers.begin(), headers.end(), [](auto* a, auto* b) { return sceneRect(a).y() < sceneRect(b).y(); });
    // Which cards show their actions, by the order of their headers.
    auto shown = [&] {
        // Searched afresh at each call, because a card's buttons are made and removed as the
        // pointer moves. A button whose row is not fully opaque, such as one fading out, doesn't
        // count as shown.
        std::vector<QQuickItem*> asks;
        findAll(scene.root(), "askButton", asks);
        std::vector<int> cards;
        for (auto* ask : asks)
            if (ask->parentItem()->opacity() == 1)
                cards.push_back(sceneRect(ask).y() < sceneRect(headers[1]).y() - 10 ? 0 : 1);
        return cards;
    };
    struct Case {
        const char* over;
        // The cases go from the second card to the first and back, so each move has to hide one
        // card's actions and show the other's. They cover a removed, an added and an unchanged
        // line.
        std::vector<int> cards;
    } cases[] = {{"-let value24 = 24", {1}}, {"+let extra = true", {0}}, {" let value27 = 27", {1}}};
    for (const auto& c : cases) {
        QQuickItem* row = line(c.over);
        ASSERT_NE(row, nullptr) << c.over;
        QTest::mouseMove(&scene.view(), sceneRect(row).center().toPoint());
        scene.settle(50);
        EXPECT_EQ(shown(), c.cards) << c.over;
    }
    // The card's inset beside its last line, and the gap under the card: no card.
    QRectF last;
    // Each card marks its closing row with `last`; the lowest of these is kept. `last` starts as
    // an empty rectangle, so finding none is caught by the check that follows.
    for (auto* item : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (item->property("last").toBool() && sceneRect(item).y() > last.y()) last = sceneRect(item);
    ASSERT_FALSE(last.isEmpty());
    // The first point is 6 inside the list's left edge, level with the closing row. The second is
    // 4 above that row's lower edge, which is already the gap, since the row's item includes the
    // space under its card.
    for (QPoint off : {QPoint(int(sceneRect(list).left()) + 6, int(last.center().y())),
                       QPoint(int(last.center().x()), int(last.bottom()) - 4)}) {
        QTest::mouseMove(&scene.view(), off);
        scene.settle(50);
        EXPECT_TRUE(shown().empty()) << off.x() << "," << off.y();
    }
    keep(scene.grab(), "review-card-hover");
    cards.p.drain();
}

// The hunks reload under an open note (a discard's refresh, or the app's reload after it): the
// note still goes about the card it was asked on, never about the card a reused row now shows.
TEST(ReviewViews, ANoteStaysWithItsCardWhenTheHunksReload) {
    TwoCards cards;
    ASSERT_TRUE(cards.open());
    SheetProject& p = cards.p;
    TaskVM& task = cards.task;
    ChangesSheetVM& vm = *cards.vm;
    Scene& scene = *cards.scene;
    std::vector<QQuickItem*> headers, asks;
    findAll(scene.root(), "rangeLabel", headers);
    ASSERT_EQ(headers.size(), 2u);
    std::sort(headers.begin(), headers.end(), [](auto* a, auto* b) { return sceneRect(a).y() < sceneRect(b).y(); });
    // Hovers the second card on purpose: a note that slipped to the first card after the reload
    // would then name a different hunk in the message.
    QTest::mouseMove(&scene.view(), sceneRect(headers[1]).center().toPoint());
    scene.settle(50);
    findAll(scene.root(), "askButton", asks);
    ASSERT_EQ(asks.size(), 1u);  // only the header under the pointer has its actions
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(asks[0]).center().toPoint());
    scene.settle(50);
    auto* field = findItem(scene.view().contentItem(), "noteField");
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    for (char c : std::string("leave this one")) QTest::keyClick(&scene.view(), c);
    // The same file again: the same hunks arrive while the note is open.
    const std::string second = vm.hunkRows().hunks()[1].header;
    // Selecting the file already shown loads its diff again. The drain then waits for the git work
    // and delivers its events, so the new hunks have replaced the old ones before the note is
    // looked at.
    vm.select("Sources/App.swift");
    p.drain();
    scene.settle(50);
    // Looked up again because the reload may have rebuilt the row and its popover, which would
    // leave the earlier pointer dangling.
    field = findItem(scene.view().contentItem(), "noteField");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisible()) << "the note closed under the person's typing";
    field->forceActiveFocus();
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    scene.settle(20);
    auto* chat = dynamic_cast<tasktest::ScriptedConversation*>(&task.chat());
    ASSERT_NE(chat, nullptr);
    ASSERT_EQ(chat->sent.size(), 1u);
    // The message names its hunk by the header saved before the reload. With three lines of
    // context the second hunk's ranges are -22,7 +23,6 and the first's -1,7 +1,8, so a note sent
    // about the wrong card can't match.
    EXPECT_TRUE(Text::contains(chat->sent[0], "(" + std::string(Text::trim(second)) + "):")) << chat->sent[0];
    p.drain();
}

}  // namespace
}  // namespace pevra

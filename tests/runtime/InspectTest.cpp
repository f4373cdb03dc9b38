// The element tree, selectors and waits over in-memory screens with a manual clock.
#include "Inspect.h"
#include "InspectFakeTree.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace pevra::runtime;
using namespace pevra::runtime::inspect;
using fake::Tree;

namespace {

// Not marked as an accessibility element: the button kind alone is enough to earn a line in the
// tree.
Facts button(const std::string& title, Rect frame, std::uint64_t traits = 0) {
    Facts f = Tree::view("UIButton", frame, kControl | kButton);
    f.buttonTitle = title;
    f.traits = traits;
    return f;
}

// Mirrors a plain text label: an accessibility element with the static text trait, so its role
// comes out as "text".
Facts label(const std::string& text, Rect frame) {
    Facts f = Tree::view("UILabel", frame, kLabel);
    f.accessibilityElement = true;
    f.traits = kTraitStaticText;
    f.text = text;
    return f;
}

std::vector<std::string> lines(const std::string& text) { return pevra::Text::split(text, '\n'); }

// The size is that of Tree::screen by default; changing that default breaks each test that
// compares this line.
const std::string header = "screen 402x874 pt  (frames: x,y w\u00D7h in points; n= normalized 0\u20131)";

}  // namespace

// Sixty characters pass untouched; the sixty-first makes the text shrink to 57 plus one ellipsis.
// A letter with its combining accent counts as one character, so 61 of them, 183 bytes in UTF-8,
// are cut to 57 whole pairs and no accent is parted from its letter. A line break turns into a
// visible sign, which keeps each element on one line of output.
TEST(InspectText, ClipCountsCharactersAndKeepsOneLine) {
    const std::string sixty(60, 'a'), accent = "e\u0301";
    std::string accents;
    for (int i = 0; i < 61; ++i) accents += accent;
    std::string accents57;
    for (int i = 0; i < 57; ++i) accents57 += accent;
    struct Case {
        std::string in, out;
    } cases[] = {
        {sixty, sixty},
        {sixty + "b", std::string(57, 'a') + "\u2026"},
        {accents, accents57 + "\u2026"},  // 61 characters of two code points each
        {"one\ntwo", "one\u23CEtwo"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clip(c.in), c.out) << c.in;
}

// Many rows carry two candidates at once and so fix the precedence: a table is also a scroll view
// but reads as "table", a button kind beats a link trait, link beats header, and an image trait
// beats the label kind. With neither kind nor trait that says more, a view is "view" and anything
// else "element".
TEST(InspectText, RolesAndLabels) {
    auto with = [](std::uint32_t kinds, std::uint64_t traits = 0) {
        Facts f;
        f.kinds = kinds;
        f.traits = traits;
        return f;
    };
    struct Case {
        Facts f;
        std::string role;
    } roles[] = {
        {with(kView | kScrollView | kTableView), "table"},  {with(kView | kScrollView | kCollectionView), "collection"},
        {with(kView | kScrollView), "scroll"},              {with(kView | kControl | kTextField), "textfield"},
        {with(kView | kTextView), "textfield"},             {with(kView | kControl | kSwitch), "switch"},
        {with(kView | kControl | kSlider), "slider"},       {with(kView | kControl | kSegmented), "segmented"},
        {with(kView | kControl | kButton, kTraitLink), "button"},
        {with(kView, kTraitLink | kTraitHeader), "link"},   {with(kView, kTraitHeader), "header"},
        {with(kView | kLabel, kTraitImage), "image"},       {with(0, kTraitAdjustable), "adjustable"},
        {with(0, kTraitSearchField), "searchfield"},        {with(0, kTraitKeyboardKey), "key"},
        {with(0, kTraitTabBar), "tabbar"},                  {with(0, kTraitStaticText), "text"},
        {with(kView | kLabel), "text"},                     {with(kView | kImageView), "image"},
        {with(kView), "view"},                              {with(0), "element"},
    };
    for (const auto& c : roles) EXPECT_EQ(role(c.f), c.role);

    // The same facts are changed step by step from here, so each expectation depends on the
    // assignments above it.
    Facts b = with(kView | kControl | kButton);
    EXPECT_EQ(effectiveLabel(b), std::nullopt);
    b.buttonTitle = "";
    EXPECT_EQ(effectiveLabel(b), "");  // a present empty title counts
    b.accessibilityLabel = "";
    b.buttonTitle = "Go";
    EXPECT_EQ(effectiveLabel(b), "Go");  // an empty accessibility label falls through
    b.accessibilityLabel = "Start";
    EXPECT_EQ(effectiveLabel(b), "Start");
    // Typed text serves as the label only while there is no placeholder; once there is one, it
    // names the field.
    Facts field = with(kView | kControl | kTextField);
    field.text = "typed";
    EXPECT_EQ(effectiveLabel(field), "typed");
    field.placeholder = "Email";
    EXPECT_EQ(effectiveLabel(field), "Email");
    // The title by itself is not enough: without a selected index the control has no label.
    Facts segments = with(kView | kControl | kSegmented);
    segments.selectedSegmentTitle = "Week";
    EXPECT_EQ(effectiveLabel(segments), std::nullopt);
    segments.selectedSegment = 1;
    EXPECT_EQ(effectiveLabel(segments), "Week");
    Facts item = with(kTabBarItem);
    item.tabItemTitle = "Home";
    EXPECT_EQ(effectiveLabel(item), "Home");
}

// Depth 2 gives four spaces of indent. The normalized part divides by the screen: 16/402 is 0.04,
// 780/874 is 0.89, 370/402 is 0.92 and 50/874 is 0.06. The class name passed last is not printed
// for a button; the screen test below shows it for a scroll view and a plain view.
TEST(InspectTree, LineOfADisabledButton) {
    Element e{7, 1, "button", "Save", "", "save", {16, 780, 370, 50}, 2};
    Facts object = button("Save", e.frame, kTraitNotEnabled);
    object.alive = true;
    EXPECT_EQ(line(e, object, {0, 0, 402, 874}, "UIButton"),
              "    #7 button \"Save\" id=\"save\" [16,780 370\u00D750] n=[0.04,0.89 0.92\u00D70.06] disabled");
    // Once the object has gone its flags go; the texts stay. No fractions on an empty screen.
    EXPECT_EQ(line(e, Facts{}, {0, 0, 0, 0}, "UIButton"), "    #7 button \"Save\" id=\"save\" [16,780 370\u00D750]");
}

// Builds one screen with a sample of each kind of view, in the order the lines must come. The
// window and the plain box get no line and add no depth, so their children start at the left
// margin. Moving an add call changes the refs of the views after it.
TEST(InspectTree, DescribesAScreen) {
    Tree t;
    // Keys into the controllers map alone; they lie far above the node ids that add hands out from
    // 1.
    ObjectId nav = 1000, detail = 1001;
    // The stack is given as class names, while only the detail controller is reachable as a child
    // id, so ListController is named in the stack but gets no line of its own.
    t.controllers[nav] = {"UINavigationController", std::nullopt, kNavigationController,
                          {"ListController", "DetailController"}, 0, {detail}, 0, 0, "", 0, false};
    t.controllers[detail] = {"DetailController", "Detail", 0, {}, 0, {}, 0, 0, "", 0, false};
    ObjectId w = t.window(0, nav);
    ObjectId box = t.add(w, Tree::view("UIView", t.screen));
    t.add(box, label("Hello", {16, 100, 200, 20}));
    // Cut to whole points, the frame is 16,100 again, though 100.7/874 would round to 0.12 and not
    // 0.11. Role, text and whole-point frame agree, so this label gets neither a line nor a ref,
    // and Save becomes #2.
    t.add(box, label("Hello", {16.4, 100.7, 200, 20}));  // the same line again
    Facts save = button("Save", {16, 780, 370, 50}, kTraitNotEnabled);
    save.accessibilityIdentifier = "save";
    t.add(box, save);
    Facts wifi = Tree::view("UISwitch", {300, 200, 51, 31}, kControl | kSwitch);
    wifi.accessibilityLabel = "Wi-Fi";
    wifi.on = true;
    wifi.traits = kTraitSelected;
    t.add(box, wifi);
    Facts hidden = Tree::view("UIView", t.screen);
    hidden.hidden = true;
    // The inner add returns the hidden container and the outer one puts the button into it. The
    // button itself is not hidden; it vanishes because its parent's whole subtree is skipped.
    t.add(t.add(box, hidden), button("Hidden", {0, 0, 50, 50}));
    Facts faint = Tree::view("UIView", t.screen);
    // Just under the limit, so Faint0 is left out with its container; at exactly 0.01 below, the
    // subtree still counts as visible.
    faint.alpha = 0.009;
    t.add(t.add(box, faint), button("Faint0", {0, 0, 50, 50}));
    faint.alpha = 0.01;
    t.add(t.add(box, faint), button("Faint", {16, 150, 100, 30}));
    // A scroll view does get a line, so Row inside it is indented by one level.
    ObjectId scroll = t.add(box, Tree::view("UIScrollView", {0, 300, 402, 400}, kScrollView));
    t.add(scroll, button("Row", {0, 300, 402, 44}));
    Facts card = Tree::view("CardView", {10, 720, 100, 40});
    // Being an accessibility element is what earns this plain view a line; its class is printed
    // behind, since the role "view" says little.
    card.accessibilityElement = true;
    card.accessibilityLabel = "Card";
    card.accessibilityValue = "3 items";
    t.add(box, card);
    // With both texts present the placeholder becomes the label and the typed text the value.
    Facts field = Tree::view("UITextField", {16, 40, 370, 34}, kControl | kTextField);
    field.placeholder = "Email";
    field.text = "a@b.c";
    t.add(box, field);
    // Ends at y -50, wholly above the screen, so it gets no line.
    Facts offscreen = label("Gone", {0, -100, 402, 50});
    t.add(box, offscreen);
    // On the screen but without height, so it has no line either.
    Facts flat = label("Flat", {0, 10, 402, 0});
    t.add(box, flat);

    Inspector inspector(t);
    const std::vector<std::string> expected{
        "vc UINavigationController stack=[\"ListController\", \"DetailController\"]",
        "  vc DetailController title=\"Detail\"",
        header,
        "#1 text \"Hello\" [16,100 200\u00D720] n=[0.04,0.11 0.50\u00D70.02]",
        "#2 button \"Save\" id=\"save\" [16,780 370\u00D750] n=[0.04,0.89 0.92\u00D70.06] disabled",
        "#3 switch \"Wi-Fi\" [300,200 51\u00D731] n=[0.75,0.23 0.13\u00D70.04] selected on",
        "#4 button \"Faint\" [16,150 100\u00D730] n=[0.04,0.17 0.25\u00D70.03]",
        "#5 scroll [0,300 402\u00D7400] n=[0.00,0.34 1.00\u00D70.46] (UIScrollView)",
        "  #6 button \"Row\" [0,300 402\u00D744] n=[0.00,0.34 1.00\u00D70.05]",
        "#7 view \"Card\" value=\"3 items\" [10,720 100\u00D740] n=[0.02,0.82 0.25\u00D70.05] (CardView)",
        "#8 textfield \"Email\" value=\"a@b.c\" [16,40 370\u00D734] n=[0.04,0.05 0.92\u00D70.04]",
    };
    EXPECT_EQ(lines(inspector.describe()), expected);
    ASSERT_EQ(inspector.last().size(), 8u);
    // Refs count from 1 and the list from 0, so index 5 is #6, the row inside the scroll view.
    EXPECT_EQ(inspector.last()[5].depth, 1);
    EXPECT_EQ(inspector.last()[1].identifier, "save");

    // Without controllers the header comes first, and refs start at 1 again.
    auto plain = lines(inspector.describe(false));
    EXPECT_EQ(plain.front(), header);
    EXPECT_EQ(plain[1], expected[3]);
}

TEST(InspectTree, NoWindowGivesTheHeaderAlone) {
    Tree t;
    Inspector inspector(t);
    EXPECT_EQ(inspector.describe(), header);
    EXPECT_TRUE(inspector.last().empty());
    // The fake reports no orientation while it has no windows, whatever orient holds, and the
    // inspector prints that as a question mark.
    EXPECT_EQ(inspector.screenInfo()["orientation"], "?");
}

// The limit includes the header: one header and 799 elements make 800 lines, and the truncation
// mark is the 801st. The higher window is walked first and uses up the whole limit, so "Below"
// never appears and the last element is b798, counted from b0.
TEST(InspectTree, TruncatesAt800Lines) {
    Tree t;
    ObjectId low = t.window(0);
    t.add(low, button("Below", {0, 0, 40, 40}));
    ObjectId w = t.window(1);
    // All share one frame, so the differing titles are what keeps them from being dropped as
    // repeats.
    for (int i = 0; i < 850; ++i) t.add(w, button("b" + std::to_string(i), {0, 0, 40, 40}));
    Inspector inspector(t);
    auto out = lines(inspector.describe(false));
    ASSERT_EQ(out.size(), 801u);
    EXPECT_EQ(out.back(), "\u2026 truncated");
    EXPECT_EQ(inspector.last().size(), 799u);
    EXPECT_EQ(inspector.last().back().label, "b798");
}

// Windows come out from the highest level down. The cover at 1000 takes away the one at 0 but
// stays itself, and the alert at 2000 is above it and comes first.
TEST(InspectTree, PreviewCoverHidesWindowsAtOrBelowIt) {
    Tree t;
    t.add(t.window(0), button("App", {0, 0, 40, 40}));
    ObjectId cover = t.window(1000);
    t.add(cover, button("Cover", {0, 0, 40, 40}));
    t.add(t.window(2000), button("Alert", {0, 0, 40, 40}));
    t.cover = cover;
    Inspector inspector(t);
    // Describes anew on each call, so a change to the window list shows in the next result.
    auto labels = [&] {
        inspector.describe(false);
        std::vector<std::string> out;
        for (const auto& e : inspector.last()) out.push_back(e.label);
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::string>{"Alert", "Cover"}));
    // Index 1 is the cover because windows are appended in creation order. Being hidden, it also
    // loses its own line.
    t.windowList[1].hidden = true;  // a hidden cover hides nothing
    EXPECT_EQ(labels(), (std::vector<std::string>{"Alert", "App"}));
}

// Three lines must remain: the header, one bar and one indexed element. Everything else here is an
// odd frame, a repeat or a hole that has to be passed over without stopping the walk.
TEST(InspectTree, AccessibilityChildrenAndOddFrames) {
    Tree t;
    ObjectId w = t.window(0);
    // A null-framed element exposing elements: no line, its elements at its own depth.
    Facts odd = Tree::view("Chart", {INFINITY, INFINITY, 0, 0});
    odd.accessibilityElement = true;
    odd.accessibilityLabel = "Chart";
    ObjectId chart = t.add(w, odd);
    Facts bar;
    bar.alive = true;
    bar.accessibilityElement = true;
    bar.accessibilityLabel = "Bar";
    bar.traits = kTraitImage;
    bar.frame = {10, 10, 20, 100};
    // Added without a parent, so the bars can be reached through accessibility lists alone. add
    // takes a copy, which lets the same variable be edited for the next one.
    ObjectId b1 = t.add(0, bar);
    bar.accessibilityLabel = "Bar 2";
    // A height of 1e30 is no usable frame; this element gets no line.
    bar.frame = {40, 10, 20, 1e30};
    ObjectId b2 = t.add(0, bar);
    // b1 is listed twice and must still give a single line.
    t.nodes[chart].elements = std::vector<ObjectId>{b1, b2, b1};
    // A container whose list holds a non-object falls through to its indexed elements.
    ObjectId list = t.add(w, Tree::view("UIView", t.screen));
    // The 0 stands for an entry that is not an object.
    t.nodes[list].elements = std::vector<ObjectId>{b1, 0};
    // Two are promised but only index 1 is filled below; index 0 answers 0 and is skipped.
    t.nodes[list].count = 2;
    bar.accessibilityLabel = "Indexed";
    bar.frame = {0, 500, 100, 20};
    t.nodes[list].at[1] = t.add(0, bar);
    Inspector inspector(t);
    auto out = lines(inspector.describe(false));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], "#1 image \"Bar\" [10,10 20\u00D7100] n=[0.02,0.01 0.05\u00D70.11]");
    EXPECT_EQ(out[2], "#2 image \"Indexed\" [0,500 100\u00D720] n=[0.00,0.57 0.25\u00D70.02]");
}

// Each row lists the refs that a request must match. A ref overrides the other keys, is cut to a
// whole number (3.9 finds #3), and matches nothing when out of range or given as a string.
// Identifier and role are compared whole and without regard to case, so "Login" does not reach
// "login-button".
TEST(InspectSelector, ReadsMatchesAndPrints) {
    // Element 3 has an empty label and the value "Save", so the label "save" finds it through its
    // value. Element 5 spells its accent as two code points, yet the single-character capital form
    // must find it.
    std::vector<Element> elements{
        {1, 0, "button", "Save", "", "login", {}, 0},
        {2, 0, "button", "Save draft", "", "login-button", {}, 0},
        {3, 0, "textfield", "", "Save", "", {}, 0},
        {4, 0, "text", "Save", "", "", {}, 0},
        {5, 0, "text", "Cafe\u0301", "", "", {}, 0},
    };
    // An empty label picks the element without one, but an empty text matches nothing. Spaces are
    // not trimmed, so " Save" fails. Several keys must hold together: label "save" with role
    // "text" leaves only #4. If identifier is not a string, id is used instead.
    struct Case {
        nlohmann::json request;
        std::vector<std::int64_t> refs;
    } cases[] = {
        {{{"ref", 3}, {"label", "zzz"}}, {3}},
        {{{"ref", 9}}, {}},
        {{{"ref", "3"}}, {}},
        {{{"ref", 3.9}}, {3}},
        {{{"ref", 1e30}}, {}},
        {{{"ref", 18446744073709551615ull}}, {}},
        {{{"identifier", "Login"}, {"id", "x"}}, {1}},
        {{{"identifier", 5}, {"id", "LOGIN"}}, {1}},
        {{{"role", "Button"}}, {1, 2}},
        {{{"role", "butt"}}, {}},
        {{{"label", "save"}}, {1, 2, 3, 4}},
        {{{"label", ""}}, {3}},
        {{{"text", ""}}, {}},
        {{{"label", " Save"}}, {}},
        {{{"label", "save"}, {"role", "text"}}, {4}},
        {{{"label", "CAF\u00C9"}}, {5}},
        {nlohmann::json::object(), {}},
    };
    for (const auto& c : cases) {
        Selector s = Selector::from(c.request);
        std::vector<std::int64_t> got;
        for (const auto& e : elements)
            if (matches(e, s)) got.push_back(e.ref);
        EXPECT_EQ(got, c.refs) << c.request.dump();
    }
    // A string is not taken as a ref, which leaves no criterion at all; an empty label, in
    // contrast, is a criterion.
    EXPECT_TRUE(Selector::from({{"ref", "#3"}}).isEmpty());
    EXPECT_FALSE(Selector::from({{"label", ""}}).isEmpty());
    EXPECT_EQ(Selector::from({{"label", "Save"}, {"role", "button"}}).description(), "label \"Save\" role button");
    // The parts come in a fixed order, ref and id before text, whatever the order in the request,
    // and quotes inside a text are not escaped.
    EXPECT_EQ(Selector::from({{"ref", 12}, {"text", "a\"b"}, {"id", "x"}}).description(),
              "#12 id \"x\" text \"a\"b\"");
    EXPECT_EQ(Selector::from(nlohmann::json::object()).description(), "");
}

// All three elements match "save". The static text has the shortest wait in tree order but is not
// interactive; of the other two, the field's label is shorter than the eight characters of "Save
// all". The two OK buttons tie on both counts, so the earlier one, at y 90, wins.
TEST(InspectSelector, FindPrefersInteractiveThenShortLabelThenOrder) {
    Tree t;
    ObjectId w = t.window(0);
    t.add(w, label("Save", {0, 0, 100, 20}));
    t.add(w, button("Save all", {0, 30, 100, 20}));
    Facts field = Tree::view("UITextField", {0, 60, 100, 20}, kControl | kTextField);
    field.placeholder = "";
    field.text = "Save";
    t.add(w, field);
    t.add(w, button("OK", {0, 90, 100, 20}));
    t.add(w, button("OK", {0, 120, 100, 20}));
    Inspector inspector(t);
    auto found = inspector.find(Selector::from({{"text", "save"}}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->role, "textfield");
    found = inspector.find(Selector::from({{"label", "ok"}}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->frame.y, 90);
    EXPECT_FALSE(inspector.find(Selector::from({{"label", "nothing"}})));
}

// The spin counts pin the polling: the condition is checked before the first spin, so one already
// met costs none. Slices last 100 ms and one is spun even for a timeout of 0: 250 ms takes 3,
// 1234.5 ms takes 13, and the one-minute cap takes 601.
TEST(InspectWait, AwaitConditionsAndTimeouts) {
    // Condition names ignore case; "exists" acts as visible and "gone" as hidden. A nested
    // selector wins over the keys beside it. Waiting for something hidden that was never there
    // succeeds at once, but says so, because a mistyped selector would look the same. With the
    // text condition, text is the awaited content and not part of the selector.
    struct Case {
        nlohmann::json request;
        bool ok;
        std::string text;
        int spins;
    } cases[] = {
        {{{"label", "nope"}, {"timeoutMs", 0}}, false, "timed out after 0 ms waiting for visible label \"nope\"", 1},
        {{{"label", "nope"}, {"timeoutMs", 1234.5}}, false,
         "timed out after 1234 ms waiting for visible label \"nope\"", 13},
        {{{"label", "done"}}, true, "#2 button \"Done\" is visible", 3},
        {{{"condition", "EXISTS"}, {"selector", {{"id", "go"}}}, {"label", "ignored"}}, true,
         "#1 button \"Go\" is visible", 0},
        {{{"condition", "gone"}, {"label", "go"}}, true, "element is gone", 2},
        {{{"condition", "hidden"}, {"label", "nope"}}, true,
         "no element ever matched label \"nope\" (check the selector)", 0},
        {{{"condition", "hidden"}}, false, "need ref, label, id, role or text", 0},
        {{{"condition", "Blink"}, {"label", "go"}}, false, "unknown condition blink; use visible, hidden, text", 0},
        {{{"condition", "text"}, {"label", "status"}, {"text", "Ready"}}, true, "#1 shows \"Ready\"", 4},
        {{{"condition", "text"}, {"label", "status"}, {"timeoutMs", 250}}, false,
         "timed out after 250 ms waiting for text label \"status\"", 3},
        {{{"label", "go"}, {"timeoutMs", 1e300}}, true, "#1 button \"Go\" is visible", 0},
        // However long it is asked to wait, a minute at most.
        {{{"label", "nope"}, {"timeoutMs", 1e300}}, false, "timed out after 60000 ms waiting for visible label \"nope\"", 601},
    };
    for (const auto& c : cases) {
        // A fresh tree for each row, since the hook below changes it as time passes.
        Tree t;
        ObjectId w = t.window(0);
        Facts go = button("Go", {0, 0, 100, 40});
        go.accessibilityIdentifier = "go";
        ObjectId goId = t.add(w, go);
        Facts status = label("Status", {0, 300, 100, 40});
        status.accessibilityValue = "Loading";
        ObjectId statusId = t.add(w, status);
        // The script of every row: Go disappears in spin 2, Done appears in spin 3 and the status
        // turns to Ready in spin 4. Once Go has left, the refs move up, which is why Status is #1
        // and Done is #2 in the expected texts.
        t.onSpin = [&](Tree& tree) {
            if (tree.spins == 2) tree.release(goId);
            if (tree.spins == 3) tree.add(w, button("Done", {0, 100, 100, 40}));
            if (tree.spins == 4) tree.at(statusId).accessibilityValue = "Ready";
        };
        Inspector inspector(t);
        Outcome out = inspector.await(c.request);
        EXPECT_EQ(out.ok, c.ok) << c.request.dump();
        EXPECT_EQ(out.text, c.text) << c.request.dump();
        EXPECT_EQ(t.spins, c.spins) << c.request.dump();
    }
}

// The screen must stay the same for 120 ms to count as settled. A title that changes with every
// spin prevents that, a timeout of 0 leaves no time for it, and a window without elements is not
// accepted as settled however long it stays so. The message cuts 500.9 to 500.
TEST(InspectWait, AwaitIdle) {
    struct Case {
        bool changing, empty;
        double timeoutMs;
        bool ok;
        std::string text;
    } cases[] = {
        {false, false, 700, true, "screen settled"},
        {true, false, 700, false, "screen kept changing for 700 ms"},
        {false, true, 500.9, false, "screen kept changing for 500 ms"},
        {false, false, 0, false, "screen kept changing for 0 ms"},
    };
    for (const auto& c : cases) {
        Tree t;
        ObjectId w = t.window(0);
        // The id 0 is never used: no row is both empty and changing.
        ObjectId b = c.empty ? 0 : t.add(w, button("Tick", {0, 0, 100, 40}));
        t.onSpin = [&](Tree& tree) {
            if (c.changing) tree.at(b).buttonTitle = "Tick " + std::to_string(tree.spins);
        };
        Inspector inspector(t);
        double start = t.clock;
        Outcome out = inspector.awaitIdle(c.timeoutMs, 120);
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.text, c.text);
        // No wait outlives its limit by more than one slice.
        EXPECT_LE((t.clock - start) * 1000, c.timeoutMs + 30.001);
        // Success must not come before the quiet time has passed; the small margin allows for
        // rounding in the summed clock.
        if (c.ok) {
            EXPECT_GE((t.clock - start) * 1000, 119.999);
        }
    }
}

// Keyboard visibility is derived from the first responder: a field that takes key input gives
// true, a button gives false. The orientation is reported as a string, not a number.
TEST(InspectTree, ScreenFacts) {
    Tree t;
    ObjectId w = t.window(0);
    Facts field = Tree::view("UITextField", {0, 0, 100, 30}, kControl | kTextField | kKeyInput);
    t.responder = t.add(w, field);
    Inspector inspector(t);
    nlohmann::json info = inspector.screenInfo();
    EXPECT_EQ(info, (nlohmann::json{{"width", 402.0}, {"height", 874.0}, {"scale", 3.0}, {"orientation", "1"},
                          {"keyboardVisible", true}}));
    t.responder = t.add(w, button("B", {0, 0, 1, 1}));
    EXPECT_EQ(inspector.screenInfo()["keyboardVisible"], false);
}

// Coordinates win over a selector, and both are needed: x alone is refused. Touches keep their
// exact point while the message cuts it, so 100.7,200.2 prints as 100,200. A selector taps the
// centre of its element; Email, 200 wide and 30 high at 16,100, is touched at 116,115.
TEST(InspectInput, Taps) {
    // A single tap on a text field is reported as focusing it, though a touch is still sent; two
    // taps are reported as taps. A count of 2.5 or -4 falls back to 1. Activation sends no touch,
    // and fails when the object does not respond.
    struct Case {
        nlohmann::json request;
        bool ok;
        std::string text;
        std::vector<std::pair<double, double>> at;
        int count;
        // Defaults to 1 so that only the rows about a turned screen need to give it.
        int orientation = 1;
    } cases[] = {
        {{{"x", 100.7}, {"y", 200.2}, {"label", "Email"}}, true, "tapped at 100,200", {{100.7, 200.2}}, 1},
        {{{"x", 0.5}, {"y", 0.5}, {"normalized", true}}, true, "tapped at 201,437", {{201, 437}}, 1},
        {{{"x", -91.5}, {"y", 1e30}}, true, "tapped at -91,1e+30", {{-91.5, 1e30}}, 1},
        {{{"x", 3}}, false, "need x/y, ref, label, id or text", {}, 0},
        {{{"label", "nope"}}, false, "no element matching label \"nope\"", {}, 0},
        {{{"label", "Email"}}, true, "focused #2 textfield \"Email\"", {{116, 115}}, 1},
        {{{"label", "Email"}, {"count", 2}}, true, "tapped #2 textfield \"Email\" at 116,115", {{116, 115}}, 2},
        {{{"label", "Save"}, {"count", 2.5}}, true, "tapped #1 button \"Save\" at 66,20", {{66, 20.5}}, 1},
        {{{"label", "Save"}, {"count", -4}}, true, "tapped #1 button \"Save\" at 66,20", {{66, 20.5}}, 1},
        {{{"label", "Save"}, {"activate", true}}, true, "activated #1 \"Save\"", {}, 0},
        {{{"label", "Gone"}, {"activate", true}}, false, "#3 did not respond to activate", {}, 0},
        // Frames and touches share the points of the screen as it shows: turned, nothing is converted.
        {{{"label", "Save"}}, true, "tapped #1 button \"Save\" at 66,20", {{66, 20.5}}, 1, 2},
        {{{"label", "Save"}}, true, "tapped #1 button \"Save\" at 66,20", {{66, 20.5}}, 1, 3},
        {{{"label", "Save"}}, true, "tapped #1 button \"Save\" at 66,20", {{66, 20.5}}, 1, 4},
        {{{"x", 10}, {"y", 20}}, true, "tapped at 10,20", {{10, 20}}, 1, 3},
    };
    for (const auto& c : cases) {
        Tree t;
        ObjectId w = t.window(0);
        // The odd height puts the centre at y 20.5, which tells the touched point apart from the
        // printed 20.
        ObjectId save = t.add(w, button("Save", {16, 0, 100, 41}));
        t.activates[save] = true;
        Facts field = Tree::view("UITextField", {16, 100, 200, 30}, kControl | kTextField | kKeyInput);
        field.placeholder = "Email";
        ObjectId email = t.add(w, field);
        t.accepts[email] = true;
        ObjectId gone = t.add(w, button("Gone", {16, 300, 100, 40}));
        t.activates[gone] = false;
        t.orient = c.orientation;
        Inspector inspector(t);
        Outcome out = inspector.tap(c.request);
        EXPECT_EQ(out.ok, c.ok) << c.request.dump();
        EXPECT_EQ(out.text, c.text) << c.request.dump();
        // Must stop here on a mismatch, because the loop below indexes taps by the expected
        // points.
        ASSERT_EQ(t.taps.size(), c.at.size()) << c.request.dump();
        for (std::size_t i = 0; i < c.at.size(); ++i) {
            EXPECT_EQ(t.taps[i].at.x, c.at[i].first);
            EXPECT_EQ(t.taps[i].at.y, c.at[i].second);
            EXPECT_EQ(t.taps[i].count, c.count);
        }
    }
    Tree t;
    // The text of a failed touch is passed on unchanged as the outcome's text.
    t.tapFailure = "no window";
    Inspector inspector(t);
    EXPECT_EQ(inspector.tap({{"x", 1}, {"y", 2}}).text, "no window");
}

// With nothing focused, typing first looks for a field to focus. The steps share one tree, so the
// responder set by an earlier step is still in place for the later ones.
TEST(InspectInput, Typing) {
    Tree t;
    ObjectId w = t.window(0);
    Facts field = Tree::view("UITextField", {0, 0, 100, 30}, kControl | kTextField | kKeyInput);
    // Added first and willing to take the focus, so it would be chosen if hidden fields were not
    // skipped.
    Facts hiddenField = field;
    hiddenField.hidden = true;
    t.accepts[t.add(w, hiddenField)] = true;
    ObjectId refusing = t.add(w, field);
    // The entry itself makes the field a candidate; its value false makes it refuse. The search
    // stops there and does not go on to the willing field after it.
    t.accepts[refusing] = false;
    ObjectId second = t.add(w, field);
    t.accepts[second] = true;
    Inspector inspector(t);
    // The first field in view refuses the focus: nothing is typed anywhere.
    EXPECT_EQ(inspector.typeText("hello").text, "no text field is focused (tap one first)");
    EXPECT_TRUE(t.inserted.empty());
    t.accepts[refusing] = true;
    Outcome out = inspector.typeText("hello");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.text, "typed 5 characters into UITextField");
    EXPECT_EQ(t.responder, refusing);
    EXPECT_EQ(t.inserted, (std::vector<std::pair<ObjectId, std::string>>{{refusing, "hello"}}));

    t.inserted.clear();
    // A thumbs-up and its skin tone are two code points but one character, so it must be inserted
    // in one piece and counted once.
    const std::string thumbs = "\U0001F44D\U0001F3FD";
    // With a delay, each character goes in alone and a spin follows each: four letters and the
    // thumb make five insertions and five spins.
    out = inspector.typeText("abcd" + thumbs, 50);
    EXPECT_EQ(out.text, "typed 5 characters into UITextField");
    ASSERT_EQ(t.inserted.size(), 5u);
    EXPECT_EQ(t.inserted.back().second, thumbs);
    EXPECT_EQ(t.spins, 5);
    EXPECT_EQ(inspector.typeText("").text, "typed 0 characters into UITextField");

    // A long text goes in slices with the run loop turning between them; a too-long one not at all.
    t.inserted.clear();
    t.spins = 0;
    out = inspector.typeText(std::string(2500, 'a'));
    EXPECT_EQ(out.text, "typed 2500 characters into UITextField");
    std::string typed;
    for (const auto& [object, text] : t.inserted) typed += text;
    EXPECT_EQ(typed, std::string(2500, 'a'));
    // The slice size is left open on purpose of the check: any split into two or more passes, as
    // long as the pieces join up to the whole text.
    EXPECT_GE(t.inserted.size(), 2u);
    // Spins come between slices and not after the last one, unlike typing with a delay.
    EXPECT_EQ(t.spins, int(t.inserted.size()) - 1);
    t.inserted.clear();
    // One character over the limit. The length is checked before anything is inserted, so the
    // field does not end up with part of the text.
    out = inspector.typeText(std::string(10001, 'a'));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, "text too long: 10001 characters; type at most 10000 in one request");
    EXPECT_TRUE(t.inserted.empty());

    // This view has the focus but lacks the key input kind, so it is refused by name instead of
    // another field being looked for.
    t.responder = t.add(w, Tree::view("CanvasView", {0, 0, 10, 10}));
    EXPECT_EQ(inspector.typeText("x").text, "CanvasView does not accept text");
}

// The offset stays between minus the top inset and content height plus bottom inset minus visible
// height. For the default table that is -91 to 2000 + 34 - 800 = 1234: from -91, 300 down gives
// 209, from 1200 it stops at 1234, and from 0, 5000 up stops at -91.
TEST(InspectInput, Scrolling) {
    auto table = [](double offsetY, double height = 800, double contentHeight = 2000) {
        LiveTree::Scrolling s;
        s.offset = {0, offsetY};
        s.insetTop = 91;
        s.insetBottom = 34;
        s.contentWidth = 402;
        s.contentHeight = contentHeight;
        s.bounds = {0, 0, 402, height};
        return s;
    };
    // In the last row the content fits: 600 + 34 - 800 is -166, below the lower limit, so the
    // offset stays at -91. Its width equals the visible width, so the 50 sideways has no effect.
    struct Case {
        LiveTree::Scrolling s;
        double dx, dy;
        std::string text;
    } cases[] = {
        {table(-91), 0, 300, "scrolled UITableView to 0,209"},
        {table(1200), 0, 300, "scrolled UITableView to 0,1234"},
        {table(0), 0, -5000, "scrolled UITableView to 0,-91"},
        {table(-91, 800, 600), 50, 300, "scrolled UITableView to 0,-91"},
    };
    for (const auto& c : cases) {
        Tree t;
        ObjectId w = t.window(0);
        ObjectId v = t.add(w, Tree::view("UITableView", {0, 0, 402, 800}, kScrollView | kTableView));
        t.scrollers[v] = c.s;
        Inspector inspector(t);
        EXPECT_EQ(inspector.scroll(std::nullopt, std::nullopt, c.dx, c.dy).text, c.text);
    }
    // The fallback prefers a smaller view whose content overflows over a larger one that fits.
    Tree t;
    ObjectId w = t.window(0);
    ObjectId big = t.add(w, Tree::view("BigScroll", {0, 0, 402, 800}, kScrollView));
    ObjectId small = t.add(w, Tree::view("SmallScroll", {0, 0, 402, 200}, kScrollView));
    // Overflows by far the most, yet is passed over: at 100 points high it is too small for the
    // fallback.
    ObjectId tiny = t.add(w, Tree::view("TinyScroll", {0, 0, 402, 100}, kScrollView));
    t.scrollers[big] = table(-91, 800, 500);
    t.scrollers[small] = table(-91, 200, 900);
    t.scrollers[tiny] = table(-91, 100, 5000);
    Inspector inspector(t);
    EXPECT_EQ(inspector.scroll(10, 10, 0, 300).text, "scrolled SmallScroll to 0,209");
    // A scroll view under the point is taken even though its content fits, so the offset remains
    // at -91 and no other view is tried.
    t.hitScroller = big;
    EXPECT_EQ(inspector.scroll(10, 10, 0, 300).text, "scrolled BigScroll to 0,-91");
    // Without their entries both stop being scrollable. Tiny keeps its own and is still not
    // chosen, hence the failure.
    t.scrollers.erase(big);
    t.scrollers.erase(small);
    t.hitScroller = 0;
    EXPECT_EQ(inspector.scroll(10, 10, 0, 300).text, "no scroll view found");
}

// An app type needs a module prefix that starts with a capital and is not a system module.
// appTypes also looks inside generic arguments, so a SwiftUI wrapper still yields Shop's RootView;
// it drops the module and returns at most four names, which cuts the last row after C. A final
// part in lower case gives no name, though the whole still counts as an app type.
TEST(InspectPoint, AppTypes) {
    struct Case {
        std::string name;
        bool app;
        std::vector<std::string> types;
    } cases[] = {
        {"Shop.ListView", true, {"ListView"}},
        {"SwiftUI.Text", false, {}},
        {"Foundation.Date", false, {}},
        {"shop.ListView", false, {}},
        {"__C.CGRect", false, {}},
        {"UILabel", false, {}},
        {".ListView", false, {}},
        {"SwiftUI._UIHostingView<Shop.RootView>", false, {"RootView"}},
        {"SwiftUI.ModifiedContent<Shop.Card, SwiftUI._PaddingLayout>", false, {"Card"}},
        {"Shop.P<Shop.A, Shop.B, Shop.C, Shop.D, Shop.E>", true, {"P", "A", "B", "C"}},
        {"Shop.Outer.inner", true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAppType(c.name), c.app) << c.name;
        EXPECT_EQ(appTypes(c.name), c.types) << c.name;
    }
}

// The chain runs from the hit view up to the window: one button, 19 boxes and the window make 21
// views, of which 16 are printed before the ellipsis. Points are cut towards zero, so -0.5 prints
// as 0.
TEST(InspectPoint, ViewAtPointExplainsTheChain) {
    Tree t;
    EXPECT_EQ(Inspector(t).viewAtPoint({10.9, -0.5}), "nothing at 10,0");
    ObjectId w = t.window(0);
    ObjectId parent = w;
    std::vector<ObjectId> chain;
    // Each box goes inside the one before, so the last in chain is the button's direct parent and
    // the second line of the output.
    for (int i = 0; i < 19; ++i) chain.push_back(parent = t.add(parent, Tree::view("Box", {0, 0, 100, 100})));
    Facts b = button("Buy", {10.5, 20, 80, 30});
    b.accessibilityIdentifier = "buy";
    b.qualifiedName = "UIKit.UIButton";
    ObjectId hit = t.add(parent, b);
    t.hit = hit;
    t.ambiguous[hit] = true;
    t.touchesOff[chain.back()] = true;
    t.owners[hit] = 500;
    t.controllers[500].className = "UINavigationController";
    // Blank lines are dropped from the trace, but the leading bar and spaces that show its nesting
    // are kept.
    t.trace = "\n*UIWindow\n\n|   *Box\n";
    Inspector inspector(t);
    auto out = lines(inspector.viewAtPoint({50, 35}));
    // The heading, 16 views, the ellipsis, then the trace's title and its two lines that are not
    // blank.
    ASSERT_EQ(out.size(), 1u + 16 + 1 + 3);
    EXPECT_EQ(out[0], "hit test at 50,35:");
    EXPECT_EQ(out[1], "UIButton [10,20 80\u00D730] id=\"buy\" \"Buy\" AMBIGUOUS LAYOUT  vc=UINavigationController");
    EXPECT_EQ(out[2], "  Box [0,0 100\u00D7100] (touches disabled)");
    EXPECT_EQ(out[17], "  \u2026");
    EXPECT_EQ(out[18], "autolayout trace:");
    EXPECT_EQ(out[19], "*UIWindow");
    EXPECT_EQ(out[20], "|   *Box");
}

// Small and Big both lie under 20,20 and Small is picked. The class list starts with the element's
// own class and goes up through the app's types, naming CardView once although two are nested; the
// hosting view gives RootView to the SwiftUI list instead.
TEST(InspectPoint, PickNamesElementViewsAndController) {
    Tree t;
    ObjectId w = t.window(0);
    Facts host = Tree::view("_UIHostingView<RootView>", t.screen);
    host.qualifiedName = "SwiftUI._UIHostingView<Shop.RootView>";
    ObjectId hosting = t.add(w, host);
    Facts card = Tree::view("CardView", {0, 0, 300, 300});
    card.qualifiedName = "Shop.CardView";
    ObjectId outer = t.add(hosting, card);
    ObjectId inner = t.add(outer, card);
    ObjectId scroll = t.add(inner, Tree::view("UIScrollView", {0, 0, 300, 300}, kScrollView));
    Facts big = button("Big", {0, 0, 200, 200});
    big.qualifiedName = "UIKit.UIButton";
    t.add(scroll, big);
    Facts small = button("Small", {10, 10, 50, 50});
    small.qualifiedName = "UIKit.UIButton";
    t.add(scroll, small);
    Facts twin = small;
    twin.buttonTitle = "Twin";
    twin.hidden = true;  // in front, but hidden: never picked
    t.add(scroll, twin);
    t.controllers[600].className = "ListController";
    t.controllers[600].qualifiedName = "Shop.ListController";
    // The highest id is the hidden twin, so the one before it is Small. Adding a node between or
    // after these two would give the controller to the wrong view.
    t.owners[t.nodes.rbegin()->first - 1] = 600;
    Inspector inspector(t);
    nlohmann::json picked = inspector.pick({20, 20});
    EXPECT_EQ(picked["element"]["label"], "Small");
    EXPECT_EQ(picked["views"], (nlohmann::json{"UIButton", "CardView"}));
    EXPECT_EQ(picked["swiftUI"], (nlohmann::json{"RootView"}));
    EXPECT_EQ(picked["viewController"], "ListController");
    // Over containers only: no element.
    nlohmann::json empty = inspector.pick({250, 250});
    EXPECT_FALSE(empty.contains("element"));
    EXPECT_EQ(empty["x"], 250.0);

    // Turned, the point and the frames are both in the points of the screen as it shows.
    for (int orientation : {2, 3, 4}) {
        t.orient = orientation;
        EXPECT_EQ(inspector.pick({35, 35})["element"]["label"], "Small") << orientation;
    }
}

TEST(InspectPoint, LayoutIssues) {
    Tree t;
    ObjectId w = t.window(0);
    // Made before the views exist; it reads the tree afresh on each call, so the later additions
    // are seen.
    Inspector inspector(t);
    EXPECT_EQ(inspector.layoutIssues(), "no ambiguous layouts");
    Facts hidden = Tree::view("Panel", {0, 0, 10, 10});
    hidden.hidden = true;
    ObjectId panel = t.add(w, hidden);
    // Ambiguous but hidden, so it is not reported itself, while the label inside it is: the check
    // looks at each view alone and not at its parents.
    t.ambiguous[panel] = true;
    ObjectId inside = t.add(panel, label("Total", {10.7, -0.5, 100.2, 20.9}));
    t.ambiguous[inside] = true;
    EXPECT_EQ(inspector.layoutIssues(), "UILabel [10,0 100\u00D720] has ambiguous layout \"Total\"");
    ObjectId second = t.window(1);
    // Fifty rows, of which forty are listed. The first window's label is not counted against them,
    // which makes 41 lines. It also stays first although this window has the higher level, unlike
    // in the element tree.
    for (int i = 0; i < 50; ++i) t.ambiguous[t.add(second, Tree::view("Row", {0, double(i), 1, 1}))] = true;
    auto out = lines(inspector.layoutIssues());
    ASSERT_EQ(out.size(), 41u);
    EXPECT_EQ(out[1], "Row [0,0 1\u00D71] has ambiguous layout");
    EXPECT_EQ(out[40], "Row [0,39 1\u00D71] has ambiguous layout");
}

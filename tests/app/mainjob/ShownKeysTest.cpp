// How the click-through reads the keys the window shows and presses them: each way a key is
// written turns into what xdotool presses, a word beside a row is no key, and a key is taken for
// the row it sits in.
#include "ShownKeys.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace pevra::apptest::shownkeys;

TEST(ShownKeys, ReadsEachWayAKeyIsWritten) {
    struct Case {
        const char* shown;
        bool bare;
        const char* keys;  // nullptr: no key
    };
    const Case cases[] = {
        {"Ctrl+Shift+S", false, "ctrl+shift+s"},
        {"Ctrl+Alt+[", false, "ctrl+alt+bracketleft"},
        {"Ctrl+Alt+]", false, "ctrl+alt+bracketright"},
        {"Ctrl+,", false, "ctrl+comma"},
        {"Ctrl+Shift+.", false, "ctrl+shift+period"},
        {"Ctrl+0", false, "ctrl+0"},
        {"Ctrl+PgUp", false, "ctrl+Prior"},
        {"Ctrl+PgDown", false, "ctrl+Next"},
        {"Ctrl+Down", false, "ctrl+Down"},
        {"Ctrl++", false, "ctrl+plus"},
        {"Alt+F4", false, "alt+F4"},
        {"\u2318\u2193", false, "ctrl+Down"},
        {"\u2318\u21E7M", false, "ctrl+shift+m"},
        {"Escape", true, "Escape"},
        {"Esc", true, "Escape"},
        {"Return", true, "Return"},
        // A row's words are no key without a modifier; a tooltip's bracket may hold one bare.
        {"Escape", false, nullptr},
        {"Shake", false, nullptr},
        {"Ctrl+Shake", false, nullptr},
        {"Ctrl+", false, nullptr},
        {"", true, nullptr},
        {"9:41", true, nullptr},
    };
    for (const auto& c : cases) {
        const auto got = xdotoolKeys(QString::fromUtf8(c.shown), c.bare);
        if (c.keys) EXPECT_EQ(got.value_or("<none>"), c.keys) << c.shown;
        else EXPECT_FALSE(got.has_value()) << c.shown << " read as " << *got;
    }
    const std::pair<const char*, const char*> tooltips[] = {
        {"Save a screenshot (Ctrl+Shift+S)", "ctrl+shift+s"},
        {"Stop selecting (Esc)", "Escape"},
        {"Send (Return)", "Return"},
        {"Rotate to landscape (Ctrl+Alt+])", "ctrl+alt+bracketright"},
        {"Simulators Pevra has booted (two of them)", nullptr},
        {"Open on GitHub", nullptr},
    };
    for (const auto& [help, keys] : tooltips) {
        const auto got = tooltipKeys(QString::fromUtf8(help));
        if (keys) EXPECT_EQ(got.value_or("<none>"), keys) << help;
        else EXPECT_FALSE(got.has_value()) << help;
    }
}

TEST(ShownKeys, TakesAKeyForTheRowItSitsInAndATooltipsForItsButton) {
    // A menu over a screen whose words lie under it: its frame takes clicks too, each row holds
    // its words and, at its right, its key (a row's mouse area may come after its words or before
    // them); a greyed row takes no clicks, so its key is nobody's; a button of glyphs names its key
    // in its tooltip; a key-like text outside any item is left out.
    const auto probe = QJsonDocument::fromJson(R"json({"window": [400, 300], "items": [
        {"type": "Text", "text": "Needs your review", "rect": [30, 4, 100, 14], "interactive": false},
        {"type": "QQuickPopupItem", "rect": [0, 0, 200, 100], "interactive": true},
        {"type": "MenuItem", "rect": [0, 0, 200, 22], "interactive": true},
        {"type": "Text", "text": "Slow Animations", "rect": [24, 2, 100, 18], "interactive": false},
        {"type": "Text", "text": "Ctrl+T", "rect": [150, 2, 40, 18], "interactive": false},
        {"type": "Text", "text": "Shake", "rect": [24, 24, 100, 18], "interactive": false},
        {"type": "Text", "text": "Ctrl+Alt+Z", "rect": [130, 24, 60, 18], "interactive": false},
        {"type": "QQuickMouseArea", "rect": [0, 22, 200, 22], "interactive": true},
        {"type": "Text", "text": "Rebuild", "rect": [24, 46, 100, 18], "interactive": false},
        {"type": "Text", "text": "Ctrl+B", "rect": [150, 46, 40, 18], "interactive": false},
        {"type": "Button", "rect": [300, 10, 30, 30], "interactive": true, "help": "Relaunch the app (Ctrl+L)"},
        {"type": "Text", "text": "Ctrl+Q", "rect": [300, 200, 40, 18], "interactive": false}
    ]})json").object();
    const auto keys = shownKeys(probe);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].keys, "ctrl+t");
    EXPECT_EQ(keys[0].item, QRectF(0, 0, 200, 22));
    EXPECT_EQ(keys[0].from, "beside");
    EXPECT_EQ(keys[0].words, "Slow Animations");
    EXPECT_EQ(keys[1].keys, "ctrl+alt+z");
    EXPECT_EQ(keys[1].item, QRectF(0, 22, 200, 22));
    EXPECT_EQ(keys[1].words, "Shake");
    EXPECT_EQ(keys[2].keys, "ctrl+l");
    EXPECT_EQ(keys[2].item, QRectF(300, 10, 30, 30));
    EXPECT_EQ(keys[2].from, "tooltip");
    EXPECT_EQ(keys[2].words, "Relaunch the app");
}

/*
 * Checks the colours the app resolves by name and the stored light, dark or system choice that
 * selects between them. The colour tests pass Theme::resolved an explicit dark flag, so they don't
 * depend on the current look. The appearance tests go through shared state: Appearance::setCurrent
 * stores a raw string in Defaults, and the shared Theme turns light or dark from the choice and
 * the system flag. Tests that change this state hold an AppearanceReset, which puts it back.
 */
#include "AppTestKit.h"
#include "Theme/Appearance.h"
#include "Theme/Palette.h"
#include "Theme/Theme.h"
#include "TestKit.h"
#include "platform/Defaults.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pevra;

namespace {

struct Rgba {
    double r, g, b, a;
};

// The tolerance is tighter than 8-bit colour allows: 0.094 rounded to 24/255 is 0.09412, off by
// about 1.2e-4, and would fail. The 16 bits QColor keeps per channel pass easily.
void expectColor(const QColor& c, Rgba want, const std::string& what) {
    EXPECT_NEAR(c.redF(), want.r, 1e-4) << what;
    EXPECT_NEAR(c.greenF(), want.g, 1e-4) << what;
    EXPECT_NEAR(c.blueF(), want.b, 1e-4) << what;
    EXPECT_NEAR(c.alphaF(), want.a, 1e-4) << what;
}

// Undoes the changes in a destructor so that a failed ASSERT, which returns from the test early,
// still leaves the shared Theme on the system choice with a light system.
struct AppearanceReset {
    ~AppearanceReset() {
        Theme::shared().setAppearance(AppearanceChoice::system);
        Theme::shared().setSystemDark(false);
    }
};

}  // namespace

TEST(Theme, ColourPairsInLightAndDark) {
    const Rgba white{1, 1, 1, 1};
    // Some rows depend on others: hairline, for instance, is text's colour at alpha 0.04, so a
    // change to text has to be made in both.
    const struct {
        const char* name;
        Rgba light, dark;
    } table[] = {
        {"bg", {0.949, 0.949, 0.957, 1}, {0.094, 0.092, 0.086, 1}},
        {"panel", white, {0.122, 0.12, 0.112, 1}},
        {"tree", {0.973, 0.973, 0.98, 1}, {0.108, 0.106, 0.099, 1}},
        {"selected", {0.886, 0.886, 0.906, 1}, {0.215, 0.212, 0.2, 1}},
        {"raised", {0.929, 0.929, 0.945, 1}, {0.168, 0.165, 0.155, 1}},
        {"line", {0.894, 0.894, 0.914, 1}, {0.208, 0.204, 0.192, 1}},
        {"lineSoft", {0.929, 0.929, 0.945, 1}, {0.165, 0.162, 0.152, 1}},
        {"text", {0.06, 0.06, 0.07, 1}, {0.925, 0.922, 0.902, 1}},
        {"text2", {0.34, 0.34, 0.37, 1}, {0.72, 0.71, 0.675, 1}},
        {"text3", {0.43, 0.43, 0.46, 1}, {0.53, 0.524, 0.493, 1}},
        {"inkText", white, {0.106, 0.106, 0.102, 1}},
        {"review", {0.788, 0.42, 0.235, 1}, {0.85, 0.506, 0.314, 1}},
        {"pick", {0.13, 0.52, 0.96, 1}, {0.42, 0.66, 1.0, 1}},
        {"reload", {0.08, 0.6, 0.6, 1}, {0.3, 0.78, 0.76, 1}},
        {"popupNS", white, {0.135, 0.133, 0.125, 1}},
        {"popupSelectedNS", {0.886, 0.886, 0.906, 1}, {0.215, 0.212, 0.2, 1}},
        {"working", {0.227, 0.604, 0.408, 1}, {0.34, 0.7, 0.5, 1}},
        {"git", {0.42, 0.33, 0.68, 1}, {0.62, 0.54, 0.86, 1}},
        {"add", {0.18, 0.49, 0.31, 1}, {0.42, 0.76, 0.56, 1}},
        {"del", {0.73, 0.25, 0.23, 1}, {0.88, 0.48, 0.45, 1}},
        {"addBg", {0.933, 0.969, 0.941, 1}, {0.23, 0.63, 0.39, 0.14}},
        {"delBg", {0.984, 0.933, 0.929, 1}, {0.83, 0.36, 0.36, 0.14}},
        // Members that are other members.
        {"fillHover", {0.929, 0.929, 0.945, 1}, {0.168, 0.165, 0.155, 1}},
        {"ink", {0.06, 0.06, 0.07, 1}, {0.925, 0.922, 0.902, 1}},
        {"hairline", {0.06, 0.06, 0.07, 0.04}, {0.925, 0.922, 0.902, 0.04}},
        // Fixed colours, the same in both.
        {"pickNS", {0.13, 0.52, 0.96, 1}, {0.13, 0.52, 0.96, 1}},
        {"phoneBody", {0.075, 0.075, 0.08, 1}, {0.075, 0.075, 0.08, 1}},
        {"inverseSurface", {0.08, 0.08, 0.09, 1}, {0.08, 0.08, 0.09, 1}},
    };
    for (const auto& row : table) {
        expectColor(Theme::resolved(row.name, false), row.light, std::string(row.name) + " light");
        expectColor(Theme::resolved(row.name, true), row.dark, std::string(row.name) + " dark");
    }
    // The view spellings and the platform spellings are one colour.
    for (const char* name : {"panel", "text", "text3", "review", "reload", "working"})
        for (bool dark : {false, true})
            EXPECT_EQ(Theme::resolved(name, dark), Theme::resolved(QString(name) + "NS", dark)) << name;
}

TEST(Theme, MarkerPaletteStartsWithPickAndHasEight) {
    const auto palette = Palette::markers();
    // ASSERT rather than EXPECT: a shorter palette must end the test before palette[7] is read.
    ASSERT_EQ(palette.size(), 8u);
    EXPECT_EQ(palette[0], Theme::resolved("pickNS", false));
    expectColor(palette[7], {0.8, 0.45, 0.2, 1}, "last marker");
}

TEST(Theme, UnknownNamesReadAsColourStrings) {
    // A name that is no palette member is read as a colour string. What can't be read gives an
    // invalid QColor and not a fallback colour, so a caller can tell with isValid().
    EXPECT_EQ(Theme::resolved("#ff0000", true), QColor(255, 0, 0));
    EXPECT_FALSE(Theme::resolved("no such colour", false).isValid());
}

TEST(Appearance, StoredValuesParse) {
    // Matching is exact in case and length: "dark" and "Dark " with its trailing space both count
    // as unknown, and unknown, empty and absent values fall back to system.
    const struct {
        std::optional<std::string> stored;
        AppearanceChoice want;
    } table[] = {
        {"Light", AppearanceChoice::light}, {"Dark", AppearanceChoice::dark},
        {"System", AppearanceChoice::system}, {"dark", AppearanceChoice::system},
        {"LIGHT", AppearanceChoice::system}, {"", AppearanceChoice::system},
        {"Dark ", AppearanceChoice::system}, {std::nullopt, AppearanceChoice::system},
    };
    for (const auto& row : table)
        EXPECT_EQ(Appearance::parse(row.stored), row.want) << row.stored.value_or("(none)");
    EXPECT_EQ(Appearance::allCases(), (QStringList{"System", "Light", "Dark"}));
    // Unlike parse, fromRaw reports an unknown value as empty instead of turning it into system.
    EXPECT_FALSE(Appearance::fromRaw("light").has_value());
}

TEST(Appearance, WritesExactRawValuesAndThemeFollows) {
    testkit::StandinHome home;
    AppearanceReset reset;
    auto& theme = Theme::shared();
    // A dark system makes the later checks tell: following it gives dark, so the light result
    // further down can come from the stored choice alone.
    theme.setSystemDark(true);
    Appearance::apply();  // nothing stored: follow the system
    EXPECT_TRUE(theme.isDark());

    QSignalSpy changed(&theme, &Theme::changed);
    Appearance::setCurrent(AppearanceChoice::light);
    EXPECT_EQ(Defaults::standard().string("appearance"), "Light");
    EXPECT_FALSE(theme.isDark());
    EXPECT_EQ(theme.bg(), Theme::resolved("bg", false));
    EXPECT_GE(changed.count(), 1);

    Appearance::setCurrent(AppearanceChoice::dark);
    EXPECT_EQ(Defaults::standard().string("appearance"), "Dark");
    EXPECT_TRUE(theme.isDark());

    // The system flag is still true, so the theme stays dark here; it takes the next setSystemDark
    // call to show that the system is being followed.
    Appearance::setCurrent(AppearanceChoice::system);
    EXPECT_EQ(Defaults::standard().string("appearance"), "System");
    EXPECT_TRUE(theme.isDark());
    theme.setSystemDark(false);  // the system turns light: "System" follows at once
    EXPECT_FALSE(theme.isDark());
    EXPECT_EQ(theme.panel(), QColor(Qt::white));

    Defaults::standard().set("appearance", "dark");  // wrong case reads as System
    EXPECT_EQ(Appearance::current(), AppearanceChoice::system);
}

// Rich text's links take the palette's link colour: the look's own, not Qt's blue, and only the link
// roles are the app's, so the window colour the system's darkness is read from stays the system's.
TEST(Theme, LinksInRichTextFollowTheLook) {
    AppearanceReset reset;
    auto& theme = Theme::shared();
    // Taken before any switch: both looks must leave this role exactly as it was.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Dark comes first and light second, so the second pass also proves that the link roles are
    // replaced and don't keep the first look's colour.
    for (auto [choice, dark] : {std::pair{AppearanceChoice::dark, true}, std::pair{AppearanceChoice::light, false}}) {
        theme.setAppearance(choice);
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Link), Theme::resolved("pick", dark)) << dark;
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::LinkVisited), Theme::resolved("pick", dark)) << dark;
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), window) << dark;
        // A link read after the change is drawn in it.
        apptest::Scene scene("import QtQuick\nRectangle { color: 'black'; Text { textFormat: Text.RichText; "
                             "font.pixelSize: 40; text: \"<a href='x'>MMMMMMMM</a>\" } }",
                             {400, 60}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        const QImage shot = scene.grab();
        int inLinkColour = 0;
        // Each comparison adds 0 or 1. Glyph edges blend into the black background and fall
        // outside the distance of 8, so the large letters are needed to give more than 200 solid
        // pixels.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                inLinkColour += apptest::colorDistance(shot.pixelColor(x, y), Theme::resolved("pick", dark)) <= 8;
        EXPECT_GT(inLinkColour, 200) << dark;
    }
}

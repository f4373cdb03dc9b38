/*
 * Checks how command lines, command names and facts about the display are turned into decisions.
 * Tables of cases cover the parsing of launch modes and the choice of the software renderer. The
 * command tests follow a raw name through PevraCommands and CommandBus to the CommandReceiver in
 * front. The last test starts the built program in each of its two modes.
 */
#include "shell/LaunchMode.h"
#include "TestKit.h"
#include "platform/Shell.h"
#include "shell/PevraCommand.h"
#include "shell/RenderChoice.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;

TEST(LaunchMode, ModesNeedTheirArgumentsAndTheBenchmarkWins) {
    using K = LaunchMode::Kind;
    struct Case {
        std::vector<std::string> args;
        LaunchMode expected;
    };
    // The benchmark takes one argument and the editor two; with fewer, the result is the default
    // LaunchMode. Where --bench-transcript directly follows --render-editor, the editor has two
    // words after it, yet the benchmark still wins.
    const Case cases[] = {
        {{"Pevra"}, {}},
        {{"Pevra", "--bench-transcript", "t.json"}, {K::benchTranscript, {"t.json"}}},
        {{"Pevra", "--bench-transcript"}, {}},  // last argument: a normal launch
        {{"Pevra", "--render-editor", "a.swift", "a.png"}, {K::renderEditor, {"a.swift", "a.png"}}},
        {{"Pevra", "--render-editor", "a.swift"}, {}},
        {{"Pevra", "--render-editor", "a.swift", "a.png", "--bench-transcript", "t.json"},
         {K::benchTranscript, {"t.json"}}},
        {{"Pevra", "--render-editor", "--bench-transcript", "t.json"}, {K::benchTranscript, {"t.json"}}},
        {{"--bench-transcript", "x"}, {}},  // the program's own name is no switch
        {{"Pevra", "--Bench-Transcript", "t.json"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        const auto mode = LaunchMode::parse(c.args);
        EXPECT_EQ(mode.kind, c.expected.kind) << ::testing::PrintToString(c.args);
        EXPECT_EQ(mode.arguments, c.expected.arguments) << ::testing::PrintToString(c.args);
    }
}

TEST(PevraCommand, OnlyExactRawValuesAreCommands) {
    // Each listed name must lead to a command and back to the same name. The list itself, with its
    // order, is fixed right after the loop.
    for (const QString& raw : PevraCommands::rawValues()) {
        auto command = PevraCommands::fromRaw(raw);
        ASSERT_TRUE(command) << raw.toStdString();
        EXPECT_EQ(PevraCommands::rawValue(*command), raw);
    }
    EXPECT_EQ(PevraCommands::rawValues(),
              QStringList({"files", "console", "screenshot", "pick", "composer", "consoleWindow"}));
    // Near misses differ only in case, a space or a line end: nothing is trimmed or folded before
    // the comparison.
    for (const char* bad : {"Files", "files ", " files", "", "consolewindow", "CONSOLE", "screenshot\n"})
        EXPECT_FALSE(PevraCommands::fromRaw(bad)) << bad;

    // A bus of its own keeps these posts away from listeners on the shared one.
    CommandBus bus;
    QSignalSpy posted(&bus, &CommandBus::posted);
    EXPECT_TRUE(bus.post(QString("pick")));
    EXPECT_FALSE(bus.post(QString("Pick")));
    EXPECT_FALSE(bus.post(QString()));
    bus.post(PevraCommand::consoleWindow);
    // Four posts give two signals: "Pick" and the null string return false and send nothing.
    ASSERT_EQ(posted.count(), 2);
    EXPECT_EQ(posted.at(0).at(0).toString(), "pick");
    EXPECT_EQ(posted.at(1).at(0).toString(), "consoleWindow");
}

// Two task cards on one bus: a post acts only on the card in front, and the window's own command on none.
TEST(PevraCommand, OnlyTheCardInFrontHearsACommand) {
    CommandBus bus;
    CommandReceiver first(bus, nullptr), second(bus, nullptr);
    QSignalSpy firstFiles(&first, &CommandReceiver::files), secondFiles(&second, &CommandReceiver::files);
    QSignalSpy secondPicks(&second, &CommandReceiver::pick), secondComposer(&second, &CommandReceiver::composer);
    bus.post(PevraCommand::files);  // no card in front: nobody
    second.setFront(true);
    bus.post(PevraCommand::files);
    bus.post(PevraCommand::pick);
    bus.post(PevraCommand::consoleWindow);
    // Both cards are in front for a moment, but nothing is posted until the second has stepped
    // back.
    first.setFront(true);
    second.setFront(false);
    bus.post(PevraCommand::files);
    bus.post(PevraCommand::composer);
    // Of the three posts of files, the first reached nobody, the second the second card and the
    // third the first card.
    EXPECT_EQ(firstFiles.count(), 1);
    EXPECT_EQ(secondFiles.count(), 1);
    EXPECT_EQ(secondPicks.count(), 1);
    EXPECT_EQ(secondComposer.count(), 0);
}

TEST(RenderChoice, SoftwareOnlyWhereNothingAccelerates) {
    struct Case {
        const char* platform;
        const char* backend;
        const char* screen;
        bool software;
    };
    // A named backend decides first: software gives true, and opengl gives false even on
    // offscreen. With none named, offscreen and minimal give true, as does xcb with a screen
    // called "screen"; the same screen name on wayland does not.
    const Case cases[] = {
        {"offscreen", "", "", true},
        {"minimal", "", "", true},
        {"xcb", "", "screen", true},  // Xvfb
        {"xcb", "", "HDMI-1", false},
        {"xcb", "", "eDP-1", false},
        {"wayland", "", "screen", false},
        {"xcb", "software", "HDMI-1", true},  // asked for
        {"offscreen", "opengl", "", false},  // the person's ask wins
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderChoice::softwareRenderer({c.platform, c.backend, c.screen}), c.software)
            << c.platform << " " << c.backend << " " << c.screen;
}

// The real program: a mode does its job (or says it is not built in) and ends with 0, with no
// display at all.
TEST(LaunchMode, TheRealProgramEndsAModeWithZeroWithoutADisplay) {
    // The folder stays empty: neither missing.json nor a.swift is written, so both modes must end
    // with 0 without their input.
    testkit::TempDir home;
    Shell::Options options;
    options.env = {{"HOME", home.path()}};
    // Bounds the wait, should the program start as a normal app and not end by itself.
    options.timeout = testkit::waitSeconds(60);
    for (std::vector<std::string> args : {std::vector<std::string>{"--bench-transcript", home / "missing.json"},
                                          {"--render-editor", home / "a.swift", home / "a.png"}}) {
        const auto result = Shell::run(pevra::testkit::built(PEVRA_APP_BINARY), args, options);
        EXPECT_EQ(result.status, 0) << args[0] << result.err;
    }
}

// The developer commands: completion offsets and the project root, bench's variants, the chat
// printer, thunk's two forms and the failures that print usage.
#include "CliTestKit.h"
#include "DevCommands.h"
#include "Entry.h"
#include "support/Text.h"
#include "platform/Shell.h"
#include "xcode/ModuleCompileInfo.h"
#include "TestKit.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;

// The helpers that return a value (offsets, project root, bench arguments, chat lines) are called
// directly, while whole commands run as the built tool and are judged by exit status and output.
// Those runs take place in a StandinHome, with their inputs written to a TempDir. Rejected
// arguments and unusable inputs mostly produce the usage text on standard output with status 1, so
// many checks compare against cli::usageText(). The bench run and the language server test do real
// work and pass longer limits to runPevra.
TEST(Complete, OffsetsCountUTF16Units) {
    const std::string text = "\xC3\xA9\xF0\x9F\x98\x80x\nab\n";  // é, an emoji (two units), x
    struct Case {
        int64_t line, column, offset;
    };
    for (auto c : std::vector<Case>{{1, 1, 0}, {1, 4, 3}, {2, 1, 5}, {2, 2, 6}, {3, 1, 8}, {4, 1, 0}, {40, 3, 0}, {0, 5, 0}})
        EXPECT_EQ(cli::completionOffset(text, c.line, c.column), c.offset) << c.line << ":" << c.column;
}

TEST(Complete, RootAndArguments) {
    TempDir dir;
    std::string file = dir.write("App/Sources/V.swift", "struct V {}\n");
    EXPECT_EQ(cli::compileCommandsRoot(file), std::nullopt);
    dir.write("App/.pevra/lsp/compile_commands.json", "[]");
    // The search climbs from the file's folder and returns the folder that holds .pevra, not the
    // one that holds the JSON file.
    EXPECT_EQ(cli::compileCommandsRoot(file), dir / "App");

    StandinHome home;
    std::string usage = cli::usageText();
    // The file has a valid root by now, so the usage text is caused by the arguments alone: a
    // missing column, a column or line that is not a number, and a fractional line.
    for (std::vector<std::string> args : {std::vector<std::string>{"complete", file, "1"}, {"complete", file, "1", "x"},
                                          {"complete", file, "one", "1"}, {"complete", file, "1.5", "1"}}) {
        auto run = runPevra(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, usage) << args.back();
    }
    // With well-formed arguments but no project above the file, the tool prints a specific message
    // that names the file, and not the usage text.
    std::string loose = dir.write("Loose/W.swift", "");
    auto none = runPevra({"complete", loose, "1", "1"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "no .pevra/lsp/compile_commands.json above " + loose + "; run the project in Pevra first\n");
}

TEST(Bench, VariantArguments) {
    // -g appears twice to show that every occurrence is removed, and the plugin options carry
    // values that must go along with them.
    const std::vector<std::string> base = {"-explicit-module-build", "-g", "-sdk", "S", "-plugin-path", "P", "-g",
                                           "-load-plugin-executable", "E#M", "-Onone", "-external-plugin-path", "X"};
    EXPECT_EQ(cli::benchArguments(base, "explicit"), base);
    // Only -explicit-module-build is dropped here. The longer variant names below strip more:
    // "nog" removes both -g flags, and "noplugins" removes the three plugin options with P, E#M
    // and X, while -sdk keeps its value.
    EXPECT_EQ(cli::benchArguments(base, "implicit"),
              (std::vector<std::string>{"-g", "-sdk", "S", "-plugin-path", "P", "-g", "-load-plugin-executable", "E#M",
                                        "-Onone", "-external-plugin-path", "X"}));
    EXPECT_EQ(cli::benchArguments(base, "implicit-nog"),
              (std::vector<std::string>{"-sdk", "S", "-plugin-path", "P", "-load-plugin-executable", "E#M", "-Onone",
                                        "-external-plugin-path", "X"}));
    EXPECT_EQ(cli::benchArguments(base, "implicit-nog-Onone-noplugins"), (std::vector<std::string>{"-sdk", "S", "-Onone"}));
}

TEST(Bench, MissingRecordsGiveUsage) {
    StandinHome home;
    TempDir dir;
    auto usage = cli::usageText();
    // No modules.json exists yet. The next steps supply one that does not parse, then a valid but
    // empty list without a record for Greeter, and finally leave out the source file; each ends in
    // the usage text.
    EXPECT_EQ(runPevra({"bench", dir.path(), "Greeter", "a.swift"}).out, usage);
    dir.write("modules.json", "not json");
    EXPECT_EQ(runPevra({"bench", dir.path(), "Greeter", "a.swift"}).out, usage);
    dir.write("modules.json", "[]");
    auto run = runPevra({"bench", dir.path(), "Greeter", "a.swift"});
    EXPECT_EQ(run.out, usage);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(runPevra({"bench", dir.path(), "Greeter"}).out, usage);
}

TEST(Chat, PrinterLines) {
    using C = AgentChat;
    struct Case {
        C::Event event;
        // No value means that the event prints nothing, as for the two delta events.
        std::optional<std::string> line;
    };
    std::vector<Case> cases = {
        {C::Ready{"0123456789", "m1", 12, {"pevra", "x\"y"}}, R"(ready session=01234567 model=m1 tools=12 mcp=["pevra", "x\"y"])"},
        {C::TextDelta{"t"}, std::nullopt},
        {C::ThinkingDelta{"t"}, std::nullopt},
        {C::AssistantText{"hi"}, "assistant: hi"},
        {C::ToolUse{"1", "Edit", {{"file_path", "/a.swift"}}}, "tool: Edit [file_path: /a.swift]"},
        {C::ToolUse{"1", "Bash", {{"command", std::string(200, 'x')}}}, "tool: Bash " + ("[command: " + std::string(200, 'x')).substr(0, 120)},
        {C::ToolResult{"1", "a\nb\nc", {}, false}, "  result: a b c"},
        {C::ToolResult{"1", std::string(170, 'r'), {"png", "png"}, true}, "  result (error): " + std::string(160, 'r') + " [+2 image]"},
        {C::TurnDone{"", std::nullopt, std::nullopt, false}, "done cost=0.0 ms=0"},
        {C::TurnDone{"All set.", 0.0125, 2300, true}, "done (error) cost=0.0125 ms=2300\nAll set."},
        {C::Info{std::string(250, 'i')}, "info: " + std::string(200, 'i')},
        {C::FastMode{"off", "rate limited"}, "fast mode off (rate limited)"},
        {C::FastMode{"on", std::nullopt}, "fast mode on"},
        {C::Retrying{2, 5, 1000, 529}, "retrying 2/5 in 1000 ms (529)"},
        {C::Retrying{1, 3, 50, std::nullopt}, "retrying 1/3 in 50 ms (no response)"},
        {C::Stderr{"warn"}, "stderr: warn"},
        {C::Error{"boom"}, "error: boom"},
        {C::Exited{3}, "exited 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::chatLine(c.event), c.line) << c.line.value_or("(none)");
}

TEST(Thunk, BothForms) {
    StandinHome home;
    TempDir dir;
    std::string file = dir.write("V.swift", "import SwiftUI\nstruct V: View {\n    var body: some View { Text(\"a\") }\n}\n");
    // The module name is given by position here and through --module below; the two outputs must
    // be identical. Standard error is checked too and must stay empty.
    auto whole = Shell::run(pevra::testkit::built(PEVRA_CLI), {"thunk", file, "Shop"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_TRUE(Text::contains(whole.out, "Shop")) << whole.out;
    EXPECT_EQ(whole.err, "");
    auto old = Shell::run(pevra::testkit::built(PEVRA_CLI), {"thunk", file, "--module", "Shop"});
    EXPECT_EQ(old.status, 0);
    EXPECT_EQ(old.out, whole.out);
    auto unreadable = runPevra({"thunk", dir / "missing.swift", "Shop"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.out, cli::usageText());
}

TEST(Bench, FourVariantLinesInOrder) {
    StandinHome home;
    TempDir dir;
    std::string file = dir.write("Greeter.swift", "public struct Greeter {\n    public func greet(_ n: String) -> String { \"Hello, \\(n)\" }\n}\n");
    ModuleCompileInfo record;
    record.moduleName = "GreeterKit";
    record.workingDirectory = dir.path();
    // The arguments include both -explicit-module-build and -g, so that the variants have
    // something to strip.
    record.driverArgs = {"-module-name", "GreeterKit", "-Onone", "-g", "-explicit-module-build", "-swift-version", "5", file};
    record.sourceFiles = {file};
    // bench receives this folder as its first argument and looks up GreeterKit in the modules.json
    // found there.
    dir.write("modules.json", ModuleCompileInfo::encodeList({record}));
    auto run = runPevra({"bench", dir.path(), "GreeterKit", file}, {}, 300);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> variants;
    // Only timing lines are collected. For "implicit 1.42s" the last space separates the name from
    // the time, and stod stops at the trailing "s" to give 1.42. Lines without a space, without a
    // final "s" or with another name are skipped.
    for (const auto& line : Text::split(run.out, '\n')) {
        auto space = line.rfind(' ');
        if (space == std::string::npos || !line.ends_with("s")) continue;
        std::string name = line.substr(0, space);
        if (name == "explicit" || name.starts_with("implicit")) {
            variants.push_back(name);
            double seconds = std::stod(line.substr(space + 1));
            EXPECT_LT(seconds, 99) << line << "\n" << run.out;
        }
    }
    EXPECT_EQ(variants, (std::vector<std::string>{"explicit", "implicit", "implicit-nog", "implicit-nog-Onone-noplugins"})) << run.out;
    // The products went to a private folder that is gone.
    EXPECT_FALSE(std::filesystem::exists("/tmp/pevra-bench.dylib"));
}

TEST(LanguageServer, LspCheckAndCompleteAgainstTheRealServer) {
    StandinHome home;
    TempDir dir;
    // An empty list is enough to mark P as the project root.
    dir.write("P/.pevra/lsp/compile_commands.json", "[]");
    // "let a = " fills columns 1 to 8 and Tod columns 9 to 11, so the position 2:12 requested
    // below lies just after the unfinished name, where Today should be offered.
    std::string file = dir.write("P/A.swift", "struct Today { var x = 1 }\nlet a = Tod\n");
    auto check = runPevra({"lsp-check", dir / "P", file}, {}, 120);
    EXPECT_EQ(check.status, 0);
    auto lines = Text::split(check.out, '\n');
    // An assertion that stops the test, because the next checks index the first two lines.
    ASSERT_GE(lines.size(), 3u) << check.out;
    EXPECT_TRUE(lines[0].starts_with("started in ") && Text::contains(lines[0], " ms; pulls diagnostics: ")) << check.out;
    // Either form is accepted, since whether diagnostics are pulled or pushed depends on the
    // language server in use.
    EXPECT_TRUE(lines[1].starts_with("pulled ") || lines[1] == "no pulled diagnostics (waiting for a push)") << check.out;
    EXPECT_TRUE(Text::contains(check.out, "completions at 'Tod': ")) << check.out;
    EXPECT_EQ(runPevra({"lsp-check", dir / "P", dir / "P/missing.swift"}).out, "cannot read " + (dir / "P/missing.swift") + "\n");

    auto complete = runPevra({"complete", file, "2", "12"}, {}, 120);
    EXPECT_EQ(complete.status, 0);
    EXPECT_TRUE(Text::contains(complete.out, " completions in ")) << complete.out;
    EXPECT_TRUE(Text::contains(complete.out, "ms (root " + (dir / "P") + ")\n")) << complete.out;
    EXPECT_TRUE(Text::contains(complete.out, "\n  Today  ")) << complete.out;
    EXPECT_TRUE(Text::contains(complete.out, "\nagain: ")) << complete.out;
}

/*
 * Checks how Dev finds Xcodes, simulators, command-line tools and claude, and how it registers the
 * Pevra server with Claude and Codex, all against a temporary home and tool root. Tests that touch
 * the disk build a Machine first, then write bundles and shell scripts as plain files and compare
 * what Dev answers. Dev remembers some answers between calls, so a test that changes the disk
 * after asking must advance the manual clock or call refreshClaude before it sees the change. The
 * simulator listing and the chosen developer folder outlive a Machine's files and are put back by
 * hand.
 */
#include "AgentTestKit.h"
#include "agents/DevEnvironment.h"
#include "support/Text.h"
#include "support/Clock.h"
#include "support/PevraError.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
namespace Dev = DevEnvironment;

namespace {

// Without a version the key is left out altogether, not written empty; installedXcodes then
// reports the version as "?".
std::string versionPlist(const std::optional<std::string>& version, const std::string& build) {
    std::string body;
    if (version) body += "<key>CFBundleShortVersionString</key><string>" + *version + "</string>";
    body += "<key>ProductBuildVersion</key><string>" + build + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

/// A temporary tool root (our own "/Applications" and "/usr/bin") beside the temporary home.
struct Machine {
    AgentHome home;
    // Must stay below `home`: members are initialised in the order of declaration, and this path
    // is built from it.
    std::string root = home.home() + "/root";

    Machine() {
        // The folder has to exist before the link can be made in it.
        Files::createDirectories(root + "/usr/bin");
        ::symlink(home.standin("xcode-select").c_str(), (root + "/usr/bin/xcode-select").c_str());
        home.env().set("PEVRA_TOOL_ROOT", root);
        // A DEVELOPER_DIR inherited from the shell that runs the tests could otherwise pass for a
        // selected Xcode.
        home.env().set("DEVELOPER_DIR", std::nullopt);
        // Comes last, so that answers remembered from an earlier test's root are dropped once the
        // new root is in place.
        Dev::resetCaches();
    }
    // The listing is shared by the whole process: a lambda left behind would answer for the next
    // test. Null brings back the built-in listing, which asks simctl.
    ~Machine() { Dev::setSimulatorListing(nullptr); }
    // Makes the least that these tests need of an Xcode: a version.plist and a Developer folder.
    // Returns the bundle's path, to which callers add "/Contents/Developer" when a developer
    // folder is wanted.
    std::string xcode(const std::string& folder, const std::string& name, const std::optional<std::string>& version, const std::string& build) {
        std::string bundle = folder + "/" + name;
        Files::writeAtomically(bundle + "/Contents/version.plist", versionPlist(version, build));
        Files::createDirectories(bundle + "/Contents/Developer/usr/bin");
        return bundle;
    }
    // A later call replaces the script, so one test can play a working and then a failing xcrun.
    void xcrun(const std::string& script) { Files::writeAtomically(root + "/usr/bin/xcrun", "#!/bin/sh\n" + script, 0755); }
};

// Keeps the order of the list, so comparing the result checks the sorting too.
std::vector<std::string> paths(const std::vector<Dev::Xcode>& xs) {
    std::vector<std::string> out;
    for (const auto& x : xs) out.push_back(x.path);
    return out;
}

}  // namespace

TEST(DevEnvironment, InstalledXcodesNewestFirst) {
    Machine m;
    std::string apps = m.root + "/Applications", homeApps = m.home.home() + "/Applications";
    // Asked before either Applications folder exists. The later calls see the new bundles with no
    // reset between, so this list is not held back like the selection is.
    EXPECT_TRUE(Dev::installedXcodes().empty());
    auto x169 = m.xcode(apps, "Xcode-16.9.app", "16.9", "16A9");
    auto x1610 = m.xcode(apps, "Xcode.app", "16.10", "16B10");
    // Two bundles that must stay out of the list: this one has a good plist but another name, the
    // next has an Xcode name but a plist that cannot be read.
    m.xcode(apps, "Simulator.app", "16.0", "1");
    Files::writeAtomically(apps + "/Xcode-broken.app/Contents/version.plist", "not a plist");
    auto mine = m.xcode(homeApps, "Xcode-15.app", "15.4", "15F31");
    // Versions are compared number by number across both folders: 16.10 comes before 16.9, which
    // plain text order would reverse, and 15.4 from the home comes last.
    EXPECT_EQ(paths(Dev::installedXcodes()), (std::vector<std::string>{x1610, x169, mine}));
    auto beta = m.xcode(homeApps, "Xcode-beta.app", std::nullopt, "17A1");
    auto all = Dev::installedXcodes();
    // Looked up by path because the test does not fix where an Xcode without a version is sorted.
    auto it = std::find_if(all.begin(), all.end(), [&](const Dev::Xcode& x) { return x.path == beta; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->version, "?");
    EXPECT_EQ(it->name(), "Xcode-beta");
    EXPECT_EQ(it->developerDir(), beta + "/Contents/Developer");
    // The lookup takes the developer folder, not the bundle: the bundle's own path gives nothing.
    EXPECT_EQ(Dev::xcode(x169 + "/Contents/Developer"), (Dev::Xcode{x169, "16.9", "16A9"}));
    EXPECT_EQ(Dev::xcode(x169), std::nullopt);
}

TEST(DevEnvironment, ActiveXcodeFollowsChoiceThenSelectionThenNewest) {
    Machine m;
    ManualTime time;
    std::string apps = m.root + "/Applications";
    auto x169 = m.xcode(apps, "Xcode-16.9.app", "16.9", "16A9");
    auto x1610 = m.xcode(apps, "Xcode.app", "16.10", "16B10");
    // This first question also matters for what follows: the answer "nothing selected" is now
    // remembered, so the newest Xcode stands in.
    EXPECT_EQ(Dev::selectedDeveloperDir(), std::nullopt);
    EXPECT_EQ(Dev::activeXcode()->path, x1610);

    // Selecting another Xcode shows only once the remembered answer is a minute old.
    auto r = Shell::run("/usr/bin/xcode-select", {"-s", x169 + "/Contents/Developer"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Dev::activeXcode()->path, x1610);
    // One second past the minute, so the next question reads the selection afresh.
    time.clock->advance(61);
    EXPECT_EQ(Dev::selectedDeveloperDir(), x169 + "/Contents/Developer");
    EXPECT_EQ(Dev::activeXcode()->path, x169);

    // The person's choice in Pevra wins, also for an Xcode outside both folders.
    auto elsewhere = m.xcode(m.home.home() + "/Downloads", "Xcode-RC.app", "16.11", "16C1");
    Shell::setDeveloperDir(elsewhere + "/Contents/Developer");
    EXPECT_EQ(Dev::activeXcode(), (Dev::Xcode{elsewhere, "16.11", "16C1"}));
    // A command-line tools folder is no Xcode: the selection decides again.
    Files::createDirectories(m.home.home() + "/CommandLineTools/usr/bin");
    Shell::setDeveloperDir(m.home.home() + "/CommandLineTools");
    EXPECT_EQ(Dev::activeXcode()->path, x169);
    // The choice lives outside Machine, whose destructor does not clear it, so it would carry over
    // into the next test.
    Shell::setDeveloperDir(std::nullopt);
}

// An Xcode chosen or selected through a link (a tool root of links, "Xcode.app" linked to a
// versioned one) is the listed entry it leads to, so the pickers show it as the one in use.
TEST(DevEnvironment, AnXcodeNamedThroughALinkIsTheListedOne) {
    Machine m;
    ManualTime time;
    auto x = m.xcode(m.root + "/Applications", "Xcode-16.2.app", "16.2", "16C5032a");
    const std::string link = m.home.home() + "/Xcode.app";
    ASSERT_EQ(::symlink(x.c_str(), link.c_str()), 0);
    auto r = Shell::run("/usr/bin/xcode-select", {"-s", link + "/Contents/Developer"});
    ASSERT_EQ(r.status, 0) << r.err;
    time.clock->advance(61);
    // The answer must carry the bundle's real path and not the link's, since the two strings
    // differ and a picker comparing paths would find no match.
    EXPECT_EQ(Dev::activeXcode()->path, x);
    Shell::setDeveloperDir(link + "/Contents/Developer");
    EXPECT_EQ(Dev::activeXcode()->path, x);
    Shell::setDeveloperDir(std::nullopt);
}

TEST(DevEnvironment, ChecksPassAndFail) {
    Machine m;
    {
        // A listing that throws must not escape runChecks; it counts as having no simulators.
        Dev::setSimulatorListing([]() -> std::vector<Dev::SimulatorSummary> { throw PevraError("simctl failed"); });
        auto rows = Dev::runChecks(std::nullopt);
        // An assertion that stops the test, because the rows are indexed below. Their order is
        // fixed: xcode, xcodebuild, sim, runtime.
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0], (Dev::Check{"xcode", "Xcode", false, "No Xcode.app found in /Applications",
                                       "Install Xcode from the App Store or developer.apple.com, then choose it here.", std::nullopt}));
        EXPECT_EQ(rows[1], (Dev::Check{"xcodebuild", "Build tools", false, "xcodebuild is not runnable",
                                       "Open Xcode once to finish installing its components, then come back.", std::nullopt}));
        EXPECT_EQ(rows[2], (Dev::Check{"sim", "iOS Simulator", false, "No iPhone simulators",
                                       "In Xcode: Settings → Components, install an iOS simulator runtime, then add a device in "
                                       "Window → Devices and Simulators.",
                                       std::nullopt}));
        EXPECT_EQ(rows[3], (Dev::Check{"runtime", "Pevra runtime", false, "libPevraRuntime.dylib missing",
                                       "Rebuild Pevra with Scripts/build-app.sh.", std::nullopt}));
    }
    auto x = m.xcode(m.root + "/Applications", "Xcode.app", "16.2", "16C5032a");
    // Answers just this one command and fails on others, so a changed call shows up as a failed
    // check.
    m.xcrun("[ \"$1 $2\" = 'xcodebuild -version' ] || exit 1\nprintf 'Xcode 16.2\\nBuild version 16C5032a\\n'\n");
    std::string dylib = m.home.home() + "/Pevra.app/Contents/Frameworks/libPevraRuntime.dylib";
    // An empty file is enough to pass: the check asks whether the library is there, not what it
    // holds.
    Files::writeAtomically(dylib, "");
    Dev::setSimulatorListing([] {
        return std::vector<Dev::SimulatorSummary>{{"iPhone 16", "Booted"}, {"iPhone 15", "Shutdown"}, {"iPad Pro", "Booted"}};
    });
    auto rows = Dev::runChecks(dylib);
    EXPECT_EQ(rows[0], (Dev::Check{"xcode", "Xcode", true, "Xcode 16.2 (16C5032a) at " + x, std::nullopt, std::nullopt}));
    // The two lines that xcodebuild prints are joined with a space into one detail.
    EXPECT_EQ(rows[1].detail, "Xcode 16.2 Build version 16C5032a");
    EXPECT_TRUE(rows[1].ok);
    // Of the three devices the iPad is left out of both numbers: two iPhones remain, and one of
    // them is booted.
    EXPECT_EQ(rows[2].detail, "2 iPhone simulator(s), 1 booted");
    EXPECT_EQ(rows[3], (Dev::Check{"runtime", "Pevra runtime", true, "libPevraRuntime.dylib", std::nullopt, std::nullopt}));
    Dev::setSimulatorListing([] { return std::vector<Dev::SimulatorSummary>{{"iPhone SE", "Shutdown"}}; });
    // With none booted the second half of the text is dropped instead of reading "0 booted".
    EXPECT_EQ(Dev::runChecks(dylib)[2].detail, "1 iPhone simulator(s)");
}

TEST(DevEnvironment, BuiltInListingReadsSimctlWithoutPevrasClones) {
    Machine m;
    Dev::setSimulatorListing(nullptr);
    m.xcrun("[ \"$*\" = 'simctl list devices available -j' ] || exit 1\ncat <<'EOF'\n"
            R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-18-2":[{"name":"iPhone 16","state":"Booted","udid":"A"},)"
            R"({"name":"iPhone 16 · Pevra","state":"Booted","udid":"B"},{"name":"iPhone 16 · Pevra 2","state":"Shutdown","udid":"C"}],)"
            R"("com.apple.CoreSimulator.SimRuntime.watchOS-11-2":[{"name":"iPhone-like Watch","state":"Shutdown"}]}})"
            "\nEOF\n");
    // Four devices are listed and one counts. The two "· Pevra" clones and the watch, despite its
    // iPhone-like name, are left out; with the clones it would read 3 simulators, 2 booted.
    EXPECT_EQ(Dev::runChecks(std::nullopt)[2].detail, "1 iPhone simulator(s), 1 booted");
    // A failing simctl gives the same row as an empty list, and its error text does not reach the
    // detail.
    m.xcrun("echo 'simctl: no device set' >&2; exit 2\n");
    EXPECT_EQ(Dev::runChecks(std::nullopt)[2].detail, "No iPhone simulators");
}

TEST(DevEnvironment, WhichTriesNamesInOrderThenAsksTheLoginShellOnce) {
    Machine m;
    std::string h = m.home.home();
    Files::writeAtomically(h + "/.bun/bin/first-tool", "#!/bin/sh\n", 0755);
    Files::writeAtomically(h + "/.local/bin/second-tool", "#!/bin/sh\n", 0755);
    Files::writeAtomically(h + "/.local/bin/not-executable", "");
    // Both tools exist, so the order of the names decides, not the order of the folders.
    EXPECT_EQ(Dev::which({"first-tool", "second-tool"}), h + "/.bun/bin/first-tool");
    // Found only through the person's login shell, whose profile extends the search path.
    Files::writeAtomically(h + "/.bash_profile", "export PATH=\"$HOME/shellbin:$PATH\"\n");
    EXPECT_EQ(Dev::which({"late-tool"}), std::nullopt);
    Files::writeAtomically(h + "/shellbin/late-tool", "#!/bin/sh\n", 0755);
    EXPECT_EQ(Dev::which({"late-tool"}), std::nullopt) << "the absent answer is remembered";
    // Forgets remembered tool lookups as well, not just claude's.
    Dev::refreshClaude();
    // The first name exists but lacks the execute bit, so it is passed over and the second one is
    // found through the login shell.
    EXPECT_EQ(Dev::which({"not-executable", "late-tool"}), h + "/shellbin/late-tool");
}

TEST(DevEnvironment, ClaudeIsTheNewestProgramFoundProbedOnce) {
    Machine m;
    std::string h = m.home.home();
    EXPECT_EQ(Dev::claudeInstall(), std::nullopt);
    EXPECT_FALSE(Dev::claudeCode().installed());
    std::string local = h + "/.claude/local/claude";
    // Each run adds a line to "probes", which lets the test count how often the program was
    // started.
    Files::writeAtomically(local, "#!/bin/sh\necho probe >> \"$HOME/probes\"\necho '2.0.1 (Claude Code)'\n", 0755);
    ::symlink(local.c_str(), (h + "/.local/bin/claude").c_str());
    Files::writeAtomically(h + "/.local/share/claude/versions/2.3.0", "#!/bin/sh\necho 2.3.0\n", 0755);
    // Differs from its neighbours on purpose: the version is a folder holding the program, and the
    // number comes on stderr after a word.
    Files::writeAtomically(h + "/.local/share/claude/versions/2.10.0/claude", "#!/bin/sh\necho 'version 2.10.0' >&2\n", 0755);
    // Has the highest number in its path but fails when run, so it must not win.
    Files::writeAtomically(h + "/.local/share/claude/versions/3.0.0", "#!/bin/sh\nexit 1\n", 0755);
    Dev::refreshClaude();
    // Of 2.0.1, 2.3.0 and 2.10.0 the last is newest, as 10 is more than 3 when compared as
    // numbers.
    EXPECT_EQ(Dev::claudeInstall(), (Dev::ClaudeInstall{h + "/.local/share/claude/versions/2.10.0/claude", "2.10.0"}));
    EXPECT_EQ(Files::read(h + "/probes").value_or(""), "probe\n") << "a link and its target are probed once";
    EXPECT_EQ(Dev::claudeVersion(), "2.10.0");
    // Takes effect without a refresh, and changes claudeVersion but not the version in
    // claudeInstall, as the check after the forced path shows.
    Defaults::standard().set("debug.claudeVersion", "1.0.0");
    EXPECT_EQ(Dev::claudeVersion(), "1.0.0");

    Files::writeAtomically(h + "/forced", "");
    Defaults::standard().set("debug.claudePath", h + "/forced");
    Dev::refreshClaude();
    EXPECT_EQ(Dev::claudeInstall()->version, "2.10.0") << "a forced path that cannot run is ignored";
    Files::writeAtomically(h + "/forced", "#!/bin/sh\n", 0755);
    Dev::refreshClaude();
    // Once runnable, the forced path beats the newer programs found, and is given 9.9.9 although
    // it prints no version.
    EXPECT_EQ(Dev::claudeInstall(), (Dev::ClaudeInstall{h + "/forced", "9.9.9"}));
}

TEST(DevEnvironment, RegistrationWithClaude) {
    Machine m;
    std::string server = m.home.fixture("mcp_server.py");
    // The result is an error text; nullopt means that the registration worked.
    EXPECT_EQ(Dev::registerWithClaude(server), "Claude Code CLI not found");
    EXPECT_FALSE(Dev::claudeHasPevra());
    EXPECT_EQ(Dev::claudePevraHealth(), std::nullopt);
    m.home.install("claude");
    EXPECT_FALSE(Dev::claudeHasPevra());
    EXPECT_EQ(Dev::registerWithClaude(server), std::nullopt);
    EXPECT_EQ(Dev::registerWithClaude(server), std::nullopt) << "an earlier registration is replaced";
    EXPECT_TRUE(Dev::claudeHasPevra());
    auto health = Dev::claudePevraHealth();
    ASSERT_TRUE(health);
    EXPECT_TRUE(health->ok) << health->detail;
    EXPECT_EQ(health->detail, "pevra: " + server + " mcp - \u2713 Connected");

    // A tool path that itself reads "Connected" says nothing about the server's health.
    std::string missing = m.home.home() + "/Connected/pevra";
    // Registering does not need the program to exist. The entry stays registered while its health
    // is bad, so the two questions are answered separately.
    EXPECT_EQ(Dev::registerWithClaude(missing), std::nullopt);
    health = Dev::claudePevraHealth();
    ASSERT_TRUE(health);
    EXPECT_FALSE(health->ok) << health->detail;
    EXPECT_TRUE(Dev::claudeHasPevra());
}

TEST(DevEnvironment, RegistrationWithCodexWritesValidTOML) {
    Machine m;
    std::string config = m.home.home() + "/.codex/config.toml";
    // Quotes, a backslash and spaces in one path, each of which would break or change the TOML
    // string if written unescaped.
    std::string cli = m.home.home() + "/Kim \"K\" \\ Apps/Pevra.app/pevra";
    EXPECT_FALSE(Dev::codexHasPevra());
    EXPECT_EQ(Dev::registerWithCodex(cli), std::nullopt);
    EXPECT_TRUE(Dev::codexHasPevra());
    auto text = Files::read(config).value_or("");
    EXPECT_TRUE(text.starts_with("\n[mcp_servers.pevra]\ncommand = \"")) << text;
    // Python's own TOML parser reads the file back, so the escaping is not judged by the code that
    // wrote it.
    auto check = Shell::run("/usr/bin/python3",
                            {"-c", "import sys, tomllib; d = tomllib.load(open(sys.argv[1], 'rb'))['mcp_servers']['pevra']; "
                                   "sys.stdout.write(d['command'] + '|' + ','.join(d['args']))",
                             config});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, cli + "|mcp");
    // Unlike with Claude, a second registration does not replace the first, even for another path.
    EXPECT_EQ(Dev::registerWithCodex("/other"), std::nullopt);
    EXPECT_EQ(Files::read(config).value_or(""), text) << "already registered: left alone";

    Files::writeAtomically(config, "model = \"o4\"\n");
    EXPECT_EQ(Dev::registerWithCodex("/p"), std::nullopt);
    // Settings already in the file are kept, and the new table follows them after a blank line.
    EXPECT_EQ(Files::read(config).value_or(""), "model = \"o4\"\n\n[mcp_servers.pevra]\ncommand = \"/p\"\nargs = [\"mcp\"]\n");
}

TEST(DevEnvironment, NumericComparison) {
    EXPECT_GT(Text::compareNumeric("16.10", "16.9"), 0);
    EXPECT_LT(Text::compareNumeric("2.1.99", "2.1.280"), 0);
    // Parts are compared as numbers, so a leading zero makes no difference: 01 equals 1.
    EXPECT_EQ(Text::compareNumeric("2.01", "2.1"), 0);
    // When the shared parts are equal, the version with a further part is the greater one.
    EXPECT_GT(Text::compareNumeric("16.0.1", "16.0"), 0);
    // The result includes the surrounding quotes, and the line break becomes a backslash and an n,
    // so the string stays on one line.
    EXPECT_EQ(Dev::tomlString("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

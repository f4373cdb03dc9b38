/*
 * Checks which background services a simulator starts without, and how that choice is written for
 * a device. The path runs from source text to names (importLines, importedModules, containsWord,
 * namesUsed), from names to a plan of service groups kept on or turned off, and from the plan to
 * an overrides file that the device reads when it boots. The last test follows that file through a
 * boot and a shutdown.
 */
#include "SimTestKit.h"

#include "simulator/SimulatorServices.h"

#include <gmock/gmock.h>

using namespace pevra;
using namespace pevra::testkit;
namespace S = pevra::SimulatorServices;

TEST(SimulatorServices, TableShape) {
    // The plan tests below build on these counts: their summaries and group totals change with the
    // table.
    EXPECT_EQ(S::groups().size(), 15u);
    EXPECT_EQ(S::managed().size(), 80u);
    EXPECT_TRUE(S::managed().count("com.apple.siri.context.service"));
}

TEST(SimulatorServices, SupportsBoundaries) {
    // 18.5 is the lowest iOS that passes. A bare iOS-18 counts as below it, another system fails
    // whatever its number, and the long prefix is not needed.
    struct Case {
        const char* runtime;
        bool ok;
    } cases[] = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-18-4", false}, {"com.apple.CoreSimulator.SimRuntime.iOS-18-5", true},
        {"com.apple.CoreSimulator.SimRuntime.iOS-19-0", true},  {"com.apple.CoreSimulator.SimRuntime.iOS-18", false},
        {"com.apple.CoreSimulator.SimRuntime.watchOS-11-0", false}, {"com.apple.CoreSimulator.SimRuntime.iOS-x-26", true},
        {"iOS-26-0", true},
    };
    for (const auto& c : cases) EXPECT_EQ(S::supports(c.runtime), c.ok) << c.runtime;
}

TEST(SimulatorServices, ImportForms) {
    // Attributes, access words and kinds such as func or struct before the module are passed over,
    // and only the part before the first dot is kept. With nothing after it, "class" is itself
    // taken as the module. A header in quotes, or one in angle brackets without a folder, names no
    // module.
    struct Case {
        const char* line;
        std::vector<std::string> modules;
    } cases[] = {
        {"import WidgetKit", {"WidgetKit"}},
        {"  @testable import MyApp", {"MyApp"}},
        {"import func TipKit.configure", {"TipKit"}},
        {"@_exported public import struct GameKit.GKScore", {"GameKit"}},
        {"#import \"Local.h\"", {}},
        {"#include <stdio.h>", {}},
        {"#import <WidgetKit/WidgetKit.h>", {"WidgetKit"}},
        {"@import CoreML;", {"CoreML"}},
        {"let importer = 1", {}},
        {"import", {}},
        {"import class", {"class"}},
    };
    for (const auto& c : cases) EXPECT_EQ(S::importedModules(c.line), c.modules) << c.line;
    // A coarse first pass: whole lines are kept by how they begin, so "important" gets through and
    // two imports on one line stay together.
    EXPECT_EQ(S::importLines("a\nimport A; import B\nimportant\nx"), (std::vector<std::string>{"import A; import B", "important"}));
}

TEST(SimulatorServices, WholeWords) {
    EXPECT_TRUE(S::containsWord("let i = INInteraction(intent: x)", "INInteraction"));
    EXPECT_FALSE(S::containsWord("MyINInteractionLog", "INInteraction"));
    EXPECT_FALSE(S::containsWord("INInteractions", "INInteraction"));
    // The first match is part of a longer word, so the search has to go on to the second instead
    // of giving up.
    EXPECT_TRUE(S::containsWord("INInteractions INInteraction", "INInteraction"));
}

TEST(SimulatorServices, PlansAndSummaries) {
    auto widgetsOnly = S::plan({"WidgetKit"});
    // Keeping the widgets group leaves 77 of the 80 services off. The reason in brackets is the
    // name found in the project.
    EXPECT_EQ(widgetsOnly.summary(),
              "simulator: starts without 77 background services (Siri and Siri suggestions, speech recognition and voices, "
              "Apple Intelligence and on-device models, Spotlight, …); kept on for this project: widgets, Live Activities and "
              "wallpaper (uses WidgetKit)");
    auto none = S::plan({});
    EXPECT_EQ(none.off.size(), 15u);
    EXPECT_THAT(none.summary(), ::testing::StartsWith("simulator: starts without 80 background services (widgets, "));
    auto two = S::plan({"SKAdNetwork", "CoreML", "NaturalLanguage"});
    // Each kept group is recorded with one name that caused it; NaturalLanguage adds no entry of
    // its own beside CoreML.
    EXPECT_EQ(two.kept, (std::map<std::string, std::string>{{"intelligence", "CoreML"}, {"telemetry", "SKAdNetwork"}}));
}

TEST(SimulatorServices, ScansTheProjectsSources) {
    TempDir dir;
    dir.write("App/Main.swift", "import SwiftUI\nimport WidgetKit\n");
    dir.write("App/Voice.swift", "let s = AVSpeechSynthesizer()\n");
    dir.write("App/Notes.txt", "import GameKit\n");
    dir.write(".hidden/A.swift", "import TipKit\n");
    dir.write("build/B.swift", "import WeatherKit\n");
    // The import line is 16 bytes long, so this file has 2000001 bytes, one too many to be read.
    // The next one, with a line of 15, has exactly 2000000 and still counts.
    dir.write("App/Big.swift", "import EventKit\n" + std::string(2'000'001 - 16, ' '));
    dir.write("App/Exact.swift", "import CallKit\n" + std::string(2'000'000 - 15, ' '));
    // SwiftUI is missing because no group depends on it. The text file, the hidden folder and the
    // build folder add nothing, while a class name counts without any import.
    EXPECT_EQ(S::namesUsed(dir.path(), 20000), (std::set<std::string>{"WidgetKit", "AVSpeechSynthesizer", "CallKit"}));
    // The second argument limits the scan, so only one of the three names is reached.
    EXPECT_EQ(S::namesUsed(dir.path(), 1).size(), 1u);
    EXPECT_TRUE(S::namesUsed(dir / "missing", 20000).empty());
}

TEST(SimulatorServices, WritesAndPreparesOverrides) {
    StandinHome home;
    DeviceSet set;
    std::string clone = set.add("iPhone 16" + Simulator::ownedSuffix);
    SimDevice d = DeviceSet::find(clone);
    // A foreign entry survives; a non-Boolean one does not.
    Files::writeAtomically(S::overridesPath(clone),
                           "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>com.example.keep</key><true/>"
                           "<key>com.example.text</key><string>x</string></dict></plist>");
    auto p = S::plan({"WidgetKit"});
    EXPECT_EQ(S::prepare(d, p), p.summary());
    EXPECT_EQ(S::disabled(clone).size(), 78u);  // 77 managed + the foreign one
    EXPECT_EQ(S::prepare(d, p), std::nullopt);   // unchanged file: no line
    // Writing the same labels again reports that nothing changed, which is why prepare has no line
    // to give the second time.
    EXPECT_FALSE(S::write(p.labels(), clone));
    // The booting device starts without exactly those jobs.
    ASSERT_TRUE(Shell::xcrun({"simctl", "boot", clone}).ok());
    auto started = Files::read(Paths::simulatorDevices() + "/" + clone + "/launchd-disabled.txt");
    ASSERT_TRUE(started);
    EXPECT_EQ(Text::split(*started, '\n').size(), 79u);  // 78 lines and the empty rest
    EXPECT_EQ(S::prepare(DeviceSet::find(clone), std::nullopt), std::nullopt);  // booted: left alone
    ASSERT_TRUE(Shell::xcrun({"simctl", "shutdown", clone}).ok());
    // Without a plan the managed entries are taken out again and the foreign one stays. The value
    // d dates from before the boot and so still describes a device that is shut down.
    EXPECT_EQ(S::prepare(d, std::nullopt), "simulator: starts with all of its background services (lighter simulators are off)");
    EXPECT_EQ(S::disabled(clone), std::set<std::string>{"com.example.keep"});
    EXPECT_EQ(S::prepare(d, std::nullopt), std::nullopt);

    // Never written: a booted clone, an old runtime, a person's own device.
    auto booted = set.add("iPhone 16" + Simulator::ownedSuffix + " 2", kIPhone16, kIOS185, true);
    auto old = set.add("iPhone 16" + Simulator::ownedSuffix + " 3", kIPhone16, kIOS175);
    auto personal = set.add("iPhone 16");
    // Each of the three has one reason to be refused: the first is booted, the second runs a
    // system below 18.5, the third lacks the suffix in its name.
    for (const auto& u : {booted, old, personal}) {
        EXPECT_EQ(S::prepare(DeviceSet::find(u), p), std::nullopt);
        EXPECT_FALSE(Files::exists(S::overridesPath(u)));
    }
}

#include "shell/AppDefaults.h"
#include "settings/AppSettingsVM.h"
#include "TestKit.h"
#include "platform/Defaults.h"
#include "platform/Shell.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "xcode/Xcodes.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

using namespace pevra;

namespace {

struct AppSettings : ::testing::Test {
    testkit::StandinHome home;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<AppDefaults> defaults;
    std::vector<Toast> toasts;
    std::vector<std::string> calls;

    void SetUp() override {
        Clock::setCurrent(clock);
        defaults = std::make_unique<AppDefaults>(Defaults::standardDomain);
    }
    void TearDown() override {
        defaults->waitForWrites();
        Clock::setCurrent(nullptr);
    }
    // Each call gives a new view model over the same defaults, so one test can compare two of
    // them. The hooks capture the fixture and not the view model, which lets them run after a page
    // has been dropped.
    std::unique_ptr<AppSettingsVM> make(bool tray = true) {
        AppSettingsVM::Hooks hooks;
        hooks.refreshEnvironment = [this] { calls.push_back("refresh"); };
        hooks.dismiss = [this] { calls.push_back("dismiss"); };
        // The comparison is with a filled optional, so a stored true and an absent key both pass.
        // Only a stored false fails, which would mean that the tour was reset before the settings
        // closed.
        hooks.closeSettings = [this] {
            calls.push_back("close");
            // Each later step must not have happened yet.
            EXPECT_TRUE(defaults->value("tourDone") != std::optional<JSONValue>(false));
        };
        // By now both keys must have been reset. The tour would otherwise start with its old steps
        // still marked as seen.
        hooks.startTour = [this] {
            calls.push_back("tour");
            EXPECT_EQ(*defaults->value("tourSeen"), JSONValue::array());
            EXPECT_EQ(*defaults->value("tourDone"), JSONValue(false));
        };
        hooks.toast = [this](Toast t) { toasts.push_back(std::move(t)); };
        return std::make_unique<AppSettingsVM>(*defaults, tray, "/opt/pevra/bin/pevra", hooks);
    }
    static Xcodes::Xcode xcode(const std::string& path) { return {path, "16.2", "16C5032a"}; }
};

}  // namespace

// Only a stored boolean false switches off: the text "no" and the number 0 both read as on. One
// view model serves all the cases, so its getters have to follow the store and not a value read
// when it was made.
TEST_F(AppSettings, SwitchesAreOnUnlessAFalseBooleanIsStored) {
    struct Case {
        const char* name;
        std::optional<JSONValue> stored;
        bool on;
    };
    const std::vector<Case> cases{
        {"absent", std::nullopt, true},
        {"false", JSONValue(false), false},
        {"true", JSONValue(true), true},
        {"a text", JSONValue("no"), true},
        {"a number", JSONValue(0), true},
    };
    auto vm = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : {"lightSimulators", "menuBarItem"}) {
            if (c.stored) defaults->set(key, *c.stored);
            else defaults->remove(key);
        }
        EXPECT_EQ(vm->lightSimulators(), c.on);
        EXPECT_EQ(vm->menuBarItem(), c.on);
    }
    QSignalSpy spy(vm.get(), &AppSettingsVM::switchesChanged);
    vm->setLightSimulators(false);
    EXPECT_EQ(*defaults->value("lightSimulators"), JSONValue(false));
    EXPECT_GE(spy.count(), 1);
}

TEST_F(AppSettings, WithoutATrayTheMenuBarSwitchIsGreyedAndTheStoredValueKept) {
    defaults->set("menuBarItem", false);
    auto vm = make(false);
    EXPECT_FALSE(vm->menuBarAvailable());
    EXPECT_FALSE(vm->menuBarTooltip().isEmpty());
    // The stored value is false and the request is true, so a write that was let through would
    // show.
    vm->setMenuBarItem(true);
    EXPECT_EQ(*defaults->value("menuBarItem"), JSONValue(false));
    auto withTray = make(true);
    EXPECT_TRUE(withTray->menuBarTooltip().isEmpty());
    withTray->setMenuBarItem(true);
    EXPECT_EQ(*defaults->value("menuBarItem"), JSONValue(true));
}

TEST_F(AppSettings, TheSelectionFollowsTheActiveXcodeOnlyWhileEmpty) {
    auto vm = make();
    vm->setXcodes({xcode("/Applications/Xcode.app"), xcode("/Applications/Xcode-beta.app")});
    // The label is the bundle's file name without its suffix, then the version:
    // /Applications/Xcode-beta.app at 16.2 gives "Xcode-beta 16.2".
    EXPECT_EQ(vm->xcodeChoices()[1].toMap()["text"].toString(), "Xcode-beta 16.2");
    vm->appear(true);
    EXPECT_EQ(calls, std::vector<std::string>{"refresh"});
    EXPECT_TRUE(vm->selected().isEmpty());
    EXPECT_FALSE(defaults->value("developerDir"));
    // The first answer of the environment counts as a choice.
    vm->setActiveXcode("/Applications/Xcode.app");
    EXPECT_EQ(vm->selected(), "/Applications/Xcode.app");
    EXPECT_EQ(vm->selectedIndex(), 0);
    EXPECT_EQ(*defaults->value("developerDir"), JSONValue("/Applications/Xcode.app/Contents/Developer"));
    vm->select("/Applications/Xcode-beta.app");
    // The selection is no longer empty, so this changes neither it nor the stored key. The path is
    // still remembered, and the next appear takes it up.
    vm->setActiveXcode("/Applications/Other.app");
    EXPECT_EQ(vm->selected(), "/Applications/Xcode-beta.app");
    EXPECT_EQ(vm->selectedIndex(), 1);
    // A new list under the same selection: the row follows the path, not the old position.
    vm->setXcodes({xcode("/Applications/Xcode-beta.app"), xcode("/Applications/Xcode.app")});
    EXPECT_EQ(vm->selectedIndex(), 0);
    vm->setXcodes({xcode("/Applications/Xcode.app"), xcode("/Applications/Xcode-beta.app")});
    EXPECT_EQ(*defaults->value("developerDir"), JSONValue("/Applications/Xcode-beta.app/Contents/Developer"));
    // Appearing again takes the active Xcode; one not listed removes the key.
    vm->appear(true);
    EXPECT_EQ(vm->selected(), "/Applications/Other.app");
    EXPECT_FALSE(defaults->value("developerDir"));

    // Outside the General page the selection writes nothing.
    defaults->set("developerDir", "/kept");
    auto advanced = make();
    advanced->setXcodes({xcode("/Applications/Xcode.app")});
    advanced->appear(false);
    advanced->select("/Applications/Xcode.app");
    EXPECT_EQ(*defaults->value("developerDir"), JSONValue("/kept"));
}

TEST_F(AppSettings, PickingTheStandinXcodeReachesTheNextChildProcess) {
    // The tool root holds the stand-in Xcode.app where a person's Xcode lives, selected as theirs is.
    Xcodes::forgetSelection();
    auto installed = Xcodes::installed();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].path, home.toolRoot() + "/Applications/Xcode.app");
    EXPECT_EQ(installed[0].name() + " " + installed[0].version, "Xcode 16.2");
    auto active = Xcodes::active();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->path, installed[0].path) << "the one in use is the listed one";
    auto vm = make();
    vm->appear(true);
    // The environment's answer: the list, then the Xcode in use, which the empty selection takes.
    vm->setXcodes(installed);
    vm->setActiveXcode(QString::fromStdString(active->path));
    EXPECT_EQ(vm->selected().toStdString(), installed[0].path);
    EXPECT_EQ(vm->selectedIndex(), 0);
    defaults->waitForWrites();
    auto file = Files::read(home.home() + "/Library/Preferences/dev.pevra.Pevra.json");
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("developerDir"), std::string::npos);
    // env prints the environment it was given, so its output shows what a child process really
    // inherits. The newline in the searched text pins the end of the path.
    auto env = Shell::run("/usr/bin/env", {});
    ASSERT_TRUE(env.ok());
    EXPECT_NE(env.out.find("DEVELOPER_DIR=" + installed[0].path + "/Contents/Developer\n"), std::string::npos);

    vm->select("/nowhere/Xcode.app");
    // A path that is not in the list has no row, and the next child gets no DEVELOPER_DIR at all
    // instead of one that leads nowhere.
    EXPECT_EQ(vm->selectedIndex(), -1);
    defaults->waitForWrites();
    EXPECT_EQ(Shell::run("/usr/bin/env", {}).out.find("DEVELOPER_DIR="), std::string::npos);
    // Picked in the list again.
    vm->select(QString::fromStdString(installed[0].path));
    defaults->waitForWrites();
    EXPECT_NE(Shell::run("/usr/bin/env", {}).out.find("DEVELOPER_DIR=" + installed[0].path + "/Contents/Developer\n"),
              std::string::npos);
}

TEST_F(AppSettings, CopyPathAndTheControlPort) {
    auto vm = make();
    QGuiApplication::clipboard()->setText("something else");
    vm->copyPath();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/opt/pevra/bin/pevra");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Path copied");
    EXPECT_FALSE(toasts[0].subtitle);
    EXPECT_EQ(toasts[0].icon, "doc.on.doc");
    EXPECT_EQ(toasts[0].tint, "working");
    EXPECT_EQ(toasts[0].duration, 2.6);
    EXPECT_EQ(vm->controlPortText(), "unavailable");
    vm->setControlPort(49152);
    EXPECT_EQ(vm->controlPortText(), "49152");
}

TEST_F(AppSettings, TheTourStartsAfterTheScreenClosedEvenWhenThePageIsGone) {
    defaults->set("tourSeen", JSONValue::array({"main", "phone"}));
    defaults->set("tourDone", true);
    auto vm = make();
    vm->showTourAgain();
    EXPECT_EQ(calls, (std::vector<std::string>{"dismiss", "close"}));
    vm.reset();  // closing the settings drops the page
    // The delay is bracketed: at 0.39 s the tour has not started, at 0.41 s it has. The event loop
    // is turned after each advance so that a due callback can be delivered.
    clock->advance(0.39);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.size(), 2u);
    clock->advance(0.02);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"dismiss", "close", "tour"}));
}

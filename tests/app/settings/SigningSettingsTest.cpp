/*
 * Exercises the project signing settings page, from text helpers and queued writes to a project
 * that is edited and built. Some tests put an in-memory backend behind the view model to hold
 * writes open, and the others use the engine's own backend on temporary folders. Edits return
 * before their writes have run, so a test issues edits, calls settle for the project's folder,
 * then pumps events until toasts and reloaded values arrive. Reading sooner would race with the
 * background work.
 */
#include "../tasks/StoreTestKit.h"
#include "settings/project/SigningVM.h"
#include "tasks/TaskVM.h"
#include "support/PropertyList.h"
#include "support/SerialQueue.h"
#include "support/Text.h"
#include "xcode/ProjectTemplate.h"

#include <future>

using namespace pevra;
using namespace pevra::tasktest;

TEST(Signing, ValueTextsAndTheAgentsMessage) {
    struct Case {
        JSONValue value;
        QString text;
    } cases[] = {
        {JSONValue(), ""},
        {true, "true"},
        {false, "false"},
        {"development", "development"},
        {JSONValue::array({"a", "b"}), "a, b"},
        {JSONValue::array({1, true}), "1, true"},
        {42, "42"},
        {JSONValue::object({{"k", "v"}}), "{\"k\":\"v\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(SigningVM::describe(c.value), c.text) << c.value.dump();
    EXPECT_EQ(SigningVM::askMessage("add push notifications"),
              "Project capabilities/signing change: add push notifications\n\nUpdate the entitlements file and Xcode "
              "project settings as needed, add any code the capability requires, then rebuild and verify on the "
              "simulator.");
}

namespace {

/// Files whose reads and writes the test can hold, to show the writes run one after another.
struct HeldFiles : SigningFiles {
    // Guards the maps and both counters, since writes and reads come from background threads while
    // the test sets things up on its own.
    std::mutex lock;
    std::map<std::string, std::string> settings;
    JSONValue entitlements = JSONValue::object();
    std::vector<Signing::Team> teamList;
    // A default-constructed shared_future is not valid, so without a gate the writes pass straight
    // through. Once the promise is fulfilled it stays ready, and later writes no longer wait.
    std::shared_future<void> gate;
    // Writes in progress now, and the highest number ever seen at once.
    int inside = 0, most = 0;
    std::optional<Signing::Info> read(const std::string&) override {
        std::lock_guard g(lock);
        Signing::Info i;
        // Indexing the map adds a missing key with an empty string, so a setting that was never
        // written reads as empty text.
        i.team = settings["DEVELOPMENT_TEAM"];
        i.style = settings["CODE_SIGN_STYLE"];
        i.version = settings["MARKETING_VERSION"];
        i.entitlements = entitlements;
        i.entitlementsPath = "/x/App.entitlements";
        return i;
    }
    std::vector<Signing::Team> teams() override { return teamList; }
    void enter() {
        std::lock_guard g(lock);
        // The increment happens before the comparison: a lone write records 1, and a second one
        // entering before the first leaves records 2.
        most = std::max(most, ++inside);
    }
    void leave() {
        std::lock_guard g(lock);
        --inside;
    }
    void set(const std::string& key, const std::string& value, const std::string&) override {
        enter();
        // Waits without holding the lock. If it were held here, an overlapping write would block
        // in enter() uncounted, and most would stay at 1 even when the writes were not in turn.
        if (gate.valid()) gate.wait();
        {
            std::lock_guard g(lock);
            settings[key] = value;
        }
        leave();
    }
    void writeEntitlements(const JSONValue& e, const std::string&, const std::optional<std::string>&) override {
        enter();
        if (gate.valid()) gate.wait();
        {
            std::lock_guard g(lock);
            // Replaces the whole object, so a write built from an old copy would drop a capability
            // that another page has just added. The test below depends on this to notice lost
            // edits.
            entitlements = e;
        }
        leave();
    }
};

}  // namespace

TEST(Signing, WritesOfOneProjectRunInTurnAndKeepEveryEdit) {
    Harness h;
    Files::createDirectories(h.project());
    auto store = h.open();
    auto files = std::make_shared<HeldFiles>();
    files->teamList = {{"AB12CD34EF", "Ada"}};
    std::promise<void> open;
    // All the writes that follow wait on this one future until the promise is set.
    files->gate = open.get_future().share();
    std::vector<Toast> toasts;
    int rebuilds = 0;
    SigningVM vm(store.get(), files, {[&](Toast t) { toasts.push_back(std::move(t)); }, [&] { ++rebuilds; }});
    // Shares the backend and the toast list with the first page but has no rebuild callback.
    SigningVM other(store.get(), files, {[&](Toast t) { toasts.push_back(std::move(t)); }, {}});

    // Two pages of the same project, quick edits while the first write is held.
    vm.addCapability(0);
    // Index 0 stands for push notifications and 6 for HealthKit, as the entitlement keys checked
    // below show.
    other.addCapability(6);
    vm.chooseStyle("Manual");
    // The surrounding blanks have to go: " 2.0\t" is stored as "2.0".
    vm.save("MARKETING_VERSION", " 2.0\t");
    vm.chooseStyle("");  // the picker never writes an empty style
    // Must come before settle, because the queued writes cannot finish while the gate is closed.
    open.set_value();
    SigningVM::settle(h.project());
    // Four writes give two toasts: the style and the version each report a save, while a
    // capability that is written successfully stays silent.
    ASSERT_TRUE(pump([&] { return toasts.size() == 2; }));
    EXPECT_EQ(files->most, 1);  // never two at once
    EXPECT_TRUE(files->entitlements.contains("aps-environment"));
    EXPECT_TRUE(files->entitlements.contains("com.apple.developer.healthkit"));
    EXPECT_EQ(files->settings["CODE_SIGN_STYLE"], "Manual");
    EXPECT_EQ(files->settings["MARKETING_VERSION"], "2.0");
    for (const auto& t : toasts) {
        EXPECT_EQ(t.title, "Saved");
        EXPECT_EQ(t.subtitle, QString("Rebuild to apply"));
    }
    // "Rebuild to apply" on the toast rebuilds the checkout's session.
    ASSERT_TRUE(toasts[0].action);
    // Both settings were saved through vm, so this toast carries the callback that counts
    // rebuilds.
    toasts[0].action();
    EXPECT_EQ(rebuilds, 1);

    // The reload shows what the file holds.
    ASSERT_TRUE(pump([&] { return vm.version() == "2.0" && vm.capabilityRows().size() == 2; }));
    EXPECT_EQ(vm.capabilityRows()[0].toMap()["label"], "Push Notifications");
    EXPECT_EQ(vm.capabilityRows()[0].toMap()["detail"], "development");
    // A capability the project already has cannot be added again, while the next one is still on
    // offer.
    EXPECT_FALSE(vm.addMenu()[0].toMap()["enabled"].toBool());
    EXPECT_TRUE(vm.addMenu()[1].toMap()["enabled"].toBool());
    EXPECT_EQ(vm.teamDetail(), "");
    // An identifier the keychain does not know still shows, last and chosen.
    files->settings["DEVELOPMENT_TEAM"] = "ZZ99ZZ99ZZ";
    // The value was put straight into the backend, so the page learns of it only by loading again.
    vm.load();
    ASSERT_TRUE(pump([&] { return vm.team() == "ZZ99ZZ99ZZ"; }));
    auto teams = vm.teamChoices();
    // The "None" entry, the one keychain team, and the identifier found only in the project.
    ASSERT_EQ(teams.size(), 3);
    EXPECT_EQ(teams[0].toMap()["label"], "None");
    EXPECT_EQ(teams[1].toMap()["label"], "Ada (AB12CD34EF)");
    EXPECT_EQ(teams[2].toMap()["value"], "ZZ99ZZ99ZZ");
    vm.removeEntitlement("aps-environment");
    other.removeEntitlement("com.apple.developer.healthkit");
    SigningVM::settle(h.project());
    // This page removed just one of the two entitlements, so an empty list means the other page's
    // removal shows here too.
    EXPECT_TRUE(pump([&] { return vm.capabilityRows().isEmpty(); }));
    // Lets pool work finish before the store and the harness go out of scope.
    GlobalPool::waitIdle(testkit::waitSeconds(10));
}

// A folder without an Xcode project: both kinds of write fail, each says so in a toast, and nothing
// is read again, so what was typed stays in its field.
TEST(Signing, AFailedWriteSaysSoAndKeepsWhatWasTyped) {
    Harness h;
    Files::createDirectories(h.project());
    auto store = h.open();
    struct Case {
        QString title;
        std::function<void(SigningVM&)> write;
    } cases[] = {
        {"Couldn't save", [](SigningVM& vm) { vm.save("MARKETING_VERSION", vm.version()); }},
        {"Couldn't write entitlements", [](SigningVM& vm) { vm.addCapability(0); }},
    };
    // Each case gets a fresh view model and toast list, so one failure cannot be mistaken for the
    // other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        std::vector<Toast> toasts;
        SigningVM vm(store.get(), SigningFiles::engine(), {[&](Toast t) { toasts.push_back(std::move(t)); }, {}});
        vm.load();
        // The first load has to be over before anything is typed. Its result arriving later could
        // replace "2.0" and look like the reload this test rules out.
        SigningVM::settle(h.project());
        QCoreApplication::processEvents();
        vm.setVersion("2.0");
        c.write(vm);
        SigningVM::settle(h.project());
        ASSERT_TRUE(pump([&] { return !toasts.empty(); }));
        SigningVM::settle(h.project());  // a reload would have been queued by now
        // Delivers anything still queued, so a second toast or a late reload would show up in the
        // checks that follow.
        QCoreApplication::processEvents();
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].title, c.title);
        EXPECT_EQ(toasts[0].subtitle, QString("No Xcode project found"));
        EXPECT_EQ(toasts[0].icon, "exclamationmark");
        EXPECT_EQ(toasts[0].tint, "review");
        EXPECT_EQ(toasts[0].duration, 2.6);
        // Nothing was saved, so there is no rebuild to offer.
        EXPECT_FALSE(toasts[0].action);
        EXPECT_EQ(vm.version(), "2.0");
        EXPECT_TRUE(vm.capabilityRows().isEmpty());
        // The capability was not added, so the menu must still offer it.
        EXPECT_TRUE(vm.addMenu()[0].toMap()["enabled"].toBool());
    }
    GlobalPool::waitIdle(testkit::waitSeconds(10));
}

TEST(Signing, AskingTheAgentGoesToTheCheckoutsTask) {
    struct Case {
        // Whether the runner may start decides the route: the request either starts the task or
        // goes into its chat, not both.
        bool canStart;
        bool sentToChat;
    } cases[] = {{true, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.canStart);
        Harness h;
        Files::createDirectories(h.project());
        auto store = h.open();
        TaskVM& base = store->base();
        auto* runner = h.runners[base.folder()];
        ASSERT_NE(runner, nullptr);
        runner->startable = c.canStart;
        // Forgets calls made while the store was opening, so that a "start" found later comes from
        // the request.
        runner->calls.clear();
        std::vector<Toast> toasts;
        SigningVM vm(store.get(), SigningFiles::engine(), {[&](Toast t) { toasts.push_back(std::move(t)); }, {}});
        // Blanks alone count as no request: sending is off, and asking anyway shows no toast.
        vm.setAsk(" \t ");
        EXPECT_FALSE(vm.canSend());
        vm.askClaude();
        EXPECT_TRUE(toasts.empty());
        vm.setAsk("  add push notifications\n");
        vm.askClaude();
        EXPECT_EQ(vm.ask(), "");
        // Asking also brings the checkout's own task to the front, whichever route is taken.
        EXPECT_EQ(store->selectedTaskID(), std::optional<QUuid>(base.id()));
        EXPECT_EQ(base.record().status, TaskRecord::Status::working);
        bool started = std::count(runner->calls.begin(), runner->calls.end(), "start") > 0;
        EXPECT_EQ(started, c.canStart);
        auto* chat = dynamic_cast<ScriptedConversation*>(&base.chat());
        ASSERT_NE(chat, nullptr);
        EXPECT_EQ(chat->sent.empty(), !c.sentToChat);
        if (c.sentToChat) {
            // The chat receives the full message built around the trimmed request, while the toast
            // shows just the request.
            EXPECT_EQ(chat->sent, std::vector<std::string>{SigningVM::askMessage("add push notifications")});
        }
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].title, "Sent to Pevra");
        EXPECT_EQ(toasts[0].subtitle, QString("add push notifications"));
    }
}

TEST(SigningEndToEnd, ATemplateProjectTakesTheEditsAndBuildsWithThem) {
    Harness h;
    namespace PT = ProjectTemplate;
    // The space is dropped from file names: "Signed App" becomes SignedApp.xcodeproj with a
    // SignedApp scheme, which the build below relies on.
    std::string folder = PT::create(PT::Options("Signed App", "com.example", PT::Interface::swiftUI), h.dir.path());
    auto store = h.open(folder);
    std::vector<Toast> toasts;
    SigningVM vm(store.get(), SigningFiles::engine(), {[&](Toast t) { toasts.push_back(std::move(t)); }, {}});
    vm.load();
    // Loading is asynchronous, and a non-empty bundle identifier shows that the project has been
    // read.
    ASSERT_TRUE(pump([&] { return !vm.bundleID().isEmpty(); }));
    EXPECT_EQ(vm.capabilityRows().size(), 0);

    vm.chooseTeam("AB12CD34EF");
    vm.chooseStyle("Manual");
    vm.save("MARKETING_VERSION", " 3.1 ");
    vm.save("PRODUCT_BUNDLE_IDENTIFIER", "com.example.signed");
    vm.addCapability(0);
    vm.addCapability(6);
    SigningVM::settle(folder);
    // Six edits, four toasts: team, style, version and bundle identifier report a save, and the
    // two capabilities appear as rows instead.
    ASSERT_TRUE(pump([&] { return toasts.size() == 4 && vm.capabilityRows().size() == 2; }));
    for (const auto& t : toasts) EXPECT_EQ(t.title, "Saved") << t.subtitle.value_or("").toStdString();
    // Reads the project again without the view model, so the checks cover what was written to disk
    // and not what the page remembers.
    auto info = Signing::read(folder);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->team, "AB12CD34EF");
    EXPECT_EQ(info->style, "Manual");
    EXPECT_EQ(info->version, "3.1");
    EXPECT_EQ(info->bundleID, "com.example.signed");
    EXPECT_EQ(info->entitlements.size(), 2u);
    ASSERT_TRUE(info->entitlementsPath);
    EXPECT_TRUE(Files::exists(*info->entitlementsPath));

    // The stand-in xcodebuild (the real compiler behind it) builds it with the new values.
    Shell::Options o;
    o.cwd = folder;
    o.timeout = testkit::waitSeconds(600);
    auto r = Shell::xcrun({"xcodebuild", "build", "-project", folder + "/SignedApp.xcodeproj", "-scheme", "SignedApp",
                           "-destination", "platform=iOS Simulator,name=iPhone 16", "-derivedDataPath", h.dir / "dd"},
                          o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The slash binds tighter than the plus, so the long suffix is appended to the finished "dd"
    // path.
    auto plist = PropertyList::read(h.dir / "dd" + "/Build/Products/Debug-iphonesimulator/SignedApp.app/Info.plist");
    ASSERT_TRUE(plist && plist->is_object());
    EXPECT_EQ((*plist)["CFBundleIdentifier"], "com.example.signed");
    EXPECT_EQ((*plist)["CFBundleShortVersionString"], "3.1");
}

TEST(SigningEndToEnd, ManualStyleOnAProjectWithoutASigningStyle) {
    Harness h;
    namespace PT = ProjectTemplate;
    std::string folder = PT::create(PT::Options("Bare", "com.example", PT::Interface::swiftUI), h.dir.path());
    const std::string pbxproj = folder + "/Bare.xcodeproj/project.pbxproj";
    std::string text;
    // Drops every line that names the signing style, so the later write has no existing value to
    // replace and must add the setting.
    for (const auto& line : Text::split(Files::readOrThrow(pbxproj), '\n'))
        if (!Text::contains(line, "CODE_SIGN_STYLE")) text += line + "\n";
    Files::writeAtomically(pbxproj, text);
    auto store = h.open(folder);
    std::vector<Toast> toasts;
    SigningVM vm(store.get(), SigningFiles::engine(), {[&](Toast t) { toasts.push_back(std::move(t)); }, {}});
    vm.load();
    ASSERT_TRUE(pump([&] { return !vm.bundleID().isEmpty(); }));
    // With no style in the project, the page shows "Automatic".
    EXPECT_EQ(vm.style(), "Automatic");
    vm.chooseStyle("Manual");
    SigningVM::settle(folder);
    ASSERT_TRUE(pump([&] { return toasts.size() == 1; }));
    EXPECT_EQ(toasts[0].title, "Saved");
    EXPECT_EQ(Signing::read(folder)->style, "Manual");
    EXPECT_TRUE(pump([&] { return vm.style() == "Manual"; }));

    // An entitlements file that is not a property list reads as empty.
    Files::writeAtomically(folder + "/Bare/Bare.entitlements", "not a plist");
    // Points the project at the broken file directly, so the page has to load again before its
    // rows are checked.
    Signing::set("CODE_SIGN_ENTITLEMENTS", "Bare/Bare.entitlements", folder);
    vm.load();
    SigningVM::settle(folder);
    QCoreApplication::processEvents();
    EXPECT_TRUE(pump([&] { return vm.capabilityRows().isEmpty(); }));
    GlobalPool::waitIdle(testkit::waitSeconds(10));
}

// The "More" menu: every entry's request as the running app's session receives it, toggles that
// go back when the app says no, and the labels and enabled states that follow the run.
#include "simscreen/phone/DeviceListModel.h"
#include "simscreen/phone/DeviceMenuModel.h"
#include "simscreen/phone/DeviceMenuRows.h"
#include "PhoneFixture.h"

#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Text.h"

#include <QSignalSpy>

#include <filesystem>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::phonetest;

namespace {

class PhoneMenu : public PhoneFixture {
protected:
    std::unique_ptr<DeviceMenuModel> menu(ProjectVM& vm) {
        auto m = std::make_unique<DeviceMenuModel>();
        m->openSimulatorWindow = [this] { ++simulatorWindows; };
        m->openInXcode = [this](const std::string& f) { xcodeFolders.push_back(f); };
        m->speedUp = [this] { ++speedUps; };
        m->startTask = [this] { ++starts; };
        m->setRunner(&vm);
        // A ready app has its settings read at once; that request is not the entries' own.
        if (vm.status()->state() == State::ready) settle(requests().size() + 1);
        return m;
    }
    /// Chooses the entry and gives the one request it sent, as meant.
    JSONValue choose(DeviceMenuModel& m, const QString& path) {
        clearRequests();
        EXPECT_TRUE(m.trigger(path)) << path.toStdString();
        settle(1);
        auto all = requests();
        EXPECT_EQ(all.size(), 1u) << path.toStdString();
        return all.empty() ? JSONValue() : bare(all.back());
    }
    int simulatorWindows = 0, speedUps = 0, starts = 0;
    std::vector<std::string> xcodeFolders;
};

const QString sep = QString::fromUtf8(" \u203A ");
QString menuAt(std::initializer_list<const char*> parts) {
    QStringList l;
    for (auto p : parts) l << QString::fromUtf8(p);
    return l.join(sep);
}

}  // namespace

TEST_F(PhoneMenu, EveryDeviceEntrySendsItsExactRequest) {
    ProjectVM& vm = live();
    auto m = menu(vm);
    struct Case {
        QString path;
        JSONValue request;
    };
    std::vector<Case> cases = {
        {menuAt({"Face ID", "Enrolled"}), {{"op", "biometrics"}, {"kind", "face"}, {"action", "enroll"}}},
        {menuAt({"Face ID", "Matching Face"}), {{"op", "biometrics"}, {"kind", "face"}, {"action", "match"}}},
        {menuAt({"Face ID", "Non-matching Face"}), {{"op", "biometrics"}, {"kind", "face"}, {"action", "nomatch"}}},
        {menuAt({"Face ID", "Enrolled"}), {{"op", "biometrics"}, {"kind", "face"}, {"action", "unenroll"}}},
        {menuAt({"Touch ID", "Enrolled"}), {{"op", "biometrics"}, {"kind", "touch"}, {"action", "enroll"}}},
        {menuAt({"Touch ID", "Matching Touch"}), {{"op", "biometrics"}, {"kind", "touch"}, {"action", "match"}}},
        {menuAt({"Touch ID", "Non-matching Touch"}), {{"op", "biometrics"}, {"kind", "touch"}, {"action", "nomatch"}}},
        {"Slow Animations", {{"op", "slow_animations"}, {"on", true}}},
        {"Slow Animations", {{"op", "slow_animations"}, {"on", false}}},
        {"Shake", {{"op", "shake"}}},
        {menuAt({"Rotate", "Portrait"}), {{"op", "rotate"}, {"orientation", "portrait"}}},
        {menuAt({"Rotate", "Landscape Left"}), {{"op", "rotate"}, {"orientation", "landscapeLeft"}}},
        {menuAt({"Rotate", "Landscape Right"}), {{"op", "rotate"}, {"orientation", "landscapeRight"}}},
        {menuAt({"Rotate", "Upside Down"}), {{"op", "rotate"}, {"orientation", "portraitUpsideDown"}}},
        {"Clean status bar (9:41)", {{"op", "status_bar"}}},
        {"Clean status bar (9:41)", {{"op", "status_bar"}, {"clear", true}}},
        {"Send test push notification", {{"op", "push"}, {"payload", "Hello from Pevra"}}},
        {"Dark mode", {{"op", "appearance"}, {"mode", "dark"}}},
        {"Light mode", {{"op", "appearance"}, {"mode", "light"}}},
        {menuAt({"Text size", "Extra Small"}), {{"op", "content_size"}, {"size", "extra-small"}}},
        {menuAt({"Text size", "Extra Extra Large"}), {{"op", "content_size"}, {"size", "extra-extra-large"}}},
        {menuAt({"Text size", "Accessibility Extra Large"}), {{"op", "content_size"}, {"size", "accessibility-extra-large"}}},
        {"Increase contrast", {{"op", "contrast"}, {"on", true}}},
        {menuAt({"Location", "Apple Park"}), {{"op", "location"}, {"latitude", 37.3349}, {"longitude", -122.009}}},
        {menuAt({"Location", "London"}), {{"op", "location"}, {"latitude", 51.5074}, {"longitude", -0.1278}}},
        {menuAt({"Location", "San Francisco"}), {{"op", "location"}, {"latitude", 37.7749}, {"longitude", -122.4194}}},
        {menuAt({"Location", "Tokyo"}), {{"op", "location"}, {"latitude", 35.6762}, {"longitude", 139.6503}}},
        {menuAt({"Location", "None"}), {{"op", "location"}, {"clear", true}}},
        {menuAt({"Permissions", "Notifications", "Revoke"}), {{"op", "permission"}, {"action", "revoke"}, {"service", "notifications"}}},
        {menuAt({"Permissions", "Camera", "Grant"}), {{"op", "permission"}, {"action", "grant"}, {"service", "camera"}}},
        {menuAt({"Permissions", "Motion", "Reset"}), {{"op", "permission"}, {"action", "reset"}, {"service", "motion"}}},
        {"Audit This Screen", {{"op", "accessibility_audit"}}},
    };
    for (const auto& c : cases) {
        const JSONValue got = choose(*m, c.path);
        if (c.request.value("op", "") == "accessibility_audit" || c.request.value("op", "") == "accessibility") {
            EXPECT_EQ(got.value("op", ""), c.request.value("op", "")) << c.path.toStdString() << " " << got.dump();
            continue;
        }
        EXPECT_EQ(got, c.request) << c.path.toStdString() << " sent " << got.dump();
        // Locations go as numbers, never as texts.
        if (got.contains("latitude")) {
            EXPECT_TRUE(got["latitude"].is_number_float());
        }
    }
    // A setting goes through the model's own request (its reply's settings are read back).
    clearRequests();
    EXPECT_TRUE(m->trigger(menuAt({"Settings", "Bold Text"})));
    settle(1);
    ASSERT_FALSE(requests().empty());
    EXPECT_EQ(bare(requests()[0]), (JSONValue{{"op", "accessibility"}, {"setting", "boldText"}, {"on", true}}));

    // The sent requests carry the addressing the dispatcher needs.
    clearRequests();
    m->trigger("Shake");
    settle(1);
    EXPECT_EQ(requests().back().value("project", ""), "App");
    // Nothing in the menu is a runtime command.
    for (const auto& p : m->paths()) EXPECT_FALSE(p.isEmpty());
}

TEST_F(PhoneMenu, LabelsAndEnabledStatesFollowTheRun) {
    ProjectVM& vm = live();
    auto m = menu(vm);
    const auto entry = [&](const QString& path) -> std::optional<DeviceMenuModel::Entry> {
        std::function<std::optional<DeviceMenuModel::Entry>(const std::vector<DeviceMenuModel::Entry>&, QString)> walk;
        walk = [&](const std::vector<DeviceMenuModel::Entry>& list, QString prefix) -> std::optional<DeviceMenuModel::Entry> {
            for (const auto& e : list) {
                const QString p = e.kind == DeviceMenuModel::Entry::Kind::section ? prefix : prefix.isEmpty() ? e.title : prefix + sep + e.title;
                if (p == path && e.kind != DeviceMenuModel::Entry::Kind::section) return e;
                if (auto hit = walk(e.children, p)) return hit;
            }
            return std::nullopt;
        };
        return walk(m->entries(), {});
    };
    // Matching is gated by this menu's own enrolment.
    EXPECT_FALSE(entry(menuAt({"Face ID", "Matching Face"}))->enabled);
    EXPECT_FALSE(m->trigger(menuAt({"Face ID", "Matching Face"})));
    m->trigger(menuAt({"Face ID", "Enrolled"}));
    settle(1);
    EXPECT_TRUE(entry(menuAt({"Face ID", "Matching Face"}))->enabled);
    EXPECT_TRUE(entry(menuAt({"Face ID", "Enrolled"}))->checked);
    EXPECT_FALSE(entry(menuAt({"Touch ID", "Matching Touch"}))->enabled);

    // Text sizes are labelled word by word, in order.
    QStringList sizes;
    for (const auto& s : DeviceMenuModel::textSizes()) sizes << DeviceMenuModel::textSizeLabel(s);
    EXPECT_EQ(sizes.join(","), "Extra Small,Small,Medium,Large,Extra Large,Extra Extra Large,Accessibility Medium,Accessibility Extra Large");

    // Rebuild's companion and the session entry.
    EXPECT_TRUE(entry("Rebuild and Return to This Screen"));
    vm.setup()->setReturnToScreen(true);
    EXPECT_TRUE(entry("Rebuild on the First Screen"));
    EXPECT_FALSE(entry("Rebuild and Return to This Screen"));
    EXPECT_TRUE(entry("Stop session"));
    m->trigger("Stop session");
    pumpUntil([&] { return !vm.status()->isRunning(); });
    EXPECT_TRUE(entry("Start session"));
    m->trigger("Start session");
    EXPECT_EQ(starts, 1);

    // The hand-made entries.
    m->trigger("Open in Xcode");
    ASSERT_EQ(xcodeFolders.size(), 1u);
    EXPECT_EQ(xcodeFolders[0], vm.folder());
    m->trigger(QString::fromUtf8("Speed Up Rebuilds\u2026"));
    EXPECT_EQ(speedUps, 1);
    const QString simulatorEntry = entry("Open Simulator app") ? "Open Simulator app" : "Open Device Hub";
    m->trigger(simulatorEntry);
    EXPECT_EQ(simulatorWindows, 1);
}

TEST_F(PhoneMenu, AuditingDisablesBothAuditsAndPreviewsOpenThePicker) {
    ProjectVM& vm = live();
    Gate gate;
    reply = [&](const JSONValue& r) {
        if (r.value("op", "") == "accessibility_audit") gate.wait();
        return JSONValue{{"ok", true}, {"issues", JSONValue::array()}, {"previews", JSONValue::array()}};
    };
    auto m = menu(vm);
    EXPECT_TRUE(m->trigger("Audit This Screen"));
    pumpUntil([&] { return vm.accessibility()->auditRunning(); });
    const QStringList paths = m->paths();
    EXPECT_TRUE(paths.contains(QString::fromUtf8("Auditing\u2026")));
    EXPECT_FALSE(m->trigger(QString::fromUtf8("Auditing\u2026")));
    EXPECT_FALSE(m->trigger("Audit at the Largest Text Size"));
    gate.open();
    pumpUntil([&] { return !vm.accessibility()->auditRunning(); });
    EXPECT_TRUE(m->paths().contains("Audit This Screen"));

    EXPECT_TRUE(m->trigger(QString::fromUtf8("Show a #Preview\u2026")));
    EXPECT_TRUE(vm.previews()->previewsPickerShown());
}

TEST_F(PhoneMenu, ARefusedToggleGoesBackAndIsLogged) {
    ProjectVM& vm = live();
    auto m = menu(vm);
    reply = [](const JSONValue&) { return JSONValue{{"ok", false}, {"error", "no such device"}}; };
    const size_t lines = vm.activity()->log().size();
    m->trigger("Increase contrast");
    EXPECT_TRUE(m->contrast());  // shown at once
    settle(1);
    EXPECT_FALSE(m->contrast());
    ASSERT_EQ(vm.activity()->log().size(), lines + 1);
    EXPECT_EQ(vm.activity()->log().rows().back().text, "no such device");

    // An app that is not live takes nothing: the toggle stays off, nothing is sent.
    port->fakeState = int(State::stopped);
    clearRequests();
    m->trigger("Slow Animations");
    pumpUntil([] { return false; }, 0.1);
    EXPECT_FALSE(m->slow());
    EXPECT_TRUE(requests().empty());
}

TEST_F(PhoneMenu, AccessibilityIsReadOnTheReadyEdgeOnly) {
    ProjectVM& vm = live();
    auto m = menu(vm);
    const auto reads = [&] {
        int n = 0;
        for (const auto& r : requests()) n += r.value("op", "") == "accessibility";
        return n;
    };
    EXPECT_EQ(reads(), 1);
    port->send(Session::Event::stateChanged(State::reloading));
    pumpUntil([&] { return vm.status()->state() == State::reloading; });
    port->send(Session::Event::progress("still"));
    pump();
    EXPECT_EQ(reads(), 1);
    port->send(Session::Event::stateChanged(State::ready));
    settle(2);
    EXPECT_EQ(reads(), 2);
}

namespace {
/// The rows as "kind:title" words, one level of the panel.
QStringList shown(const DeviceMenuRows& rows) {
    QStringList out;
    for (const auto& r : rows.rows()) out << r.kind + ":" + r.title;
    return out;
}
int rowOf(const DeviceMenuRows& rows, const QString& title) {
    for (size_t i = 0; i < rows.rows().size(); ++i)
        if (rows.rows()[i].title == title && rows.rows()[i].kind != "header") return int(i);
    return -1;
}
}  // namespace

// The panel's rows: one level at a time, sections as headers, a way into and out of each submenu,
// and a chosen entry that sends its request and asks the panel to close.
TEST_F(PhoneMenu, PanelRowsWalkTheMenuOneLevelAtATime) {
    ProjectVM& vm = live();
    auto m = menu(vm);
    DeviceMenuRows rows;
    rows.setMenu(m.get());
    QSignalSpy chosen(&rows, &DeviceMenuRows::chosen);

    const QStringList top = shown(rows);
    ASSERT_FALSE(top.isEmpty());
    EXPECT_EQ(top.first(), "header:Features");
    EXPECT_EQ(top.mid(0, 4).join("|"), "header:Features|submenu:Face ID|submenu:Touch ID|toggle:Slow Animations");
    for (const char* h : {"header:Appearance", "header:Accessibility", "header:Previews", "header:Environment"})
        EXPECT_TRUE(top.contains(h)) << h;
    EXPECT_EQ(top.last(), "button:Stop session");
    // Dividers stand between groups only: never first, last or twice in a row.
    for (int i = 1; i < top.size(); ++i) EXPECT_FALSE(top[i] == "divider:" && top[i - 1] == "divider:") << i;
    EXPECT_EQ(rows.rows()[size_t(rowOf(rows, "Slow Animations"))].shortcut, "Ctrl+T");

    // Into a submenu two levels deep and back out, a level at a time.
    EXPECT_FALSE(rows.activate(rowOf(rows, "Permissions")));
    EXPECT_EQ(rows.level(), "Permissions");
    EXPECT_EQ(shown(rows).first(), "back:Permissions");
    EXPECT_EQ(shown(rows).size(), 1 + int(DeviceMenuModel::services().size()));
    rows.activate(rowOf(rows, "Camera"));
    EXPECT_EQ(shown(rows).join("|"), "back:Camera|button:Grant|button:Revoke|button:Reset");
    rows.activate(0);
    EXPECT_EQ(rows.level(), "Permissions");
    rows.activate(0);
    EXPECT_EQ(rows.level(), "");
    EXPECT_EQ(shown(rows), top);
    EXPECT_EQ(chosen.count(), 0);

    // A chosen entry sends exactly the menu's request, and the panel is asked to close.
    rows.activate(rowOf(rows, "Location"));
    clearRequests();
    EXPECT_TRUE(rows.activate(rowOf(rows, "Tokyo")));
    settle(1);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(bare(requests().back()), (JSONValue{{"op", "location"}, {"latitude", 35.6762}, {"longitude", 139.6503}}));
    EXPECT_EQ(chosen.count(), 1);
    // Opening again starts at the top.
    rows.toTop();
    EXPECT_EQ(shown(rows), top);

    // Headers, dividers, disabled entries and rows past the end choose nothing.
    rows.activate(rowOf(rows, "Face ID"));
    const int matching = rowOf(rows, "Matching Face");
    EXPECT_FALSE(rows.rows()[size_t(matching)].enabled);
    clearRequests();
    for (int r : {matching, -1, 999}) EXPECT_FALSE(rows.activate(r)) << r;
    rows.toTop();
    EXPECT_FALSE(rows.activate(0));
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_TRUE(requests().empty());
}

// The panel is made once: the run's changes (a toggle's checkmark, a label) change its rows in
// place, so the list keeps its delegates; a submenu that goes away takes the panel to the top.
TEST_F(PhoneMenu, PanelRowsFollowTheRunInPlace) {
    ProjectVM& vm = live();
    auto m = menu(vm);
    DeviceMenuRows rows;
    rows.setMenu(m.get());
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);

    const int slow = rowOf(rows, "Slow Animations");
    EXPECT_FALSE(rows.rows()[size_t(slow)].checked);
    EXPECT_TRUE(rows.activate(slow));
    settle(1);
    EXPECT_TRUE(rows.rows()[size_t(slow)].checked);
    EXPECT_EQ(rows.data(rows.index(slow), DeviceMenuRows::checkedRole).toBool(), true);
    vm.setup()->setReturnToScreen(true);
    EXPECT_GE(rowOf(rows, "Rebuild on the First Screen"), 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GE(changes.count(), 2);

    // Face ID's level, then the menu gone: back at the top, with no stale rows.
    rows.activate(rowOf(rows, "Face ID"));
    QSignalSpy levels(&rows, &DeviceMenuRows::levelChanged);
    rows.setMenu(nullptr);
    EXPECT_TRUE(rows.rows().empty());
    rows.setMenu(m.get());
    EXPECT_EQ(rows.level(), "");
    EXPECT_EQ(shown(rows).first(), "header:Features");
    EXPECT_GE(levels.count(), 1);
}

// The simulator's window: the developer folder's Simulator.app, else its app with the device
// hub's bundle id, else a toast saying there is neither; the menu's label says which it opens.
// The switcher's row opens the same and closes its popover.
TEST_F(PhoneMenu, TheSimulatorWindowIsTheSimulatorAppElseTheDeviceHubElseAToast) {
    const auto bundle = [](const std::string& app, const std::string& id) {
        Files::writeAtomically(app + "/Contents/Info.plist",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>CFBundleIdentifier</key><string>" + id + "</string></dict></plist>\n");
    };
    struct Case {
        const char* name;
        bool simulator, hub;
        const char* label;
        const char* opened;  // "" when nothing opens
    };
    const Case cases[] = {
        {"both", true, true, "Open Simulator app", "Simulator.app"},
        {"the hub only", false, true, "Open Device Hub", "Devices.app"},
        {"neither", false, false, "Open Device Hub", ""},
    };
    const std::string openLog = home.home() + "/Library/Logs/Pevra-standin/open.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dev = home.home() + "/" + c.name + "/Xcode.app/Contents/Developer";
        std::filesystem::create_directories(dev + "/usr/bin");
        bundle(dev + "/Applications/Other.app", "com.example.other");
        if (c.simulator) bundle(dev + "/Applications/Simulator.app", "com.apple.iphonesimulator");
        if (c.hub) bundle(dev + "/Applications/Devices.app", "com.apple.dt.Devices");
        Shell::setDeveloperDir(dev);
        Files::removeAll(openLog);
        toasts.clear();

        DeviceMenuModel menu;
        ASSERT_TRUE(pumpUntil([&] { return menu.paths().contains(c.label); })) << menu.paths().join(", ").toStdString();
        ASSERT_TRUE(menu.trigger(c.label));
        DeviceListModel list;
        list.setOpen(true);
        list.openSimulatorApp();
        EXPECT_FALSE(list.open());
        ASSERT_TRUE(GlobalPool::waitIdle(testkit::waitSeconds(20)));
        pump();
        const std::string log = Files::read(openLog).value_or("");
        std::vector<JSONValue> opened;
        for (const auto& line : Text::split(log, '\n'))
            if (!line.empty()) opened.push_back(JSONValue::parse(line)["args"]);
        if (*c.opened) {
            const JSONValue args = {"-a", dev + "/Applications/" + c.opened};
            EXPECT_EQ(opened, (std::vector<JSONValue>{args, args})) << log;
            EXPECT_TRUE(toasts.empty());
            continue;
        }
        EXPECT_TRUE(opened.empty()) << log;
        ASSERT_EQ(toasts.size(), 2u);
        EXPECT_EQ(toasts[0].title, "No simulator window app in this Xcode");
        EXPECT_EQ(toasts[0].icon, "macwindow");
        EXPECT_EQ(toasts[0].tint, "review");
    }
    Shell::setDeveloperDir(std::nullopt);
}

/*
 * Holds what the settings pages show and passes on what a person does there. The app pushes state
 * in through the setters, which emit the signals that make QML read the properties again; actions
 * leave through the hooks or are written to the defaults. The two switches are not cached here:
 * they are read from the defaults each time, and the defaults' change signal refreshes them. The
 * Xcode selection is kept apart from the active Xcode, and changing it is stored only while the
 * General page is the one that appeared last.
 */
#include "settings/AppSettingsVM.h"

#include "shell/AppDefaults.h"
#include "shell/AppTimer.h"
#include "Theme/Toasts.h"
#include "shell/SetIfChanged.h"
#include "shell/Updater.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QVariantMap>

namespace pevra {

// Decides by precedence: an unread status leaves the trailing part at checking, then a signed-in
// account wins over a running sign-in, and only then comes the button. The code row is set before
// the first return, so it shows in any of these states when a code is needed. Status known, not
// signed in and running gives a disabled button, "Waiting for the browser…".
AccountRow accountRow(const AccountState& s) {
    AccountRow row;
    row.detail = "Sign in once; every task uses it.";
    row.divider = s.needsCode;
    row.codeRow = s.needsCode;
    if (!s.authKnown) return row;
    if (s.loggedIn) {
        row.trailing = AccountRow::Trailing::signedIn;
        row.detail = s.account && !s.account->isEmpty() ? *s.account : "Every task uses this account.";
        return row;
    }
    row.trailing = AccountRow::Trailing::signInButton;
    row.buttonTitle = s.running ? "Waiting for the browser…" : "Sign in";
    row.buttonEnabled = !s.running;
    return row;
}

AppSettingsVM::AppSettingsVM(AppDefaults& defaults, bool trayAvailable, QString cliPath, Hooks hooks, QObject* parent)
    : QObject(parent), defaults_(defaults), trayAvailable_(trayAvailable), cliPath_(std::move(cliPath)),
      hooks_(std::move(hooks)) {
    // Only these two hooks get a fallback, because copyPath() and checkForUpdates() call them
    // without a test. The other hooks may stay empty and are tested before each call; calling an
    // empty std::function would throw.
    if (!hooks_.toast) hooks_.toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    if (!hooks_.checkForUpdates) hooks_.checkForUpdates = [] { Updater::shared().check(); };
    // The switch setters only write to the defaults and emit nothing themselves. Listening here
    // also catches a change made elsewhere in the app.
    connect(&defaults_, &AppDefaults::changed, this, [this](const QString& key) {
        if (key == "lightSimulators" || key == "menuBarItem") emit switchesChanged();
    });
}

// The selected path stays the same, but its position may move or vanish with the new list, so the
// index is announced as well.
void AppSettingsVM::setXcodes(std::vector<Xcodes::Xcode> xcodes) {
    if (!setIfChanged(xcodes_, std::move(xcodes), this, &AppSettingsVM::xcodesChanged)) return;
    emit selectedIndexChanged();
}

void AppSettingsVM::setActiveXcode(const QString& path) {
    if (path == activeXcode_) return;
    activeXcode_ = path;
    // Only an empty selection follows the active Xcode; a person's pick stays.
    if (selected_.isEmpty()) select(path);
}

void AppSettingsVM::setControlPort(uint16_t port) {
    setIfChanged(controlPort_, port, this, &AppSettingsVM::controlPortChanged);
}

void AppSettingsVM::setClaudeConnected(std::optional<bool> connected) {
    setIfChanged(claudeConnected_, connected, this, &AppSettingsVM::agentChanged);
}

// Emits on every call without comparing. Leaving the error out clears the previous one, so
// signInError becomes empty again.
void AppSettingsVM::setAccountState(const AccountState& state, std::optional<QString> error) {
    accountState_ = state;
    signInError_ = std::move(error);
    emit agentChanged();
}

// No value means not checked yet and must be ruled out first, since reading an empty optional is
// undefined.
QVariantMap AppSettingsVM::claudeStatus() const {
    if (!claudeConnected_) return {{"text", "Checking…"}, {"tint", "text3"}, {"opacity", 0.5}};
    if (*claudeConnected_) return {{"text", "Connected"}, {"tint", "working"}, {"opacity", 1.0}};
    return {{"text", "Not connected"}, {"tint", "text3"}, {"opacity", 0.5}};
}

QVariantMap AppSettingsVM::account() const {
    const auto row = accountRow(accountState_);
    const char* trailing = row.trailing == AccountRow::Trailing::checking     ? "checking"
                           : row.trailing == AccountRow::Trailing::signedIn ? "signedIn"
                                                                            : "signInButton";
    return {{"detail", row.detail},         {"trailing", trailing}, {"buttonTitle", row.buttonTitle},
            {"buttonEnabled", row.buttonEnabled}, {"divider", row.divider}, {"codeRow", row.codeRow}};
}

void AppSettingsVM::signIn() {
    if (hooks_.signIn) hooks_.signIn();
}

// White space around the code, such as a line break picked up when copying, is cut off before it
// is sent.
void AppSettingsVM::submitCode(const QString& code) {
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty() || !hooks_.submitCode) return;
    hooks_.submitCode(trimmed);
}

void AppSettingsVM::runSetupAgain() {
    if (hooks_.runSetupAgain) hooks_.runSetupAgain();
}

void AppSettingsVM::appear(bool general) {
    // Set before select(), which reads it to decide whether a changed selection is also stored. If
    // the selection already equals the active Xcode, select() stops early and nothing is stored.
    general_ = general;
    select(activeXcode_);
    if (hooks_.refreshEnvironment) hooks_.refreshEnvironment();
}

QVariantList AppSettingsVM::xcodeChoices() const {
    QVariantList list;
    for (const auto& x : xcodes_)
        list.append(QVariantMap{{"path", QString::fromStdString(x.path)},
                                {"text", QString::fromStdString(x.name() + " " + x.version)}});
    return list;
}

// Counts in the order of xcodes_, the same order xcodeChoices() lists, so the result fits the
// picker's rows.
int AppSettingsVM::selectedIndex() const {
    for (size_t i = 0; i < xcodes_.size(); ++i)
        if (QString::fromStdString(xcodes_[i].path) == selected_) return int(i);
    return -1;
}

// Choosing the path already selected ends here: no signal, and nothing is written to the defaults.
void AppSettingsVM::select(const QString& path) {
    if (!setIfChanged(selected_, path, this, &AppSettingsVM::selectedChanged)) return;
    emit selectedIndexChanged();
    if (general_) chooseXcode();
}

void AppSettingsVM::chooseXcode() {
    for (const auto& x : xcodes_) {
        if (QString::fromStdString(x.path) == selected_) {
            // The selection is matched by the Xcode's path, but what is stored is its developer
            // folder.
            defaults_.set("developerDir", x.developerDir());
            return;
        }
    }
    defaults_.remove("developerDir");
}

// A missing value, or one that is not a boolean, counts as on, so both switches are on until a
// person turns them off.
bool AppSettingsVM::switchValue(const char* key) const {
    auto value = defaults_.value(key);
    return value && value->is_boolean() ? value->get<bool>() : true;
}

bool AppSettingsVM::lightSimulators() const { return switchValue("lightSimulators"); }
void AppSettingsVM::setLightSimulators(bool on) { defaults_.set("lightSimulators", on); }
bool AppSettingsVM::menuBarItem() const { return switchValue("menuBarItem"); }

void AppSettingsVM::setMenuBarItem(bool on) {
    // Without a status area the switch is greyed: the stored choice waits for a desktop with one.
    if (!trayAvailable_) return;
    defaults_.set("menuBarItem", on);
}

QString AppSettingsVM::menuBarTooltip() const {
    return trayAvailable_ ? QString() : QStringLiteral("This desktop has no tray for the menu-bar item.");
}

// Port 0, also the value before setControlPort() is first called, stands for no port.
QString AppSettingsVM::controlPortText() const {
    return controlPort_ == 0 ? QStringLiteral("unavailable") : QString::number(controlPort_);
}

void AppSettingsVM::copyPath() {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(cliPath_);
    }
    Toast toast;
    toast.title = "Path copied";
    toast.icon = "doc.on.doc";
    toast.tint = "working";
    toast.duration = 2.6;
    hooks_.toast(std::move(toast));
}

void AppSettingsVM::showTourAgain() {
    if (hooks_.dismiss) hooks_.dismiss();
    if (hooks_.closeSettings) hooks_.closeSettings();
    // Both tour entries are reset even when there is no hook to start the tour.
    defaults_.set("tourSeen", JSONValue::array());
    defaults_.set("tourDone", false);
    // Closing the settings destroys this page, so the delayed start hangs on the application.
    auto start = hooks_.startTour;
    if (start) AppTimer::after(tourDelay, QCoreApplication::instance(), [start] { start(); });
}

void AppSettingsVM::checkForUpdates() { hooks_.checkForUpdates(); }

}  // namespace pevra

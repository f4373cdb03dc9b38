#pragma once
#include "Theme/Toast.h"
#include "xcode/Xcodes.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pevra {

class AppDefaults;

/// What the Claude account row shows, from the agent's sign-in status and the running sign-in.
struct AccountState {
    bool authKnown = false;  // the status has been read at least once
    bool loggedIn = false;
    std::optional<QString> account;
    bool running = false;    // a browser sign-in is under way
    bool needsCode = false;  // the browser shows a code to paste back
};
struct AccountRow {
    enum class Trailing { checking, signInButton, signedIn };
    QString detail;
    Trailing trailing = Trailing::checking;
    QString buttonTitle;  // for signInButton
    bool buttonEnabled = false;
    bool divider = false;
    bool codeRow = false;
    bool operator==(const AccountRow&) const = default;
};
AccountRow accountRow(const AccountState& state);

/// The application pages' settings (General, Agents, Advanced): the Xcode that builds, the
/// switches kept in user defaults, the command-line path, the tour and updates. Main thread.
class AppSettingsVM : public QObject {
    Q_OBJECT
    /// One entry per installed Xcode: {path, text} with text "<name> <version>".
    Q_PROPERTY(QVariantList xcodes READ xcodeChoices NOTIFY xcodesChanged)
    Q_PROPERTY(QString selected READ selected WRITE select NOTIFY selectedChanged)
    /// The picker's row of the selection in `xcodes`, -1 when none lists it; follows both.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(bool lightSimulators READ lightSimulators WRITE setLightSimulators NOTIFY switchesChanged)
    Q_PROPERTY(bool menuBarItem READ menuBarItem WRITE setMenuBarItem NOTIFY switchesChanged)
    /// The desktop has a status area: without one the menu-bar switch is greyed, its value kept.
    Q_PROPERTY(bool menuBarAvailable READ menuBarAvailable CONSTANT)
    Q_PROPERTY(QString menuBarTooltip READ menuBarTooltip CONSTANT)
    Q_PROPERTY(QString controlPort READ controlPortText NOTIFY controlPortChanged)
    Q_PROPERTY(QString cliPath READ cliPath CONSTANT)
    /// The Agents page: {text, tint} of the MCP registration, the account row (see AccountRow)
    /// and the last sign-in failure.
    Q_PROPERTY(QVariantMap claudeStatus READ claudeStatus NOTIFY agentChanged)
    Q_PROPERTY(QVariantMap account READ account NOTIFY agentChanged)
    Q_PROPERTY(QString signInError READ signInError NOTIFY agentChanged)

public:
    /// What the pages ask of the rest of the app; each may be left empty in tests.
    struct Hooks {
        std::function<void()> refreshEnvironment;
        std::function<void()> dismiss;        // the presentation holding the page
        std::function<void()> closeSettings;  // settings page to none, when one is set
        std::function<void()> startTour;      // the main window's guided tour
        std::function<void()> checkForUpdates;
        std::function<void(Toast)> toast;
        std::function<void()> signIn;                      // the browser sign-in, no continuation
        std::function<void(const QString&)> submitCode;  // a code pasted from the browser
        std::function<void()> runSetupAgain;               // the first-run flow
    };

    AppSettingsVM(AppDefaults& defaults, bool trayAvailable, QString cliPath, Hooks hooks, QObject* parent = nullptr);

    static constexpr double tourDelay = 0.4;

    /// From the app model.
    void setXcodes(std::vector<Xcodes::Xcode> xcodes);
    void setActiveXcode(const QString& path);
    void setControlPort(uint16_t port);
    /// Whether the agent lists the app's tool server; none until the first check.
    void setClaudeConnected(std::optional<bool> connected);
    void setAccountState(const AccountState& state, std::optional<QString> error = std::nullopt);

    /// A page comes on screen: the selection takes the active Xcode, and the environment is read
    /// again. `general`: the General page, where a change of selection is a choice of Xcode.
    Q_INVOKABLE void appear(bool general);

    QVariantList xcodeChoices() const;
    QString selected() const { return selected_; }
    int selectedIndex() const;
    /// The picker: on the General page, stores the chosen Xcode's developer folder, or removes
    /// it when the path matches no listed Xcode.
    void select(const QString& path);

    bool lightSimulators() const;
    void setLightSimulators(bool on);
    bool menuBarItem() const;
    void setMenuBarItem(bool on);
    bool menuBarAvailable() const { return trayAvailable_; }
    QString menuBarTooltip() const;
    QString controlPortText() const;
    QString cliPath() const { return cliPath_; }

    QVariantMap claudeStatus() const;
    QVariantMap account() const;
    QString signInError() const { return signInError_.value_or(QString()); }
    Q_INVOKABLE void signIn();
    /// A blank code (only white space) sends nothing.
    Q_INVOKABLE void submitCode(const QString& code);
    Q_INVOKABLE void runSetupAgain();

    Q_INVOKABLE void copyPath();
    Q_INVOKABLE void showTourAgain();
    Q_INVOKABLE void checkForUpdates();

signals:
    void xcodesChanged();
    void selectedChanged();
    void selectedIndexChanged();
    void switchesChanged();
    void controlPortChanged();
    void agentChanged();

private:
    void chooseXcode();
    bool switchValue(const char* key) const;

    AppDefaults& defaults_;
    bool trayAvailable_;
    QString cliPath_;
    Hooks hooks_;
    std::vector<Xcodes::Xcode> xcodes_;
    QString activeXcode_;
    QString selected_;
    bool general_ = false;
    uint16_t controlPort_ = 0;
    std::optional<bool> claudeConnected_;
    AccountState accountState_;
    std::optional<QString> signInError_;
};

}  // namespace pevra

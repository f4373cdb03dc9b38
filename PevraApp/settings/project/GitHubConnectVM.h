#pragma once
#include "Theme/Toast.h"
#include "git/GitHub.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pevra {

class GuiPost;

/// What the GitHub card asks of the GitHub client. Every member may block (network, keyring,
/// programs) except the user-default reads, so the card calls them on the pool.
class GitHubAccount {
public:
    virtual ~GitHubAccount() = default;
    virtual std::optional<std::string> login() { return GitHub::login(); }
    virtual bool isConnected() { return GitHub::isConnected(); }
    virtual bool hasOAuthApp() { return GitHub::hasOAuthApp(); }
    virtual std::string installURL() { return GitHub::installURL(); }
    virtual std::string newTokenURL() { return GitHub::newTokenURL(); }
    virtual GitHub::DeviceCode startDeviceFlow() { return GitHub::startDeviceFlow(); }
    virtual std::string finishDeviceFlow(const GitHub::DeviceCode& code, const std::function<bool()>& cancelled) {
        return GitHub::finishDeviceFlow(code, cancelled);
    }
    /// A token not stored yet: its login, or the reason it was refused.
    virtual std::string checkToken(const std::string& token) { return GitHub::whoAmI(token); }
    /// Stores a checked token; throws the secret store's message when it cannot keep it.
    virtual void storeToken(const std::string& token) { GitHub::adoptToken(token); }
    virtual bool adoptCLIToken(std::string* storeError) { return GitHub::adoptCLIToken(storeError); }
    virtual std::optional<bool> hasInstallation() { return GitHub::hasInstallation(); }
    virtual void disconnect() { GitHub::disconnect(); }
    virtual bool hasCLI();

    static std::shared_ptr<GitHubAccount> engine() { return std::make_shared<GitHubAccount>(); }
};

/// The GitHub account card: the connected account (with the app's installation), a device
/// flow's code, or the ways in (device flow, a pasted token, gh's login). Main thread; every
/// request runs on the pool and its answer comes back queued, the first look at the stored
/// account too: the card says it is checking until the keyring has answered.
class GitHubConnectVM : public QObject {
    Q_OBJECT
    /// "checking" (the stored account not read yet), "connected", "code", "choices" (device flow
    /// offered) or "tokenOnly".
    Q_PROPERTY(QString display READ display NOTIFY changed)
    Q_PROPERTY(QString accountText READ accountText NOTIFY changed)
    Q_PROPERTY(bool showInstallWarning READ showInstallWarning NOTIFY changed)
    Q_PROPERTY(QString userCode READ userCode NOTIFY changed)
    Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
    Q_PROPERTY(QString connectTitle READ connectTitle NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool pasting READ pasting WRITE setPasting NOTIFY changed)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY tokenChanged)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    Q_PROPERTY(bool hasCLI READ hasCLI NOTIFY changed)
public:
    struct Hooks {
        std::function<void(Toast)> toast;            // none: the app's toasts
        std::function<void(const QString&)> copy;    // none: the clipboard
    };

    explicit GitHubConnectVM(std::shared_ptr<GitHubAccount> account = GitHubAccount::engine(), Hooks hooks = {},
                             QObject* parent = nullptr);
    ~GitHubConnectVM() override;

    QString display() const;
    QString accountText() const;
    bool showInstallWarning() const { return connected_ && installed_ == std::optional<bool>(false); }
    QString userCode() const { return code_ ? QString::fromStdString(code_->userCode) : QString(); }
    bool waiting() const { return waiting_; }
    QString connectTitle() const { return waiting_ ? QString::fromUtf8("Starting\u2026") : "Connect GitHub"; }
    QString error() const { return error_.value_or(QString()); }
    bool pasting() const { return pasting_; }
    void setPasting(bool on);
    QString token() const { return token_; }
    void setToken(const QString& text);
    bool saveEnabled() const;
    QString saveTitle() const { return account_->hasOAuthApp() ? "Save" : "Sign in"; }
    bool hasCLI() const { return hasCLI_; }
    bool connected() const { return connected_; }
    bool checking() const { return checking_; }
    /// Waits for the account changes asked for so far (tests, before their keyring goes).
    static void settle();
    std::optional<bool> installed() const { return installed_; }

    /// The card came on screen: looks for gh on the pool.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void startDeviceFlow();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void openVerification();
    Q_INVOKABLE void saveToken();
    Q_INVOKABLE void useCLI();
    Q_INVOKABLE void checkInstallation();
    Q_INVOKABLE void disconnect();
    Q_INVOKABLE void install();
    Q_INVOKABLE void createToken();

signals:
    void changed();
    void tokenChanged();

private:
    void finish(const std::string& login);
    void toast(Toast t) const;

    std::shared_ptr<GitHubAccount> account_;
    Hooks hooks_;
    std::shared_ptr<GuiPost> post_;
    std::optional<std::string> login_;
    bool connected_ = false;
    // Until the stored account's first read answers; an account change made meanwhile (a login,
    // a disconnect) is newer than that read, which then changes nothing.
    bool checking_ = true;
    std::optional<GitHub::DeviceCode> code_;
    bool waiting_ = false;
    std::optional<QString> error_;
    bool pasting_ = false;
    QString token_;
    std::optional<bool> installed_ = true;
    bool hasCLI_ = false;
    // Each device flow has its own cancel flag; a flow that is no longer the latest is ignored.
    std::shared_ptr<std::atomic<bool>> cancelled_;
    unsigned flow_ = 0;
};

}  // namespace pevra

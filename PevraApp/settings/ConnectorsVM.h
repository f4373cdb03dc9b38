#pragma once
#include "Theme/Toast.h"
#include "agents/Connectors.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace pevra {

class GuiPost;

/// One connector's browser sign-in as the page drives it.
class ConnectorLogin {
public:
    virtual ~ConnectorLogin() = default;
    /// States arrive on the main thread.
    virtual void start(std::function<void(const Connectors::LoginState&)> onState) = 0;
    virtual void cancel() = 0;
};

/// What the page asks of the connector catalogue; health, add, remove and logout block.
class ConnectorService {
public:
    virtual ~ConnectorService() = default;
    virtual std::map<std::string, Connectors::Health> health() { return Connectors::health(); }
    virtual std::optional<std::string> add(const Connector& c, const std::optional<std::string>& clientID,
                                           const std::optional<std::string>& clientSecret) {
        return Connectors::add(c, clientID, clientSecret);
    }
    virtual void remove(const Connector& c) { Connectors::remove(c); }
    virtual void logout(const Connector& c) { Connectors::logout(c); }
    virtual std::set<std::string> enabled() { return Connectors::enabled(); }
    virtual void setEnabled(const std::set<std::string>& ids) { Connectors::setEnabled(ids); }
    virtual std::shared_ptr<ConnectorLogin> login(const Connector& c);
    static std::shared_ptr<ConnectorService> engine() { return std::make_shared<ConnectorService>(); }
};

/// The last connector states, kept in user defaults under "connectors.lastHealth".
namespace ConnectorsCache {
std::map<std::string, Connectors::Health> last();
void setLast(const std::map<std::string, Connectors::Health>& health);
/// Whether a list of states was ever stored (any dictionary under the key).
bool stored();
}  // namespace ConnectorsCache

/// The Connectors page: one row per catalogued connector with its state, its switch for new
/// sessions and its actions. One action runs at a time; leaving the page ends a sign-in.
class ConnectorsVM : public QObject {
    Q_OBJECT
    /// [{id, title, detail, symbol, status, statusTint, showSwitch, on, action ("spinner",
    /// "signIn", "signOut", "connect" or ""), actionsEnabled, needsCredentials, panel, setupNote}]
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString clientID READ clientID WRITE setClientID NOTIFY credentialsChanged)
    Q_PROPERTY(QString clientSecret READ clientSecret WRITE setClientSecret NOTIFY credentialsChanged)
    Q_PROPERTY(bool credentialsFilled READ credentialsFilled NOTIFY credentialsChanged)
public:
    explicit ConnectorsVM(std::shared_ptr<ConnectorService> service = ConnectorService::engine(),
                          std::function<void(Toast)> toast = {}, QObject* parent = nullptr);
    ~ConnectorsVM() override;

    /// The status text and its tint for a row.
    static std::pair<QString, QString> statusOf(Connectors::Health effective, bool checked,
                                                const std::optional<Connectors::LoginState>& login);

    QVariantList rows() const;
    QString error() const { return error_.value_or(QString()); }
    QString clientID() const { return clientID_; }
    void setClientID(const QString& v);
    QString clientSecret() const { return clientSecret_; }
    void setClientSecret(const QString& v);
    bool credentialsFilled() const { return !clientID_.isEmpty() && !clientSecret_.isEmpty(); }
    bool checked() const { return checked_; }
    std::optional<std::string> busy() const { return busy_; }
    Connectors::Health effective(const std::string& id) const;

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void setOn(const QString& id, bool on);
    /// The row's action button: "Connect", "Sign in", "Sign out" or "Remove".
    Q_INVOKABLE void act(const QString& id, const QString& action);
    /// The credentials panel's "Connect".
    Q_INVOKABLE void connectWithCredentials(const QString& id);

signals:
    void changed();
    void credentialsChanged();

private:
    const Connector* find(const std::string& id) const;
    void connect(const Connector& c, bool registering);
    void onLoginState(const Connector& c, const Connectors::LoginState& state);
    void finishQuiet(const Connector& c, bool removing);
    void toast(Toast t) const;

    std::shared_ptr<ConnectorService> service_;
    std::function<void(Toast)> toast_;
    std::shared_ptr<GuiPost> post_;
    std::map<std::string, Connectors::Health> health_;
    bool checked_ = false;
    std::set<std::string> enabled_;
    std::shared_ptr<ConnectorLogin> login_;
    std::string loginID_;
    std::optional<Connectors::LoginState> loginState_;
    std::optional<std::string> busy_;
    std::optional<QString> error_;
    QString clientID_, clientSecret_;
    bool showSetup_ = false;
};

}  // namespace pevra

#pragma once
#include "Theme/Toast.h"
#include "support/Json.h"
#include "xcode/Signing.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class GuiPost;
class ProjectStore;
class SerialQueue;

/// What the Signing page reads and writes; every member blocks (files, the keychain tool).
class SigningFiles {
public:
    virtual ~SigningFiles() = default;
    virtual std::optional<Signing::Info> read(const std::string& folder) { return Signing::read(folder); }
    virtual std::vector<Signing::Team> teams() { return Signing::teams(); }
    virtual void set(const std::string& key, const std::string& value, const std::string& folder) {
        Signing::set(key, value, folder);
    }
    virtual void writeEntitlements(const JSONValue& e, const std::string& folder,
                                   const std::optional<std::string>& existing) {
        Signing::writeEntitlements(e, folder, existing);
    }
    static std::shared_ptr<SigningFiles> engine() { return std::make_shared<SigningFiles>(); }
};

/// The Signing page: bundle identifier, team, signing style, versions and deployment target in
/// the Xcode project, the capabilities of the entitlements file, and a request for the agent.
/// Reads and writes of one project run in order on that project's own queue. Main thread.
class SigningVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString bundleID READ bundleID WRITE setBundleID NOTIFY fieldsChanged)
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY fieldsChanged)
    Q_PROPERTY(QString build READ build WRITE setBuild NOTIFY fieldsChanged)
    Q_PROPERTY(QString target READ target WRITE setTarget NOTIFY fieldsChanged)
    Q_PROPERTY(QString team READ team NOTIFY infoChanged)
    /// [{label, value}]: "None", the keychain's teams, then an unknown stored identifier.
    Q_PROPERTY(QVariantList teamChoices READ teamChoices NOTIFY infoChanged)
    Q_PROPERTY(QString teamDetail READ teamDetail NOTIFY infoChanged)
    Q_PROPERTY(QString style READ style NOTIFY infoChanged)
    /// [{key, label, detail}] by key.
    Q_PROPERTY(QVariantList capabilities READ capabilityRows NOTIFY infoChanged)
    /// [{name, enabled}] in the order they are offered.
    Q_PROPERTY(QVariantList addMenu READ addMenu NOTIFY infoChanged)
    Q_PROPERTY(QString ask READ ask WRITE setAsk NOTIFY askChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY askChanged)
public:
    struct Hooks {
        std::function<void(Toast)> toast;  // none: the app's toasts
        std::function<void()> rebuild;     // none: the base task's running session, if any
    };

    SigningVM(ProjectStore* store, std::shared_ptr<SigningFiles> files = SigningFiles::engine(), Hooks hooks = {},
              QObject* parent = nullptr);
    ~SigningVM() override;

    /// The text shown for an entitlement's value.
    static QString describe(const JSONValue& value);
    /// The message the agent gets for a request typed here.
    static std::string askMessage(const std::string& request);
    /// Waits for the reads and writes queued so far for a folder (tests).
    static void settle(const std::string& folder);

    QString bundleID() const { return bundleID_; }
    void setBundleID(const QString& v);
    QString version() const { return version_; }
    void setVersion(const QString& v);
    QString build() const { return build_; }
    void setBuild(const QString& v);
    QString target() const { return target_; }
    void setTarget(const QString& v);
    QString team() const { return QString::fromStdString(info_.team); }
    QVariantList teamChoices() const;
    QString teamDetail() const { return teams_.empty() ? "No signing identities in the keychain yet" : QString(); }
    QString style() const { return info_.style.empty() ? "Automatic" : QString::fromStdString(info_.style); }
    QVariantList capabilityRows() const;
    QVariantList addMenu() const;
    QString ask() const { return ask_; }
    void setAsk(const QString& v);
    bool canSend() const;
    const Signing::Info& info() const { return info_; }

    Q_INVOKABLE void load();
    /// Return in a field: writes the build setting (trimmed of spaces and tabs).
    Q_INVOKABLE void save(const QString& key, const QString& value);
    Q_INVOKABLE void chooseTeam(const QString& id);
    Q_INVOKABLE void chooseStyle(const QString& style);
    /// An item of the add menu, by its place.
    Q_INVOKABLE void addCapability(int index);
    Q_INVOKABLE void removeEntitlement(const QString& key);
    Q_INVOKABLE void askClaude();

signals:
    void fieldsChanged();
    void infoChanged();
    void askChanged();

private:
    /// Changes the entitlements as they are in the file when the write's turn comes.
    void editEntitlements(std::function<void(JSONValue&)> edit);
    void toast(Toast t) const;

    QPointer<ProjectStore> store_;
    std::string folder_;
    std::shared_ptr<SigningFiles> files_;
    Hooks hooks_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<GuiPost> post_;
    Signing::Info info_;
    std::vector<Signing::Team> teams_;
    QString bundleID_, version_, build_, target_, ask_;
};

}  // namespace pevra

#pragma once
#include "Theme/Toast.h"
#include "git/GitHub.h"
#include "git/Worktrees.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pevra {

class GuiPost;
class ProjectStore;

/// What putting a project on GitHub asks of the client and of git; all but the first two block.
class RemoteSetup {
public:
    virtual ~RemoteSetup() = default;
    virtual bool isConnected() { return GitHub::isConnected(); }
    virtual std::optional<std::string> login() { return GitHub::login(); }
    virtual std::pair<std::string, GitHub::Remote> createRepo(const std::string& name, bool isPrivate,
                                                              const std::string& description) {
        return GitHub::createRepo(name, isPrivate, description);
    }
    virtual void addRemote(const std::string& root, const std::string& url) { Worktrees::addRemote(root, url); }
    virtual bool hasCommits(const std::string& root) { return Worktrees::hasCommits(root); }
    virtual void pushCheckout(const std::string& root) { Worktrees::pushCheckout(root); }
    static std::shared_ptr<RemoteSetup> engine() { return std::make_shared<RemoteSetup>(); }
};

/// The GitHub tab's remote form for a repository without a GitHub origin: create a repository
/// under the account and push, or point origin at an existing one and push. Main thread.
class AddRemoteVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString owner READ owner NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY inputChanged)
    Q_PROPERTY(bool isPrivate READ isPrivate WRITE setPrivate NOTIFY inputChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY inputChanged)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY inputChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY inputChanged)
    Q_PROPERTY(QString createTitle READ createTitle NOTIFY changed)
    Q_PROPERTY(QString addTitle READ addTitle NOTIFY changed)
    Q_PROPERTY(QString existingTitle READ existingTitle NOTIFY changed)
    Q_PROPERTY(QString urlPlaceholder READ urlPlaceholder CONSTANT)
public:
    AddRemoteVM(ProjectStore* store, std::shared_ptr<RemoteSetup> setup = RemoteSetup::engine(),
                std::function<void(Toast)> toast = {}, QObject* parent = nullptr);
    ~AddRemoteVM() override;

    /// The proposed repository name for a folder: lower case, spaces as dashes.
    static QString proposedName(const std::string& folder);

    bool connected() const { return connected_; }
    QString owner() const;
    QString name() const { return name_; }
    void setName(const QString& v);
    bool isPrivate() const { return isPrivate_; }
    void setPrivate(bool v);
    QString url() const { return url_; }
    void setUrl(const QString& v);
    bool working() const { return working_; }
    QString error() const { return error_.value_or(QString()); }
    bool canCreate() const;
    bool canAdd() const;
    QString createTitle() const { return working_ ? QString::fromUtf8("Creating\u2026") : "Create & push"; }
    QString addTitle() const { return working_ ? QString::fromUtf8("Adding\u2026") : "Add origin & push"; }
    QString existingTitle() const { return connected_ ? "Or use an existing repository" : "Use an existing repository"; }
    QString urlPlaceholder() const;

    /// The view came on screen: the name proposal and the connection are read again.
    Q_INVOKABLE void appear();
    /// The account was connected or disconnected meanwhile (the card above): the form follows it,
    /// once the keyring has answered on the pool.
    Q_INVOKABLE void followAccount();
    Q_INVOKABLE void create();
    Q_INVOKABLE void addExisting();

signals:
    void changed();
    void inputChanged();

private:
    /// Marks a step running (clearing the last error) or over, for the buttons and their titles.
    void setWorking(bool v);
    void failed(const std::string& text);
    void toast(Toast t) const;

    QPointer<ProjectStore> store_;
    std::shared_ptr<RemoteSetup> setup_;
    std::function<void(Toast)> toast_;
    std::shared_ptr<GuiPost> post_;
    QString name_;
    bool isPrivate_ = true;
    QString url_;
    bool working_ = false;
    std::optional<QString> error_;
    bool connected_ = false;
    std::optional<std::string> login_;
    unsigned accountReads_ = 0;
};

}  // namespace pevra

#pragma once
#include "chat/ChatPorts.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppDefaults;

/// The agent a conversation talks to, as the composer's menu picks it: program, model, speed,
/// effort and permissions, with the programs installed here. Model, speed and effort are kept in
/// the defaults for the next conversation. GUI thread only.
class ChatSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString backend READ backendQ WRITE setBackendQ NOTIFY backendChanged)
    Q_PROPERTY(QString model READ modelQ WRITE setModelQ NOTIFY modelChanged)
    Q_PROPERTY(bool fast READ fast WRITE setFast NOTIFY fastChanged)
    Q_PROPERTY(QString fastState READ fastStateQ NOTIFY fastStateChanged)
    Q_PROPERTY(QString effort READ effortQ WRITE setEffortQ NOTIFY effortChanged)
    Q_PROPERTY(QStringList efforts READ effortsQ CONSTANT)
    Q_PROPERTY(QString permission READ permissionQ WRITE setPermissionQ NOTIFY permissionChanged)
    Q_PROPERTY(QStringList available READ availableQ NOTIFY availableChanged)
    Q_PROPERTY(QStringList claudeModels READ claudeModelsQ CONSTANT)
    Q_PROPERTY(QStringList codexModels READ codexModelsQ CONSTANT)

public:
    using Backend = AgentChat::Backend;
    using Permission = AgentChat::Permission;

    /// What a change asks of the running agent: a new model, speed or effort starts an idle one
    /// again; a permission change restarts it as the conversation's turn allows.
    struct Hooks {
        std::function<void()> restartIdle;
        std::function<void()> permissionChanged;
    };

    explicit ChatSettings(AppDefaults& defaults, QObject* parent = nullptr);
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    Backend backend() const { return backend_; }
    void setBackend(Backend v);
    const std::string& model() const { return model_; }
    void setModel(std::string v);
    bool fast() const { return fast_; }
    void setFast(bool v);
    const std::string& effort() const { return effort_; }
    void setEffort(std::string v);
    Permission permission() const { return permission_; }
    void setPermission(Permission v);
    const std::vector<Backend>& available() const { return available_; }
    void setAvailable(std::vector<Backend> v);

    /// The agent's report of fast mode for a turn: the words to show when it was off, once until
    /// speed is switched again; none otherwise.
    std::optional<std::string> noteFastMode(const std::string& state, const std::optional<std::string>& reason);
    const std::optional<std::string>& fastState() const { return fastState_; }
    bool fastNoticeShown() const { return fastNoticeShown_; }
    static std::string fastOffWords(const std::string& state, const std::optional<std::string>& reason);

    static const std::vector<std::string>& efforts();
    static const std::vector<std::string>& claudeModels();
    static const std::vector<std::string>& codexModels();

    QString backendQ() const { return QString::fromStdString(AgentChat::rawValue(backend_)); }
    void setBackendQ(const QString& v);
    QString modelQ() const { return QString::fromStdString(model_); }
    void setModelQ(const QString& v) { setModel(v.toStdString()); }
    QString fastStateQ() const { return QString::fromStdString(fastState_.value_or("")); }
    QString effortQ() const { return QString::fromStdString(effort_); }
    void setEffortQ(const QString& v) { setEffort(v.toStdString()); }
    QString permissionQ() const { return QString::fromStdString(AgentChat::rawValue(permission_)); }
    void setPermissionQ(const QString& v);
    QStringList availableQ() const;
    static QStringList effortsQ();
    static QStringList claudeModelsQ();
    static QStringList codexModelsQ();

signals:
    void backendChanged();
    void modelChanged();
    void fastChanged();
    void fastStateChanged();
    void effortChanged();
    void permissionChanged();
    void availableChanged();

private:
    template <class T>
    void assign(T& field, T value, void (ChatSettings::*signal)());
    void restartIdle();

    AppDefaults& defaults_;
    Hooks hooks_;
    Backend backend_ = Backend::claude;
    std::string model_;
    bool fast_ = false;
    std::optional<std::string> fastState_;
    bool fastNoticeShown_ = false;
    std::string effort_;
    Permission permission_ = Permission::edits;
    std::vector<Backend> available_;
};

template <class T>
void ChatSettings::assign(T& field, T value, void (ChatSettings::*signal)()) {
    const bool same = field == value;
    field = std::move(value);
    if (!same) Q_EMIT(this->*signal)();
}

}  // namespace pevra

#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace pevra {

class AppModel;
class AppSettingsVM;
class GuiPost;
class ProjectStore;
class SettingsScreen;
class StorageVM;

/// A window's settings screen view models: made when settings first show, then kept in step with
/// the model (the page, the project rail, the control port, the agent's connection, the account
/// row). Main thread.
class WindowSettings : public QObject {
    Q_OBJECT
    /// Null until settings first show.
    Q_PROPERTY(QObject* settingsScreen READ settingsScreenObject NOTIFY made)
    Q_PROPERTY(QObject* appSettings READ appSettingsObject NOTIFY made)
    Q_PROPERTY(QObject* storage READ storageObject NOTIFY made)

public:
    /// The window's model and selected project, asked at each sync.
    WindowSettings(std::function<AppModel*()> model, std::function<ProjectStore*()> project, QObject* parent = nullptr);
    ~WindowSettings() override;

    QObject* settingsScreenObject() const;
    QObject* appSettingsObject() const;
    QObject* storageObject() const;
    /// Makes the view models once settings show, and brings them up to date.
    void sync();

signals:
    void made();

private:
    void make();

    std::function<AppModel*()> model_;
    std::function<ProjectStore*()> project_;
    std::shared_ptr<GuiPost> post_;
    std::unique_ptr<SettingsScreen> screen_;
    std::unique_ptr<AppSettingsVM> appSettings_;
    std::unique_ptr<StorageVM> storage_;
};

}  // namespace pevra

#pragma once
#include "project/SessionFactory.h"
#include "project/SessionPort.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppDefaults;
class GuiPost;
class RunActivity;
class RunStatus;

/// The checkout's setup as the scheme menu, the device switcher and the project settings show
/// it: the schemes and simulators its preparation found, and the person's choices for the run
/// (scheme, device, reload and rebuild switches), kept in the app's defaults per checkout.
class ProjectSetup : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList schemes READ schemesList NOTIFY schemesChanged)
    Q_PROPERTY(QVariantList devices READ devicesList NOTIFY devicesChanged)
    Q_PROPERTY(QString scheme READ schemeText WRITE setSchemeText NOTIFY schemeChanged)
    Q_PROPERTY(QString deviceName READ deviceNameText WRITE setDeviceNameText NOTIFY deviceNameChanged)
    Q_PROPERTY(bool autoReload READ autoReload WRITE setAutoReload NOTIFY autoReloadChanged)
    Q_PROPERTY(bool autoRebuild READ autoRebuild WRITE setAutoRebuild NOTIFY autoRebuildChanged)
    Q_PROPERTY(bool returnToScreen READ returnToScreen WRITE setReturnToScreen NOTIFY returnToScreenChanged)

public:
    /// The preparation's progress and error go to `status`, its failure to `activity`'s log; a
    /// change of a switch reaches the running `session`.
    ProjectSetup(std::string folder, std::shared_ptr<SessionFactory> factory, AppDefaults& defaults,
                 const std::shared_ptr<SessionPort>& session, std::shared_ptr<GuiPost> gui, RunStatus& status,
                 RunActivity& activity, QObject* parent);

    /// (Re)reads the checkout's Xcode, schemes and simulators in the background.
    Q_INVOKABLE void prepare();
    /// Schemes and a device are known: a start may go ahead.
    bool ready() const { return !schemes_.empty() && !deviceName_.empty(); }
    /// The session's settings for the current choices.
    Session::Config startConfig(const std::string& runtimeDylib) const;

    const std::vector<std::string>& schemes() const { return schemes_; }
    const std::vector<SimDevice>& devices() const { return devices_; }
    const std::string& scheme() const { return scheme_; }
    void setScheme(const std::string& scheme);
    const std::string& deviceName() const { return deviceName_; }
    void setDeviceName(const std::string& name);
    bool autoReload() const { return autoReload_; }
    void setAutoReload(bool on);
    bool autoRebuild() const { return autoRebuild_; }
    void setAutoRebuild(bool on);
    bool returnToScreen() const { return returnToScreen_; }
    void setReturnToScreen(bool on);

signals:
    void schemesChanged();
    void devicesChanged();
    void schemeChanged();
    void deviceNameChanged();
    void autoReloadChanged();
    void autoRebuildChanged();
    void returnToScreenChanged();
    /// A notice about the scheme chosen for the person (a toast's title and subtitle).
    void schemeNotice(const std::string& title, const std::string& subtitle, double duration);

private:
    struct Prepared {
        std::vector<std::string> schemes;
        std::vector<SimDevice> devices;
    };
    static Prepared prepareSteps(SessionFactory& factory, const std::string& folder);
    void prepared(uint64_t generation, Prepared result);
    void prepareFailed(uint64_t generation, const std::string& error);
    void chooseScheme();
    void chooseDevice(const std::vector<SimDevice>& all);
    /// Sets one switch of the running session's settings; nothing without a session.
    void configure(bool Session::Config::*field, bool on);
    /// The stored text or Bool of a key; a value of another type reads as unset.
    std::optional<std::string> storedString(const std::string& key) const;
    std::optional<bool> storedBool(const std::string& key) const;

    QStringList schemesList() const;
    QVariantList devicesList() const;
    QString schemeText() const { return QString::fromStdString(scheme_); }
    void setSchemeText(const QString& s) { setScheme(s.toStdString()); }
    QString deviceNameText() const { return QString::fromStdString(deviceName_); }
    void setDeviceNameText(const QString& s) { setDeviceName(s.toStdString()); }

    const std::string folder_;
    const std::shared_ptr<SessionFactory> factory_;
    AppDefaults& defaults_;
    const std::shared_ptr<SessionPort>& session_;
    const std::shared_ptr<GuiPost> gui_;
    RunStatus& status_;
    RunActivity& activity_;
    std::vector<std::string> schemes_;
    std::vector<SimDevice> devices_;
    std::string scheme_;
    std::string deviceName_;
    bool autoReload_ = true;
    bool autoRebuild_ = false;
    bool returnToScreen_ = false;
    uint64_t prepareGeneration_ = 0;
};

}  // namespace pevra

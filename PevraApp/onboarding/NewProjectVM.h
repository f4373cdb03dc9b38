#pragma once
#include "Theme/Toast.h"
#include "xcode/ProjectTemplate.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>

namespace pevra {

class AppDefaults;
class AppModel;

/// The new-project sheet: a name, an organization identifier, SwiftUI or UIKit and a parent
/// folder become a project from the template (written off the GUI thread), opened with its
/// checkout task selected. One view model per showing of the sheet; a creation that finishes
/// after its sheet went away still opens the project but closes no other sheet. GUI thread.
class NewProjectVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY stateChanged)
    Q_PROPERTY(QString org READ org WRITE setOrg NOTIFY stateChanged)
    Q_PROPERTY(QString parentFolder READ parentFolder WRITE setParentFolder NOTIFY stateChanged)
    Q_PROPERTY(QString interfaceChoice READ interfaceChoice WRITE setInterfaceChoice NOTIFY stateChanged)
    Q_PROPERTY(bool creating READ creating NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(QString bundleLine READ bundleLine NOTIFY stateChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY stateChanged)
    Q_PROPERTY(QString parentDisplay READ parentDisplay NOTIFY stateChanged)
    Q_PROPERTY(QString previewName READ previewName NOTIFY stateChanged)

public:
    struct Host {
        AppDefaults* defaults = nullptr;                // "organizationID", "newProjectParent"
        std::function<void(const std::string&)> open;  // opens the folder, checkout task selected
        std::function<void(Toast)> toast;
        std::function<void()> dismiss;                  // closes this sheet
        QString home;                                   // abbreviated to "~" in the lines
    };
    static Host appHost(AppModel& model);
    static constexpr const char* exampleOrganization = "com.example";

    NewProjectVM(Host host, QObject* parent = nullptr);
    explicit NewProjectVM(QObject* parent = nullptr);
    ~NewProjectVM() override;

    QString name() const { return name_; }
    void setName(const QString& v);
    QString org() const;
    void setOrg(const QString& v);
    QString parentFolder() const;
    void setParentFolder(const QString& v);
    QString interfaceChoice() const { return QString::fromStdString(ProjectTemplate::rawValue(interface_)); }
    void setInterfaceChoice(const QString& v);
    bool creating() const { return creating_; }
    QString error() const { return QString::fromStdString(error_.value_or("")); }
    bool ready() const;
    QString bundleLine() const;
    QString summary() const;
    QString parentDisplay() const { return abbreviated(parentFolder()); }
    /// The name the preview tile is drawn for: as typed, "A" while empty.
    QString previewName() const { return name_.isEmpty() ? QStringLiteral("A") : name_; }

    /// Returns at once when not ready; the outcome arrives on the GUI thread.
    Q_INVOKABLE void create();
    /// The folder panel's pick; an empty URL is a cancel.
    Q_INVOKABLE void choose(const QUrl& url);
    Q_INVOKABLE void close();

    /// Spaces and tabs (any Unicode space) off both ends; line breaks stay.
    static QString trimmed(const QString& text);
    /// Dot-separated non-empty pieces of ASCII letters, digits and "-".
    static bool isReverseDNS(const QString& text);

signals:
    void stateChanged();

private:
    QString abbreviated(const QString& path) const;

    Host host_;
    QString name_;
    ProjectTemplate::Interface interface_ = ProjectTemplate::Interface::swiftUI;
    bool creating_ = false;
    std::optional<std::string> error_;
};

}  // namespace pevra

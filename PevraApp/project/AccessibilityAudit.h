#pragma once
#include "control/SessionRegistry.h"

#include <QObject>
#include <QRectF>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pevra {

class DeviceCommands;
class PhoneScreen;
class RunActivity;

/// The running app's accessibility, as the audit pill and the device menu show it: the last
/// audit of the screen and the simulator's accessibility settings.
class AccessibilityAudit : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant audit READ auditValue NOTIFY auditChanged)
    Q_PROPERTY(bool auditRunning READ auditRunning NOTIFY auditRunningChanged)
    Q_PROPERTY(QString auditPrompt READ auditPromptText NOTIFY auditChanged)
    Q_PROPERTY(QVariantMap accessibility READ accessibilityMap NOTIFY accessibilityChanged)

public:
    struct AuditIssue {
        int id = 0;
        QString kind, role, label, detail;
        QRectF frame;
        bool operator==(const AuditIssue&) const = default;
    };
    struct Audit {
        QString summary;
        std::vector<AuditIssue> issues;
        bool largeText = false;
        bool operator==(const Audit&) const = default;
    };

    /// Asks through `commands`; failures go to `activity`'s log and the `screen` shows the result.
    AccessibilityAudit(DeviceCommands& commands, PhoneScreen& screen, RunActivity& activity, QObject* parent);

    /// The settings of the device menu, in its order, with their titles.
    static const std::vector<std::pair<QString, QString>>& accessibilitySettings();
    void runAudit(bool largeText, std::function<void()> done);
    Q_INVOKABLE void runAudit(bool largeText) { runAudit(largeText, nullptr); }
    const std::optional<Audit>& audit() const { return audit_; }
    Q_INVOKABLE void clearAudit();
    bool auditRunning() const { return auditRunning_; }
    std::string auditPrompt() const;
    static Audit auditFrom(const JSONValue& reply, bool largeText);
    Q_INVOKABLE void setAccessibility(const QString& name, bool on);
    Q_INVOKABLE void refreshAccessibility();
    const std::map<QString, bool>& accessibility() const { return accessibility_; }

signals:
    void auditChanged();
    void auditRunningChanged();
    void accessibilityChanged();

private:
    void setAccessibilityMap(std::map<QString, bool> settings);
    bool takeSettings(const JSONValue& reply);
    QVariant auditValue() const;
    QString auditPromptText() const { return QString::fromStdString(auditPrompt()); }
    QVariantMap accessibilityMap() const;

    DeviceCommands& commands_;
    PhoneScreen& screen_;
    RunActivity& activity_;
    std::optional<Audit> audit_;
    bool auditRunning_ = false;
    std::map<QString, bool> accessibility_;
};

}  // namespace pevra

#pragma once
#include "project/ProjectVM.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

namespace pevra {

class TaskVM;

/// The audit result's words and colours: the pill's label, the list's rows and the colour of each
/// kind of finding (the phone's markers use the same colours, numbered by position like the rows).
namespace AuditList {
QColor color(const QString& kind);
/// "3 accessibility issues at the largest text size", or "No accessibility issues found".
QString summaryLabel(const AccessibilityAudit::Audit& audit);
/// "Low contrast · Sign in": the kind with a capital, then the label when there is one.
QString rowTitle(const AccessibilityAudit::AuditIssue& issue);
/// The draft after "Fix with agent": the prompt alone, or after the draft and a blank line.
QString draftWith(const QString& draft, const QString& prompt);
}  // namespace AuditList

/// The audit pill's view model: label, symbol, rows, and its two actions.
class AuditPillModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* runner READ runnerObject WRITE setRunnerObject NOTIFY changed)
    Q_PROPERTY(QObject* task READ taskObject WRITE setTaskObject NOTIFY changed)
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    explicit AuditPillModel(QObject* parent = nullptr);
    void setRunner(ProjectVM* runner);
    /// The task whose message draft "Fix with agent" fills (its run becomes the runner).
    void setTask(TaskVM* task);
    bool present() const;
    int count() const;
    QString label() const;
    /// One map per issue: number (by position, from 1), title, detail, color.
    QVariantList rows() const;

    /// The task's message draft (the composer's); tests and the task screen set these.
    std::function<QString()> draftText;
    std::function<void(const QString&)> setDraftText;
    std::function<void()> focusDraft;

    Q_INVOKABLE void fixWithAgent();
    Q_INVOKABLE void done();

signals:
    void changed();

private:
    QObject* runnerObject() const { return runner_.data(); }
    void setRunnerObject(QObject* o) { setRunner(qobject_cast<ProjectVM*>(o)); }
    QObject* taskObject() const;
    void setTaskObject(QObject* o);
    QPointer<ProjectVM> runner_;
    QPointer<TaskVM> task_;
    QMetaObject::Connection wire_;
};

}  // namespace pevra

/*
 * Puts an accessibility audit into words and colours, and lets the user hand it to the agent or
 * dismiss it. The model keeps no copy of the audit: its getters read it through the runner, so one
 * `changed` signal covers them all. setTask() fills in a runner if none is set and connects the
 * draft callbacks that fixWithAgent() uses. Both actions end by clearing the audit in the runner.
 */
#include "simscreen/phone/AuditList.h"

#include "taskscreen/Draft.h"
#include "taskscreen/wording/PanelWords.h"
#include "simscreen/phone/SpeedUp.h"
#include "tasks/TaskVM.h"
#include "shell/SetIfChanged.h"

namespace pevra {

namespace AuditList {

QColor color(const QString& kind) {
    // The platform's system colours by the shared wording's name.
    const std::string name = PanelWords::auditColor(kind.toStdString());
    if (name == "systemRed") return QColor(0xFF, 0x3B, 0x30);
    if (name == "systemOrange") return QColor(0xFF, 0x95, 0x00);
    // Every other name, an unknown one included, ends up yellow.
    return QColor(0xFF, 0xCC, 0x00);
}

QString summaryLabel(const AccessibilityAudit::Audit& audit) {
    const size_t n = audit.issues.size();
    // With no issues the text size isn't mentioned, even for an audit at the largest size.
    if (n == 0) return "No accessibility issues found";
    return QString::number(n) + " accessibility issue" + (n == 1 ? "" : "s") + (audit.largeText ? " at the largest text size" : "");
}

QString rowTitle(const AccessibilityAudit::AuditIssue& issue) {
    QString t = issue.kind;
    // Indexing an empty string is not allowed, so a missing kind skips the capital.
    if (!t.isEmpty()) t[0] = t[0].toUpper();
    if (!issue.label.isEmpty()) t += QString::fromUtf8(" \u00B7 ") + issue.label;
    return t;
}

QString draftWith(const QString& draft, const QString& prompt) {
    return draft.isEmpty() ? prompt : draft + "\n\n" + prompt;
}

}  // namespace AuditList

AuditPillModel::AuditPillModel(QObject* parent) : QObject(parent) {}

void AuditPillModel::setRunner(ProjectVM* runner) {
    if (!assignIfChanged(runner_, runner)) return;
    // Without this the previous runner's audits would go on emitting `changed` here.
    disconnect(wire_);
    if (runner) wire_ = connect(runner->accessibility(), &AccessibilityAudit::auditChanged, this, &AuditPillModel::changed);
    emit changed();
}

QObject* AuditPillModel::taskObject() const { return task_.data(); }
void AuditPillModel::setTaskObject(QObject* o) { setTask(qobject_cast<TaskVM*>(o)); }

void AuditPillModel::setTask(TaskVM* task) {
    if (!assignIfChanged(task_, task)) return;
    if (task) {
        if (!runner_) setRunner(projectVMOf(*task));
        // The callbacks may outlive the task, so they hold a guarded pointer: once it is deleted,
        // reading gives an empty draft and writing does nothing.
        QPointer<TaskVM> guard(task);
        draftText = [guard] { return guard ? Draft::of(*guard).text() : QString(); };
        setDraftText = [guard](const QString& t) {
            if (guard) Draft::of(*guard).setText(t);
        };
        focusDraft = [guard] {
            if (guard) Draft::of(*guard).requestFocus();
        };
    }
    emit changed();
}

// An audit without issues is present too, which is how the label can say that none were found.
bool AuditPillModel::present() const { return runner_ && runner_->accessibility()->audit(); }
int AuditPillModel::count() const { return present() ? int(runner_->accessibility()->audit()->issues.size()) : 0; }
QString AuditPillModel::label() const { return present() ? AuditList::summaryLabel(*runner_->accessibility()->audit()) : QString(); }

QVariantList AuditPillModel::rows() const {
    QVariantList out;
    if (!present()) return out;
    // Numbers follow the position in the audit's list: the first issue is 1.
    int n = 0;
    for (const auto& issue : runner_->accessibility()->audit()->issues)
        out << QVariantMap{{"number", ++n}, {"title", AuditList::rowTitle(issue)}, {"detail", issue.detail},
                           {"color", AuditList::color(issue.kind)}};
    return out;
}

void AuditPillModel::fixWithAgent() {
    if (!present()) return;
    // The prompt is taken while the audit still exists; clearAudit() has to stay last. A draft
    // "Check login" is kept, with the prompt after a blank line.
    const QString prompt = QString::fromStdString(runner_->accessibility()->auditPrompt());
    if (setDraftText) setDraftText(AuditList::draftWith(draftText ? draftText() : QString(), prompt));
    if (focusDraft) focusDraft();
    runner_->accessibility()->clearAudit();
}

// Dismisses the audit and leaves the draft alone.
void AuditPillModel::done() {
    if (runner_) runner_->accessibility()->clearAudit();
}

}  // namespace pevra

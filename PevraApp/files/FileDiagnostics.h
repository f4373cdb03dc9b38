#pragma once
#include <QObject>
#include <QString>
#include <QVariantList>

namespace pevra {

/// The editor's diagnostics of the file in the viewer (maps with "line", "severity" and
/// "message"), counted and summed up for the viewer's header. GUI thread.
class FileDiagnostics : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList diagnostics READ diagnostics WRITE setDiagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(int errorCount READ errorCount NOTIFY diagnosticsChanged)
    Q_PROPERTY(int warningCount READ warningCount NOTIFY diagnosticsChanged)
    Q_PROPERTY(QString diagnosticsTip READ diagnosticsTip NOTIFY diagnosticsChanged)

public:
    using QObject::QObject;

    const QVariantList& diagnostics() const { return diagnostics_; }
    void setDiagnostics(const QVariantList& list);
    int errorCount() const { return countOf(1); }
    int warningCount() const { return countOf(2); }
    /// The first six diagnostics, one a line: "Line <n>: <message>".
    QString diagnosticsTip() const;

signals:
    void diagnosticsChanged();

private:
    int countOf(int severity) const;

    QVariantList diagnostics_;
};

}  // namespace pevra

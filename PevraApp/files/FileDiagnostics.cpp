/*
 * Holds one list of diagnostic maps and works out the counts and the tip from it on each read, so
 * nothing derived can go stale.
 */
#include "files/FileDiagnostics.h"

#include "shell/SetIfChanged.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace pevra {

void FileDiagnostics::setDiagnostics(const QVariantList& list) {
    setIfChanged(diagnostics_, list, this, &FileDiagnostics::diagnosticsChanged);
}

int FileDiagnostics::countOf(int severity) const {
    // A map without "severity" reads as 0, so it counts as neither error (1) nor warning (2).
    return int(std::count_if(diagnostics_.begin(), diagnostics_.end(),
                             [&](const QVariant& d) { return d.toMap().value("severity").toInt() == severity; }));
}

QString FileDiagnostics::diagnosticsTip() const {
    QStringList lines;
    for (const auto& d : diagnostics_.mid(0, 6)) {
        const auto m = d.toMap();
        lines << "Line " + QString::number(m.value("line").toInt()) + ": " + m.value("message").toString();
    }
    return lines.join('\n');
}

}  // namespace pevra

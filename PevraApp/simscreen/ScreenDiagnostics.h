#pragma once
#include "support/Json.h"

#include <QString>

namespace pevra {

/// What the app's "diag" reports of the live simulator screens, kept across every view: the last
/// attachment, the latest layout lines, and the link's ticks and damages.
struct ScreenDiagnostics {
    static QString attachInfo();
    static void noteAttach(const QString& line);
    static QString debugInfo();
    static void noteLayout(const QString& line);
    /// The geometry line of the latest phone column layout, kept here so the app's diagnostics
    /// read it without knowing the column ("phoneColumn").
    static void notePhoneColumn(const QString& line);
    static QString phoneColumnInfo();
    static quint64 ticks();
    static void noteTick();
    static quint64 damages();
    static void noteDamage();
    /// The four as the diagnostics operation reports them: "framebuffer", "attach", "phoneTicks",
    /// "phoneDamages".
    static JSONValue diagnostics();
};

}  // namespace pevra

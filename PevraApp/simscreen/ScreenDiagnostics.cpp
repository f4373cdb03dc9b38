/*
 * Holds the latest attach, layout and phone column lines and two running counts at file level, so
 * they outlast any view. The note functions replace a line or add one to a count, and the readers
 * return copies. Only the phone column's line is locked; the rest rely on the GUI thread.
 */
#include "simscreen/ScreenDiagnostics.h"

#include <mutex>

namespace pevra {

namespace {
// GUI thread, but for the phone column's line.
QString attachInfoText = QStringLiteral("not attached");
QString debugInfoText;
quint64 tickCount = 0;
quint64 damageCount = 0;
std::mutex columnLock;
QString columnText;
}  // namespace

QString ScreenDiagnostics::attachInfo() { return attachInfoText; }
void ScreenDiagnostics::noteAttach(const QString& line) { attachInfoText = line; }
QString ScreenDiagnostics::debugInfo() { return debugInfoText; }
void ScreenDiagnostics::noteLayout(const QString& line) { debugInfoText = line; }
quint64 ScreenDiagnostics::ticks() { return tickCount; }
void ScreenDiagnostics::noteTick() { ++tickCount; }
quint64 ScreenDiagnostics::damages() { return damageCount; }
void ScreenDiagnostics::noteDamage() { ++damageCount; }

void ScreenDiagnostics::notePhoneColumn(const QString& line) {
    std::lock_guard lock(columnLock);
    columnText = line;
}

// The copy is made before the lock is released, so a later notePhoneColumn() can't change what the
// caller holds.
QString ScreenDiagnostics::phoneColumnInfo() {
    std::lock_guard lock(columnLock);
    return columnText;
}

JSONValue ScreenDiagnostics::diagnostics() {
    return {{"framebuffer", debugInfoText.toStdString()},
            {"attach", attachInfoText.toStdString()},
            {"phoneTicks", tickCount},
            {"phoneDamages", damageCount}};
}

}  // namespace pevra

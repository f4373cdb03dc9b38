/*
 * Registers MascotItem with QML as MascotView, once per process; repeated calls return early.
 */
#include "WindowTypes.h"

#include "MascotItem.h"

#include <QQmlEngine>

namespace pevra {

void registerWindowTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    qmlRegisterType<MascotItem>("Pevra.Window", 1, 0, "MascotView");
}

}  // namespace pevra

/*
 * Gathers what the renderer choice depends on, then decides from those values alone.
 */
#include "shell/RenderChoice.h"

#include <QGuiApplication>
#include <QScreen>

namespace pevra::RenderChoice {

Facts Facts::current() {
    Facts facts;
    facts.platform = QGuiApplication::platformName();
    facts.quickBackend = qEnvironmentVariable("QT_QUICK_BACKEND");
    if (QScreen* screen = QGuiApplication::primaryScreen()) facts.screenName = screen->name();
    return facts;
}

bool softwareRenderer(const Facts& facts) {
    // A set variable settles it before the platform counts: "software" gives true even on a
    // desktop, other text false even offscreen.
    if (!facts.quickBackend.isEmpty()) return facts.quickBackend == "software";
    const QString platform = facts.platform.toLower();
    if (platform == "offscreen" || platform == "minimal" || platform == "vnc") return true;
    return platform == "xcb" && facts.screenName == "screen";
}

}  // namespace pevra::RenderChoice

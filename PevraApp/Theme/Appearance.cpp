/*
 * Keeps the light or dark choice as a string in the user defaults and passes it on to `Theme`. The
 * choice is not cached: each read goes back to the defaults, so the stored string is the one
 * source for QML, `apply` and C++ callers.
 */
#include "Theme/Appearance.h"

#include "platform/Defaults.h"

#include <QQmlEngine>

namespace pevra {

Appearance& Appearance::shared() {
    static Appearance* a = new Appearance;
    return *a;
}

Appearance* Appearance::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

QStringList Appearance::allCases() { return {"System", "Light", "Dark"}; }

QString Appearance::rawValue(AppearanceChoice choice) {
    switch (choice) {
    case AppearanceChoice::light: return "Light";
    case AppearanceChoice::dark: return "Dark";
    case AppearanceChoice::system: break;
    }
    return "System";
}

std::optional<AppearanceChoice> Appearance::fromRaw(const QString& raw) {
    if (raw == "System") return AppearanceChoice::system;
    if (raw == "Light") return AppearanceChoice::light;
    if (raw == "Dark") return AppearanceChoice::dark;
    return std::nullopt;
}

AppearanceChoice Appearance::parse(const std::optional<std::string>& stored) {
    // A missing value becomes an empty string, which matches no case and so ends as `system`, like
    // any unknown text.
    return fromRaw(QString::fromStdString(stored.value_or(""))).value_or(AppearanceChoice::system);
}

AppearanceChoice Appearance::current() {
    std::optional<std::string> stored;
    try {
        stored = Defaults::standard().string(defaultsKey);
    } catch (...) {
        // An unreadable defaults file reads as no choice.
    }
    return parse(stored);
}

void Appearance::setCurrent(AppearanceChoice choice) {
    Defaults::standard().set(defaultsKey, rawValue(choice).toStdString());
    // Must follow the store, because `apply` reads the choice back from the defaults.
    apply();
    emit shared().currentChanged();
}

void Appearance::apply() { Theme::shared().setAppearance(current()); }

void Appearance::setCurrentName(const QString& name) {
    // An unknown name from QML is stored as "System" rather than refused.
    setCurrent(fromRaw(name).value_or(AppearanceChoice::system));
}

}  // namespace pevra

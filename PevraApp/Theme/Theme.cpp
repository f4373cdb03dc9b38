#include "Theme/Theme.h"

#include "Theme/Palette.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QHash>
#include <QSet>
#include <QQmlEngine>

namespace pevra {

Theme::Theme(QObject* parent) : QObject(parent) {}

Theme& Theme::shared() {
    static Theme* theme = new Theme;
    return *theme;
}


QColor Theme::resolved(const QString& name, bool dark) { return Palette::resolved(name, dark); }
std::vector<QColor> Theme::markerPalette() { return Palette::markers(); }

QVariantList Theme::markerPaletteList() const {
    QVariantList out;
    for (const QColor& c : Palette::markers()) out << c;
    return out;
}

bool Theme::isDark() const {
    switch (choice_) {
    case AppearanceChoice::light: return false;
    case AppearanceChoice::dark: return true;
    case AppearanceChoice::system: break;
    }
    return systemDark_;
}

void Theme::setAppearance(AppearanceChoice choice) {
    const bool before = isDark();
    const auto old = choice_;
    choice_ = choice;
    followLinks();
    if (before != isDark() || old != choice) emit changed();
}

void Theme::setSystemDark(bool dark) {
    const bool before = isDark();
    systemDark_ = dark;
    followLinks();
    if (before != isDark()) emit changed();
}

// Links in rich text take the application palette's colour when their text is read: Qt's own
// blue is hard to read on the dark look. Only the link roles are set, so the rest of the palette
// still follows the system's (which tells whether the system is dark).
void Theme::followLinks() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    const QColor link = color("pick");
    QPalette palette = QGuiApplication::palette();
    if (palette.color(QPalette::Link) == link && palette.color(QPalette::LinkVisited) == link) return;
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
    QGuiApplication::setPalette(palette);
}

QString Theme::appearanceName() const {
    switch (choice_) {
    case AppearanceChoice::light: return "Light";
    case AppearanceChoice::dark: return "Dark";
    case AppearanceChoice::system: break;
    }
    return "System";
}

QFont Theme::mono() const {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(12);
    return f;
}

QFont Theme::monoSmall() const {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(11.5 * 0.75);  // 11.5 px at 96 dpi; pixel sizes are whole numbers only
    return f;
}

}  // namespace pevra

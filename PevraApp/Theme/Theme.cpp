#include "Theme.h"

#include <QFontDatabase>
#include <QHash>
#include <QQmlEngine>

namespace pevra {
namespace {

struct Pair {
    QColor light;
    QColor dark;
};

QColor rgba(double r, double g, double b, double a = 1) { return QColor::fromRgbF(r, g, b, a); }

const QHash<QString, Pair>& pairs() {
    static const QHash<QString, Pair> table = [] {
        const QColor white = rgba(1, 1, 1);
        QHash<QString, Pair> t;
        t["bg"] = {rgba(0.949, 0.949, 0.957), rgba(0.094, 0.092, 0.086)};
        t["panelNS"] = {white, rgba(0.122, 0.12, 0.112)};
        t["tree"] = {rgba(0.973, 0.973, 0.98), rgba(0.108, 0.106, 0.099)};
        t["selected"] = {rgba(0.886, 0.886, 0.906), rgba(0.215, 0.212, 0.2)};
        t["raised"] = {rgba(0.929, 0.929, 0.945), rgba(0.168, 0.165, 0.155)};
        t["line"] = {rgba(0.894, 0.894, 0.914), rgba(0.208, 0.204, 0.192)};
        t["lineSoft"] = {rgba(0.929, 0.929, 0.945), rgba(0.165, 0.162, 0.152)};
        t["textNS"] = {rgba(0.06, 0.06, 0.07), rgba(0.925, 0.922, 0.902)};
        t["text2"] = {rgba(0.34, 0.34, 0.37), rgba(0.72, 0.71, 0.675)};
        t["text3NS"] = {rgba(0.43, 0.43, 0.46), rgba(0.53, 0.524, 0.493)};
        t["inkText"] = {white, rgba(0.106, 0.106, 0.102)};
        t["reviewNS"] = {rgba(0.788, 0.42, 0.235), rgba(0.85, 0.506, 0.314)};
        // Selected text in editors and text fields: a pale tint of `pick` under ink that stays `text`.
        t["textSelection"] = {rgba(0.7, 0.84, 1.0), rgba(0.2, 0.32, 0.5)};
        t["pick"] = {rgba(0.13, 0.52, 0.96), rgba(0.42, 0.66, 1.0)};
        t["reloadNS"] = {rgba(0.08, 0.6, 0.6), rgba(0.3, 0.78, 0.76)};
        t["popupNS"] = {white, rgba(0.135, 0.133, 0.125)};
        t["popupSelectedNS"] = {rgba(0.886, 0.886, 0.906), rgba(0.215, 0.212, 0.2)};
        t["workingNS"] = {rgba(0.227, 0.604, 0.408), rgba(0.34, 0.7, 0.5)};
        t["git"] = {rgba(0.42, 0.33, 0.68), rgba(0.62, 0.54, 0.86)};
        t["add"] = {rgba(0.18, 0.49, 0.31), rgba(0.42, 0.76, 0.56)};
        t["del"] = {rgba(0.73, 0.25, 0.23), rgba(0.88, 0.48, 0.45)};
        t["addBg"] = {rgba(0.933, 0.969, 0.941), rgba(0.23, 0.63, 0.39, 0.14)};
        t["delBg"] = {rgba(0.984, 0.933, 0.929), rgba(0.83, 0.36, 0.36, 0.14)};
        return t;
    }();
    return table;
}

// View-colour spellings of the pairs above, and members that are another member.
const QHash<QString, QString>& aliases() {
    static const QHash<QString, QString> table = {
        {"panel", "panelNS"}, {"text", "textNS"},     {"text3", "text3NS"},
        {"review", "reviewNS"}, {"reload", "reloadNS"}, {"working", "workingNS"},
        {"fillHover", "raised"}, {"ink", "textNS"},
    };
    return table;
}

const QHash<QString, QColor>& fixed() {
    static const QHash<QString, QColor> table = {
        {"pickNS", rgba(0.13, 0.52, 0.96)},
        {"phoneBody", rgba(0.075, 0.075, 0.08)},
        {"inverseSurface", rgba(0.08, 0.08, 0.09)},
    };
    return table;
}

}  // namespace

Theme::Theme(QObject* parent) : QObject(parent) {}

Theme& Theme::shared() {
    static Theme* theme = new Theme;
    return *theme;
}

Theme* Theme::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

QStringList Theme::names() {
    QStringList out = pairs().keys();
    out += aliases().keys();
    out += fixed().keys();
    out << "hairline";
    out.sort();
    return out;
}

QColor Theme::resolved(const QString& name, bool dark) {
    if (name == "hairline") {
        QColor c = resolved("textNS", dark);
        c.setAlphaF(0.04f);
        return c;
    }
    const QString key = aliases().value(name, name);
    if (auto it = pairs().find(key); it != pairs().end())
        return dark ? it->dark : it->light;
    if (auto it = fixed().find(key); it != fixed().end())
        return *it;
    return QColor(name);
}

std::vector<QColor> Theme::markerPalette() {
    return {resolved("pickNS", false), rgba(0.95, 0.55, 0.16), rgba(0.22, 0.66, 0.4), rgba(0.56, 0.4, 0.92),
            rgba(0.9, 0.36, 0.61),     rgba(0.1, 0.62, 0.55),  rgba(0.36, 0.46, 0.86), rgba(0.8, 0.45, 0.2)};
}

QVariantList Theme::markerPaletteList() const {
    QVariantList out;
    for (const QColor& c : markerPalette()) out << c;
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
    if (before != isDark() || old != choice) emit changed();
}

void Theme::setSystemDark(bool dark) {
    const bool before = isDark();
    systemDark_ = dark;
    if (before != isDark()) emit changed();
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

namespace {

const QHash<QString, QString>& symbolGlyphs() {
    // The platform's symbol font does not exist here; the kit's few symbols map to glyphs that
    // the bundled font has.
    static const QHash<QString, QString> glyphs = {
        {"checkmark", QString::fromUtf8("\u2713")},
        {"checkmark.circle", QString::fromUtf8("\u2713")},
        {"exclamationmark", "!"},
        {"exclamationmark.triangle", QString::fromUtf8("\u26A0")},
        {"arrow.up.right", QString::fromUtf8("\u2197")},
        {"arrow.turn.down.right", QString::fromUtf8("\u21B3")},
        {"arrow.triangle.branch", QString::fromUtf8("\u2387")},
        {"xmark", QString::fromUtf8("\u2715")},
        {"info", "i"},
        {"bell", QString::fromUtf8("\u25CF")},
        {"gearshape", QString::fromUtf8("\u2699")},
        {"folder", QString::fromUtf8("\u25A1")},
        {"app", QString::fromUtf8("\u25A2")},
        {"checkmark.circle.fill", QString::fromUtf8("\u2713")},
        // The file browser, viewer and attachment chips.
        {"folder.fill", QString::fromUtf8("\u25A0")},
        {"shippingbox.fill", QString::fromUtf8("\u25A3")},
        {"swift", QString::fromUtf8("\u25C6")},
        {"doc.fill", QString::fromUtf8("\u25AF")},
        {"doc.text.fill", QString::fromUtf8("\u2261")},
        {"doc.plaintext", QString::fromUtf8("\u2263")},
        {"c.square.fill", "C"},
        {"h.square.fill", "H"},
        {"curlybraces", "{}"},
        {"list.bullet.rectangle.fill", QString::fromUtf8("\u2630")},
        {"photo.fill", QString::fromUtf8("\u25A8")},
        {"photo.on.rectangle.angled", QString::fromUtf8("\u25A9")},
        {"hammer.fill", QString::fromUtf8("\u2692")},
        {"square.stack.3d.up.fill", QString::fromUtf8("\u25A4")},
        {"rectangle.3.group.fill", QString::fromUtf8("\u25A6")},
        {"textformat", "A"},
        {"textformat.size", "Aa"},
        {"slider.horizontal.3", QString::fromUtf8("\u2261")},
        {"terminal.fill", ">_"},
        {"film.fill", QString::fromUtf8("\u25B6")},
        {"chevron.right", QString::fromUtf8("\u203A")},
        {"magnifyingglass", QString::fromUtf8("\u2315")},
        {"xmark.circle.fill", QString::fromUtf8("\u2297")},
        {"arrow.clockwise", QString::fromUtf8("\u21BB")},
        {"sidebar.left", QString::fromUtf8("\u25E7")},
        {"plus.circle", QString::fromUtf8("\u2295")},
        {"trash", QString::fromUtf8("\u2716")},
        {"bolt", QString::fromUtf8("\u26A1")},
        {"bolt.fill", QString::fromUtf8("\u26A1")},
        {"circle", QString::fromUtf8("\u25CB")},
        {"circle.dotted", QString::fromUtf8("\u25CC")},
        {"square.stack.3d.up", QString::fromUtf8("\u25A4")},
        {"person.crop.circle.badge.exclamationmark", QString::fromUtf8("\u26A0")},
        {"exclamationmark.circle.fill", "!"},
        {"exclamationmark.triangle.fill", QString::fromUtf8("\u26A0")},
        {"play.rectangle", QString::fromUtf8("\u25B7")},
        {"arrow.up.forward.app", QString::fromUtf8("\u2197")},
        {"arrow.right", QString::fromUtf8("\u2192")},
        {"arrow.up", QString::fromUtf8("\u2191")},
        {"play.fill", QString::fromUtf8("\u25B6")},
        {"plus", "+"},
        {"chevron.up.chevron.down", QString::fromUtf8("\u21C5")},
        {"pin", QString::fromUtf8("\u2020")},
        {"iphone", QString::fromUtf8("\u25AF")},
        // The task screen's status tray and pick pill.
        {"questionmark.folder", "?"},
        {"pause.circle", QString::fromUtf8("\u2016")},
        {"hammer", QString::fromUtf8("\u2692")},
        {"scope", QString::fromUtf8("\u25CE")},
        // The phone column's tools.
        {"camera", QString::fromUtf8("\u25C9")},
        {"record.circle", QString::fromUtf8("\u25CF")},
        {"stop.circle.fill", QString::fromUtf8("\u25A0")},
        {"rotate.right", QString::fromUtf8("\u27F3")},
        {"sun.max", QString::fromUtf8("\u2600")},
        {"moon", QString::fromUtf8("\u263E")},
        {"terminal", ">_"},
        {"ellipsis", QString::fromUtf8("\u2026")},
        {"ipad", QString::fromUtf8("\u25AD")},
        {"target", QString::fromUtf8("\u25CE")},
        {"figure.stand", QString::fromUtf8("\u263A")},
        {"macwindow", QString::fromUtf8("\u25A2")},
        {"macwindow.on.rectangle", QString::fromUtf8("\u2750")},
        {"rectangle.on.rectangle", QString::fromUtf8("\u2750")},
        {"sparkle", QString::fromUtf8("\u2726")},
        {"film", QString::fromUtf8("\u25A4")},
        {"doc.text", QString::fromUtf8("\u2261")},
        {"chevron.down", QString::fromUtf8("\u25BE")},
        {"sparkles", QString::fromUtf8("\u2726")},
        // The task screen: composer, conversation and menus.
        {"paperclip", "+"},
        {"stop.fill", QString::fromUtf8("\u25A0")},
        {"arrow.down", QString::fromUtf8("\u2193")},
        {"doc.on.doc", QString::fromUtf8("\u2750")},
        {"info.circle", QString::fromUtf8("\u2139")},
        {"exclamationmark.circle", "!"},
        {"chevron.up", QString::fromUtf8("\u2303")},
        // The settings rail and its pages.
        {"link", QString::fromUtf8("\u26AD")},
        {"wrench.and.screwdriver", QString::fromUtf8("\u2699")},
        {"arrow.triangle.pull", QString::fromUtf8("\u21C4")},
        {"checkmark.seal", QString::fromUtf8("\u272A")},
        {"app.badge", QString::fromUtf8("\u25A2")},
        {"arrow.triangle.2.circlepath", QString::fromUtf8("\u27F2")},
        {"arrow.uturn.backward", QString::fromUtf8("\u21B6")},
        {"circle.hexagongrid", QString::fromUtf8("\u2B21")},
        {"externaldrive", QString::fromUtf8("\u26C1")},
        {"menubar.rectangle", QString::fromUtf8("\u229F")},
        {"number", "#"},
        {"person.crop.circle", QString::fromUtf8("\u263A")},
        {"person.crop.square", QString::fromUtf8("\u263A")},
        {"point.3.connected.trianglepath.dotted", QString::fromUtf8("\u2234")},
        {"shippingbox", QString::fromUtf8("\u25A3")},
        {"signature", QString::fromUtf8("\u270D")},
        {"xmark.circle", QString::fromUtf8("\u2297")},
    };
    return glyphs;
}

}  // namespace

QString Theme::symbol(const QString& name) { return symbolGlyphs().value(name, QString::fromUtf8("\u2022")); }

bool Theme::hasSymbol(const QString& name) { return symbolGlyphs().contains(name); }

QStringList Theme::symbolNames() { return symbolGlyphs().keys(); }

}  // namespace pevra

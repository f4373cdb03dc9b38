#include "Theme.h"

#include <QFontDatabase>
#include <QHash>
#include <QSet>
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

// The kit's symbol names (the platform's symbol names, as the views spell them) drawn from the
// Material Icons font of the fonts-material-design-icons-iconfont package: each name, the icon's
// own name in that set, and its code point there.
const std::vector<SymbolGlyph>& symbolTable() {
    static const std::vector<SymbolGlyph> table = {
        {"checkmark", "check", 0xe5ca},
        {"checkmark.circle", "check_circle_outline", 0xe92d},
        {"checkmark.circle.fill", "check_circle", 0xe86c},
        {"checkmark.seal", "verified", 0xef76},
        {"checkmark.square.fill", "check_box", 0xe834},
        {"square", "check_box_outline_blank", 0xe835},
        {"exclamationmark", "priority_high", 0xe645},
        {"exclamationmark.circle", "error_outline", 0xe001},
        {"exclamationmark.circle.fill", "error", 0xe000},
        {"exclamationmark.triangle", "warning_amber", 0xf083},
        {"exclamationmark.triangle.fill", "warning", 0xe002},
        {"xmark", "close", 0xe5cd},
        {"xmark.circle", "highlight_off", 0xe888},
        {"xmark.circle.fill", "cancel", 0xe5c9},
        {"info", "info_outline", 0xe88f},
        {"info.circle", "info_outline", 0xe88f},
        {"bell", "notifications", 0xe7f4},
        {"circle", "radio_button_unchecked", 0xe836},
        {"circle.dotted", "pending", 0xef64},
        {"circle.dotted.circle", "adjust", 0xe39e},
        {"pause.circle", "pause_circle_outline", 0xe036},
        {"record.circle", "radio_button_checked", 0xe837},
        {"stop.circle.fill", "stop_circle", 0xef71},
        {"stop.fill", "stop", 0xe047},
        {"play.fill", "play_arrow", 0xe037},
        {"play.rectangle", "smart_display", 0xf06a},
        {"sparkle", "auto_awesome", 0xe65f},
        {"sparkles", "auto_awesome", 0xe65f},
        {"bolt", "bolt", 0xea0b},
        {"bolt.fill", "bolt", 0xea0b},
        {"gauge.with.dots.needle.33percent", "speed", 0xe9e4},
        {"hand.tap", "touch_app", 0xe913},
        {"figure.stand", "accessibility", 0xe84e},
        {"arrow.up", "arrow_upward", 0xe5d8},
        {"arrow.down", "arrow_downward", 0xe5db},
        {"arrow.right", "arrow_forward", 0xe5c8},
        {"arrow.up.right", "north_east", 0xf1e1},
        {"arrow.up.circle", "arrow_circle_up", 0xf182},
        {"arrow.down.circle", "arrow_circle_down", 0xf181},
        {"arrow.turn.down.right", "subdirectory_arrow_right", 0xe5da},
        {"arrow.uturn.backward", "undo", 0xe166},
        {"arrow.clockwise", "refresh", 0xe5d5},
        {"arrow.triangle.2.circlepath", "sync", 0xe627},
        {"rotate.right", "rotate_right", 0xe41a},
        {"arrow.up.forward.app", "open_in_new", 0xe89e},
        {"arrow.triangle.branch", "call_split", 0xe0b6},
        {"arrow.triangle.merge", "merge", 0xeb98},
        {"arrow.triangle.pull", "compare_arrows", 0xe915},
        {"chevron.left", "chevron_left", 0xe5cb},
        {"chevron.right", "chevron_right", 0xe5cc},
        {"chevron.down", "expand_more", 0xe5cf},
        {"chevron.up", "expand_less", 0xe5ce},
        {"chevron.up.chevron.down", "unfold_more", 0xe5d7},
        {"chevron.left.forwardslash.chevron.right", "code", 0xe86f},
        {"iphone", "phone_iphone", 0xe325},
        {"ipad", "tablet_mac", 0xe331},
        {"macwindow", "web_asset", 0xe069},
        {"macwindow.on.rectangle", "open_in_new", 0xe89e},
        {"rectangle.on.rectangle", "filter_none", 0xe3e0},
        {"menubar.rectangle", "call_to_action", 0xe06c},
        {"sidebar.left", "view_sidebar", 0xf114},
        {"folder", "folder_open", 0xe2c8},
        {"folder.fill", "folder", 0xe2c7},
        {"questionmark.folder", "folder_off", 0xeb83},
        {"app", "crop_square", 0xe3c6},
        {"app.badge", "app_registration", 0xef40},
        {"shippingbox", "inventory_2", 0xe1a1},
        {"shippingbox.fill", "inventory_2", 0xe1a1},
        {"gearshape", "settings", 0xe8b8},
        {"slider.horizontal.3", "tune", 0xe429},
        {"wrench.and.screwdriver", "handyman", 0xf10b},
        {"hammer", "hardware", 0xea59},
        {"hammer.fill", "hardware", 0xea59},
        {"terminal", "terminal", 0xeb8e},
        {"terminal.fill", "terminal", 0xeb8e},
        {"camera", "photo_camera", 0xe412},
        {"scope", "gps_fixed", 0xe1b3},
        {"target", "track_changes", 0xe8e1},
        {"sun.max", "light_mode", 0xe518},
        {"moon", "dark_mode", 0xe51c},
        {"ellipsis", "more_horiz", 0xe5d3},
        {"magnifyingglass", "search", 0xe8b6},
        {"plus", "add", 0xe145},
        {"plus.circle", "add_circle_outline", 0xe148},
        {"trash", "delete_outline", 0xe92e},
        {"pin", "push_pin", 0xf10d},
        {"paperclip", "attach_file", 0xe226},
        {"link", "link", 0xe157},
        {"doc.on.doc", "content_copy", 0xe14d},
        {"externaldrive", "storage", 0xe1db},
        {"number", "tag", 0xe9ef},
        {"signature", "gesture", 0xe155},
        {"bubble.left", "chat_bubble_outline", 0xe0cb},
        {"person.crop.circle", "account_circle", 0xe853},
        {"person.crop.square", "account_box", 0xe851},
        {"person.crop.circle.badge.exclamationmark", "no_accounts", 0xf03e},
        {"circle.hexagongrid", "hub", 0xe9f4},
        {"point.3.connected.trianglepath.dotted", "device_hub", 0xe335},
        {"line.3.horizontal.decrease.circle", "filter_list", 0xe152},
        {"paintpalette", "palette", 0xe40a},
        {"envelope", "mail_outline", 0xe0e1},
        {"swift", "code", 0xe86f},
        {"c.square.fill", "code", 0xe86f},
        {"h.square.fill", "code", 0xe86f},
        {"curlybraces", "data_object", 0xead3},
        {"doc.fill", "insert_drive_file", 0xe24d},
        {"doc.text", "article", 0xef42},
        {"doc.text.fill", "description", 0xe873},
        {"doc.plaintext", "notes", 0xe26c},
        {"doc.text.magnifyingglass", "find_in_page", 0xe880},
        {"list.bullet.rectangle.fill", "list_alt", 0xe0ee},
        {"photo.fill", "image", 0xe3f4},
        {"photo.on.rectangle.angled", "collections", 0xe3b6},
        {"square.stack.3d.up", "layers", 0xe53b},
        {"square.stack.3d.up.fill", "layers", 0xe53b},
        {"rectangle.3.group.fill", "dashboard", 0xe871},
        {"textformat", "text_fields", 0xe262},
        {"textformat.size", "format_size", 0xe245},
        {"film", "movie", 0xe02c},
        {"film.fill", "movie", 0xe02c},
    };
    return table;
}

const QHash<QString, const SymbolGlyph*>& symbolIndex() {
    static const QHash<QString, const SymbolGlyph*> index = [] {
        QHash<QString, const SymbolGlyph*> out;
        for (const SymbolGlyph& g : symbolTable()) out.insert(QString::fromLatin1(g.name), &g);
        return out;
    }();
    return index;
}

}  // namespace

QString Theme::symbol(const QString& name) {
    if (const SymbolGlyph* g = symbolIndex().value(name)) return QString(QChar(g->codepoint));
    if (!name.isEmpty()) {
        // Said once per name: a view that asks again on every change would flood the log.
        static QSet<QString> told;
        if (!told.contains(name)) {
            told.insert(name);
            qWarning("Pevra.Theme: no symbol named \"%s\"", qPrintable(name));
        }
    }
    return {};
}

bool Theme::hasSymbol(const QString& name) { return symbolIndex().contains(name); }

QStringList Theme::symbolNames() {
    QStringList out;
    for (const SymbolGlyph& g : symbolTable()) out << QString::fromLatin1(g.name);
    return out;
}

const std::vector<SymbolGlyph>& Theme::symbolGlyphs() { return symbolTable(); }

}  // namespace pevra

/*
 * Turns a symbol name used in the views into a one-character string to be drawn in the icon font.
 * A fixed table holds each name, icon name and code point, and a hash built from it on first use
 * points back into its rows. Lookups by name go through the hash, while listings walk the table
 * and so keep its order. The lookups are static and the object itself holds no data of its own;
 * the shared instance gives QML something to call. An unknown name yields an empty string and one
 * warning, so a misspelt icon shows as a gap rather than a failure.
 */
#include "Theme/Symbols.h"

#include <QHash>
#include <QJSEngine>
#include <QSet>

namespace pevra {

// The instance is made on the first call and nothing here deletes it, so a reference to it stays
// good even while the program's statics are being destroyed at exit.
Symbols& Symbols::shared() {
    static Symbols* symbols = new Symbols;
    return *symbols;
}

Symbols* Symbols::create(QQmlEngine*, QJSEngine*) {
    // A QML engine takes ownership of what a singleton factory returns unless told otherwise.
    // Without this mark, an engine being destroyed would delete the object that shared() still
    // hands out to C++ callers and to a later engine.
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

namespace {

// The kit's symbol names (the platform's symbol names, as the views spell them) drawn from the
// Material Icons font of the fonts-material-design-icons-iconfont package: each name, the icon's
// own name in that set, and its code point there.
const std::vector<SymbolGlyph>& symbolTable() {
    // Each row's name is a key and must be unique: with a duplicate, the later row would win in
    // the index while names() listed both. Icons may repeat, as "sparkle" and "sparkles" both give
    // 0xe65f. A code point must fit char16_t, since glyph() makes a single QChar of it; a larger
    // constant in these braces is a narrowing error at compile time. Adding a symbol takes one row
    // here, as the index and the listings follow from it.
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
    // The values are addresses of the table's elements, so the table must not grow or be reordered
    // once this has run; being const, it cannot. The table is also completed first, during this
    // initialiser, and is therefore destroyed after the index.
    static const QHash<QString, const SymbolGlyph*> index = [] {
        QHash<QString, const SymbolGlyph*> out;
        for (const SymbolGlyph& g : symbolTable()) out.insert(QString::fromLatin1(g.name), &g);
        return out;
    }();
    return index;
}

}  // namespace

QString Symbols::glyph(const QString& name) {
    // value() gives a null pointer for an absent key, which sends unknown names on to the warning.
    // For "xmark" the row holds 0xe5cd, and the result is a string of that one character.
    if (const SymbolGlyph* g = symbolIndex().value(name)) return QString(QChar(g->codepoint));
    // An empty name gives the empty string too, but without a warning.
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

// Tests a name without the side effect of glyph(): an unknown one is neither logged nor
// remembered.
bool Symbols::has(const QString& name) { return symbolIndex().contains(name); }

// Built anew on each call, in table order; the hash's own order is unspecified.
QStringList Symbols::names() {
    QStringList out;
    for (const SymbolGlyph& g : symbolTable()) out << QString::fromLatin1(g.name);
    return out;
}

const std::vector<SymbolGlyph>& Symbols::glyphs() { return symbolTable(); }

}  // namespace pevra

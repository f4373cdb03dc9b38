#pragma once
// The keys the window shows a person, read from a probe's full list: the key beside a menu row
// ("Ctrl+Alt+Z" right of "Shake") and the key a tooltip names ("Save a screenshot (Ctrl+Shift+S)"),
// each with the item it belongs to and as xdotool presses it. Pure, so it is tested without a window.
#include <QJsonArray>
#include <QJsonObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace pevra::apptest::shownkeys {

/// `shown` ("Ctrl+Alt+[", "Esc", "⌘↓") as xdotool's key names ("ctrl+alt+bracketleft", "Escape",
/// "ctrl+Down"); nothing when it is no key. `bare`: a key without modifiers counts (a tooltip's
/// "(Return)"); a text beside a row must hold a modifier, or any word there would read as a key.
inline std::optional<std::string> xdotoolKeys(const QString& shown, bool bare) {
    const QString text = shown.trimmed();
    if (text.isEmpty() || text.size() > 24) return std::nullopt;
    // The Mac's signs, written together ("⌘⇧S"), each one a piece.
    static const std::vector<std::pair<QString, QString>> signs = {
        {QString::fromUtf8("\u2318"), "Ctrl"}, {QString::fromUtf8("\u2325"), "Alt"},   {QString::fromUtf8("\u21E7"), "Shift"},
        {QString::fromUtf8("\u2303"), "Ctrl"}, {QString::fromUtf8("\u2193"), "Down"},  {QString::fromUtf8("\u2191"), "Up"},
        {QString::fromUtf8("\u2190"), "Left"}, {QString::fromUtf8("\u2192"), "Right"}, {QString::fromUtf8("\u21A9"), "Return"},
        {QString::fromUtf8("\u238B"), "Escape"}};
    QStringList pieces;
    bool signed_ = false;
    for (const auto& [sign, name] : signs) signed_ = signed_ || text.contains(sign);
    if (signed_) {
        QString rest = text;
        while (!rest.isEmpty()) {
            bool matched = false;
            for (const auto& [sign, name] : signs)
                if (rest.startsWith(sign)) {
                    pieces << name;
                    rest = rest.mid(sign.size());
                    matched = true;
                    break;
                }
            if (!matched) {
                pieces << rest;
                break;
            }
        }
    } else {
        // "Ctrl++" names the plus key: a trailing "+" after a "+" is the key itself.
        pieces = text.split('+');
        if (text.endsWith("++")) {
            pieces.removeLast();
            pieces.last() = "+";
        }
    }
    static const std::vector<std::pair<QString, QString>> modifiers = {
        {"ctrl", "ctrl"}, {"control", "ctrl"}, {"cmd", "ctrl"}, {"command", "ctrl"}, {"meta", "super"},
        {"alt", "alt"},   {"option", "alt"},   {"shift", "shift"}};
    static const std::vector<std::pair<QString, QString>> named = {
        {"escape", "Escape"}, {"esc", "Escape"},     {"return", "Return"},  {"enter", "Return"},    {"tab", "Tab"},
        {"space", "space"},   {"delete", "Delete"},  {"del", "Delete"},     {"backspace", "BackSpace"},
        {"up", "Up"},         {"down", "Down"},      {"left", "Left"},      {"right", "Right"},     {"home", "Home"},
        {"end", "End"},       {"pgup", "Prior"},     {"pageup", "Prior"},   {"pgdown", "Next"},     {"pagedown", "Next"},
        {"[", "bracketleft"}, {"]", "bracketright"}, {",", "comma"},        {".", "period"},        {"/", "slash"},
        {";", "semicolon"},   {"'", "apostrophe"},   {"-", "minus"},        {"=", "equal"},         {"+", "plus"},
        {"`", "grave"},       {"\\", "backslash"}};
    std::vector<std::string> out;
    int mods = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString piece = pieces[i].trimmed();
        const QString lower = piece.toLower();
        const bool last = i + 1 == pieces.size();
        if (!last) {
            const auto m = std::find_if(modifiers.begin(), modifiers.end(), [&](const auto& p) { return p.first == lower; });
            if (m == modifiers.end()) return std::nullopt;
            out.push_back(m->second.toStdString());
            ++mods;
            continue;
        }
        if (const auto n = std::find_if(named.begin(), named.end(), [&](const auto& p) { return p.first == lower; }); n != named.end())
            out.push_back(n->second.toStdString());
        else if (piece.size() == 1 && piece[0].isLetterOrNumber() && piece[0].unicode() < 128)
            out.push_back(lower.toStdString());
        else if (lower.size() >= 2 && lower[0] == 'f' && lower.mid(1).toInt() >= 1 && lower.mid(1).toInt() <= 24)
            out.push_back(piece.toUpper().toStdString());
        else
            return std::nullopt;
    }
    if (mods == 0 && !bare) return std::nullopt;
    std::string keys;
    for (const auto& k : out) keys += (keys.empty() ? "" : "+") + k;
    return keys;
}

/// A key the window shows: the words that show it, where, and the item a click on which does
/// what the key should do.
struct ShownKey {
    /// As shown ("Ctrl+Alt+Z").
    QString shown;
    /// As xdotool presses it ("ctrl+alt+z").
    std::string keys;
    /// The item's rectangle in the window, and where the key was read: "beside" a row, or a "tooltip".
    QRectF item;
    std::string from;
    /// What the item says: the row's other words, or the tooltip before its key.
    QString words{};
};

/// The key a tooltip names at its end, in brackets ("Send (Return)", "Skip (Esc)").
inline std::optional<std::string> tooltipKeys(const QString& help, QString* shown = nullptr) {
    const QString t = help.trimmed();
    if (!t.endsWith(')')) return std::nullopt;
    const qsizetype open = t.lastIndexOf('(');
    if (open < 0) return std::nullopt;
    const QString inside = t.mid(open + 1, t.size() - open - 2);
    if (shown) *shown = inside;
    return xdotoolKeys(inside, true);
}

inline QRectF rectOfJson(const QJsonValue& v) {
    const QJsonArray r = v.toArray();
    return r.size() == 4 ? QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble()) : QRectF();
}

/// Every key a probe's full list shows, in the window's order: each text that is a key with a
/// modifier, taken for the smallest control that holds its centre (the row it sits in: a list, a
/// scrolling area or a popup's frame is no row, and a greyed row takes no clicks), and each
/// control's tooltip that ends in a key. A key read beside no row is left out: there is nothing
/// to compare it with.
inline std::vector<ShownKey> shownKeys(const QJsonObject& probe) {
    const QJsonArray all = probe["items"].toArray();
    auto isRow = [](const QJsonObject& o) {
        const QString type = o["type"].toString();
        return o["interactive"].toBool() && !o["field"].toBool() &&
               !(type.contains("ListView") || type.contains("Flickable") || type.contains("Popup") || type.contains("Overlay") ||
                 type.contains("ScrollBar"));
    };
    std::vector<ShownKey> out;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QJsonObject o = all[i].toObject();
        if (o["interactive"].toBool()) {
            QString inside;
            const QString help = o["help"].toString();
            if (const auto keys = tooltipKeys(help, &inside))
                out.push_back({inside, *keys, rectOfJson(o["rect"]), "tooltip", help.left(help.lastIndexOf('(')).trimmed()});
            continue;
        }
        const auto keys = xdotoolKeys(o["text"].toString(), false);
        if (!keys) continue;
        const QPointF at = rectOfJson(o["rect"]).center();
        qsizetype row = -1;
        for (qsizetype j = 0; j < all.size(); ++j) {
            const QJsonObject c = all[j].toObject();
            const QRectF r = rectOfJson(c["rect"]);
            if (c["interactive"].toBool() && r.contains(at) &&
                (row < 0 || r.width() * r.height() < rectOfJson(all[row].toObject()["rect"]).width() * rectOfJson(all[row].toObject()["rect"]).height()))
                row = j;
        }
        if (row < 0 || !isRow(all[row].toObject())) continue;
        const QRectF rowRect = rectOfJson(all[row].toObject()["rect"]);
        // The row's own words: the texts drawn in it, within its popup when it is in one (what
        // lies under a menu is listed before the menu).
        qsizetype popup = -1;
        for (qsizetype j = 0; j < row; ++j) {
            const QJsonObject c = all[j].toObject();
            if (c["type"].toString().startsWith("QQuickPopupItem") && rectOfJson(c["rect"]).contains(rowRect)) popup = j;
        }
        QStringList words;
        for (qsizetype j = popup + 1; j < all.size(); ++j) {
            const QJsonObject t = all[j].toObject();
            const QString text = t["text"].toString().simplified();
            if (j != i && std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }) &&
                rowRect.contains(rectOfJson(t["rect"]).center()))
                words << text;
        }
        out.push_back({o["text"].toString().trimmed(), *keys, rowRect, "beside", words.join(' ')});
    }
    return out;
}

}  // namespace pevra::apptest::shownkeys

/*
 * Looks up the app's colours by name for light or dark mode. `resolved` handles the derived
 * hairline first, then turns an alias into its real name and tries the paired colours, the fixed
 * ones and at last Qt's own colour parsing. The tables are built on first use and not changed
 * afterwards.
 */
#include "Theme/Palette.h"

#include <QHash>

namespace pevra {

namespace {

// One colour in both modes; `resolved` picks the side.
struct Pair {
    QColor light;
    QColor dark;
};

// Channels and alpha run from 0 to 1, not 0 to 255; alpha defaults to opaque.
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
        // The dark side has an alpha of 0.14, so whatever lies beneath shows through, while the
        // light side is opaque. The same holds for `delBg`.
        t["addBg"] = {rgba(0.933, 0.969, 0.941), rgba(0.23, 0.63, 0.39, 0.14)};
        t["delBg"] = {rgba(0.984, 0.933, 0.929), rgba(0.83, 0.36, 0.36, 0.14)};
        return t;
    }();
    return table;
}

// View-colour spellings of the pairs above, and members that are another member.
const QHash<QString, QString>& aliases() {
    // Lookup follows one step only, so each target must be a key of the pairs or the fixed
    // colours. That is why `ink` points to `textNS` and not to `text`, itself an alias.
    static const QHash<QString, QString> table = {
        {"panel", "panelNS"}, {"text", "textNS"},     {"text3", "text3NS"},
        {"review", "reviewNS"}, {"reload", "reloadNS"}, {"working", "workingNS"},
        {"fillHover", "raised"}, {"ink", "textNS"},
    };
    return table;
}

// Colours that are the same in both modes. `pickNS` has the light value of `pick`, so the two
// differ only in dark mode.
const QHash<QString, QColor>& fixed() {
    static const QHash<QString, QColor> table = {
        {"pickNS", rgba(0.13, 0.52, 0.96)},
        {"phoneBody", rgba(0.075, 0.075, 0.08)},
        {"inverseSurface", rgba(0.08, 0.08, 0.09)},
    };
    return table;
}

}  // namespace

QStringList Palette::names() {
    QStringList out = pairs().keys();
    out += aliases().keys();
    out += fixed().keys();
    // Added by hand because it is computed and stands in no table. A new name must not repeat one
    // from another table, or it would be listed twice.
    out << "hairline";
    // Hash keys come in no fixed order; sorting makes the list stable.
    out.sort();
    return out;
}

QColor Palette::resolved(const QString& name, bool dark) {
    if (name == "hairline") {
        // Follows the mode's text colour at 4% opacity: near-black in light mode, near-white in
        // dark.
        QColor c = resolved("textNS", dark);
        c.setAlphaF(0.04f);
        return c;
    }
    // A name that is no alias stands for itself. "text" in dark mode becomes "textNS" and gives
    // (0.925, 0.922, 0.902).
    const QString key = aliases().value(name, name);
    if (auto it = pairs().find(key); it != pairs().end())
        return dark ? it->dark : it->light;
    if (auto it = fixed().find(key); it != fixed().end())
        return *it;
    // Lets callers pass Qt colour names or hex strings such as "#ff0000"; a string Qt can't read
    // gives an invalid colour.
    return QColor(name);
}

std::vector<QColor> Palette::markers() {
    // The mode passed here makes no difference, since `pickNS` is a fixed colour; the markers look
    // the same in light and dark.
    return {resolved("pickNS", false), rgba(0.95, 0.55, 0.16), rgba(0.22, 0.66, 0.4), rgba(0.56, 0.4, 0.92),
            rgba(0.9, 0.36, 0.61),     rgba(0.1, 0.62, 0.55),  rgba(0.36, 0.46, 0.86), rgba(0.8, 0.45, 0.2)};
}

}  // namespace pevra

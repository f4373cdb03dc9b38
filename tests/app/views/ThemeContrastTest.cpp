/*
 * Guards the readability of the theme's colours, in light and in dark. The first test resolves
 * pairs of theme colours by name and holds each to a contrast limit. The second draws the button
 * gallery and measures the colours its buttons report. The third loads no QML: it searches the
 * app's QML source for text fields and checks that each sets its colours in its own body. The
 * first two share the contrast helper, while the third relies on brace counting to cut a field's
 * body out of the source.
 */
#include "AppTestKit.h"
#include "Theme.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <cmath>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

namespace {

// Relative luminance of an sRGB colour, as the usual contrast formula takes it.
double luminance(const QColor& c) {
    // Undoes the sRGB curve for one channel, 0 to 255. Up to 10 (10 / 255 = 0.0392) the straight
    // part applies, from 11 on the power curve: 128 becomes about 0.216, not 0.5.
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The lighter colour goes on top, so the order of the arguments does not matter. The result runs
// from 1 for equal colours to 21 for white on black, 1.05 / 0.05; the added 0.05 also keeps a
// black divisor from being zero.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double body = 4.5;   // text
constexpr double symbol = 3.0;  // glyphs, dots and large bold words

// A QML object's own lines: its body with every nested object's body taken out.
QString ownBody(const QString& source, qsizetype open) {
    // Expects the opening brace itself at `open`, since depth starts at 0 and that brace raises it
    // to 1. A nested object's type name and closing brace stay, only what lies between goes: `{ a:
    // 1; Item { color: red } b: 2 }` gives ` a: 1; Item } b: 2 `. So a child's colour cannot pass
    // for the field's own.
    QString own;
    int depth = 0;
    for (qsizetype i = open; i < source.size(); ++i) {
        const QChar c = source[i];
        if (c == '{' && ++depth == 1) continue;
        if (c == '}' && --depth == 0) break;
        if (depth == 1) own += c;
    }
    return own;
}

// One ink on one fill, both as theme colour names, with the lowest ratio that passes; `where` only
// words the failure message.
struct Pair {
    const char* ink;
    const char* fill;
    double least;
    const char* where;
};

}  // namespace

// Every text colour on the fills it is drawn on keeps a readable contrast in both appearances; a
// translucent fill counts as laid over the panel.
TEST(ThemeContrast, TextOnItsFillsReadsInLightAndDark) {
    // The limit belongs to the use, not to the colour: `review` needs 4.5 on the panel, where it
    // writes counts, but 3 on `bg`, where it is a dot.
    const Pair pairs[] = {
        {"text", "bg", body, "window text"},
        {"text", "panel", body, "panel text"},
        {"text", "tree", body, "sidebar text"},
        {"text", "selected", body, "selected row"},
        {"text", "raised", body, "raised fill, chips on"},
        {"text", "popupNS", body, "menus"},
        {"text", "popupSelectedNS", body, "menu's current row"},
        {"text", "textSelection", body, "selected text"},
        {"text2", "bg", body, "secondary text"},
        {"text2", "panel", body, "secondary text on the panel"},
        {"text2", "tree", body, "sidebar subtitles"},
        {"text2", "selected", body, "selected row's subtitle"},
        {"text2", "raised", body, "chips"},
        {"text2", "popupNS", body, "menu subtitles"},
        {"text2", "popupSelectedNS", body, "menu's current row subtitle"},
        {"text3", "bg", body, "captions"},
        {"text3", "panel", body, "captions on the panel"},
        {"text3", "tree", body, "sidebar captions"},
        {"text3", "raised", body, "captions on raised fills"},
        {"text3", "popupNS", body, "menu captions"},
        {"inkText", "ink", body, "ink button label"},
        {"inkText", "git", body, "git button label"},
        {"inkText", "del", body, "console badge"},
        {"del", "delBg", body, "danger button, removed lines"},
        {"add", "addBg", body, "added lines"},
        {"add", "panel", body, "added counts"},
        {"del", "panel", body, "removed counts"},
        {"git", "panel", body, "git card and file rows"},
        {"review", "panel", body, "warning counts"},
        {"pick", "panel", body, "pick pill"},
        {"working", "panel", body, "status words"},
        {"review", "bg", symbol, "review dots"},
        {"working", "bg", symbol, "running dots"},
        {"reload", "bg", symbol, "reload glyphs"},
        {"pick", "bg", symbol, "pick glyphs"},
        {"review", "selected", symbol, "selected row's dot"},
        {"working", "selected", symbol, "selected row's dot"},
        {"pick", "selected", symbol, "selected row's glyph"},
        {"reload", "raised", symbol, "reload glyph on a chip"},
    };
    for (bool dark : {false, true})
        for (const Pair& p : pairs) {
            const QColor panel = Theme::resolved("panel", dark);
            // The luminance formula reads red, green and blue but no alpha, so both colours are
            // flattened onto the panel before they are measured.
            const QColor ink = composite(Theme::resolved(p.ink, dark), panel);
            const QColor fill = composite(Theme::resolved(p.fill, dark), panel);
            // An invalid colour ends the whole test here, while a low ratio below is reported and
            // the loop goes on.
            ASSERT_TRUE(ink.isValid() && fill.isValid()) << p.ink << " on " << p.fill;
            EXPECT_GE(contrast(ink, fill), p.least)
                << p.ink << " on " << p.fill << " (" << p.where << ")" << (dark ? " dark" : " light");
        }
}

// The kit's buttons take their label and fill from the theme; each label reads on its fill.
TEST(ThemeContrast, ButtonLabelsReadOnTheirFills) {
    for (bool dark : {false, true}) {
        Scene scene(galleryFile("Buttons.qml"), {360, 420}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        const QColor bg = Theme::resolved("bg", dark);
        for (const char* name : {"ink", "soft", "quiet", "quietSmall", "link", "git", "danger", "chipOn", "chipOff"}) {
            QQuickItem* button = scene.find(name);
            ASSERT_TRUE(button) << name;
            const QColor rest = button->property("restColor").value<QColor>();
            // A button without a valid `restColor` counts as having no fill, so its label is
            // measured against the window background. The label is then laid over that fill, which
            // matters when it is translucent.
            const QColor fill = composite(rest.isValid() ? rest : QColor(Qt::transparent), bg);
            const QColor label = composite(button->property("textColor").value<QColor>(), fill);
            EXPECT_GE(contrast(label, fill), body) << name << (dark ? " dark" : " light");
        }
    }
    // The theme object is shared, so the appearance goes back to the system's for whatever runs
    // next.
    Theme::shared().setAppearance(AppearanceChoice::system);
}

// A text field left to the platform palette draws its words and placeholder in the system's
// colours, dark on dark when the app is dark: every field in the app names the theme's.
TEST(ThemeContrast, EveryTextFieldTakesTheThemesTextColours) {
    // The match ends with the opening brace, so `capturedEnd() - 1` below is the index `ownBody`
    // needs.
    const QRegularExpression field(R"(\b(TextField|TextArea)\s*\{)");
    int fields = 0;
    QDirIterator files(QString(PEVRA_SOURCE_DIR) + "/PevraApp", {"*.qml"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        for (auto it = field.globalMatch(source); it.hasNext();) {
            const auto m = it.next();
            const QString own = ownBody(source, m.capturedEnd() - 1);
            const auto line = source.left(m.capturedStart()).count('\n') + 1;
            ++fields;
            // Wants `color` at the start or after a space or semicolon, so `border.color:` does
            // not count.
            EXPECT_TRUE(own.contains(QRegularExpression(R"((^|[;\s])color\s*:)")))
                << path.toStdString() << ":" << line << " has no text colour";
            // The colon keeps `placeholderTextColor:` from matching here, so a field without
            // placeholder words needs no colour for them.
            if (own.contains("placeholderText:"))
                EXPECT_TRUE(own.contains("placeholderTextColor:"))
                    << path.toStdString() << ":" << line << " has no placeholder colour";
        }
    }
    // A wrong folder or pattern would find no fields and pass every check above; fewer than 11
    // fails instead.
    EXPECT_GT(fields, 10);
}

// Every symbol name the app uses is one the kit draws, from its icon font, as a real glyph.
#include "AppTestKit.h"
#include "settings/SettingsRail.h"
#include "Theme/Symbols.h"
#include "Theme/Palette.h"
#include "Theme/Theme.h"
#include "agents/Connectors.h"
#include "TestKit.h"

#include <QDirIterator>
#include <QFile>
#include <QFontInfo>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <map>

using namespace pevra;

namespace {

/// Where each name was found (the first place), for the failure message.
using Found = std::map<QString, QString>;

bool symbolLike(const QString& s) {
    static const QRegularExpression word(R"(^[a-z][a-z0-9]*(\.[a-z0-9]+)*$)");
    return s.size() >= 3 && word.match(s).hasMatch();
}

/// Dotted names are symbols wherever they stand, but for these namespaces of keys and identifiers.
bool dottedSymbol(const QString& s) {
    static const QStringList keys = {"pevra", "com", "org", "chat", "debug", "project", "connectors"};
    return s.contains('.') && symbolLike(s) && !keys.contains(s.section('.', 0, 0));
}

/// The string literals of a piece of code, but for those compared against (`=== "failed"`) and
/// the keys of `{"key", value}` pairs.
QStringList literals(const QString& code) {
    static const QRegularExpression lit(R"re((===|!==|==|!=|\{)?\s*"([^"\\]*)"(\s*,)?)re");
    QStringList out;
    for (auto it = lit.globalMatch(code); it.hasNext();) {
        const auto m = it.next();
        const QString op = m.captured(1);
        if (op == "===" || op == "!==" || op == "==" || op == "!=") continue;
        if (op == "{" && !m.captured(3).isEmpty()) continue;
        out << m.captured(2);
    }
    return out;
}

/// The symbol names a QML file uses: `name:` inside a Symbol, `symbol:`, `icon:` and
/// `symbolName:` bindings, `Theme.symbol(...)`, and every dotted name.
void scanQml(const QString& file, const QString& text, Found& found) {
    static const QRegularExpression binding(R"(\b(symbol|icon|symbolName)\s*:([^;}]*))");
    static const QRegularExpression nameBinding(R"(\bname\s*:([^;}]*))");
    static const QRegularExpression call(R"(Theme\.symbol\(([^)]*)\))");
    static const QRegularExpression symbolItem(R"(\b\w*Symbol\s*\{)");
    int depth = 0, symbolDepth = -1, lineNo = 0;
    for (QString line : text.split('\n')) {
        ++lineNo;
        if (const int comment = line.indexOf("//"); comment >= 0 && !line.left(comment).contains('"')) line.truncate(comment);
        QStringList exprs;
        for (auto it = binding.globalMatch(line); it.hasNext();) exprs << it.next().captured(2);
        for (auto it = call.globalMatch(line); it.hasNext();) exprs << it.next().captured(1);
        const bool opensSymbol = symbolItem.match(line).hasMatch();
        if (opensSymbol || symbolDepth >= 0)
            for (auto it = nameBinding.globalMatch(line); it.hasNext();) exprs << it.next().captured(1);
        for (const QString& e : exprs)
            for (const QString& s : literals(e))
                if (symbolLike(s)) found.emplace(s, file + ":" + QString::number(lineNo));
        for (const QString& s : literals(line))
            if (dottedSymbol(s)) found.emplace(s, file + ":" + QString::number(lineNo));
        if (opensSymbol && symbolDepth < 0) symbolDepth = depth;
        depth += line.count('{') - line.count('}');
        if (symbolDepth >= 0 && depth <= symbolDepth) symbolDepth = -1;
    }
}

/// The symbol names a C++ file uses: the literals of lines about an icon or a symbol (a toast's
/// icon, a row's "symbol") and of functions named for one, and every dotted name.
void scanCpp(const QString& file, const QString& text, Found& found) {
    static const QRegularExpression about(R"re(\b(icon|symbol)\b|\.icon\b|"(symbol|icon)"|\b(notice|toast|plainToast|gitToast)\()re",
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression namedFor(R"(^\S.*\b\w*(symbol|Symbol|icon|Icon)\w*\(.*\)\s*(const\s*)?\{\s*$)");
    bool inSymbolFunction = false;
    int lineNo = 0;
    for (const QString& line : text.split('\n')) {
        ++lineNo;
        const QString code = line.trimmed();
        if (code.startsWith("//") || code.startsWith("#include") || code.contains("Role,")) continue;
        if (namedFor.match(line).hasMatch()) inSymbolFunction = true;
        if (inSymbolFunction && line.startsWith('}')) inSymbolFunction = false;
        const bool context = inSymbolFunction || about.match(line).hasMatch();
        for (const QString& s : literals(line))
            if (dottedSymbol(s) || (context && symbolLike(s) && !Palette::names().contains(s) && s != "icon" && s != "symbol"))
                found.emplace(s, file + ":" + QString::number(lineNo));
    }
}

/// Every symbol name the app's views and view models use.
Found usedSymbols() {
    Found found;
    const QString root = QString::fromStdString(pevra::testkit::sourceDir()) + "/PevraApp";
    for (QDirIterator it(root, {"*.qml", "*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (path.endsWith("/Theme/Symbols.cpp")) continue;  // the mapping itself
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(f.readAll());
        const QString rel = path.mid(root.size() + 1);
        if (path.endsWith(".qml")) scanQml(rel, text, found);
        else scanCpp(rel, text, found);
    }
    // Names that come from the engine's tables and the settings rail, asked of them directly.
    for (const Connector& c : Connectors::catalog()) found.emplace(QString::fromStdString(c.symbol), "the connector catalogue");
    for (const auto& group : railItems(RailProject{"/p/Cards", "Cards", true}))
        for (const auto& item : group.items) found.emplace(item.icon, "the settings rail");
    return found;
}

/// How many pixels of `image` carry ink.
int inked(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 64;
    return n;
}

}  // namespace

TEST(Symbols, EveryNameTheAppUsesIsInTheKit) {
    const Found used = usedSymbols();
    // The finder reads the sources: it must at least see what the window is known to draw.
    for (const char* known : {"iphone", "folder", "gearshape", "sparkle", "paintpalette", "hand.tap", "checkmark"})
        EXPECT_TRUE(used.count(known)) << known;
    for (const auto& [name, where] : used)
        EXPECT_TRUE(Symbols::has(name)) << "\"" << name.toStdString() << "\" (" << where.toStdString()
                                            << ") has no symbol in the kit";
}

TEST(Symbols, EverySymbolDrawsItsOwnIconFromTheIconFont) {
    QFont font(Symbols::family());
    font.setPixelSize(24);
    ASSERT_EQ(QFontInfo(font).family(), Symbols::family()) << "the icon font is not installed";
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    for (const SymbolGlyph& g : Symbols::glyphs()) {
        const QString glyph = Symbols::glyph(g.name);
        ASSERT_EQ(glyph.size(), 1) << g.name;
        const QList<quint32> index = raw.glyphIndexesForString(glyph);
        EXPECT_TRUE(!index.isEmpty() && index[0] != 0) << g.name << ": the icon font has no U+" << std::hex << int(g.codepoint);
        // The icon's own name, as the font's ligatures spell it, is the same glyph: the code point
        // in the table is the icon it names.
        QTextLayout layout(QString::fromLatin1(g.icon), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QList<quint32> spelled;
        for (const QGlyphRun& run : layout.glyphRuns()) spelled += run.glyphIndexes();
        EXPECT_EQ(spelled, index) << g.name << ": \"" << g.icon << "\" is not U+" << std::hex << int(g.codepoint);
        // And it draws: ink on a clear picture.
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(image.rect(), Qt::AlignCenter, glyph);
        p.end();
        EXPECT_GT(inked(image), 12) << g.name << " draws nothing";
    }
    EXPECT_TRUE(Symbols::glyph("no.such.symbol").isEmpty());
}

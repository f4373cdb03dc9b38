/*
 * Finds the colours of source text by painting regex matches onto an array with one role per
 * UTF-16 unit, then joining equal neighbours into spans. The rule table is built from the keyword
 * list on first use, compiled once and shared by later calls, and its order decides which role
 * wins. The same rules run whatever the language, since colourSpans is not told it. Separate
 * lookups turn a role or a mark into a colour for the light or dark look.
 */
#include "editor/Colouring.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace pevra::editor {

// Just the part after the last dot counts, in either letter case, so "Main.SWIFT" gives swift; a
// name without a dot gives plain.
Language languageOf(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"swift") return Language::swift;
    if (ext == u"m" || ext == u"mm" || ext == u"h" || ext == u"c" || ext == u"cpp") return Language::objc;
    if (ext == u"json" || ext == u"entitlements" || ext == u"plist") return Language::json;
    return Language::plain;
}

QString languageName(Language language) {
    switch (language) {
    case Language::swift: return QStringLiteral("swift");
    case Language::objc: return QStringLiteral("objc");
    case Language::json: return QStringLiteral("json");
    case Language::plain: break;
    }
    return QStringLiteral("plain");
}

// Undoes languageName by comparing against its results, so the names are spelled in one place; an
// unknown name gives plain, as "plain" itself does.
Language languageNamed(const QString& name) {
    for (auto l : {Language::swift, Language::objc, Language::json})
        if (languageName(l) == name) return l;
    return Language::plain;
}

const QStringList& editorKeywords() {
    static const QStringList words = {
        "import", "struct", "class", "enum", "protocol", "extension", "func", "var", "let", "if",
        "else", "guard", "return", "for", "in", "while", "switch", "case", "default", "break",
        "continue", "where", "do", "try", "catch", "throw", "throws", "async", "await", "static",
        "final", "private", "fileprivate", "public", "internal", "open", "override", "init",
        "deinit", "self", "Self", "super", "true", "false", "nil", "some", "any", "inout",
        "mutating", "nonmutating", "lazy", "weak", "unowned", "typealias", "associatedtype",
        "defer", "repeat", "as", "is", "subscript", "convenience", "required", "indirect",
        "operator", "precedencegroup", "actor", "isolated", "nonisolated", "consuming",
        "borrowing", "macro", "get", "set", "willSet", "didSet", "@interface", "@implementation",
        "@end", "@property", "@synthesize", "void", "int", "BOOL", "id", "NSInteger", "CGFloat",
        "typedef", "#import", "#include", "#define"};
    return words;
}

// The front() call needs every listed word to be non-empty. Words such as "@end" are left out
// because the \b that colourRules puts before the keywords does not match between a space and "@".
QStringList letterKeywords() {
    QStringList out;
    for (const auto& w : editorKeywords())
        if (w.front().isLetter()) out << w;
    return out;
}

namespace {

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

struct Rule {
    QRegularExpression expression;
    SyntaxRole role;
};

QRegularExpression compiled(const QString& pattern, QRegularExpression::PatternOptions extra = {}) {
    QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption | extra);
    // Constant patterns: one that does not compile is a programming error.
    Q_ASSERT_X(re.isValid(), "colouring", qPrintable(re.errorString()));
    // Release builds drop the assertion, so this check is what stops the program there.
    if (!re.isValid()) qFatal("colouring pattern: %s", qPrintable(re.errorString()));
    re.optimize();
    return re;
}

const std::vector<Rule>& rules() {
    static const std::vector<Rule> list = [] {
        std::vector<Rule> r;
        for (const auto& rule : colourRules())
            r.push_back({compiled(rule.pattern, rule.multiline ? QRegularExpression::MultilineOption
                                                               : QRegularExpression::NoPatternOption),
                         rule.role});
        return r;
    }();
    return list;
}

// PCRE refuses ill-formed UTF-16 outright; a lone surrogate becomes U+FFFD (same length) so the
// rest of the text is still coloured.
QString wellFormed(QStringView text) {
    QString s = text.toString();
    const int n = int(s.size());
    QChar* d = s.data();
    for (int i = 0; i < n; ++i) {
        // A valid pair is tested first and skipped whole; otherwise its low half would be taken
        // for a lone surrogate on the next turn.
        if (d[i].isHighSurrogate() && i + 1 < n && d[i + 1].isLowSurrogate()) {
            ++i;
        } else if (d[i].isSurrogate()) {
            d[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return s;
}

}  // namespace

const std::vector<ColourRule>& colourRules() {
    static const std::vector<ColourRule> list = [] {
        // In sorted order "as" stands before "async"; the closing \b rejects the short match there
        // and lets the regex go on to the longer word.
        QStringList words = letterKeywords();
        std::sort(words.begin(), words.end());  // UTF-16 order: BOOL before actor
        // Order is precedence: "Self" matches the type rule and is then repainted as a keyword,
        // and a keyword inside quotes ends up as string. In the string rule the triple-quote
        // alternative must stand first, or an opening """ would be read as an empty string
        // followed by a lone quote.
        return std::vector<ColourRule>{
            {QStringLiteral(R"(\b[A-Z][A-Za-z0-9_]*\b)"), SyntaxRole::type},
            {"\\b(" + words.join('|') + ")\\b", SyntaxRole::keyword},
            {QStringLiteral(R"((?<![A-Za-z0-9_])[0-9][0-9_.]*(e[+-]?[0-9]+)?\b)"), SyntaxRole::number},
            {QStringLiteral(R"([@#][A-Za-z_][A-Za-z0-9_]*)"), SyntaxRole::attribute},
            {QStringLiteral(R"("""[\s\S]*?"""|"(?:\\.|[^"\\\n])*")"), SyntaxRole::string},
            // Any line break ends a line comment, CR and CRLF included (PCRE's default is LF only).
            {QStringLiteral(R"((*ANY)//.*$)"), SyntaxRole::comment, true},
            {QStringLiteral(R"(/\*[\s\S]*?\*/)"), SyntaxRole::comment},
        };
    }();
    return list;
}

// The plain role leaves the switch for black or white at alpha 217 of 255, about 85% opaque.
QColor syntaxColour(SyntaxRole role, bool dark) {
    switch (role) {
    case SyntaxRole::type: return dark ? rgb(0.55, 0.78, 0.85) : rgb(0.15, 0.42, 0.55);
    case SyntaxRole::keyword: return dark ? rgb(0.85, 0.50, 0.75) : rgb(0.62, 0.18, 0.48);
    case SyntaxRole::number: return dark ? rgb(0.80, 0.75, 0.45) : rgb(0.55, 0.40, 0.05);
    case SyntaxRole::attribute: return dark ? rgb(0.75, 0.65, 0.45) : rgb(0.50, 0.35, 0.10);
    case SyntaxRole::string: return dark ? rgb(0.86, 0.55, 0.45) : rgb(0.72, 0.26, 0.20);
    case SyntaxRole::comment: return dark ? rgb(0.55, 0.55, 0.53) : rgb(0.45, 0.45, 0.43);
    case SyntaxRole::plain: break;
    }
    return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor markColour(MarkColour mark, bool dark) {
    switch (mark) {
    case MarkColour::error: return dark ? rgb(0.88, 0.48, 0.45) : rgb(0.73, 0.25, 0.23);
    case MarkColour::warning: return dark ? rgb(0.85, 0.506, 0.314) : rgb(0.788, 0.42, 0.235);
    case MarkColour::note: break;
    }
    return dark ? QColor(255, 255, 255, 64) : QColor(0, 0, 0, 66);
}

std::vector<ColourSpan> colourSpans(QStringView text, int from, int to) {
    from = std::clamp(from, 0, int(text.size()));
    // Using the already clamped start as the lower bound makes a reversed range empty instead of
    // giving it a negative length.
    to = std::clamp(to, from, int(text.size()));
    const QString subject = wellFormed(text.mid(from, to - from));
    std::vector<SyntaxRole> roles(size_t(subject.size()), SyntaxRole::plain);
    for (const auto& rule : rules()) {
        auto it = rule.expression.globalMatch(subject);
        while (it.hasNext()) {
            const auto m = it.next();
            std::fill_n(roles.begin() + m.capturedStart(), m.capturedLength(), rule.role);
        }
    }
    std::vector<ColourSpan> spans;
    for (int i = 0, n = int(roles.size()); i < n;) {
        int j = i;
        while (j < n && roles[size_t(j)] == roles[size_t(i)]) ++j;
        // Indices in roles count from the start of the cut-out range, so from is added back: "let
        // A = 1" found at from = 10 gives keyword {10, 3}, type {14, 1} and number {18, 1}.
        if (roles[size_t(i)] != SyntaxRole::plain) spans.push_back({from + i, j - i, roles[size_t(i)]});
        i = j;
    }
    return spans;
}

}  // namespace pevra::editor

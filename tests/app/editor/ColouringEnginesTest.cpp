// The editor's colouring rules run through Qt's PCRE and through the engine's ICU regex must mark
// the same ranges, so colours computed on either side line up.
#include "editor/Colouring.h"
#include "ColouringTestKit.h"

#include "support/PevraError.h"
#include "support/Regex.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace pevra::editor;

namespace {

using Ranges = std::vector<std::pair<int, int>>;  // start, length in UTF-16 units

using testkit::described;

// The same pattern text for ICU. ICU has no PCRE verbs, so "(*ANY)" is dropped: what it asks of
// PCRE (every Unicode line break ends a line for "." and "$") is already ICU's own rule. The
// multiline flag becomes an inline (?m).
std::string icuPattern(const ColourRule& rule) {
    QString p = rule.pattern;
    if (p.startsWith(u"(*ANY)")) p.remove(0, 6);
    if (rule.multiline) p.prepend(u"(?m)");
    return p.toStdString();
}

Ranges pcreRanges(const ColourRule& rule, const QString& text) {
    QRegularExpression re(rule.pattern, QRegularExpression::UseUnicodePropertiesOption |
                                            (rule.multiline ? QRegularExpression::MultilineOption
                                                            : QRegularExpression::NoPatternOption));
    EXPECT_TRUE(re.isValid()) << re.errorString().toStdString();
    Ranges out;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out.emplace_back(int(m.capturedStart()), int(m.capturedLength()));
    }
    return out;
}

Ranges icuRanges(const pevra::Regex::Pattern& pattern, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // UTF-16 offset of each UTF-8 byte offset (meaningful at character starts and the end).
    std::vector<int> utf16(size_t(utf8.size()) + 1, 0);
    int units = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        utf16[size_t(i)] = units;
        const auto b = uchar(utf8[i]);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;  // four-byte forms are surrogate pairs
    }
    utf16.back() = units;
    Ranges out;
    for (const auto& m : pattern.all(std::string_view(utf8.constData(), size_t(utf8.size()))))
        out.emplace_back(utf16[m.start()], utf16[m.end()] - utf16[m.start()]);
    return out;
}

TEST(Colouring, BothEnginesMarkTheSameSpans) {
    EXPECT_THROW(pevra::Regex::Pattern("(*ANY)//.*$"), pevra::PevraError);  // why the verb goes

    struct Case {
        QString text, expected;  // expected: "role:text" per coloured run, as the editor colours it
    } cases[] = {
        // Identifiers with letters beyond ASCII: word edges are Unicode in both engines.
        {u"let café = Ωmega + naïve"_qs, u"keyword:let"_qs},
        {u"éLet letÉ ÅFoo Fooé Über"_qs, u""_qs},
        {u"let 🐶Dog = 😀; if 🐶let {}"_qs, u"keyword:let type:Dog keyword:if keyword:let"_qs},
        {u"let 名前: Strïng = Ünit.𝒳Value"_qs, u"keyword:let"_qs},
        // Numbers: underscores, exponents, and digits that are part of a word.
        {u"1_000_000 + 1.5e-3 + 2e10 + 3.14 + 0x1F + x2 + 1E5"_qs,
         u"number:1_000_000 number:1.5e-3 number:2e10 number:3.14"_qs},
        {u"let 🐶 = 42 * 7e+2"_qs, u"keyword:let number:42 number:7e+2"_qs},
        // Attributes and compiler directives.
        {u"@MainActor @objc(name) #if DEBUG #available(iOS 17, *) @État"_qs,
         u"attribute:@MainActor attribute:@objc attribute:#if type:DEBUG attribute:#available number:17"_qs},
        // Strings with escapes, emoji and interpolation.
        {u"let s = \"naïve \\\"😀\\\" \\u{1F600} \\\\\" + Foo"_qs,
         u"keyword:let string:\"naïve \\\"😀\\\" \\u{1F600} \\\\\" type:Foo"_qs},
        {u"let m = \"\"\"\r\n  Café \"q\" \\(x) 🐶\r\n  \"\"\"\r\nlet y"_qs,
         u"keyword:let string:\"\"\"\r\n  Café \"q\" \\(x) 🐶\r\n  \"\"\" keyword:let"_qs},
        // Line comments end at every kind of line break, CRLF included.
        {u"let a = 1 // 🐶 note\r\nlet b = 2 // end"_qs,
         u"keyword:let number:1 comment:// 🐶 note keyword:let number:2 comment:// end"_qs},
        {u"// a\u2028let // b\u0085var // c\fFoo // d\rif"_qs,
         u"comment:// a keyword:let comment:// b keyword:var comment:// c type:Foo comment:// d keyword:if"_qs},
        // Block comments across CRLF lines, with text outside between them.
        {u"/* Ünïcode 🐶\r\n * let */ let x /* a */ = 1"_qs,
         u"comment:/* Ünïcode 🐶\r\n * let */ keyword:let comment:/* a */ number:1"_qs},
    };

    std::vector<std::pair<ColourRule, pevra::Regex::Pattern>> rules;
    for (const auto& rule : colourRules()) rules.emplace_back(rule, pevra::Regex::Pattern(icuPattern(rule)));
    ASSERT_EQ(rules.size(), 7u);

    for (const auto& c : cases) {
        const std::string where = c.text.toStdString();
        EXPECT_EQ(described(c.text).toStdString(), c.expected.toStdString()) << where;
        for (const auto& [rule, icu] : rules)
            EXPECT_EQ(icuRanges(icu, c.text), pcreRanges(rule, c.text))
                << where << "\nrule: " << rule.pattern.left(60).toStdString();
    }

    // Where the engines do differ: "\b" follows each engine's own word characters. Qt's PCRE
    // (10.42, Unicode properties) counts letters, numbers and "_"; ICU counts letters, marks,
    // decimal digits, connector punctuation and joiners, and puts no edge before a format
    // character. So a capitalised ASCII head before such a character is a type for one engine
    // only. Pinned here so a change on either side shows.
    struct Difference {
        QString text;
        Ranges pcre, icu;  // of the type rule
    } differences[] = {
        {u"Foo\u0301"_qs, {{0, 3}}, {}},  // combining acute (decomposed "Foó")
        {u"Ef\u0903"_qs, {{0, 2}}, {}},   // spacing mark
        {u"Baz\u200D"_qs, {{0, 3}}, {}},  // zero-width joiner
        {u"Qux\u203F"_qs, {{0, 3}}, {}},  // connector punctuation other than "_"
        {u"Ab\u00AD"_qs, {{0, 2}}, {}},   // soft hyphen, a format character
        {u"Bar²"_qs, {}, {{0, 3}}},       // superscript two: a number, not a decimal digit
    };
    const auto& [typeRule, typeIcu] = rules[0];
    ASSERT_EQ(typeRule.role, SyntaxRole::type);
    for (const auto& d : differences) {
        EXPECT_EQ(pcreRanges(typeRule, d.text), d.pcre) << d.text.toStdString();
        EXPECT_EQ(icuRanges(typeIcu, d.text), d.icu) << d.text.toStdString();
    }
}

}  // namespace

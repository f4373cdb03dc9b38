#include "editor/CodeHighlighter.h"
#include "editor/Colouring.h"
#include "ColouringTestKit.h"

#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace pevra::editor;

namespace {

using testkit::described;

TEST(Colouring, RuleOrderDecidesOverlaps) {
    struct Case {
        QString text, expected;
    } cases[] = {
        {"let s: Self = BOOL", "keyword:let keyword:Self keyword:BOOL"},
        {"var v: NSInteger; CGFloat", "keyword:var keyword:NSInteger keyword:CGFloat"},
        {"@property #import Foo", "attribute:@property attribute:#import type:Foo"},
        {"@MainActor struct App", "attribute:@MainActor keyword:struct type:App"},
        {"\"let x\" y", "string:\"let x\""},
        {"\"a // b\" c", "string:\"a  comment:// b\" c"},
        {"x1 0x1F 1.5e-3 1_000", "number:1.5e-3 number:1_000"},
        {"\"a\\\"b\"", "string:\"a\\\"b\""},
        {"/* let\nFoo */ let", "comment:/* let\nFoo */ keyword:let"},
        {"\"\"\"\nlet\n\"\"\" if", "string:\"\"\"\nlet\n\"\"\" keyword:if"},
        // Unclosed runs colour nothing past themselves.
        {"/* abc\nlet x", "keyword:let"},
        {"\"\"\"\nlet", "string:\"\" keyword:let"},
        {"\"abc\nlet", "keyword:let"},
        // Every line break ends a line comment.
        {"// a\r\nlet b", "comment:// a keyword:let"},
        {"// a\rlet", "comment:// a keyword:let"},
        {"// a\nlet", "comment:// a keyword:let"},
        {"letter selfish", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(described(c.text), c.expected) << c.text.toStdString();
}

TEST(Colouring, LoneSurrogatesKeepTheRestColoured) {
    QString text = QString(QChar(0xD800)) + " let " + QChar(0xDC00) + " Foo";
    const auto spans = colourSpans(text, 0, int(text.size()));
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], (ColourSpan{2, 3, SyntaxRole::keyword}));
    EXPECT_EQ(spans[1], (ColourSpan{8, 3, SyntaxRole::type}));
}

TEST(Colouring, RangeEdgesAreTheTextsEdges) {
    const QString text = "xlet Foo";
    // From 1 the range starts at "let": a word boundary at its edge.
    const auto spans = colourSpans(text, 1, int(text.size()));
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], (ColourSpan{1, 3, SyntaxRole::keyword}));
    EXPECT_EQ(spans[1], (ColourSpan{5, 3, SyntaxRole::type}));
}

TEST(Colouring, LanguagesByExtension) {
    struct Case {
        const char* path;
        Language language;
    } cases[] = {{"/a/App.swift", Language::swift}, {"a.M", Language::objc}, {"a.mm", Language::objc},
                 {"a.h", Language::objc},           {"a.c", Language::objc},  {"a.cpp", Language::objc},
                 {"Info.PLIST", Language::json},    {"a.entitlements", Language::json},
                 {"a.json", Language::json},        {"README", Language::plain}, {"a.txt", Language::plain}};
    for (const auto& c : cases) EXPECT_EQ(languageOf(c.path), c.language) << c.path;
    EXPECT_EQ(editorKeywords().size(), 90);
    EXPECT_EQ(letterKeywords().size(), 82);
}

QVector<QTextLayout::FormatRange> formatsOf(const QTextDocument& doc, int block) {
    return doc.findBlockByNumber(block).layout()->formats();
}

// A document of `length` units: lines of "let x = 1", the last one cut to fit.
QString lines(int length) {
    QString s;
    s.reserve(length);
    while (s.size() < length) s += "let x = 1\n";
    s.truncate(length);
    return s;
}

TEST(Colouring, WholeTextColouredBelowTheLimitOnly) {
    for (int length : {399'999, 400'000}) {
        QTextDocument doc;
        doc.documentLayout();  // as in a view: changes are reported once laid out
        CodeHighlighter h(&doc, Language::swift, false);
        doc.setPlainText(lines(length));
        ASSERT_EQ(doc.characterCount() - 1, length);
        const bool coloured = length < wholeColourLimit;
        EXPECT_EQ(!formatsOf(doc, 0).isEmpty(), coloured) << length;
        EXPECT_EQ(!formatsOf(doc, doc.blockCount() - 2).isEmpty(), coloured) << length;

        // The window around the caret is coloured after an edit, even past the limit.
        const int middle = doc.findBlockByNumber(20'000).position();
        QTextCursor(doc.findBlockByNumber(20'000)).insertText("var ");
        const int remarked = h.recolourWindow(middle, middle);
        EXPECT_FALSE(formatsOf(doc, 20'000).isEmpty());
        EXPECT_FALSE(formatsOf(doc, 19'850).isEmpty());
        EXPECT_TRUE(coloured ? remarked == 1 : remarked > 300) << remarked;
    }
}

TEST(Colouring, EditsKeepColoursUntilTheWindowRecolours) {
    QTextDocument doc;
    doc.documentLayout();
    CodeHighlighter h(&doc, Language::swift, false);
    doc.setPlainText("let a = b\n/* x */");
    QTextCursor c(&doc);
    c.setPosition(3);
    c.insertText("ter");  // "letter a = b": still keyword-coloured until the window pass
    auto f = formatsOf(doc, 0);
    ASSERT_EQ(f.size(), 1);
    EXPECT_EQ(f[0].start, 0);
    EXPECT_EQ(f[0].length, 6);
    EXPECT_EQ(h.recolourWindow(0, 0), 1);  // the comment line keeps its colours: not re-marked
    EXPECT_TRUE(formatsOf(doc, 0).isEmpty());
    EXPECT_EQ(h.recolourWindow(0, 0), 0);
}

TEST(Colouring, LinesOutOfViewGetTheWholeTextsColoursWhenTheyComeIntoView) {
    QTextDocument doc;
    doc.documentLayout();
    CodeHighlighter h(&doc, Language::swift, false);
    h.setVisibleLines(0, 10);
    // A three-quote string from line 0 to line 500: line 400 lies inside it, which only the
    // whole text shows.
    QString text = "let s = \"\"\"\n";
    for (int i = 1; i < 500; ++i) text += "let x = 1\n";
    text += "\"\"\"\n";
    for (int i = 0; i < 400; ++i) text += "let y = 2\n";
    doc.setPlainText(text);
    EXPECT_FALSE(formatsOf(doc, 5).isEmpty());
    EXPECT_TRUE(formatsOf(doc, 400).isEmpty());  // far from the view: not yet
    EXPECT_TRUE(formatsOf(doc, 800).isEmpty());

    EXPECT_GT(h.setVisibleLines(390, 410), 0);
    auto inside = formatsOf(doc, 400);
    ASSERT_EQ(inside.size(), 1);
    EXPECT_EQ(inside[0].length, 9);
    EXPECT_EQ(inside[0].format.foreground().color(), syntaxColour(SyntaxRole::string, false));
    EXPECT_EQ(h.setVisibleLines(390, 410), 0);  // coloured once

    // An edit above moves the colours with the text: the lines after it are still right.
    QTextCursor(doc.findBlockByNumber(0)).insertText("// a note\n");
    h.recolourWindow(0, 0);
    EXPECT_GT(h.setVisibleLines(790, 810), 0);
    auto after = formatsOf(doc, 801);  // "let y = 2"
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].start, 0);
    EXPECT_EQ(after[0].format.foreground().color(), syntaxColour(SyntaxRole::keyword, false));
    EXPECT_EQ(after[1].start, 8);
    EXPECT_EQ(after[1].format.foreground().color(), syntaxColour(SyntaxRole::number, false));
}

}  // namespace

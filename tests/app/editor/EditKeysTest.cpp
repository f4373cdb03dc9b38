/*
 * Checks the text functions behind the editing keys: the edit that Return makes, the start of the
 * word before the caret, whether a dot asks for members, and the range of a numbered line. They
 * take plain strings and offsets in UTF-16 units, so no editor is needed.
 */
#include "editor/EditKeys.h"

#include <gtest/gtest.h>

using namespace pevra::editor;

namespace {

// "|" marks the caret (or two bars a selection); the result shows the caret as "|" too.
QString afterReturn(QString marked) {
    // Each bar is removed before the next is looked for, so both offsets count in the unmarked
    // text: "  a|b|c" gives 3 and 4.
    const int s = int(marked.indexOf('|'));
    marked.remove(s, 1);
    int e = int(marked.indexOf('|'));
    if (e < 0) e = s;
    else marked.remove(e, 1);
    const auto edit = newlineEdit(marked, s, e);
    QString out = marked;
    out.replace(edit.start, edit.length, edit.insert);
    // The caret offset refers to the text after the edit, so the bar can go in only once the
    // replacement is done.
    out.insert(edit.caret, '|');
    return out;
}

TEST(EditKeys, ReturnIndents) {
    struct Case {
        QString before, after;
    } cases[] = {
        {"func f() {|}", "func f() {\n    |\n}"},
        {"    if a { | } ", "    if a { \n        |\n     } "},
        {"\tif a {|}", "\tif a {\n\t    |\n\t}"},
        {"func f() {|\n}", "func f() {\n    |\n}"},
        {"case 1:|", "case 1:\n    |"},
        {"f(|", "f(\n    |"},
        {"[|", "[\n    |"},
        {"    let a = 1|", "    let a = 1\n    |"},
        {"|    let a", "\n    |    let a"},
        {"  a|b|c", "  a\n  |c"},
        {"|", "\n|"},
        {"x {|\r\n}", "x {\n    |\r\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(afterReturn(c.before), c.after) << c.before.toStdString();
}

TEST(EditKeys, WordStartAndDot) {
    EXPECT_EQ(wordStart(u"let a1", 6), 4);
    EXPECT_EQ(wordStart(u"x.my_var", 8), 2);
    // A leading digit belongs to the word here, although the completion list does not offer such
    // words.
    EXPECT_EQ(wordStart(u"9ab", 3), 0);
    EXPECT_EQ(wordStart(u"é\u0301x", 3), 0);
    const QString pair = QString("a") + QChar(0xD83D) + QChar(0xDE00) + "b";
    // The emoji takes two units, 1 and 2, and ends the word, so the b at 3 stands alone.
    EXPECT_EQ(wordStart(pair, 4), 3);
    EXPECT_EQ(wordStart(u"abc", 99), 0);

    struct Case {
        const char16_t* text;
        int dot;
        bool asks;
    } cases[] = {{u"a.", 1, true},  {u"9.", 1, true},   {u"a].", 2, true},  {u"f().", 3, true},
                 {u" .", 1, false}, {u"/.", 1, false},  {u".", 0, false},   {u"ab", 1, false}};
    for (const auto& c : cases) EXPECT_EQ(dotAsksMembers(c.text, c.dot), c.asks) << c.dot;
}

}  // namespace

namespace {

TEST(EditKeys, LineRanges) {
    const QString text = "one\ntwo\r\n\nlast";
    struct Case {
        int line, start, length;
    } cases[] = {{-2, 0, 3}, {0, 0, 3}, {1, 0, 3}, {2, 4, 3}, {3, 9, 0}, {4, 10, 4}, {99, 10, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(lineRange(text, c.line), std::pair(c.start, c.length)) << c.line;
    EXPECT_EQ(lineRange(u"a\n", 5), std::pair(2, 0));
    EXPECT_EQ(lineRange(u"", 3), std::pair(0, 0));
}

}  // namespace

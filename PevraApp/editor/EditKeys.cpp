/*
 * Works out text edits and positions for typing in the editor, without changing any text itself.
 * The functions take the whole text with UTF-16 offsets, keep no state and do not depend on each
 * other. The newline function returns a replacement together with the caret position that belongs
 * to the text after it.
 */
#include "editor/EditKeys.h"

#include <algorithm>

namespace pevra::editor {

namespace {
bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85);
}
// Blanks that are not line breaks.
bool isBlank(QChar c) { return c.isSpace() && !isLineBreak(c); }

// Line breaks are not trimmed, so a bracket on another line does not count as a neighbour of the
// caret.
QStringView trimmedBlanks(QStringView s) {
    while (!s.isEmpty() && isBlank(s.front())) s = s.mid(1);
    while (!s.isEmpty() && isBlank(s.back())) s.chop(1);
    return s;
}

bool isWordUnit(QChar c) { return !c.isSurrogate() && (c == u'_' || c.isLetterOrNumber() || c.isMark()); }
}  // namespace

TextReplace newlineEdit(QStringView text, int selStart, int selEnd) {
    const int n = int(text.size());
    selStart = std::clamp(selStart, 0, n);
    // An end before the start is raised to it, which makes the selection empty.
    selEnd = std::clamp(selEnd, selStart, n);
    int lineStart = selStart;
    while (lineStart > 0 && !isLineBreak(text[lineStart - 1])) --lineStart;
    int indentEnd = lineStart;
    while (indentEnd < n && (text[indentEnd] == u' ' || text[indentEnd] == u'\t')) ++indentEnd;
    const QString indent = text.mid(lineStart, indentEnd - lineStart).toString();
    const QStringView before = trimmedBlanks(text.mid(lineStart, selStart - lineStart));
    const QStringView after = trimmedBlanks(text.mid(selStart));

    TextReplace edit{selStart, selEnd - selStart, {}, 0};
    // Judged by the last non-blank character before the caret on its line, so trailing spaces
    // after a brace do not matter.
    const bool opens = before.endsWith(u'{') || before.endsWith(u'(') || before.endsWith(u'[') ||
                       before.endsWith(u':');
    if (opens && before.endsWith(u'{') && after.startsWith(u'}')) {
        edit.insert = QStringLiteral("\n") + indent + indentUnit.toString() + QStringLiteral("\n") + indent;
        // Steps back over the last indentation and its line break to the end of the middle line.
        // For "{}" with the caret at 1, the insert has 6 characters and the caret goes to 1 + 6 -
        // 0 - 1 = 6.
        edit.caret = selStart + int(edit.insert.size()) - int(indent.size()) - 1;
        return edit;
    }
    edit.insert = opens ? QStringLiteral("\n") + indent + indentUnit.toString() : QStringLiteral("\n") + indent;
    edit.caret = selStart + int(edit.insert.size());
    return edit;
}

int wordStart(QStringView text, int caret) {
    int p = std::clamp(caret, 0, int(text.size()));
    while (p > 0 && isWordUnit(text[p - 1])) --p;
    return p;
}

std::pair<int, int> lineRange(QStringView text, int line) {
    const int n = int(text.size());
    int start = 0;
    for (int i = 1; i < line; ++i) {
        int next = start;
        while (next < n && text[next] != u'\n') ++next;
        if (next >= n) break;
        start = next + 1;
    }
    int end = start;
    while (end < n && text[end] != u'\n') ++end;
    if (end > start && text[end - 1] == u'\r') --end;
    return {start, end - start};
}

bool dotAsksMembers(QStringView text, int dotAt) {
    // A dot at offset 0 has no character before it to judge.
    if (dotAt < 1 || dotAt >= int(text.size()) || text[dotAt] != u'.') return false;
    const QChar c = text[dotAt - 1];
    return !c.isSurrogate() && (c.isLetterOrNumber() || c.isMark() || c == u']' || c == u')');
}

}  // namespace pevra::editor

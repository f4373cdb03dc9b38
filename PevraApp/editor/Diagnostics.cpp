/*
 * Turns the server's line and character positions into offsets in the editor's text and keeps
 * those offsets usable while the text is edited. Conversion builds a table of line starts once,
 * clamps both ends of a range against it, and sorts the result. The shift functions then adjust
 * stored offsets in place after an edit, without looking at the text.
 */
#include "editor/Diagnostics.h"

#include <algorithm>

namespace pevra::editor {

namespace {

// The offset of (line, character), kept within that line; past the last line, the text's end.
int offsetOf(QStringView text, const std::vector<int>& lineStarts, int64_t line, int64_t character) {
    const int n = int(text.size());
    line = std::max<int64_t>(line, 0);
    character = std::max<int64_t>(character, 0);
    if (line >= int64_t(lineStarts.size())) return n;
    const int start = lineStarts[size_t(line)];
    const int end = line + 1 < int64_t(lineStarts.size()) ? lineStarts[size_t(line + 1)] - 1 : n;
    return int(std::min<int64_t>(start + character, end));
}

bool isWordUnit(QChar c) { return !c.isSurrogate() && (c == u'_' || c.isLetterOrNumber() || c.isMark()); }

}  // namespace

std::vector<CodeDiagnostic> convertDiagnostics(QStringView text, const std::vector<SourceKitLSP::Diagnostic>& server) {
    const int n = int(text.size());
    std::vector<int> lineStarts{0};
    for (int i = 0; i < n; ++i)
        if (text[i] == u'\n') lineStarts.push_back(i + 1);
    std::vector<CodeDiagnostic> out;
    for (const auto& d : server) {
        if (d.severity > 3) continue;
        const int start = offsetOf(text, lineStarts, d.line, d.character);
        const int end = offsetOf(text, lineStarts, d.endLine, d.endCharacter);
        CodeDiagnostic c;
        c.location = start;
        c.length = std::max(0, end - start);
        // Reversed ranges arrive here too, since their length was raised to 0.
        if (c.length == 0) {
            int word = 0;
            while (start + word < n && isWordUnit(text[start + word])) ++word;
            c.length = word >= 2 ? word : 1;
            // At the end of the text the mark moves back onto the last character: an empty range
            // at 5 in "let x" becomes location 4, length 1. An empty text gives location 0, length
            // 0.
            if (c.location + c.length > n) {
                c.location = std::max(0, n - 1);
                c.length = n > 0 ? 1 : 0;
            }
        }
        // A severity below 1 counts as an error.
        c.severity = int(std::max<int64_t>(d.severity, 1));
        const QString message = QString::fromStdString(d.message);
        c.message = message.left(message.indexOf(u'\n') < 0 ? message.size() : message.indexOf(u'\n'));
        c.line = int(std::max<int64_t>(d.line, 0)) + 1;
        out.push_back(std::move(c));
    }
    // Stable, so diagnostics with equal start and severity keep the server's order.
    std::stable_sort(out.begin(), out.end(), [](const CodeDiagnostic& a, const CodeDiagnostic& b) {
        return a.location != b.location ? a.location < b.location : a.severity < b.severity;
    });
    return out;
}

// Ranges starting at or behind the removed text move, and ranges around the edit's position grow
// or shrink but keep at least length 1. Removing 3 at 10 moves a start of 13 to 10 and cuts a
// range at 8 from length 6 to 3.
void shiftDiagnostics(std::vector<CodeDiagnostic>& diagnostics, int location, int change) {
    if (change == 0) return;
    const int removed = change < 0 ? -change : 0;
    for (auto& d : diagnostics) {
        if (d.location >= location + removed) {
            d.location += change;
        } else if (d.location < location && d.location + d.length > location) {
            d.length = std::max(1, d.length + change);
        }
    }
}

void shiftStops(std::vector<std::pair<int, int>>& stops, int location, int change) {
    if (change == 0) return;
    for (auto& [start, length] : stops)
        if (start >= location) start += change;
}

// The count includes the first diagnostic itself, so three on a line read as "2 more". Lines are
// compared by the number stored at conversion, which edits do not change.
QString pillText(const std::vector<CodeDiagnostic>& diagnostics, const CodeDiagnostic& first) {
    const auto n = std::count_if(diagnostics.begin(), diagnostics.end(),
                                 [&](const CodeDiagnostic& d) { return d.line == first.line; });
    if (n < 2) return first.message;
    return first.message + QStringLiteral("  \u00B7  ") + QString::number(n - 1) + QStringLiteral(" more");
}

}  // namespace pevra::editor

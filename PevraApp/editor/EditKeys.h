#pragma once
#include <QString>
#include <QStringView>

#include <utility>

namespace pevra::editor {

/// One replacement of the text: [start, start + length) becomes `insert`, then the caret goes to
/// `caret`.
struct TextReplace {
    int start = 0;
    int length = 0;
    QString insert;
    int caret = 0;
    bool operator==(const TextReplace&) const = default;
};

inline constexpr QStringView indentUnit = u"    ";

/// Return: a line break and the line's indentation, one level deeper after an opening bracket
/// or a colon; an empty pair of braces splits over three lines with the caret in the middle.
TextReplace newlineEdit(QStringView text, int selStart, int selEnd);

/// The start of the word that ends at `caret`: letters, marks, numbers and "_"; a surrogate
/// stops the walk.
int wordStart(QStringView text, int caret);

/// The 1-based line's range without its line break: line 1 or less is the first line, a line
/// past the end the last one.
std::pair<int, int> lineRange(QStringView text, int line);

/// Whether a "." just typed at `dotAt` asks for members: after a letter, digit, "]" or ")".
bool dotAsksMembers(QStringView text, int dotAt);

}  // namespace pevra::editor

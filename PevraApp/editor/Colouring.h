#pragma once
#include <QColor>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace pevra::editor {

/// What a file is coloured and completed as, by its lower-cased extension.
enum class Language { swift, objc, json, plain };
Language languageOf(const QString& path);
QString languageName(Language language);
Language languageNamed(const QString& name);

enum class SyntaxRole : uint8_t { plain, type, keyword, number, attribute, string, comment };

/// One run of a single colour, in UTF-16 units of the coloured text.
struct ColourSpan {
    int start = 0;
    int length = 0;
    SyntaxRole role = SyntaxRole::plain;
    bool operator==(const ColourSpan&) const = default;
};

/// Texts this long or longer are not coloured as a whole; only the window around the caret is.
constexpr int wholeColourLimit = 400000;

/// The 90 words of the editor: keyword colouring and keyword completions use the letter-initial
/// ones; the "@"/"#" ones are coloured as attributes.
const QStringList& editorKeywords();
QStringList letterKeywords();

enum class MarkColour { error, warning, note };
QColor syntaxColour(SyntaxRole role, bool dark);
QColor markColour(MarkColour mark, bool dark);

/// One colouring rule: a QRegularExpression pattern (PCRE syntax, Unicode properties on) and
/// the role of its matches. `multiline` makes "^"/"$" match at line edges.
struct ColourRule {
    QString pattern;
    SyntaxRole role = SyntaxRole::plain;
    bool multiline = false;
};

/// The rules in the order they are applied; later ones win where matches overlap.
const std::vector<ColourRule>& colourRules();

/// The rules applied in order over text[from, to): later rules win where matches overlap. The
/// range is matched on its own (its edges are the text's edges). Plain runs are left out.
std::vector<ColourSpan> colourSpans(QStringView text, int from, int to);

}  // namespace pevra::editor

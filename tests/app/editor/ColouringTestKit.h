#pragma once
// Colour runs written as text, so a test states what it expects as "role:text" pairs.
#include "editor/Colouring.h"

#include <QString>
#include <QStringList>

namespace pevra::editor::testkit {

inline const char* roleName(SyntaxRole r) {
    switch (r) {
    case SyntaxRole::type: return "type";
    case SyntaxRole::keyword: return "keyword";
    case SyntaxRole::number: return "number";
    case SyntaxRole::attribute: return "attribute";
    case SyntaxRole::string: return "string";
    case SyntaxRole::comment: return "comment";
    case SyntaxRole::plain: break;
    }
    return "plain";
}

// "role:text" for each coloured run, joined by blanks.
inline QString described(const QString& text) {
    QStringList out;
    for (const auto& s : colourSpans(text, 0, int(text.size())))
        out << QString("%1:%2").arg(roleName(s.role), text.mid(s.start, s.length));
    return out.join(' ');
}

}  // namespace pevra::editor::testkit

#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class QQmlEngine;
class QJSEngine;

namespace pevra {

/// One symbol of the kit: its name, the name of the icon drawn for it in the icon font, and that
/// icon's code point.
struct SymbolGlyph {
    const char* name;
    const char* icon;
    char16_t codepoint;
};

/// The kit's symbols: the platform's symbol names, as the views spell them, drawn as glyphs of
/// one icon font.
class Symbols : public QObject {
    Q_OBJECT
    /// The icon font every symbol is drawn in.
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    static Symbols& shared();
    static Symbols* create(QQmlEngine*, QJSEngine*);

    static QString family() { return QStringLiteral("Material Icons"); }
    /// A symbol name of the kit ("checkmark", "exclamationmark.triangle", ...) as its glyph in
    /// `family`; a name the kit does not know draws nothing and is logged once.
    Q_INVOKABLE static QString glyph(const QString& name);
    static bool has(const QString& name);
    static QStringList names();
    static const std::vector<SymbolGlyph>& glyphs();

private:
    using QObject::QObject;
};

}  // namespace pevra

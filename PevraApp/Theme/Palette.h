#pragma once
#include <QColor>
#include <QString>
#include <QStringList>

#include <vector>

namespace pevra {

/// The kit's colour table: every colour a fixed light/dark pair, the members derived from them,
/// and the fixed ones.
struct Palette {
    /// Every colour name the kit knows (pairs, derived and fixed), for tests and galleries.
    static QStringList names();
    /// A named colour under the light (`dark` false) or dark appearance; derived members
    /// ("panel", "hairline", "fillHover", ...) and the "NS" spellings resolve too. A string
    /// that names no member is read as a colour ("#rrggbb"); invalid when it is neither.
    static QColor resolved(const QString& name, bool dark);
    /// The colours of the numbered markers over the phone's screen.
    static std::vector<QColor> markers();
};

}  // namespace pevra

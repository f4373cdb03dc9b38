#pragma once
#include <QImage>

namespace pevra {

/// The app's icon art until the mascot drawing arrives: a rounded tile with a face, in a light
/// and a dark variant, at any pixel size.
QImage appIconImage(bool dark, int pixels);

}  // namespace pevra

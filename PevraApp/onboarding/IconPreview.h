#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

namespace pevra::IconPreview {

inline constexpr int pngSide = 1024;

/// The app icon of a new project called `name`: its letter tile drawn to fill a 1024 x 1024
/// RGBA bitmap, as PNG bytes; none when the bitmap cannot be made or encoded.
std::optional<QByteArray> png(const QString& name);

}  // namespace pevra::IconPreview

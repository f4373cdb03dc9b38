#pragma once
#include <QImage>
#include <QString>

#include <optional>

/// A picture for every open project: the person's own app icon when one can be found, else a
/// letter tile. All three block on the disk and may run on any thread (with a QGuiApplication
/// in the process, for the tile's font). Nothing is written.
namespace pevra::AppIconFinder {

/// The largest PNG (by file size) of the project's app-icon sets: "AppIcon.appiconset" first,
/// then shorter paths first. Looks at no more than 20000 entries of the tree, never follows a
/// link, and never walks build products, dependency checkouts or hidden folders.
std::optional<QImage> fromAssets(const QString& folder);

/// An "AppIcon*.png" of an app called `name` that Xcode itself built for the simulator, from the
/// default DerivedData folder's "Pevra*" entries; the longest file name wins.
std::optional<QImage> fromBuiltApp(const QString& name);

/// A 256 x 256 tile: a gradient whose hue comes from the name, and the name's first letter in
/// white. The same name always gives the same tile. Never fails.
QImage tile(const QString& name);

/// The tile's gradient hue for a name, 0 to 1.
double tileHue(const QString& name);

}  // namespace pevra::AppIconFinder

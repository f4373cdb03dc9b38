#pragma once
#include <QImage>

#include <functional>

namespace pevra {

/// The icons' drawings, which the program plugs in (the mascot's area sits above the shell).
struct IconArt {
    std::function<QImage(bool dark, int pixels)> appIcon;  // the window icon
    std::function<QImage(bool dark)> trayImage;            // the status-area item
};
IconArt& iconArt();

/// The app's icon, light or dark, `pixels` square: the plugged-in art, else a plain tile with a
/// face (tests that plug in nothing).
QImage appIconImage(bool dark, int pixels);
/// The status-area item's picture for a light or dark panel.
QImage trayIconImage(bool dark);

}  // namespace pevra

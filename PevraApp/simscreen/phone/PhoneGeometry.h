#pragma once
#include "simscreen/DeviceGeometry.h"

#include <QSizeF>
#include <QString>

namespace pevra {

/// Where the phone sits in the space the column leaves it: the body in the device's proportions,
/// the bezel and the clipped screen inside it.
struct PhoneGeometry {
    double aspect = 0;     // width / height as drawn (turned for landscape)
    double width = 0;      // body width W
    double bezel = 0;      // b
    double screenWidth = 0;
    double screenHeight = 0;
    double screenRadius = 0;  // r
    double bodyRadius = 0;    // R = b + r
    double bodyHeight = 0;

    static PhoneGeometry fit(QSizeF reader, const DeviceGeometry& device, const QString& orientation);
    /// "geo <w>x<h> screen <sw>x<sh> bezel <b> radius <r>", each number cut to an integer; a number
    /// that is not finite reads 0 so the line stays readable.
    static QString debugLine(QSizeF reader, const PhoneGeometry& g);
};

}  // namespace pevra

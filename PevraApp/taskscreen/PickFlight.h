#pragma once
#include "project/PickedElement.h"

#include <QPointF>
#include <QUuid>

namespace pevra {

/// One picked element in the air between the simulator screen and the composer, in the task
/// card's coordinates. The element may be replaced by a refined pick while it flies.
struct PickFlight {
    QUuid id = QUuid::createUuid();
    PickedElement element;
    int number = 1;
    QPointF from;
    QPointF to;
    bool landed = false;
};

/// The numbered chip of a picked element.
namespace PickChip {
/// The palette entry of pick number `number` (from 1); numbers below 1 take the first entry.
inline int paletteIndex(int number, int paletteSize) {
    if (paletteSize <= 0) return 0;
    return number < 1 ? 0 : (number - 1) % paletteSize;
}
}  // namespace PickChip

}  // namespace pevra

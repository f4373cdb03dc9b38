/*
 * Fits the phone's body to the available space: the setters store a changed input and call
 * `relayout`, which combines it with the current orientation and signals only when a compared
 * measure differs.
 */
#include "simscreen/phone/PhoneBodyModel.h"

#include "simscreen/ScreenDiagnostics.h"
#include "shell/SetIfChanged.h"

namespace pevra {

void PhoneBodyModel::setGeometry(double aspect, double cornerFraction) {
    DeviceGeometry g{aspect, cornerFraction};
    if (!assignIfChanged(geometry_, g)) return;
    relayout();
}

void PhoneBodyModel::setReader(QSizeF size) {
    if (!assignIfChanged(reader_, size)) return;
    relayout();
}

void PhoneBodyModel::relayout() {
    // With no orientation callback the body is laid out as portrait.
    const QString orientation = orientation_ ? orientation_() : QStringLiteral("portrait");
    const PhoneGeometry next = PhoneGeometry::fit(reader_, geometry_, orientation);
    ScreenDiagnostics::notePhoneColumn(PhoneGeometry::debugLine(reader_, next));
    const bool same = next.width == shape_.width && next.bodyHeight == shape_.bodyHeight &&
                      next.screenRadius == shape_.screenRadius && next.bezel == shape_.bezel;
    shape_ = next;
    if (!same) emit shapeChanged();
}

}  // namespace pevra

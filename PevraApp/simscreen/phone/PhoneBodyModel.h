#pragma once
#include "simscreen/DeviceGeometry.h"
#include "simscreen/phone/PhoneGeometry.h"

#include <QObject>
#include <QSizeF>
#include <QString>

#include <functional>

namespace pevra {

/// The phone's body in the space the column has: its size, bezel and radii, fitted to the
/// device's screen shape and turned for the device's orientation. GUI thread.
class PhoneBodyModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSizeF reader READ reader WRITE setReader NOTIFY shapeChanged)
    Q_PROPERTY(double bodyWidth READ bodyWidth NOTIFY shapeChanged)
    Q_PROPERTY(double bodyHeight READ bodyHeight NOTIFY shapeChanged)
    Q_PROPERTY(double bezel READ bezel NOTIFY shapeChanged)
    Q_PROPERTY(double screenWidth READ screenWidth NOTIFY shapeChanged)
    Q_PROPERTY(double screenHeight READ screenHeight NOTIFY shapeChanged)
    Q_PROPERTY(double screenRadius READ screenRadius NOTIFY shapeChanged)
    Q_PROPERTY(double bodyRadius READ bodyRadius NOTIFY shapeChanged)

public:
    /// `orientation`: the device's, asked at each layout.
    explicit PhoneBodyModel(std::function<QString()> orientation, QObject* parent = nullptr)
        : QObject(parent), orientation_(std::move(orientation)) {}

    const DeviceGeometry& geometry() const { return geometry_; }
    Q_INVOKABLE void setGeometry(double aspect, double cornerFraction);
    QSizeF reader() const { return reader_; }
    void setReader(QSizeF size);
    const PhoneGeometry& shape() const { return shape_; }
    double bodyWidth() const { return shape_.width; }
    double bodyHeight() const { return shape_.bodyHeight; }
    double bezel() const { return shape_.bezel; }
    double screenWidth() const { return shape_.screenWidth; }
    double screenHeight() const { return shape_.screenHeight; }
    double screenRadius() const { return shape_.screenRadius; }
    double bodyRadius() const { return shape_.bodyRadius; }
    /// Fits the body again (the orientation changed).
    void relayout();

signals:
    void shapeChanged();

private:
    std::function<QString()> orientation_;
    DeviceGeometry geometry_;
    QSizeF reader_;
    PhoneGeometry shape_;
};

}  // namespace pevra

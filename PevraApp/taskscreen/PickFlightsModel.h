#pragma once
#include "project/PickedElement.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUuid>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pevra {

class AppTimer;

/// Picked screen elements flying from the simulator screen to the composer as numbered chips.
/// Every point is in the task view's root coordinates. The draft is reached through `Draft`
/// hooks, so the composer's own draft type plugs in.
class PickFlightsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList flights READ flightsList NOTIFY flightsChanged)

public:
    struct Flight {
        QUuid id;
        PickedElement element;
        int number = 0;
        QPointF from;
        QPointF to;
        bool landed = false;
    };
    /// The message draft as the flights need it.
    struct Draft {
        std::function<int()> attachments;    // files and picks
        std::function<std::vector<PickedElement>()> picks;
        std::function<void(int index)> removePick;  // index into picks()
        std::function<void(const PickedElement&)> addPick;
    };
    /// Where things are now; a width of 1 or less means "not measured yet".
    struct Geometry {
        QRectF screenFrameInTask;
        QSizeF screenSize;
        QRectF composerFrame;
        bool reduceMotion = false;
    };

    explicit PickFlightsModel(QObject* parent = nullptr);
    ~PickFlightsModel() override;

    Draft& draft() { return draft_; }
    void setGeometry(const Geometry& g) { geometry_ = g; }
    Q_INVOKABLE void setGeometry(const QRectF& screenFrameInTask, const QSizeF& screenSize, const QRectF& composerFrame,
                                 bool reduceMotion) {
        geometry_ = {screenFrameInTask, screenSize, composerFrame, reduceMotion};
    }

    /// Two picks are the same element when frame, label and role agree (not the pick's id).
    static bool sameElement(const PickedElement& a, const PickedElement& b);

    /// One pick: takes a picked element out again, or flies it in (or adds it at once).
    void pickFlight(const PickedElement& element);
    /// A refined pick for a flight still in the air replaces its element.
    /// A refined pick for a chip in the air; false when no flight carries that element.
    bool updatePick(const PickedElement& element);
    const std::vector<Flight>& flights() const { return flights_; }

signals:
    void flightsChanged();

private:
    void land(const QUuid& id);
    QVariantList flightsList() const;

    Draft draft_;
    Geometry geometry_;
    std::vector<Flight> flights_;
    std::vector<std::shared_ptr<AppTimer>> landings_;
};

/// The ring that follows the phone's outline: its clamped corner radius, the band (outer and
/// inner rounded rectangles, drawn odd-even) and the square the turning light needs.
struct RingGeometry {
    double radius = 0;        // clamped to half the width and height
    QRectF outer;
    QRectF inner;             // 3 pt in from the outer edge
    double innerRadius = 0;   // radius - 3, not below 0
    double sweepSide = 0;     // the diagonal: covers the band at every angle
    double glowWidth = 14;
};
RingGeometry ringGeometry(const QSizeF& size, double cornerRadius);

/// The ring's geometry for QML.
class RingShape : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QVariantMap geometry(double width, double height, double cornerRadius) const;
};

}  // namespace pevra

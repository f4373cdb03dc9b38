#pragma once
#include "project/PickedElement.h"
#include "project/SessionPort.h"
#include "support/Clock.h"

#include <QColor>
#include <QObject>
#include <QRectF>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace pevra {

class GuiPost;

/// Picking elements of the running app's screen, as the screen's outline and the task's pick pill
/// show it: the pick mode, the element under the pointer, the picked one and its refinement from
/// the app, and the markers of the picks the composer holds.
class ElementPicks : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pickMode READ pickMode WRITE setPickMode NOTIFY pickModeChanged)
    Q_PROPERTY(QVariant pickHover READ pickHoverValue NOTIFY pickHoverChanged)
    Q_PROPERTY(QVariant picked READ pickedValue WRITE setPickedValue NOTIFY pickedChanged)
    Q_PROPERTY(QVariant pickUpdate READ pickUpdateValue NOTIFY pickUpdateChanged)
    Q_PROPERTY(QVariantList pickMarkers READ pickMarkersList WRITE setPickMarkersList NOTIFY pickMarkersChanged)
    Q_PROPERTY(QRectF screenFrameInTask MEMBER screenFrameInTask)

public:
    /// `session` is the project's current session, whose app lists and refines the elements.
    ElementPicks(const std::shared_ptr<SessionPort>& session, std::shared_ptr<GuiPost> gui, QObject* parent);

    bool pickMode() const { return pickMode_; }
    void setPickMode(bool on);
    const std::optional<PickedElement>& pickHover() const { return pickHover_; }
    const std::optional<PickedElement>& picked() const { return picked_; }
    void setPicked(std::optional<PickedElement> e);
    /// The composer sets a refined pick back to none once it has been applied.
    void setPickUpdate(std::optional<PickedElement> e);
    const std::optional<PickedElement>& pickUpdate() const { return pickUpdate_; }
    const std::vector<PickedElement>& pickMarkers() const { return pickMarkers_; }
    void setPickMarkers(std::vector<PickedElement> markers);
    const std::vector<PickedElement>& pickElements() const { return pickElements_; }
    std::optional<PickedElement> pickElement(QPointF p) const;
    Q_INVOKABLE void hover(QPointF p);
    /// The pointer left the screen: nothing is under it any more.
    Q_INVOKABLE void clearHover();
    Q_INVOKABLE bool pick(QPointF p);
    Q_INVOKABLE void refreshPickElements();
    /// The palette index of pick number n (from 1); the hover and pill take the next pick's.
    Q_INVOKABLE static int markerIndex(int number) { return ((number - 1) % 8 + 8) % 8; }
    Q_INVOKABLE int nextMarkerIndex() const { return int(pickMarkers_.size() % 8); }
    Q_INVOKABLE QColor markerColor(int number) const;
    QRectF screenFrameInTask;
    /// The element list is asked for again once it is older than this.
    static constexpr double pickListAge = 1.2;

signals:
    void pickModeChanged();
    void pickHoverChanged();
    void pickedChanged();
    void pickUpdateChanged();
    void pickMarkersChanged();
    void pickElementsChanged();

private:
    QVariant pickHoverValue() const { return pickHover_ ? QVariant::fromValue(*pickHover_) : QVariant(); }
    QVariant pickedValue() const { return picked_ ? QVariant::fromValue(*picked_) : QVariant(); }
    void setPickedValue(const QVariant& v);
    QVariant pickUpdateValue() const { return pickUpdate_ ? QVariant::fromValue(*pickUpdate_) : QVariant(); }
    QVariantList pickMarkersList() const;
    void setPickMarkersList(const QVariantList& list);

    const std::shared_ptr<SessionPort>& session_;
    const std::shared_ptr<GuiPost> gui_;
    bool pickMode_ = false;
    std::optional<PickedElement> pickHover_;
    std::optional<PickedElement> picked_;
    std::optional<PickedElement> pickUpdate_;
    std::vector<PickedElement> pickMarkers_;
    std::vector<PickedElement> pickElements_;
    std::optional<Clock::TimePoint> pickElementsAt_;
    bool pickRefreshing_ = false;
};

}  // namespace pevra

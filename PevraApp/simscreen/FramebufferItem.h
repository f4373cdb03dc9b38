#pragma once
#include "simscreen/FramebufferView.h"
#include "simscreen/InputMapper.h"

#include <QPointer>
#include <QQuickItem>

#include <memory>

namespace pevra {

class FlickLine;

/// Draws a FramebufferView's frame, fitted and turned for the orientation, and turns the
/// person's clicks, drags, scrolls and keys into touches and key operations.
class FramebufferItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(pevra::FramebufferView* view READ view WRITE setView NOTIFY viewChanged)
    /// The turn drawn now, in degrees (animated by the wrapper towards the orientation's angle).
    Q_PROPERTY(double displayAngle READ displayAngle WRITE setDisplayAngle NOTIFY displayAngleChanged)
    Q_PROPERTY(QRectF portraitRect READ portraitRect NOTIFY screenGeometryChanged)
    Q_PROPERTY(QRectF drawnRect READ drawnRect NOTIFY screenGeometryChanged)
    Q_PROPERTY(double screenScale READ screenScale NOTIFY screenGeometryChanged)
public:
    explicit FramebufferItem(QQuickItem* parent = nullptr);
    ~FramebufferItem() override;

    FramebufferView* view() const { return view_; }
    void setView(FramebufferView* view);
    double displayAngle() const { return displayAngle_; }
    void setDisplayAngle(double degrees);
    QRectF portraitRect() const;
    QRectF drawnRect() const;
    /// View points per device point.
    double screenScale() const;
    ScreenGeometry screenGeometry() const;

    /// The pixel size of the picture the scene graph draws now (probes): under the software
    /// renderer the frame fitted to the drawn size, else the frame's own.
    QSize textureSize() const { return textureSize_; }
    /// The view point of a device point (probes).
    Q_INVOKABLE QPointF viewPoint(QPointF devicePoint) const;
    /// Sends the control operation the way the view model forwards: only while the app runs.
    static void forward(QObject* vm, const QVariantMap& op);

signals:
    void viewChanged();
    void displayAngleChanged();
    void screenGeometryChanged();
    void focusMoved(bool forward);

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void hoverMoveEvent(QHoverEvent* e) override;
    void hoverLeaveEvent(QHoverEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    InputMapper::Sinks sinks();
    void frameArrived();
    void noteLayout();

    QPointer<FramebufferView> view_;
    double displayAngle_ = 0;
    std::unique_ptr<InputMapper> input_;
    std::shared_ptr<FlickLine> flicks_;
    quint64 drawnFrame_ = ~0ull;
    QSize fittedSize_;
    QSize textureSize_;
    QPointer<QQuickWindow> watchedWindow_;
};

}  // namespace pevra

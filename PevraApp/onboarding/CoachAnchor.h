#pragma once
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QString>

namespace pevra {

class Coach;

/// Marks the item it fills (`anchors.fill: parent`) as a place of the guided tour. While a tour
/// runs it reports the place's window frame to the coach when it changes and once a frame from
/// the window's `afterAnimating` (a moving ancestor sends no signal of its own), and withdraws it
/// when hidden or gone. Outside a tour it tracks nothing.
class CoachAnchor : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString place READ place WRITE setPlace NOTIFY placeChanged)
    // The place's own corner radius, which the cut-out around it follows.
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius_ NOTIFY placeChanged)

public:
    explicit CoachAnchor(QQuickItem* parent = nullptr);
    ~CoachAnchor() override;
    /// Tests: the coach the anchor reports to (the shared one by default).
    void setCoach(Coach* coach);

    QString place() const { return place_; }
    void setPlace(const QString& place);

signals:
    void placeChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& next, const QRectF& old) override;

private:
    void follow();
    void report();
    void withdraw();
    bool onScreen() const;

    QPointer<Coach> coach_;
    QString place_;
    QMetaObject::Connection frameTick_;
    QMetaObject::Connection running_;
    QRectF reported_;
    qreal cornerRadius_ = 0;
    bool hasReported_ = false;
};

/// A project name's letter tile, scaled to the item and clipped to its corner radius.
class IconTile : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY nameChanged)
public:
    explicit IconTile(QQuickItem* parent = nullptr);
    QString name() const { return name_; }
    void setName(const QString& name);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    void paint(QPainter* painter) override;

signals:
    void nameChanged();

private:
    QString name_;
    qreal radius_ = 0;
};

}  // namespace pevra

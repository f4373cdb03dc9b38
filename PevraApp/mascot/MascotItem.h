#pragma once
#include "mascot/MascotLoop.h"

#include <QQuickPaintedItem>

namespace pevra {

/// The live mascot: the figure at the item's width (height 0.82 × width) whose eyes blink and,
/// while thinking, glance about, while it is shown in a window. Mood: 0 ready, 1 thinking, 2 done.
class MascotItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(int mood READ mood WRITE setMood NOTIFY moodChanged)
    Q_PROPERTY(QColor ink READ ink WRITE setInk NOTIFY lookChanged)
    Q_PROPERTY(QColor paper READ paper WRITE setPaper NOTIFY lookChanged)
    Q_PROPERTY(bool animated READ animated WRITE setAnimated NOTIFY animatedChanged)
public:
    explicit MascotItem(QQuickItem* parent = nullptr, MascotLoop::Seams seams = MascotLoop::appSeams());

    int mood() const { return int(mood_); }
    void setMood(int mood);
    QColor ink() const { return ink_; }
    void setInk(const QColor& c);
    QColor paper() const { return paper_; }
    void setPaper(const QColor& c);
    bool animated() const { return animated_; }
    void setAnimated(bool on);
    MascotLoop& loop() { return loop_; }

    void paint(QPainter* painter) override;

signals:
    void moodChanged();
    void lookChanged();
    void animatedChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void restart();
    void restart(bool inWindow);

    MascotMood mood_ = MascotMood::ready;
    QColor ink_ = Qt::black, paper_ = Qt::white;
    bool animated_ = false;
    MascotLoop loop_;
};

}  // namespace pevra

#pragma once
#include <QColor>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace pevra {

/// How a task's status dot looks: the colour (a `Theme` name and an alpha) and whether it
/// breathes. `status` is the task record's status: "idle", "working", "needsReview", "done".
struct DotLook {
    QString color;
    double alpha = 1;
    bool animating = false;
    bool operator==(const DotLook&) const = default;
};

DotLook statusDotLook(const QString& status, bool live);

class StatusDots : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    /// {color, animating} for a task, under the effective appearance.
    Q_INVOKABLE QVariantMap look(const QString& status, bool live) const;
};

}  // namespace pevra

#pragma once
#include "support/Json.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <optional>

namespace pevra {

/// One element of the running app's screen, picked or under the pointer, with its wordings for
/// chips, pills and the agent's message. Coordinates are the simulated screen's points.
struct PickedElement {
    Q_GADGET
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(QPointF point MEMBER point)
    Q_PROPERTY(QString role MEMBER role)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString value MEMBER value)
    Q_PROPERTY(QString identifier MEMBER identifier)
    Q_PROPERTY(bool hasFrame READ hasFrame)
    Q_PROPERTY(QRectF frame READ frameRect)
    Q_PROPERTY(QStringList views MEMBER views)
    Q_PROPERTY(QStringList swiftUI MEMBER swiftUI)
    Q_PROPERTY(QString viewController MEMBER viewController)
    Q_PROPERTY(QStringList sources MEMBER sources)
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(QString place READ place)
    Q_PROPERTY(QString where READ where)
    Q_PROPERTY(QString prompt READ prompt)

public:
    QUuid id = QUuid::createUuid();
    QPointF point;
    QString role;
    QString label;
    QString value;
    QString identifier;
    /// x, y, width, height as the runtime gave them.
    std::optional<QRectF> frame;
    QStringList views;
    QStringList swiftUI;
    QString viewController;
    /// "Name in /path/File.swift:12", one per declared view name (filled by the refinement).
    QStringList sources;

    /// From a runtime reply: its "element" entry and its top-level "views", "swiftUI" and
    /// "viewController"; values of the wrong type read as empty.
    static PickedElement fromReply(QPointF point, const JSONValue& reply);
    /// Four finite-or-not numbers, exactly, else nothing.
    static std::optional<QRectF> frameOf(const JSONValue& value);
    static QStringList stringsOf(const JSONValue& value);

    QString title() const;
    QString place() const;
    QString where() const;
    QString prompt() const;

    /// A coordinate or size as a whole number, truncated toward zero; "?" when there is none.
    static QString whole(double v);
    /// Whether the frame holds the point, right and bottom edges outside.
    bool contains(QPointF p) const;
    double area() const;

    bool operator==(const PickedElement& o) const = default;

private:
    QString idText() const { return id.toString(QUuid::WithoutBraces); }
    bool hasFrame() const { return frame.has_value(); }
    QRectF frameRect() const { return frame.value_or(QRectF()); }
};

}  // namespace pevra

Q_DECLARE_METATYPE(pevra::PickedElement)

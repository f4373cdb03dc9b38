/*
 * Turns a runtime's JSON reply about a spot on the simulated screen into a value, and words that
 * value for people and for the agent. fromReply reads the reply leniently through frameOf and
 * stringsOf, so a malformed entry leaves its field empty and the rest still counts. The texts are
 * computed from the fields at each call, so sources filled in later show up at once. prompt builds
 * on title, while contains and area work on the optional frame and give false and 0 without one.
 */
#include "project/PickedElement.h"
#include "project/ReplyFields.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace pevra {

namespace {

const QString open = QStringLiteral("\u201C");
const QString close = QStringLiteral("\u201D");
const QString times = QStringLiteral("\u00D7");
// The chevron and the dot carry their own spaces, so the joins below add none.
const QString chevron = QStringLiteral(" \u203A ");
const QString dot = QStringLiteral(" \u00B7 ");

using replyfields::stringAt;

/// The label cut to 38 user-perceived characters and an ellipsis when it has more than 40.
QString shortLabel(const QString& label) {
    // Counting grapheme boundaries keeps an emoji or accented letter made of several code units
    // whole. The cut is noted at the 38th but used only once a 41st turns up: 40 characters come
    // back untouched, 41 become 38 and the ellipsis.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, label);
    int count = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() != -1) {
        ++count;
        if (count == 38) cut = finder.position();
        if (count > 40) return label.left(cut) + QStringLiteral("\u2026");
    }
    return label;
}

}  // namespace

QString PickedElement::whole(double v) {
    // 2^63 is the first value past the 64-bit range on both sides' magnitudes.
    constexpr double limit = 9223372036854775808.0;
    // Casting NaN, an infinity or an out-of-range double to long long is undefined, so those stop
    // here. -2^63 itself still fits, hence the strict comparison on that side. 12.9 gives "12" and
    // -3.7 gives "-3".
    if (!std::isfinite(v) || v >= limit || v < -limit) return QStringLiteral("?");
    return QString::number(static_cast<long long>(std::trunc(v)));
}

std::optional<QRectF> PickedElement::frameOf(const JSONValue& value) {
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    for (const auto& n : value)
        if (!n.is_number()) return std::nullopt;
    return QRectF(value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>());
}

QStringList PickedElement::stringsOf(const JSONValue& value) {
    QStringList out;
    if (!value.is_array()) return out;
    for (const auto& s : value) {
        // One entry that is not text discards the whole list, so a chain of names is not shown
        // with a gap.
        if (!s.is_string()) return {};
        out << QString::fromStdString(s.get<std::string>());
    }
    return out;
}

PickedElement PickedElement::fromReply(QPointF point, const JSONValue& reply) {
    PickedElement e;
    // Set before the reply is examined, so title still has coordinates to fall back on when the
    // reply is not an object.
    e.point = point;
    if (!reply.is_object()) return e;
    if (auto it = reply.find("element"); it != reply.end() && it->is_object()) {
        e.role = stringAt(*it, "role");
        e.label = stringAt(*it, "label");
        e.value = stringAt(*it, "value");
        e.identifier = stringAt(*it, "identifier");
        if (auto f = it->find("frame"); f != it->end()) e.frame = frameOf(*f);
    }
    if (auto it = reply.find("views"); it != reply.end()) e.views = stringsOf(*it);
    if (auto it = reply.find("swiftUI"); it != reply.end()) e.swiftUI = stringsOf(*it);
    e.viewController = stringAt(reply, "viewController");
    return e;
}

// The first name available wins: label, identifier, outermost list entries, role, then the point.
// A role of "button" with the label Save reads as the role followed by the quoted label; without a
// role, "element" takes its place.
QString PickedElement::title() const {
    const QString who = role.isEmpty() ? QStringLiteral("element") : role;
    if (!label.isEmpty()) return who + ' ' + open + shortLabel(label) + close;
    if (!identifier.isEmpty()) return who + " #" + identifier;
    if (!views.isEmpty()) return views.first();
    if (!swiftUI.isEmpty()) return swiftUI.first();
    if (!role.isEmpty()) return role;
    return "element at " + whole(point.x()) + ',' + whole(point.y());
}

QString PickedElement::place() const {
    if (!sources.isEmpty()) {
        // The path follows the last " in ", so "Row in /app/Row.swift:12" gives
        // "/app/Row.swift:12" and then "Row.swift:12".
        const QStringList pieces = sources.first().split(QStringLiteral(" in "), Qt::SkipEmptyParts);
        if (!pieces.isEmpty()) return pieces.last().section('/', -1);
    }
    // SwiftUI names come first and UIKit names fill what is left of three: two of the former and
    // four of the latter keep both SwiftUI names and one view.
    QStringList names = swiftUI + views;
    names = names.mid(0, 3);
    if (names.isEmpty()) return viewController;
    QString out = names.join(chevron);
    if (!viewController.isEmpty() && !names.contains(viewController)) out += dot + viewController;
    return out;
}

QString PickedElement::where() const {
    const QString at = whole(point.x()) + ',' + whole(point.y());
    if (!frame) return "at " + at + " pt";
    return whole(frame->width()) + times + whole(frame->height()) + " pt at " + at;
}

QString PickedElement::prompt() const {
    QStringList parts{title()};
    // Without a label, title already shows the identifier, so it is added only when the label took
    // its place.
    if (!identifier.isEmpty() && !label.isEmpty()) parts << "id " + identifier;
    if (!value.isEmpty() && value != label) parts << "value " + open + value + close;
    if (frame) {
        const double minX = std::min(frame->x(), frame->x() + frame->width());
        const double minY = std::min(frame->y(), frame->y() + frame->height());
        parts << "frame " + whole(minX) + ',' + whole(minY) + ' ' + whole(frame->width()) + times + whole(frame->height()) +
                     " pt";
    }
    parts << "at " + whole(point.x()) + ',' + whole(point.y()) + " pt";
    if (!swiftUI.isEmpty()) parts << "SwiftUI: " + swiftUI.join(chevron);
    if (!views.isEmpty()) parts << "UIKit: " + views.join(chevron);
    if (!viewController.isEmpty()) parts << "screen: " + viewController;
    if (!sources.isEmpty()) parts << "defined in: " + sources.join(", ");
    return parts.join("; ");
}

// Width and height may be negative, so the edges are sorted first: x 100 with width -20 covers 80
// up to, but not including, 100. Neighbours sharing an edge therefore do not both claim a point on
// it, and a frame of zero width or height holds no point.
bool PickedElement::contains(QPointF p) const {
    if (!frame) return false;
    const double x0 = std::min(frame->x(), frame->x() + frame->width());
    const double x1 = std::max(frame->x(), frame->x() + frame->width());
    const double y0 = std::min(frame->y(), frame->y() + frame->height());
    const double y1 = std::max(frame->y(), frame->y() + frame->height());
    return x0 <= p.x() && p.x() < x1 && y0 <= p.y() && p.y() < y1;
}

double PickedElement::area() const { return frame ? std::abs(frame->width() * frame->height()) : 0; }

}  // namespace pevra

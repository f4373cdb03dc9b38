/*
 * Paints line numbers and diagnostic marks by asking a QML text edit where its characters lie. A
 * change of any property, or a new list from the diagnostics controller, requests a repaint.
 * Painting checks the edit and its document, finds the lines in view, moves the painter into the
 * text's coordinates and then draws the numbers before the marks. The two drawing steps fetch the
 * document again without checking it, so they must run after those checks and after the
 * translation. Ranges are read from the controller at paint time; no copy is kept here.
 */
#include "editor/DecorationView.h"

#include "editor/Colouring.h"
#include "editor/DiagnosticsController.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>

#include <set>

namespace pevra::editor {

namespace {
constexpr qreal gutter = 44;

// Severities other than 1 and 2 fall through to the note colour.
QColor colourFor(int severity, bool dark) {
    if (severity == 2) return markColour(MarkColour::warning, dark);
    if (severity == 1) return markColour(MarkColour::error, dark);
    return markColour(MarkColour::note, dark);
}
}  // namespace

DecorationView::DecorationView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    // Properties bound with MEMBER emit this signal when QML changes them, so one connection
    // covers them all.
    connect(this, &DecorationView::inputsChanged, this, [this] { update(); });
}

QObject* DecorationView::diagnostics() const { return diagnostics_; }

// An object of another type casts to null and so clears the current controller.
void DecorationView::setDiagnostics(QObject* controller) {
    auto* d = qobject_cast<DiagnosticsController*>(controller);
    if (d == diagnostics_) return;
    // Without this the former controller would go on repainting the view.
    if (diagnostics_) disconnect(diagnostics_, nullptr, this, nullptr);
    diagnostics_ = d;
    if (d) connect(d, &DiagnosticsController::diagnosticsChanged, this, [this] { update(); });
    emit inputsChanged();
}

// Calls the edit's method by name and gives a rectangle in the edit's own coordinates. With no
// edit, or if the call fails, the result stays an empty rectangle at 0, 0.
QRectF DecorationView::rectAt(int position) const {
    QRectF r;
    if (textEdit_)
        QMetaObject::invokeMethod(textEdit_, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, position));
    return r;
}

// Steps 2.5 to the right at a time and swings between y and y + 1.6, the last step cut off at x1.
// From 0 to 7 with the bottom at 20 the points are (0, 17.5), (2.5, 19.1), (5, 17.5) and (7,
// 19.1).
QPolygonF DecorationView::zigzag(qreal x0, qreal x1, qreal bottom) {
    QPolygonF line;
    qreal y = bottom - 2.5;
    line << QPointF(x0, y);
    bool down = true;
    for (qreal x = x0; x < x1;) {
        x = std::min(x + 2.5, x1);
        line << QPointF(x, down ? y + 1.6 : y);
        down = !down;
    }
    return line;
}

void DecorationView::paint(QPainter* p) {
    if (!textEdit_) return;
    auto* doc = textEdit_->property("textDocument").value<QQuickTextDocument*>();
    if (!doc || !doc->textDocument()) return;
    QTextDocument* text = doc->textDocument();
    // Only the lines in view (grown by 20 above and below) are drawn.
    const qreal top = viewTop_ - 20, bottom = viewTop_ + (viewHeight_ > 0 ? viewHeight_ : height()) + 20;
    int first = 0, last = text->blockCount() - 1;
    int lo = 0, hi = last;
    while (lo < hi) {  // the first line whose bottom is in view
        const int mid = (lo + hi) / 2;
        if (rectAt(text->findBlockByNumber(mid).position()).bottom() < top) lo = mid + 1;
        else hi = mid;
    }
    first = lo;
    // Walks down from the first visible line, so the cost follows the height of the view and not
    // the length of the text.
    for (last = first; last + 1 < text->blockCount(); ++last)
        if (rectAt(text->findBlockByNumber(last + 1).position()).top() > bottom) break;
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(-viewLeft_, -viewTop_);  // drawn in the text's coordinates
    paintNumbers(p, first, last);
    paintDiagnostics(p);
}

void DecorationView::paintNumbers(QPainter* p, int first, int last) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    p->setFont(font);
    p->setPen(markColour(MarkColour::note, dark_));
    const QFontMetricsF metrics(font);
    auto* doc = textEdit_->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    for (int line = first; line <= last; ++line) {
        const QRectF r = rectAt(doc->findBlockByNumber(line).position());
        const QString number = QString::number(line + 1);
        const qreal w = metrics.horizontalAdvance(number);
        // Numbers are right-aligned to end 10 short of the gutter's edge: one that is 14 wide
        // starts at 44 - 14 - 10 = 20. Drawing at a point places the baseline there, hence the
        // ascent added to the line's top.
        p->drawText(QPointF(gutter - w - 10, r.top() + 2 + metrics.ascent()), number);
    }
}

void DecorationView::paintDiagnostics(QPainter* p) {
    if (!diagnostics_ || diagnostics_->diagnostics().empty()) return;
    auto* doc = textEdit_->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    // The document counts a closing paragraph separator as a character: "abc" counts 4 and has
    // length 3.
    const int length = doc->characterCount() - 1;
    const auto& list = diagnostics_->diagnostics();
    const qreal rightLimit = (viewRight_ > 0 ? viewRight_ : width()) - 14;
    // Lines that already have their dot and pill.
    std::set<int> marked;
    QFont pillFont;
    pillFont.setPixelSize(11);
    pillFont.setWeight(QFont::Medium);
    QFont bang;
    bang.setPixelSize(8);
    bang.setWeight(QFont::Black);
    for (const auto& d : list) {
        // Keeps the positions below inside the document. Past its end findBlock gives an invalid
        // block with position and length 0, which would send the underline loop back to the start.
        if (d.location + d.length > length) continue;
        const QColor colour = colourFor(d.severity, dark_);
        // Underline, one run per line of the range.
        QColor stroke = colour;
        stroke.setAlphaF(0.9f);
        p->setPen(QPen(stroke, 1));
        p->setBrush(Qt::NoBrush);
        for (int s = d.location; s < d.location + d.length;) {
            const QTextBlock b = doc->findBlock(s);
            // A block's length includes its separator. For a block at 10 with length 6, a range
            // from 12 to 20 is underlined from 12 to 15 and goes on at 16 in the next block.
            const int e = std::min(d.location + d.length, b.position() + b.length() - 1);
            const QRectF a = rectAt(s);
            // A range at a line's end has no width of its own: one character's worth.
            const qreal x1 = e > s ? rectAt(e).left() : a.left() + 7;
            p->drawPolyline(zigzag(a.left(), x1, a.bottom()));
            s = b.position() + b.length();
        }
        const QTextBlock block = doc->findBlock(std::min(d.location, std::max(0, length)));
        // Later diagnostics on a marked line keep the underline drawn above, and the pill shows
        // them as a count.
        if (!marked.insert(block.blockNumber()).second) continue;
        const QRectF line = rectAt(block.position());
        const qreal middle = line.center().y();
        p->setPen(Qt::NoPen);
        p->setBrush(colour);
        p->drawEllipse(QRectF(12, middle - 4.5, 9, 9));
        if (d.severity == 1 || d.severity == 2) {
            p->setPen(Qt::white);
            p->setFont(bang);
            p->drawText(QRectF(12, middle - 4.5 + 0.5, 9, 9), Qt::AlignCenter, QStringLiteral("!"));
        }
        const qreal x = rectAt(block.position() + block.length() - 1).left() + 18;
        const qreal room = rightLimit - x;
        // With too little room the pill is left out, while the dot and underline stay.
        if (room <= 70) continue;
        const QString text = pillText(list, d);
        const QFontMetricsF metrics(pillFont);
        // The 16 is the padding of 8 on both sides that the inner rectangle takes off again. With
        // 100 of room and a text 120 wide, the pill is 100 wide and the text is elided to 84.
        const qreal w = std::min(room, metrics.horizontalAdvance(text) + 16);
        QColor fill = colour;
        fill.setAlphaF(0.12f);
        p->setPen(Qt::NoPen);
        p->setBrush(fill);
        p->drawRoundedRect(QRectF(x, middle - 8.5, w, 17), 5, 5);
        p->setPen(colour);
        p->setFont(pillFont);
        const QRectF inner(x + 8, middle - 8.5 + 1.5, w - 16, 14);
        p->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, inner.width()));
    }
}

}  // namespace pevra::editor

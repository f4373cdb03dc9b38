#pragma once
#include <QPointer>
#include <QQuickPaintedItem>

namespace pevra::editor {

class CodeEditorController;
class DiagnosticsController;

/// Drawn over the editor's text and never takes the mouse: line numbers in the 44-point gutter,
/// zigzags under diagnosed ranges, one dot and one message pill per line. It covers the view only
/// (placed at `viewLeft`, `viewTop` in the text's coordinates): an item as large as the whole text
/// would paint a picture of the whole text at every change.
class DecorationView : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QQuickItem* textEdit MEMBER textEdit_ NOTIFY inputsChanged)
    Q_PROPERTY(QObject* diagnostics READ diagnostics WRITE setDiagnostics NOTIFY inputsChanged)
    Q_PROPERTY(qreal viewLeft MEMBER viewLeft_ NOTIFY inputsChanged)
    Q_PROPERTY(qreal viewTop MEMBER viewTop_ NOTIFY inputsChanged)
    Q_PROPERTY(qreal viewHeight MEMBER viewHeight_ NOTIFY inputsChanged)
    Q_PROPERTY(qreal viewRight MEMBER viewRight_ NOTIFY inputsChanged)
    Q_PROPERTY(bool dark MEMBER dark_ NOTIFY inputsChanged)
public:
    explicit DecorationView(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
    QObject* diagnostics() const;
    void setDiagnostics(QObject* controller);

    /// The zigzag under a run from x0 to x1 whose bottom is at y.
    static QPolygonF zigzag(qreal x0, qreal x1, qreal bottom);

signals:
    void inputsChanged();

private:
    QRectF rectAt(int position) const;
    void paintNumbers(QPainter* p, int first, int last);
    void paintDiagnostics(QPainter* p);

    QPointer<QQuickItem> textEdit_;
    QPointer<DiagnosticsController> diagnostics_;
    qreal viewLeft_ = 0, viewTop_ = 0, viewHeight_ = 0, viewRight_ = 0;
    bool dark_ = false;
};

}  // namespace pevra::editor

/*
 * Shows QML in a real QQuickView for tests and measures what was drawn. A Scene fixes motion and
 * appearance, loads the QML, shows the window and settles it; tests then find items by name or
 * text, map them to window coordinates, and grab an image to compare pixels with a tolerance.
 * Motion and Theme are shared by the process, so the latest Scene decides them for any other still
 * alive. After changing something, settle (or grab, which settles first) before looking.
 */
#include "AppTestKit.h"

#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

namespace pevra::apptest {

Scene::Scene(const QString& qml, QSize size, bool dark, const QVariantMap& properties, bool instant)
    : view_(std::make_unique<QQuickView>()) {
    // Motion, theme, import path and initial properties are all set before setSource, because
    // loading creates the items and evaluates their first bindings.
    Motion::shared().setInstant(instant);
    Theme::shared().setAppearance(dark ? AppearanceChoice::dark : AppearanceChoice::light);
    view_->engine()->addImportPath("qrc:/");
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setColor(Theme::shared().bg());
    view_->setInitialProperties(properties);
    QString path = qml;
    // Whatever is not the path of an existing file is taken as QML text, so a mistyped path ends
    // up as a QML syntax error in error().
    if (!QFileInfo(qml).isFile()) {
        // QML text: written to a file so that its imports resolve like a file's.
        path = dir_.filePath("scene.qml");
        // Closed, and so flushed, at the end of this block, before the view reads it.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(qml.toUtf8());
    }
    view_->setSource(QUrl::fromLocalFile(path));
    // A failed load does not stop the constructor: the window still shows, ok() turns false and
    // root() is null.
    if (view_->status() == QQuickView::Error) {
        QStringList errors;
        for (const auto& e : view_->errors()) errors << e.toString();
        error_ = errors.join("\n");
    }
    view_->resize(size);
    // The offscreen pointer rests at (10, 10): a window shown over it gets a late enter there,
    // which hovers whatever lies in its corner (the sidebar's edge strip) after the test moved on.
    QCursor::setPos(-100, -100);
    view_->show();
    settle();
}

// Members go in reverse order, so the view is destroyed before the temporary folder its QML came
// from.
Scene::~Scene() = default;

QQuickItem* Scene::root() const { return view_->rootObject(); }

// Searches depth first and gives the first match, so with repeated names an item wins over those
// below it.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

QQuickItem* shownText(QQuickItem* from, const QString& text, const char* type) {
    // A hidden item ends the search of its whole branch.
    if (!from || !from->isVisible()) return nullptr;
    // An item with no text property reads as an empty string here, so searching for empty text
    // matches it too.
    if (from->property("text").toString() == text && (!type || from->inherits(type))) return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = shownText(child, text, type)) return found;
    return nullptr;
}

QQuickItem* Scene::find(const QString& objectName) const {
    // Visual children: delegates and loaded items are not QObject children of the root.
    QQuickItem* r = root();
    if (QQuickItem* found = findItem(r, objectName)) return found;
    // The second search follows QObject ownership and reaches items that are not in the visual
    // tree below the root.
    return r ? r->findChild<QQuickItem*>(objectName) : nullptr;
}

QImage Scene::grab() {
    settle();
    // One fixed format, whatever the renderer delivers, keeps pixel comparisons alike.
    return view_->grabWindow().convertToFormat(QImage::Format_ARGB32);
}

namespace {

/// Whether a Loader from `item` down is still making its item: an asynchronous one makes it a few
/// objects at a time between frames.
bool loading(const QQuickItem* item) {
    if (!item) return false;
    // Checked by class name and number because Qt keeps the Loader's class private; 2 is its
    // Loading status.
    if (item->inherits("QQuickLoader") && item->property("status").toInt() == 2) return true;
    for (const QQuickItem* child : item->childItems())
        if (loading(child)) return true;
    return false;
}

}  // namespace

// Runs queued events, waits `ms` if asked, then waits for Loaders until they finish or the limit
// passes. Running out of time is not reported; the test then sees the page unfinished.
void Scene::settle(int ms) {
    QCoreApplication::processEvents();
    if (ms > 0) QTest::qWait(ms);
    // A test looks at pages whole, as a person sees them a few frames later.
    QDeadlineTimer limit(qint64(testkit::waitSeconds(10) * 1000));
    while (loading(root()) && !limit.hasExpired()) QTest::qWait(5);
    QCoreApplication::processEvents();
    // processEvents leaves deferred deletes alone when called outside an event loop, so they are
    // sent here; otherwise items already dropped could still be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

std::optional<QPointF> firstLinkIn(QQuickItem* editor, qreal y) {
    // Tries every second pixel and answers one further right, inside the link and not on its edge:
    // a link starting at 37 is met at 38 and gives 39.
    for (int x = 0; x < int(editor->width()); x += 2) {
        QString link;
        QMetaObject::invokeMethod(editor, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
        if (!link.isEmpty()) return editor->mapToScene(QPointF(x + 1, y));
    }
    return std::nullopt;
}

QString galleryFile(const QString& name) { return QString::fromStdString(pevra::testkit::sourceDir() + "/tests/app/Theme/qml") + "/" + name; }

int colorDistance(const QColor& a, const QColor& b) {
    // The largest difference counts, not the sum: (10, 20, 30) against (12, 15, 30) gives 5. Alpha
    // is compared as well.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                     std::abs(a.alpha() - b.alpha())});
}

QColor composite(const QColor& over, const QColor& under) {
    const double a = over.alphaF();
    // Black at half opacity over white gives 0 × 0.5 + 1 × 0.5 = 0.5 for each component. The
    // result is opaque, which holds only if `under` is.
    return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                            over.blueF() * a + under.blueF() * (1 - a), 1);
}

::testing::AssertionResult pixelIs(const QImage& image, int x, int y, const QColor& expected, int tolerance) {
    if (!image.valid(x, y)) return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is outside the image";
    const QColor got = image.pixelColor(x, y);
    const QColor& want = expected;
    // The tolerance is inclusive: at 3, a difference of 3 passes and 4 fails.
    if (colorDistance(got, want) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << got.name(QColor::HexArgb).toStdString()
                                         << ", expected " << want.name(QColor::HexArgb).toStdString();
}

void keep(const QImage& image, const QString& name) {
    const QString dir = QString::fromStdString(pevra::testkit::binaryDir()) + "/test-screens";
    QDir().mkpath(dir);
    // A later picture of the same name replaces the earlier one.
    image.save(dir + "/" + name + ".png");
}

QString areaFile(const char* rel) { return QString::fromStdString(testkit::sourceDir()) + "/PevraApp/" + rel; }

}  // namespace pevra::apptest

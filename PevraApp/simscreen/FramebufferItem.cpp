/*
 * Puts the current picture of a FramebufferView into the scene graph and passes mouse, wheel and
 * key events on. Frames come in through frameArrived(), which asks for a repaint, and
 * updatePaintNode() makes a new texture only when the frame number or the fitted size has changed.
 * Pointer events go to input_, which acts through the functions built in sinks(); keys go through
 * mapKey() and, where needed, forward(). The item also tells the view when its window or
 * visibility changes, since the view decides from that whether to fetch frames at all.
 */
#include "simscreen/FramebufferItem.h"

#include "project/ProjectVM.h"
#include "shell/SetIfChanged.h"
#include "simscreen/ScreenDiagnostics.h"
#include "simscreen/WindowRecorder.h"
#include "support/SerialQueue.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTransformNode>
#include <QtQml>

#include <cmath>

namespace pevra {

// flicks_ is created in the initialiser list because sinks() takes a weak pointer to it; created
// after that call, the pointer would stay empty and flicks would be dropped.
FramebufferItem::FramebufferItem(QQuickItem* parent) : QQuickItem(parent), flicks_(FlickLine::create()) {
    setFlag(ItemHasContents);
    setFlag(ItemIsFocusScope, false);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
    setActiveFocusOnTab(true);
    input_ = std::make_unique<InputMapper>(sinks());
}

FramebufferItem::~FramebufferItem() = default;

void FramebufferItem::setView(FramebufferView* view) {
    // Kept before the assignment overwrites view_, so that the old view can still be disconnected.
    const QPointer<FramebufferView> old = view_;
    if (!assignIfChanged(view_, view)) return;
    if (old) disconnect(old, nullptr, this, nullptr);
    if (view) {
        connect(view, &FramebufferView::frameChanged, this, &FramebufferItem::frameArrived);
        connect(view, &FramebufferView::layoutChanged, this, [this] {
            // portraitRect, drawnRect and screenScale share this signal, so one emission refreshes
            // all three for QML.
            emit screenGeometryChanged();
            noteLayout();
            update();
        });
        connect(view->shape(), &ScreenShape::geometryChanged, this, &QQuickItem::update);
        // Answers only what the item knows; the view fills in recording and lockedOrAsleep itself.
        view->setVisibilitySource([this] {
            Visibility v;
            v.hidden = !isVisible();
            v.hasWindow = window() != nullptr;
            v.windowExposed = window() && window()->isExposed();
            return v;
        });
        // The new source is asked at once, as the item may already be hidden or shown; before a
        // display is attached this has no effect.
        view->visibilityChanged();
    }
    emit viewChanged();
    emit screenGeometryChanged();
    update();
}

void FramebufferItem::frameArrived() {
    // Marks the item as changed. Without it the update request below would paint the window with
    // the old texture.
    update();
    // Nothing waits for a vsync here: the window draws the new frame now rather than at the
    // platform's next update tick.
    if (QQuickWindow* w = window(); w && w->isExposed())
        QCoreApplication::postEvent(w, new QEvent(QEvent::UpdateRequest), Qt::HighEventPriority);
}

void FramebufferItem::setDisplayAngle(double degrees) {
    if (!setIfChanged(displayAngle_, degrees, this, &FramebufferItem::displayAngleChanged)) return;
    // The angle goes only into the node's matrix, so an animated turn repaints without making a
    // new texture.
    update();
}

ScreenGeometry FramebufferItem::screenGeometry() const {
    if (view_) return view_->geometry(size());
    // Without a view only the bounds are known; the other fields keep their defaults.
    ScreenGeometry g;
    g.bounds = size();
    return g;
}

QRectF FramebufferItem::portraitRect() const { return screenGeometry().portraitRect(); }
QRectF FramebufferItem::drawnRect() const { return screenGeometry().drawnRect(); }
double FramebufferItem::screenScale() const {
    auto g = screenGeometry();
    double w = g.portraitScreen().width();
    // A 402-point screen drawn 201 wide gives 0.5; 1 stands in when the screen has no width.
    return w > 0 ? g.portraitRect().width() / w : 1;
}
QPointF FramebufferItem::viewPoint(QPointF device) const { return screenGeometry().viewPoint(device); }

void FramebufferItem::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    emit screenGeometryChanged();
    noteLayout();
    update();
}

void FramebufferItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        // The window's expose events, not its visibility: a window is shown before it is exposed (on
        // X11 the expose comes later), and a screen attached in between must start drawing then.
        // Hiding or minimizing it unexposes it as well.
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = value.window;
        if (value.window) value.window->installEventFilter(this);
    }
    // Both changes alter what the visibility source answers, so the view has to ask again.
    if ((change == ItemSceneChange || change == ItemVisibleHasChanged) && view_) view_->visibilityChanged();
}

bool FramebufferItem::eventFilter(QObject* watched, QEvent* event) {
    // Expose events come both when a window gains and when it loses exposure, so the view asks
    // isExposed() anew instead of reading the event. The event itself still goes on to the window.
    if (event->type() == QEvent::Expose && watched == watchedWindow_ && view_) view_->visibilityChanged();
    return QQuickItem::eventFilter(watched, event);
}

void FramebufferItem::noteLayout() {
    QRectF r = portraitRect();
    double corner = view_ ? view_->shape()->cornerFraction() : DeviceGeometry::defaultCorner;
    QString superview =
        parentItem() ? QString("%1x%2").arg(qint64(parentItem()->width())).arg(qint64(parentItem()->height())) : "-";
    // Values are cut to whole numbers, so a width of 402.7 is noted as 402.
    ScreenDiagnostics::noteLayout(QString("view %1x%2 frame %3,%4 drawn %5x%6@%7,%8 mask corner radius %9 superview %10")
                                    .arg(qint64(width()))
                                    .arg(qint64(height()))
                                    .arg(qint64(x()))
                                    .arg(qint64(y()))
                                    .arg(qint64(r.width()))
                                    .arg(qint64(r.height()))
                                    .arg(qint64(r.x()))
                                    .arg(qint64(r.y()))
                                    .arg(qint64(width() * corner))
                                    .arg(superview));
}

QSGNode* FramebufferItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* root = static_cast<QSGTransformNode*>(old);
    const QImage& frame = view_ ? view_->frame() : QImage();
    if (frame.isNull() || !window()) {
        // Deleting the root also deletes its image node and the texture that node owns. The marks
        // are reset with it, so a later node starts without assuming a texture.
        delete root;
        drawnFrame_ = ~0ull;
        textureSize_ = QSize();
        return nullptr;
    }
    if (!root) {
        root = new QSGTransformNode;
        auto* image = window()->createImageNode();
        // The node deletes its old texture when a new one is set; otherwise each frame would leave
        // one behind.
        image->setOwnsTexture(true);
        root->appendChildNode(image);
        // A new image node has no texture yet; this value makes the comparison below fail, so that
        // one is created even for a frame drawn before.
        drawnFrame_ = ~0ull;
    }
    // The cast relies on the image node being the root's first child, as appended above.
    auto* image = static_cast<QSGImageNode*>(root->firstChild());
    QRectF r = portraitRect();
    // The software renderer scales a texture again at every paint, and the window paints the
    // screen's area whenever anything over it moves (the reload's glow, for a second after each
    // save): a frame is fitted to the drawn size once instead, so those paints only copy it.
    const bool software = window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    // In device pixels: 300x652 at a ratio of 2 becomes 600x1304. With other renderers the size
    // stays invalid, so resizing the item alone makes no new texture there.
    const QSize fitted = software ? (r.size() * window()->effectiveDevicePixelRatio()).toSize() : QSize();
    if (drawnFrame_ != view_->frameNumber() || fitted != fittedSize_) {
        drawnFrame_ = view_->frameNumber();
        fittedSize_ = fitted;
        QImage shown = frame;
        // A frame that already has the drawn size is used as it is, without a scaling pass.
        if (!fitted.isEmpty() && fitted != frame.size()) {
            // With the renderer's own painter and filter, so the screen looks as it did when scaled at paint.
            shown = QImage(fitted, QImage::Format_ARGB32_Premultiplied);
            shown.fill(Qt::transparent);
            QPainter painter(&shown);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(QPointF(), QSizeF(fitted)), frame);
        }
        textureSize_ = shown.size();
        image->setTexture(window()->createTextureFromImage(shown));
        image->setSourceRect(QRectF(QPointF(), QSizeF(shown.size())));
        image->setFiltering(QSGTexture::Linear);
    }
    // Set on each call, because the item can be resized or laid out anew while the texture stays
    // the same.
    image->setRect(r);
    QTransform turn;
    QPointF c(width() / 2, height() / 2);
    // Turns about the item's centre; the last translate acts on a point first. In a 400x800 item
    // at 90 degrees the point (200, 0) becomes (0, -400), turns to (400, 0) and lands at (600,
    // 400), so the picture turns clockwise.
    turn.translate(c.x(), c.y());
    turn.rotate(displayAngle_);
    turn.translate(-c.x(), -c.y());
    root->setMatrix(QMatrix4x4(turn));
    return root;
}

// ---- input ----

void FramebufferItem::forward(QObject* object, const QVariantMap& op) {
    auto* vm = qobject_cast<ProjectVM*>(object);
    if (!vm || !vm->session()) return;
    const auto state = vm->status()->state();
    if (state != Session::State::ready && state != Session::State::reloading) return;
    JSONValue request = JSONValue::parse(QJsonDocument::fromVariant(op).toJson().toStdString());
    // Set after the conversion, so these two hold whatever the operation itself asked for.
    request["screenshot"] = false;
    request["tree"] = false;
    std::string folder = vm->folder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The project is named by the last part of its folder: "/work/Demo/" gives "Demo". Without a
    // slash find_last_of() returns npos, and adding 1 wraps to 0, which takes the whole text.
    request["project"] = folder.substr(folder.find_last_of('/') + 1);
    SessionRegistry* registry = &vm->registry();
    // One line for every key and paste: typed letters must reach the app in the order pressed.
    static const auto keys = SerialQueue::create("pevra.keys");
    // The job carries the registry pointer and a copy of the request, not the view model, so the
    // registry has to live until the queue has run it.
    keys->async([registry, request] { registry->handle(request); });
}

// Each function looks up the view, and through it the view model, when it is called. Either can be
// missing or replaced during the item's life, and then the call does nothing or answers false.
InputMapper::Sinks FramebufferItem::sinks() {
    InputMapper::Sinks s;
    s.geometry = [this] { return screenGeometry(); };
    // A target is a snapshot: it holds the screen size, input and engine found now, so a gesture
    // using it does not switch to another device halfway. hid and post are set independently, and
    // both stay empty when neither way is there.
    s.target = [this](int edge) {
        TouchTarget t;
        t.edge = edge;
        t.screen = screenGeometry().portraitScreen();
        if (view_)
            if (auto input = view_->input())
                t.hid = [input](double x, double y, int phase, int e) { return input->touch(x, y, phase, e); };
        if (auto* vm = view_ ? qobject_cast<ProjectVM*>(view_->vm()) : nullptr)
            if (auto port = vm->session())
                if (auto engine = port->engine())
                    t.post = [engine](const JSONValue& m) { engine->runtimePost(m); };
        return t;
    };
    auto project = [this]() -> ProjectVM* { return view_ ? qobject_cast<ProjectVM*>(view_->vm()) : nullptr; };
    s.pickMode = [project] {
        ProjectVM* vm = project();
        return vm && vm->picks()->pickMode();
    };
    s.pick = [project](QPointF p) {
        ProjectVM* vm = project();
        return vm && vm->picks()->pick(p);
    };
    s.hover = [project](std::optional<QPointF> p) {
        ProjectVM* vm = project();
        if (!vm) return;
        // No point means the pointer has left, so the highlight is cleared.
        if (!p) vm->picks()->clearHover();
        else vm->picks()->hover(*p);
    };
    s.clearAudit = [project] {
        if (ProjectVM* vm = project()) vm->accessibility()->clearAudit();
    };
    s.live = [this] { return view_ && view_->live(); };
    s.takeScreenshot = [project] {
        if (ProjectVM* vm = project()) vm->screen()->takeScreenshot();
    };
    s.after = [this](double seconds, std::function<void()> fn) { AppTimer::after(seconds, this, std::move(fn)); };
    // Held weakly, so this function does not keep the line alive; once the line is gone a flick is
    // dropped.
    std::weak_ptr<FlickLine> flicks = flicks_;
    s.flick = [flicks](TouchTarget t, QPointF from, QPointF d) {
        if (auto line = flicks.lock()) line->flick(std::move(t), from, d);
    };
    return s;
}

void FramebufferItem::mousePressEvent(QMouseEvent* e) {
    // Key events go to the item with active focus, so a click on the screen is what directs typing
    // to it.
    forceActiveFocus(Qt::MouseFocusReason);
    QPointF p = e->position();
    // The mapper is also told whether the press lies within the item's bounds.
    input_->press(p, QRectF(QPointF(), size()).contains(p));
    e->accept();
}

void FramebufferItem::mouseMoveEvent(QMouseEvent* e) { input_->drag(e->position()); }

void FramebufferItem::mouseReleaseEvent(QMouseEvent* e) { input_->release(e->position()); }

void FramebufferItem::hoverMoveEvent(QHoverEvent* e) { input_->moved(e->position()); }

void FramebufferItem::hoverLeaveEvent(QHoverEvent*) { input_->exited(); }

void FramebufferItem::wheelEvent(QWheelEvent* e) {
    if (!view_ || !view_->vm()) return;
    // An ordinary wheel reports no scroll phase and stays at None; trackpads commonly send the
    // others.
    InputMapper::Phase phase = InputMapper::Phase::None;
    switch (e->phase()) {
    case Qt::ScrollBegin: phase = InputMapper::Phase::Began; break;
    case Qt::ScrollUpdate: phase = InputMapper::Phase::Changed; break;
    case Qt::ScrollEnd: phase = InputMapper::Phase::Ended; break;
    case Qt::ScrollMomentum: phase = InputMapper::Phase::Momentum; break;
    default: break;
    }
    // Both deltas are passed because many wheels fill in only angleDelta, which counts in eighths
    // of a degree.
    input_->scroll(e->position(), phase, QPointF(e->pixelDelta()), QPointF(e->angleDelta()));
    e->accept();
}

void FramebufferItem::keyPressEvent(QKeyEvent* e) {
    auto* vm = view_ ? qobject_cast<ProjectVM*>(view_->vm()) : nullptr;
    if (!vm) return;
    KeyPress k;
    k.key = e->key();
    k.ctrl = e->modifiers() & Qt::ControlModifier;
    k.shift = e->modifiers() & Qt::ShiftModifier;
    k.text = e->text();
    bool pickMode = vm->picks()->pickMode();
    // The clipboard is read for Ctrl+V alone; other keys get an empty text and cause no clipboard
    // access.
    QString clipboard = k.ctrl && k.key == Qt::Key_V && QGuiApplication::clipboard()
                            ? QGuiApplication::clipboard()->text()
                            : QString();
    KeyAction a = mapKey(k, pickMode, clipboard);
    switch (a.kind) {
    case KeyAction::FocusNext:
    case KeyAction::FocusPrevious: {
        bool forward = a.kind == KeyAction::FocusNext;
        // The chain can lead back to this item when nothing else takes focus. focusMoved is
        // emitted even then.
        if (QQuickItem* next = nextItemInFocusChain(forward); next && next != this) next->forceActiveFocus(Qt::TabFocusReason);
        emit focusMoved(forward);
        break;
    }
    case KeyAction::LeavePick: vm->picks()->setPickMode(false); break;
    case KeyAction::Forward: forward(vm, a.op); break;
    case KeyAction::Nothing: break;
    }
    // Accepted even when the key does nothing here, so it does not travel on to parent items.
    e->accept();
}

}  // namespace pevra

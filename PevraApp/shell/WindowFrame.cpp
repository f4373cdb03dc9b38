/*
 * Restores a window's place and size from one line of text in the defaults and writes that line
 * again once a move or resize has settled. keep() parses the text, fits it to the present screens
 * and then listens to the window. scheduleSave() gathers the changes behind one timer, and save()
 * writes the result. All kept windows share that timer and last_, so the window changed last is
 * the one written.
 */
#include "shell/WindowFrame.h"

#include "shell/AppDefaults.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <sstream>

namespace pevra {

WindowFrame::WindowFrame(AppDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {}

std::optional<QRect> WindowFrame::parse(const std::string& text) {
    std::istringstream in(text);
    int x, y, w, h;
    // Text with fewer than four numbers, or with an empty size, counts as no saved frame; the
    // screen's four numbers that follow are not read.
    if (!(in >> x >> y >> w >> h) || w <= 0 || h <= 0) return std::nullopt;
    return QRect(x, y, w, h);
}

std::string WindowFrame::format(const QRect& frame, const QRect& screen) {
    std::ostringstream out;
    out << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height() << ' ' << screen.x() << ' '
        << screen.y() << ' ' << screen.width() << ' ' << screen.height() << ' ';
    return out.str();
}

QRect WindowFrame::fit(QRect saved, QSize minimum, const QList<QRect>& screens) {
    saved.setSize(saved.size().expandedTo(minimum));
    if (screens.isEmpty()) return saved;
    QRect best;
    long bestArea = 0;
    for (const QRect& screen : screens) {
        // Screens that do not meet the frame give an empty rectangle and so area 0; on a tie the
        // earlier screen stays.
        const QRect overlap = screen.intersected(saved);
        const long area = long(overlap.width()) * overlap.height();
        if (area > bestArea) bestArea = area, best = screen;
    }
    if (bestArea == 0) {
        best = screens.first();
        saved.moveCenter(best.center());
    }
    // The minimum is applied last, so it wins over a smaller screen. A frame at 100,100 of
    // 2000x1000 on a 1440x900 screen at 0,0 becomes 1440x900, and the moves below bring it to 0,0.
    saved.setSize(saved.size().boundedTo(best.size()).expandedTo(minimum));
    if (saved.right() > best.right()) saved.moveRight(best.right());
    if (saved.bottom() > best.bottom()) saved.moveBottom(best.bottom());
    // Left and top come after right and bottom, so a frame larger than the screen keeps its
    // top-left corner in view.
    if (saved.left() < best.left()) saved.moveLeft(best.left());
    if (saved.top() < best.top()) saved.moveTop(best.top());
    return saved;
}

void WindowFrame::keep(QWindow* window) {
    if (!window || window->property("pevraFrameKept").toBool()) return;
    window->setProperty("pevraFrameKept", true);
    if (auto saved = parse(defaults_.string(defaultsKey))) {
        QList<QRect> screens;
        for (QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
        window->setGeometry(fit(*saved, window->minimumSize(), screens));
    }
    for (auto signal : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(window, signal, this, [this, window] { scheduleSave(window); });
    // A window manager keeps the minimum size from the window's hints; without one (a bare X
    // server) the window itself has to.
    for (auto signal : {&QWindow::widthChanged, &QWindow::heightChanged})
        connect(window, signal, this, [window] {
            const QSize least = window->size().expandedTo(window->minimumSize());
            // Queued, so the resize runs after the change that caused it; once the size meets the
            // minimum nothing more is asked.
            if (least != window->size()) window->resize(least);
        }, Qt::QueuedConnection);
}

void WindowFrame::scheduleSave(QWindow* window) {
    last_ = window;
    // A drag moves the window many times a second; the frame is written once it rests.
    if (pending_) pending_->cancel();
    pending_ = AppTimer::after(0.4, this, [this] { saveNow(); });
}

void WindowFrame::saveNow() {
    if (pending_) pending_->cancel();
    if (last_) save(last_);
}

void WindowFrame::save(QWindow* window) {
    // A hidden window leaves the stored frame as it was.
    if (!window->isVisible()) return;
    const QRect screen = window->screen() ? window->screen()->availableGeometry() : QRect();
    defaults_.set(defaultsKey, format(window->geometry(), screen));
}

}  // namespace pevra

#pragma once
#include "shell/AppTimer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <optional>
#include <string>

class QWindow;

namespace pevra {

class AppDefaults;

/// Keeps the main window's frame in the user defaults under "NSWindow Frame PevraMain"
/// ("x y width height" of the window, then the same of its screen's available area) and gives it
/// back to the next main window. Each window is restored once; later windows of the session cascade
/// from it in the platform's way. Main thread.
class WindowFrame : public QObject {
    Q_OBJECT
public:
    static constexpr const char* defaultsKey = "NSWindow Frame PevraMain";

    explicit WindowFrame(AppDefaults& defaults, QObject* parent = nullptr);

    /// Restores the saved frame into `window` (unless it is already kept) and saves its frame
    /// whenever it moves or resizes from now on.
    Q_INVOKABLE void keep(QWindow* window);
    /// Writes the frames of kept windows now (at quit).
    void saveNow();

    static std::optional<QRect> parse(const std::string& text);
    static std::string format(const QRect& frame, const QRect& screen);
    /// A saved frame made usable: at least `minimum`, no larger than the screen that holds most of
    /// it, and moved onto that screen; a frame on no screen goes to the middle of the first.
    static QRect fit(QRect saved, QSize minimum, const QList<QRect>& screens);

private:
    void scheduleSave(QWindow* window);
    void save(QWindow* window);

    AppDefaults& defaults_;
    AppTimer::Handle pending_;
    QPointer<QWindow> last_;
};

}  // namespace pevra

#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>

class QFileSystemWatcher;
class QQuickWindow;

namespace pevra {

class AppTimer;
class GuiPost;

/// A test aid (`Pevra --probe-dir DIR`): each time a file "request" appears in DIR, the window's
/// picture goes to DIR/<n>.png and its visible text items (objectName, text, rectangle) to
/// DIR/<n>.json (and DIR/<n>.items.json, see `items`), then the request is removed. A request
/// that reads "raw" gets the picture as DIR/<n>.raw instead (see `rawPicture`). The folder is
/// looked at as it changes (and on a slow tick, should its watch fail) and written on the pool;
/// only the grab runs on the GUI thread. A file "stall" there holding a number of seconds is removed
/// and makes the GUI thread stop answering for that long, as a stuck view would (the quit's tests);
/// a file "stalled" there tells it has begun.
class ProbeDir : public QObject {
    Q_OBJECT
public:
    /// `window` none: the app's main window, looked up at each request.
    ProbeDir(QString dir, QQuickWindow* window, QObject* parent = nullptr);
    /// The probe of a whole run, owned by the application.
    static void install(const std::string& dir);
    ~ProbeDir() override;
    /// Grabs now (tests); `raw`: the picture as <n>.raw, not <n>.png.
    void probe(bool raw = false);
    /// The picture uncompressed, for a test that reads it back at once (a PNG's compression took
    /// most of a probe): "PEVRA-RAW <width> <height> <QImage::Format>\n", then the rows. Its
    /// pixels are those the PNG gives back: unpremultiplied ARGB32 where it has alpha, else RGB32.
    static QByteArray rawPicture(const QImage& image);
    /// Each visible text item under the window's content: objectName, text, rect in the window.
    static QByteArray texts(QQuickWindow& window);
    /// Every visible text item (with the size its text takes) and every item the person can click
    /// or type into, with rects in the window, and the window's size: DIR/<n>.items.json. A
    /// control's tooltip ("help") and accessible name ("accessibleName") come with it.
    static QByteArray items(QQuickWindow& window);
    int count() const { return count_; }
    /// Holds the GUI thread for `seconds`, once `marker` is written.
    static void stallGuiThread(double seconds, const std::string& marker);

signals:
    void written(int n);

private:
    void look();

    QString dir_;
    QPointer<QQuickWindow> window_;
    std::shared_ptr<AppTimer> timer_;
    QFileSystemWatcher* watcher_ = nullptr;
    std::shared_ptr<GuiPost> post_;
    bool looking_ = false;
    /// The folder changed while a look was under way: another look follows it.
    bool lookAgain_ = false;
    int count_ = 0;
};

}  // namespace pevra

// The stand-in Simulator application: one window showing a booted device's screen live, redrawn
// when the app on it draws, at the device's aspect and scaled to fit. Mouse presses, drags and
// releases reach the app as touches through the device daemon's input channel; the Device menu
// rotates. Without a display it does nothing and ends; an unreachable display gets one warning.
//
// The device is the one named by "-CurrentDeviceUDID <udid>", else the booted device booted last;
// until one is booted the window waits, and it follows the device through shutdowns and boots.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QTransform>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

/// The framebuffer file's header: magic "PVFB", version, width, height, stride, format, frame.
struct Header {
    char magic[4];
    quint32 version, width, height, stride, format;
    quint64 frame;
};
static_assert(sizeof(Header) == 32);
constexpr quint32 bgraPremultiplied = 1;

QString devicesFolder() { return QDir::homePath() + "/Library/Developer/CoreSimulator/Devices"; }

/// A booted device's folder: the requested one while it is booted, else the one booted last.
QString bootedDevice(const QString& wanted) {
    static const QRegularExpression state("<key>state</key>\\s*<integer>(\\d+)</integer>");
    static const QRegularExpression booted("<key>lastBootedAt</key>\\s*<date>([^<]*)</date>");
    QString best, bestDate;
    for (const QString& udid : QDir(devicesFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!wanted.isEmpty() && udid != wanted) continue;
        QString folder = devicesFolder() + "/" + udid;
        QFile plist(folder + "/device.plist");
        if (!plist.open(QIODevice::ReadOnly)) continue;
        QString text = QString::fromUtf8(plist.readAll());
        auto m = state.match(text);
        if (!m.hasMatch() || m.captured(1) != "3" || !QFileInfo::exists(folder + "/framebuffer")) continue;
        QString date = booted.match(text).captured(1);
        if (best.isEmpty() || date > bestDate) best = folder, bestDate = date;
    }
    return best;
}

/// A connected stream socket to `path`, or -1. A path too long for a socket address (a deep home
/// folder) is reached through /proc/self/fd of its folder.
int connectUnix(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = path;
    int folder = -1;
    if (path.size() >= sizeof addr.sun_path) {
        auto slash = path.rfind('/');
        folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return -1;
        name = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
    }
    int fd = -1;
    if (name.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (folder >= 0) ::close(folder);
    return fd;
}

class DeviceView : public QWidget {
public:
    explicit DeviceView(QString wanted) : wanted_(std::move(wanted)) {
        setMouseTracking(false);
        setMinimumSize(160, 160);
        connect(&poll_, &QTimer::timeout, this, [this] { refresh(); });
        poll_.start(250);
        connect(&socket_, &QLocalSocket::readyRead, this, [this] { readMessages(); });
        connect(&socket_, &QLocalSocket::disconnected, this, [this] { detach(); });
        refresh();
    }
    ~DeviceView() override { unmap(); }

    QSize sizeHint() const override {
        QSize s = imageSize();
        if (s.isEmpty()) return {393, 852};
        // Device points at a scale of three fit most screens.
        return QSize(s.width() / 3, s.height() / 3);
    }

    void rotate(int orientation) {
        // Turning between portrait and landscape turns the window too.
        if ((orientation >= 3) != (orientation_ >= 3)) {
            QSize turned(height(), width());
            window()->resize(window()->size() + (turned - size()));
        }
        orientation_ = orientation;
        send(QJsonObject{{"type", "rotate"}, {"orientation", orientation}});
        updateGeometry();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(30, 30, 30));
        if (!header_) {
            p.setPen(Qt::lightGray);
            p.drawText(rect(), Qt::AlignCenter, "No booted device");
            return;
        }
        QImage image(pixels_, int(header_->width), int(header_->height), int(header_->stride),
                     QImage::Format_ARGB32_Premultiplied);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(screenTransform());
        p.drawImage(0, 0, image);
        frameShown_ = header_->frame;
    }
    void mousePressEvent(QMouseEvent* e) override { touch("began", e); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) touch("moved", e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override { touch("ended", e); }

private:
    QSize imageSize() const { return header_ ? QSize(int(header_->width), int(header_->height)) : QSize(); }

    /// Portrait framebuffer pixels to widget points: turned upright for the orientation, scaled
    /// to fit and centred.
    QTransform screenTransform() const {
        const double w = header_->width, h = header_->height;
        const bool sideways = orientation_ >= 3;
        const double shownW = sideways ? h : w, shownH = sideways ? w : h;
        const double scale = std::min(width() / shownW, height() / shownH);
        // The toolkit draws landscape-left content turned a quarter clockwise into the portrait
        // buffer, landscape-right a quarter anticlockwise.
        const double angle = orientation_ == 2 ? 180 : orientation_ == 3 ? -90 : orientation_ == 4 ? 90 : 0;
        QTransform t;
        t.translate(width() / 2.0, height() / 2.0);
        t.scale(scale, scale);
        t.rotate(angle);
        t.translate(-w / 2, -h / 2);
        return t;
    }

    void touch(const char* phase, QMouseEvent* e) {
        const bool moving = std::strcmp(phase, "moved") == 0;
        if (!header_ || (!moving && e->button() != Qt::LeftButton)) return;
        QPointF at = screenTransform().inverted().map(e->position());
        double x = std::clamp(at.x() / header_->width, 0.0, 1.0);
        double y = std::clamp(at.y() / header_->height, 0.0, 1.0);
        send(QJsonObject{{"type", "touch"}, {"phase", phase}, {"x", x}, {"y", y}, {"edge", 0}});
    }

    void send(const QJsonObject& message) {
        if (socket_.state() != QLocalSocket::ConnectedState) return;
        socket_.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + "\n");
        socket_.flush();
    }

    void readMessages() {
        bool damaged = false;
        while (socket_.canReadLine()) {
            auto message = QJsonDocument::fromJson(socket_.readLine()).object();
            if (message.value("type").toString() == "damage") damaged = true;
        }
        if (damaged) update();
    }

    /// Finds the device, maps its framebuffer anew when the file was replaced, and redraws when a
    /// frame was drawn that the window has not shown.
    void refresh() {
        QString folder = bootedDevice(wanted_);
        if (folder != folder_) {
            detach();
            folder_ = folder;
        }
        if (folder_.isEmpty()) return;
        QFileInfo info(folder_ + "/framebuffer");
        if (!header_ || info.lastModified() != mapped_ || info.size() != file_.size()) map();
        if (socket_.state() == QLocalSocket::UnconnectedState) {
            int fd = connectUnix((folder_ + "/sim.sock").toStdString());
            if (fd >= 0 && socket_.setSocketDescriptor(fd)) send(QJsonObject{{"type", "hello"}, {"role", "input"}});
            else if (fd >= 0) ::close(fd);
        }
        if (header_ && header_->frame != frameShown_) update();
    }

    void map() {
        unmap();
        file_.setFileName(folder_ + "/framebuffer");
        if (!file_.open(QIODevice::ReadOnly) || file_.size() < qint64(sizeof(Header))) return;
        uchar* base = file_.map(0, file_.size());
        if (!base) return;
        auto* header = reinterpret_cast<Header*>(base);
        const qint64 needed = qint64(sizeof(Header)) + qint64(header->stride) * header->height;
        if (std::memcmp(header->magic, "PVFB", 4) != 0 || header->format != bgraPremultiplied || needed > file_.size() ||
            header->stride < header->width * 4) {
            file_.unmap(base);
            file_.close();
            return;
        }
        header_ = header;
        pixels_ = base + sizeof(Header);
        mapped_ = QFileInfo(file_).lastModified();
        updateGeometry();
        update();
    }

    void unmap() {
        if (header_) file_.unmap(reinterpret_cast<uchar*>(header_));
        header_ = nullptr;
        pixels_ = nullptr;
        if (file_.isOpen()) file_.close();
    }

    void detach() {
        socket_.abort();
        unmap();
        folder_.clear();
        update();
    }

    QString wanted_, folder_;
    QFile file_;
    QDateTime mapped_;
    Header* header_ = nullptr;
    const uchar* pixels_ = nullptr;
    quint64 frameShown_ = 0;
    int orientation_ = 1;
    QLocalSocket socket_;
    QTimer poll_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return 0;
    QString wanted;
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-CurrentDeviceUDID") == 0 && i + 1 < argc) wanted = argv[i + 1];
        if (std::strcmp(argv[i], "--check-display") == 0) checkOnly = true;
    }
    // Qt ends the process when no display answers; with the offscreen platform as the last choice
    // it comes up, and the window says so once and ends instead.
    const bool chosen = !qgetenv("QT_QPA_PLATFORM").isEmpty();
    if (!chosen) qputenv("QT_QPA_PLATFORM", std::getenv("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen");
    if (qgetenv("QT_LOGGING_RULES").isEmpty()) qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Simulator");
    if (!chosen && QGuiApplication::platformName() == "offscreen") {
        const char* display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : std::getenv("WAYLAND_DISPLAY");
        std::printf("warning: no display server answers at %s; the Simulator window stays closed\n", display);
        std::fflush(stdout);
        // Started through open, nobody reads its output: the log says why no window came.
        if (!checkOnly) {
            const QString folder = QDir::homePath() + "/Library/Logs/Pevra-standin";
            QDir().mkpath(folder);
            QFile log(folder + "/simulator-window.log");
            if (log.open(QIODevice::Append | QIODevice::Text))
                log.write(QByteArray("no display server answers at ") + display + "; the window stays closed\n");
        }
        return checkOnly ? 1 : 0;
    }
    if (checkOnly) return 0;

    QMainWindow window;
    auto* view = new DeviceView(wanted);
    window.setCentralWidget(view);
    window.setWindowTitle("Simulator");
    QMenu* device = window.menuBar()->addMenu("Device");
    auto* group = new QActionGroup(&window);
    struct Choice {
        const char* name;
        int orientation;
        const char* shortcut;
    };
    for (auto c : {Choice{"Portrait", 1, "Ctrl+Up"}, Choice{"Landscape Left", 3, "Ctrl+Left"},
                   Choice{"Landscape Right", 4, "Ctrl+Right"}, Choice{"Portrait Upside Down", 2, "Ctrl+Down"}}) {
        auto* a = new QAction(c.name, &window);
        a->setCheckable(true);
        a->setChecked(c.orientation == 1);
        a->setShortcut(QKeySequence(c.shortcut));
        QObject::connect(a, &QAction::triggered, view, [view, c] { view->rotate(c.orientation); });
        group->addAction(a);
        device->addAction(a);
    }
    device->addSeparator();
    auto* close = new QAction("Close Window", &window);
    close->setShortcut(QKeySequence::Close);
    QObject::connect(close, &QAction::triggered, &window, &QWidget::close);
    device->addAction(close);
    window.resize(view->sizeHint() + QSize(0, window.menuBar()->sizeHint().height()));
    window.show();
    return app.exec();
}

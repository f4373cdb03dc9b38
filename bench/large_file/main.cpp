// The longest piece of GUI-thread work while the real file viewer (FileViewer.qml over a
// FileViewerVM) opens and scrolls a 2 MB Swift file of about 30,000 lines, and while it opens, scrolls
// and types in a Swift file at the editor's limit. A piece is one event the GUI thread handles
// (a timer, a posted call, a key, a frame): nothing answers a click while one runs. Each is
// timed in the thread's CPU time (what the work costs, whatever else the machine runs) and on the
// wall clock. The baseline is the longest piece while the same window idles. Goal: under 50 ms.
#include "BenchKit.h"

#include "files/FileViewerVM.h"
#include "files/ReadOnlyLines.h"
#include "files/TextLines.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)

using namespace pevra;

namespace {

/// Times every event the GUI thread handles at the top level (nested ones count in theirs).
class TimedApp : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;
    struct Worst {
        double cpu = 0, wall = 0;
    };
    Worst worst;
    void reset() { worst = {}; }
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool r = QGuiApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        const double cpu = bench::threadCpuNowMs();
        QElapsedTimer wall;
        wall.start();
        const bool r = QGuiApplication::notify(receiver, event);
        worst.cpu = std::max(worst.cpu, bench::threadCpuNowMs() - cpu);
        worst.wall = std::max(worst.wall, double(wall.nsecsElapsed()) / 1e6);
        --depth_;
        return r;
    }

private:
    int depth_ = 0;
};

/// A Swift file of about `bytes` bytes in lines of about 70 characters, as generated tables are.
QString writeSwift(const QString& path, int bytes) {
    QByteArray s = "import SwiftUI\n\nenum Rows {\n";
    for (int i = 0; s.size() < bytes - 2; ++i) {
        const QByteArray n = QByteArray::number(i);
        s += "    /// Row " + n + " of the list: its title, its count and the view that shows them both.\n"
             "    static let row" + n + "Title: String = \"Row " + n + " of the list, shown with its count\"\n"
             "    static let row" + n + "Count: Int = " + n + "_000 // items shown beside the title\n"
             "    static func row" + n + "View() -> some View { Text(row" + n + "Title).padding(12.5) }\n\n";
    }
    s.truncate(bytes - 2);
    s += "}\n";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(s);
    return path;
}

struct Window {
    TimedApp& app;
    QQuickView view;
    int frames = 0;
    explicit Window(TimedApp& a) : app(a) {
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1000, 700);
        QObject::connect(&view, &QQuickWindow::frameSwapped, [this] { ++frames; });
    }
    /// Shows the viewer on `file`, drawn once and with the timings cleared.
    bool showViewer(FileViewerVM& file) {
        file.toast = [](Toast) {};
        view.setInitialProperties({{"file", QVariant::fromValue<QObject*>(&file)}});
        view.setSource(QUrl::fromLocalFile(QStringLiteral(PEVRA_SOURCE_DIR "/PevraApp/files/qml/FileViewer.qml")));
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) return false;
        until([] { return true; });
        app.reset();
        return true;
    }
    /// Runs `step` as the event loop's own work, so it is timed like a click's handler.
    void post(std::function<void()> step) { QMetaObject::invokeMethod(&app, std::move(step), Qt::QueuedConnection); }
    /// Lets the loop run until `done` holds and two more frames were drawn (bounded).
    void until(const std::function<bool()>& done, double seconds = 120) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < seconds * 1000) QTest::qWait(5);
        const int f = frames;
        QElapsedTimer drawn;
        drawn.start();
        while (frames < f + 2 && drawn.elapsed() < 5000) {
            view.contentItem()->update();
            QTest::qWait(5);
        }
    }
    QQuickItem* find(const QString& name) const { return find(view.rootObject(), name); }
    static QQuickItem* find(QQuickItem* item, const QString& name) {
        if (!item || item->objectName() == name) return item;
        for (auto* child : item->childItems())
            if (auto* found = find(child, name)) return found;
        return nullptr;
    }
};

void report(const char* what, const TimedApp::Worst& w) {
    std::printf("  %-34s %8.1f ms CPU %8.1f ms wall\n", what, w.cpu, w.wall);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TimedApp app(argc, argv);
    QTemporaryDir dir;
    const QString big = writeSwift(dir.filePath("Rows.swift"), 2 * 1000 * 1000);
    // A first argument: the editor's file of that many bytes instead (to see how its cost grows).
    const int edgeBytes = argc > 1 ? std::atoi(argv[1]) : int(ViewerLimits::editBytes);
    const bool editorOnly = argc > 1;
    const QString edge = writeSwift(dir.filePath(argc > 2 ? "Edge.txt" : "Edge.swift"), edgeBytes);
    TimedApp::Worst overall;
    const auto phase = [&](const char* what) {
        report(what, app.worst);
        overall.cpu = std::max(overall.cpu, app.worst.cpu);
        overall.wall = std::max(overall.wall, app.worst.wall);
        app.reset();
    };

    // The 2 MB file: past the editor's limits, read-only.
    if (!editorOnly) {
        FileViewerVM file(big, true);
        Window w(app);
        if (!w.showViewer(file)) return 1;
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 1000) QTest::qWait(20);
        const TimedApp::Worst baseline = app.worst;
        if (w.frames == 0) {
            std::fprintf(stderr, "the window draws no frames\n");
            return 1;
        }
        std::printf("2 MB Swift file (%lld bytes):\n", static_cast<long long>(QFileInfo(big).size()));
        report("idle window (baseline)", baseline);
        app.reset();

        w.post([&] { file.load(); });
        w.until([&] { return file.loaded(); });
        if (!file.largeFile()->large()) {
            std::fprintf(stderr, "the 2 MB file went to the editor\n");
            return 1;
        }
        phase("open (the notice)");
        w.post([&] { file.largeFile()->openReadOnly(); });
        ReadOnlyLines* lines = nullptr;
        QElapsedTimer colouring;
        colouring.start();
        w.until([&] {
            lines = qobject_cast<ReadOnlyLines*>(file.largeFile()->lines());
            return lines && lines->coloured() && w.find("readOnlyLines");
        });
        phase("read-only, coloured");
        std::printf("  (%d lines, coloured on the pool in %.1f s)\n", lines->lineCount(), double(colouring.elapsed()) / 1000);
        QQuickItem* list = w.find("readOnlyLines");
        for (int i = 0; i < 120; ++i) {
            w.post([list] { list->setProperty("contentY", list->property("contentY").toDouble() + 120); });
            w.until([] { return true; });
        }
        phase("scroll by wheel steps (120)");
        for (const char* where : {"Center", "End", "Beginning"}) {
            w.post([list, where, count = lines->lineCount()] {
                const int index = std::string(where) == "Center" ? count / 2 : std::string(where) == "End" ? count - 1 : 0;
                QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 1));
            });
            w.until([] { return true; });
        }
        phase("jumps (middle, end, start)");
        std::printf("longest piece with the 2 MB file: %.1f ms CPU, %.1f ms wall (goal: under 50 ms)\n", overall.cpu,
                    overall.wall);
        overall = {};
    }

    // A file at the editor's limit: in the editor, coloured, scrolled and typed in.
    {
        FileViewerVM file(edge, true);
        Window w(app);
        if (!w.showViewer(file)) return 1;
        std::printf("Swift file at the editor's limit (%d bytes):\n", edgeBytes);
        w.post([&] { file.load(); });
        w.until([&] {
            auto* editor = w.find("editor");
            auto* edit = editor ? editor->property("textEdit").value<QQuickItem*>() : nullptr;
            return edit && edit->property("length").toInt() > 0;
        });
        QTest::qWait(200);
        phase("open in the editor, coloured");
        QQuickItem* editor = w.find("editor");
        auto* edit = editor->property("textEdit").value<QQuickItem*>();
        for (int i = 0; i < 60; ++i) {
            w.post([editor] { editor->setProperty("contentY", editor->property("contentY").toDouble() + 120); });
            w.until([] { return true; });
        }
        phase("scroll by wheel steps (60)");
        w.view.requestActivate();
        edit->forceActiveFocus();
        const int middle = edit->property("length").toInt() / 2;
        w.post([edit, middle] { QMetaObject::invokeMethod(edit, "select", Q_ARG(int, middle), Q_ARG(int, middle)); });
        w.until([] { return true; });
        for (int i = 0; i < 30; ++i) {
            w.post([&w, i] { QTest::keyClick(&w.view, Qt::Key(Qt::Key_A + i % 26)); });
            w.until([] { return true; });
        }
        QTest::qWait(300);  // the window's recolour after the last key, and the diagnostics' timers
        w.until([] { return true; });
        phase("typing 30 keys, recoloured");
        if (!file.dirty()) {
            std::fprintf(stderr, "the keys did not reach the editor\n");
            return 1;
        }
    }
    // The editor takes the whole text in one piece when it opens (Qt Quick's text item lays it all
    // out); its limit keeps typing and scrolling, the work that repeats, under the goal.
    std::printf("longest piece in the editor at its limit: %.1f ms CPU, %.1f ms wall\n", overall.cpu, overall.wall);
    return 0;
}

// 20 bursts of 500 lines into a console that is already full (5000 lines), each measured on the
// GUI thread from the append to the next frame: the console pane (window of 1500, filter, levels)
// against a bare ListView of plain text rows over a list fed the same lines.
#include "AppBenchKit.h"
#include "shell/AppDefaults.h"
#include "project/ProjectVM.h"
#include "project/RowLists.h"
#include "platform/Defaults.h"
#include "support/Clock.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QFile>
#include <QQmlExtensionPlugin>

#include <cstdio>
#include <filesystem>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)

using namespace pevra;

namespace {

// With 500 lines in each of 20 bursts, a run appends 10,000 lines after the first 5,000, so the
// lines of the fill are outnumbered two to one.
constexpr int bursts = 20;
constexpr int burst = 500;

// Numbers run from `from` up to but not including `from + n`, and each multiple of 50 becomes an
// error line: a burst starting at 5000 holds ten of them, 5000 to 5450.
std::vector<std::string> makeLines(int n, int from) {
    std::vector<std::string> lines;
    for (int i = from; i < from + n; ++i)
        lines.push_back(i % 50 == 0 ? "Fatal error: index out of range at step " + std::to_string(i)
                                    : "2026-03-04 14:00:00.123 SampleTodos[4242] row " + std::to_string(i) + " drawn in 0.4 ms");
    return lines;
}

/// Milliseconds from each append to the frame after it, summed over the bursts.
double run(QQuickView& view, ConsoleList& list) {
    list.append(makeLines(5000, 0));
    bool swapped = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { swapped = true; });
    double total = 0;
    for (int b = 0; b < bursts; ++b) {
        // Made before the clock starts, so building the strings is not timed. The numbering
        // carries on from the fill: burst 2 starts at 6000.
        const auto lines = makeLines(burst, 5000 + b * burst);
        // Cleared before the append, or the frame of the burst before would end this wait at once.
        swapped = false;
        QElapsedTimer t;
        t.start();
        list.append(lines);
        // Asks for a frame even if the append changed nothing on screen: the wait below has no
        // time limit and ends only with a swap.
        view.update();
        while (!swapped) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        total += double(t.nsecsElapsed()) / 1e6;
    }
    return total;
}

// The file is flushed and closed when `f` goes out of scope, so the caller gets the path of a
// complete file. It lasts as long as `dir` does.
QString write(QTemporaryDir& dir, const QString& name, const QString& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.toUtf8());
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin when constructed.
    // A value already set wins, so the bench can also run on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string home = std::filesystem::temp_directory_path() / ("pevra-bench-pane-" + std::to_string(::getpid()));
    // The process id in the name keeps runs at the same time apart.
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    QGuiApplication app(argc, argv);
    ProjectVM::showToast() = [](Toast) {};
    AppDefaults defaults(Defaults::standardDomain);
    QTemporaryDir dir;
    const QString paneFile = write(dir, "pane.qml",
                                   "import QtQuick\nimport Pevra.Phone\nConsolePane { property var vm: null; runner: vm; width: 420; height: 220 }");
    const QString bareFile = write(dir, "bare.qml",
                                   "import QtQuick\nListView { property var lines: null; model: lines; width: 420; height: 220; clip: true\n"
                                   "  onCountChanged: positionViewAtEnd()\n"
                                   "  delegate: Text { required property string line; width: ListView.view.width; text: line; textFormat: Text.PlainText } }");

    // The lowest of three rounds counts for each side; the huge start value lets the first round
    // replace it.
    double pane = 1e300, bare = 1e300;
    for (int round = 0; round < 3; ++round) {
        {
            SessionRegistry registry;
            // Declared after the registry and before the view: destruction runs in reverse, so the
            // view goes first and the registry last.
            ProjectVM vm("/tmp/pevra-bench-pane/App", registry, std::make_shared<bench::ReadyFactory<bench::IdlePort>>(), &defaults);
            while (vm.status()->preparing()) QCoreApplication::processEvents();
            QQuickView view;
            view.engine()->addImportPath("qrc:/");
            // Must precede setSource, which creates the root object with these values.
            view.setInitialProperties({{"vm", QVariant::fromValue<QObject*>(&vm)}});
            view.setSource(QUrl::fromLocalFile(paneFile));
            if (view.status() != QQuickView::Ready) {
                std::printf("console pane: %s\n", qPrintable(view.errors().value(0).toString()));
                return 1;
            }
            view.resize(420, 220);
            view.show();
            pane = std::min(pane, run(view, vm.console()->lines()));
        }
        {
            ConsoleList list;
            QQuickView view;
            view.setInitialProperties({{"lines", QVariant::fromValue<QObject*>(&list)}});
            view.setSource(QUrl::fromLocalFile(bareFile));
            view.resize(420, 220);
            view.show();
            bare = std::min(bare, run(view, list));
        }
    }
    // Pending writes finish before their directory is removed.
    defaults.waitForWrites();
    std::filesystem::remove_all(home);
    // Both times are sums over all the bursts: 60 ms would mean 3 ms a burst.
    std::printf("console pane, %d bursts of %d lines into a full console: pane %.1f ms, bare list %.1f ms, ratio %.2f (goal <= 2)\n",
                bursts, burst, pane, bare, pane / bare);
    return 0;
}

// The review's hunk area showing a 20,000-line diff, against a bare ListView of 20,000 plain text
// rows, both in this run. F: the first frame; E: scrolling to the end and its frame. The git
// side (diff and hunks) is printed beside. Goals: F/F0 <= 1.5, E/E0 <= 2 (ratios of the medians).
// Fair both ways: each scene is shown once before timing, the rounds take turns so that a busy
// moment of the machine falls on both, and the frames are timed in CPU time of the process (the
// type loader has a thread of its own).
#include "../BenchKit.h"

#include "review/HunkRowsModel.h"
#include "git/Worktrees.h"
#include "platform/Shell.h"
#include "support/Files.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)

using namespace pevra;

namespace {

void git(const std::string& folder, std::vector<std::string> args) {
    Shell::Options o;
    o.cwd = folder;
    std::vector<std::string> all = {"-c", "user.name=b", "-c", "user.email=b@e"};
    all.insert(all.end(), args.begin(), args.end());
    if (!Shell::run("/usr/bin/git", all, o).ok()) {
        std::fprintf(stderr, "git failed\n");
        std::exit(1);
    }
}

const char* hunkArea = R"(
import QtQuick
import Qt.labs.qmlmodels
import Pevra.Review
ListView {
    id: area
    width: 800; height: 600
    clip: true
    reuseItems: true
    model: rowsModel
    delegate: DelegateChooser {
        role: "kind"
        DelegateChoice {
            roleValue: "header"
            HunkHeader {}
        }
        DelegateChoice {
            HunkLine {}
        }
    }
}
)";

const char* bareList = R"(
import QtQuick
ListView {
    width: 800; height: 600
    clip: true
    reuseItems: true
    model: rowsModel
    delegate: Text { width: 800; height: 20; text: model.display }
}
)";

struct Scene {
    QString path;
    QObject* model;
    std::unique_ptr<QQuickView> kept;  // for scrolling
    std::vector<double> first, end;
};

std::unique_ptr<QQuickView> shown(const Scene& scene) {
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath("qrc:/");
    view->rootContext()->setContextProperty("rowsModel", scene.model);
    view->setSource(QUrl::fromLocalFile(scene.path));
    if (view->status() == QQuickView::Error) {
        for (const auto& e : view->errors()) std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        std::exit(1);
    }
    view->show();
    (void)view->grabWindow();
    return view;
}

double firstFrame(const Scene& scene) {
    const double start = bench::processCpuNowMs();
    auto view = shown(scene);
    return bench::processCpuNowMs() - start;
}

double scrollToEnd(QQuickView& view) {
    QMetaObject::invokeMethod(view.rootObject(), "positionViewAtBeginning");
    (void)view.grabWindow();
    const double start = bench::processCpuNowMs();
    QMetaObject::invokeMethod(view.rootObject(), "positionViewAtEnd");
    (void)view.grabWindow();
    return bench::processCpuNowMs() - start;
}

// What the list made per row, free of the machine's load: items, and objects of any kind (items,
// attached objects, handlers) under the rows it shows.
struct Made {
    double items = 0, objects = 0;
};

void count(QObject* o, int& items, int& objects) {
    ++objects;
    if (qobject_cast<QQuickItem*>(o)) ++items;
    for (QObject* child : o->children()) count(child, items, objects);
}

Made madePerRow(QQuickView& view) {
    auto* content = view.rootObject()->property("contentItem").value<QQuickItem*>();
    int rows = 0, items = 0, objects = 0;
    for (QQuickItem* row : content->childItems()) {
        if (!row->isVisible()) continue;
        ++rows;
        count(row, items, objects);
    }
    return rows ? Made{double(items) / rows, double(objects) / rows} : Made{};
}

QString written(QTemporaryDir& dir, const char* name, const char* qml) {
    const QString path = dir.filePath(name);
    Files::writeAtomically(path.toStdString(), qml);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    QTemporaryDir dir;
    std::string repo = dir.filePath("repo").toStdString();
    Files::createDirectories(repo);
    Files::writeAtomically(repo + "/big.txt", "start\n");
    git(repo, {"init", "-q", "-b", "main"});
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-qm", "start"});
    std::string big = "start\n";
    for (int i = 0; i < 20000; ++i) big += "let value" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    Files::writeAtomically(repo + "/big.txt", big);

    std::string text;
    const double diffMs = bench::bestMs(std::min(rounds, 5), [&] { text = Worktrees::diff(repo, repo, "", "big.txt"); });
    std::vector<Worktrees::Hunk> hunks;
    const double hunksMs = bench::bestMs(std::min(rounds, 5), [&] { hunks = Worktrees::hunks(text); });

    HunkRowsModel rows;
    rows.setHunks(hunks);
    QStringList plain;
    for (int i = 0; i < rows.rowCount(); ++i) plain << rows.data(rows.index(i), HunkRowsModel::TextRole).toString();
    QStringListModel bare(plain);

    Scene scenes[] = {{written(dir, "area.qml", hunkArea), &rows, {}, {}, {}},
                      {written(dir, "bare.qml", bareList), &bare, {}, {}, {}}};
    // Once each before timing: the first view of a kind compiles its scene and loads fonts.
    for (auto& s : scenes) (void)shown(s);
    for (auto& s : scenes) s.kept = shown(s);
    for (int r = 0; r < rounds; ++r)
        for (auto& s : scenes) {
            s.first.push_back(firstFrame(s));
            s.end.push_back(scrollToEnd(*s.kept));
        }
    const auto f = bench::spread(scenes[0].first), f0 = bench::spread(scenes[1].first);
    const auto e = bench::spread(scenes[0].end), e0 = bench::spread(scenes[1].end);
    const Made made = madePerRow(*scenes[0].kept), bareMade = madePerRow(*scenes[1].kept);
    std::printf("rows %d   rounds %d\n", rows.rowCount(), rounds);
    std::printf("per row: items %.2f objects %.2f   bare: items %.2f objects %.2f\n", made.items, made.objects,
                bareMade.items, bareMade.objects);
    std::printf("git diff %8.2f ms   hunks %8.2f ms\n", diffMs, hunksMs);
    std::printf("F  first frame     median %8.2f ms (min %7.2f)   bare median %7.2f ms (min %7.2f)   F/F0 %.2f (of mins %.2f, goal <= 1.5)\n",
                f.median, f.min, f0.median, f0.min, f.median / f0.median, f.min / f0.min);
    std::printf("E  scroll to end   median %8.2f ms (min %7.2f)   bare median %7.2f ms (min %7.2f)   E/E0 %.2f (of mins %.2f, goal <= 2)\n",
                e.median, e.min, e0.median, e0.min, e.median / e0.median, e.min / e0.min);
    return 0;
}

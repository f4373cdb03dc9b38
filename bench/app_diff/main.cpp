// The review's hunk area showing a 20,000-line diff, against a bare ListView of 20,000 plain text
// rows, both in this run. F: the first frame; E: scrolling to the end and its frame. The git
// side (diff and hunks) is printed beside. Goals: F/F0 <= 2, E/E0 <= 2.
#include "../BenchKit.h"

#include "review/HunkRowsModel.h"
#include "review/ReviewTypes.h"
#include "window/WindowTypes.h"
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
import Pevra.Review
ListView {
    id: area
    width: 800; height: 600
    clip: true
    reuseItems: true
    model: rowsModel
    delegate: HunkRow {
        list: area
        rows: rowsModel
        flatIndex: index
        kind: model.kind
        hunk: model.hunk
        lineRow: model.row
        text: model.text
        lineKind: model.lineKind
        changeable: model.changeable === true
        drawn: model.drawn !== false
        ticked: model.ticked === true
        discardTitle: model.discardTitle || ""
        last: model.last === true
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

struct Shown {
    double first = 0, end = 0;
};

Shown show(const QString& qml, QObject* model, QTemporaryDir& dir, int rounds) {
    QString path = dir.filePath("scene.qml");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(qml.toUtf8());
    f.close();
    Shown s;
    s.first = bench::bestMs(rounds, [&] {
        QQuickView view;
        view.engine()->addImportPath("qrc:/");
        view.rootContext()->setContextProperty("rowsModel", model);
        view.setSource(QUrl::fromLocalFile(path));
        view.show();
        (void)view.grabWindow();
    });
    QQuickView view;
    view.engine()->addImportPath("qrc:/");
    view.rootContext()->setContextProperty("rowsModel", model);
    view.setSource(QUrl::fromLocalFile(path));
    view.show();
    (void)view.grabWindow();
    s.end = bench::bestMs(rounds, [&] {
        QMetaObject::invokeMethod(view.rootObject(), "positionViewAtBeginning");
        (void)view.grabWindow();
        QMetaObject::invokeMethod(view.rootObject(), "positionViewAtEnd");
        (void)view.grabWindow();
    });
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    registerReviewTypes();
    registerWindowTypes();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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
    const double diffMs = bench::bestMs(rounds, [&] { text = Worktrees::diff(repo, repo, "", "big.txt"); });
    std::vector<Worktrees::Hunk> hunks;
    const double hunksMs = bench::bestMs(rounds, [&] { hunks = Worktrees::hunks(text); });

    HunkRowsModel rows;
    rows.setHunks(hunks);
    QStringList plain;
    for (int i = 0; i < rows.rowCount(); ++i) plain << rows.data(rows.index(i), HunkRowsModel::TextRole).toString();
    QStringListModel bare(plain);

    Shown area = show(hunkArea, &rows, dir, rounds);
    Shown base = show(bareList, &bare, dir, rounds);
    std::printf("rows %d\n", rows.rowCount());
    std::printf("git diff %8.2f ms   hunks %8.2f ms\n", diffMs, hunksMs);
    std::printf("F  first frame     %8.2f ms   bare %8.2f ms   F/F0 %.2f (goal <= 2)\n", area.first, base.first,
                area.first / base.first);
    std::printf("E  scroll to end   %8.2f ms   bare %8.2f ms   E/E0 %.2f (goal <= 2)\n", area.end, base.end,
                area.end / base.end);
    return 0;
}

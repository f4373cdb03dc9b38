// A task's conversation of 5,000 mixed messages (the person's, replies, tool calls, notes, errors)
// through the real conversation model and its group views, folded and unfolded, against a bare
// ListView of 5,000 plain text rows, all in this run. F: the first frame; E: scrolling to the end
// and its frame. Goals: F/F0 <= 3, E/E0 <= 3. The list is the one a task card hosts: the chat's
// following list, one delegate choice a kind.
#include "../BenchKit.h"

#include "ChatVM.h"
#include "ConversationModel.h"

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
Q_IMPORT_QML_PLUGIN(Pevra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_TaskScreenPlugin)

using namespace pevra;

namespace {

// The conversation as a task card hosts it: the chat's following list with the group views.
const char* transcript = R"(
import QtQuick
import Qt.labs.qmlmodels
import Pevra.Chat
import Pevra.TaskScreen
TranscriptScrollView {
    id: list
    width: 800; height: 600
    spacing: 20
    model: rowsModel
    component Group: MessageGroupView { x: 36; width: list.width - 72; conversation: rowsModel }
    delegate: DelegateChooser {
        role: "kind"
        DelegateChoice { roleValue: "user"; Group {} }
        DelegateChoice { roleValue: "assistant"; Group {} }
        DelegateChoice { roleValue: "tool"; Group {} }
        DelegateChoice { roleValue: "info"; Group {} }
        DelegateChoice { Group {} }
    }
}
)";

const char* bareList = R"(
import QtQuick
ListView {
    width: 800; height: 600
    clip: true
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
    auto load = [&](QQuickView& view) {
        view.engine()->addImportPath("qrc:/");
        view.rootContext()->setContextProperty("rowsModel", model);
        view.setSource(QUrl::fromLocalFile(path));
        if (view.status() == QQuickView::Error) {
            for (const auto& e : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
            std::exit(1);
        }
        view.show();
        (void)view.grabWindow();
    };
    Shown s;
    // CPU time of the process: the first frame's work includes the type loader's thread, and a
    // loaded machine stretches wall-clock time by what the other programs do.
    s.first = bench::bestProcessCpuMs(rounds, [&] {
        QQuickView view;
        load(view);
    });
    QQuickView view;
    load(view);
    // Scrolling is this thread's work alone (the software renderer draws here too): its CPU time,
    // which the other programs of a loaded machine do not stretch.
    s.end = bench::bestCpuMs(rounds, [&] {
        QMetaObject::invokeMethod(view.rootObject(), "positionViewAtBeginning");
        (void)view.grabWindow();
        QMetaObject::invokeMethod(view.rootObject(), "positionViewAtEnd");
        (void)view.grabWindow();
    });
    return s;
}

std::vector<ChatMessage> mixed(int n) {
    using K = ChatMessage::Kind;
    std::vector<ChatMessage> out;
    for (int i = 0; out.size() < size_t(n); ++i) {
        auto user = ChatMessage::make(K::user, "Change number " + std::to_string(i) + ", see https://example.com/" + std::to_string(i));
        user.shown = user.text;
        out.push_back(user);
        out.push_back(ChatMessage::make(K::assistant, "I changed **item " + std::to_string(i) + "**:\n\n- one\n- two"));
        auto edit = ChatMessage::make(K::tool, "");
        edit.toolName = "Edit";
        edit.toolInput = i % 7 ? R"({"file_path":"A.swift"})" : "{not json";
        out.push_back(edit);
        auto wait = ChatMessage::make(K::tool, "");
        wait.toolName = "pevra_wait_for_reload";
        out.push_back(wait);
        if (i % 10 == 0) out.push_back(ChatMessage::make(K::info, "Switched model"));
        if (i % 25 == 0) out.push_back(ChatMessage::make(K::error, "The network went away."));
    }
    out.resize(size_t(n));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    auto messages = mixed(5000);

    ChatVM chat(std::make_shared<NoProject>());
    double groupMs = 0;
    ConversationModel rows(&chat, nullptr, nullptr);
    groupMs = bench::bestMs(rounds, [&] { (void)ConversationModel::grouped(messages); });
    chat.setMessages(messages);
    QStringList plain;
    for (const auto& m : messages) plain << QString::fromStdString(m.text.substr(0, 80));
    QStringListModel bare(plain);

    Shown folded = show(transcript, &rows, dir, rounds);
    const int foldedRows = rows.rowCount();
    rows.showEarlier();
    Shown unfolded = show(transcript, &rows, dir, rounds);
    Shown base = show(bareList, &bare, dir, rounds);
    std::printf("messages %zu   groups %d   folded rows %d\n", messages.size(), rows.rowCount(), foldedRows);
    std::printf("grouping %8.2f ms\n", groupMs);
    std::printf("F  folded first frame     %8.2f ms   bare %8.2f ms   F/F0 %.2f (goal <= 3)\n", folded.first, base.first,
                folded.first / base.first);
    std::printf("E  folded scroll to end   %8.2f ms   bare %8.2f ms   E/E0 %.2f (goal <= 3)\n", folded.end, base.end,
                folded.end / base.end);
    std::printf("F  unfolded first frame   %8.2f ms   bare %8.2f ms   F/F0 %.2f (goal <= 3)\n", unfolded.first,
                base.first, unfolded.first / base.first);
    std::printf("E  unfolded scroll to end %8.2f ms   bare %8.2f ms   E/E0 %.2f (goal <= 3)\n", unfolded.end, base.end,
                unfolded.end / base.end);
    return 0;
}

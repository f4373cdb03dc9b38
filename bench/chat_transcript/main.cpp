// Times decoding a generated transcript of N messages (code, tables, 20,000-character tool
// results) into the chat's messages, and encoding it again, against a bare nlohmann parse and dump
// of the same bytes, in the same run; then the whole way a conversation opens: the transcript's
// path set on a chat, read and decoded in the background, listed by the task screen's
// conversation and drawn at its end (the frame swapped), against the same bare parse. Prints the
// ratios.
#include "BenchKit.h"
#include "chat/ChatMessage.h"
#include "chat/ChatVM.h"
#include "taskscreen/ConversationModel.h"
#include "support/Files.h"
#include "support/Json.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Pevra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_TaskScreenPlugin)

using namespace pevra;

namespace {

std::vector<ChatMessage> conversation(int n) {
    const std::string code = "Here is the change:\n\n```swift\nstruct LoginView: View {\n    var body: some View { Text(\"Hi\") }\n}\n```\n";
    const std::string table = "| Name | Value |\n|---|---:|\n| width | 320 |\n| height | 640 |\n";
    std::string result;
    while (result.size() < 20000) result += "line of tool output with a path /Users/someone/App/View.swift:12\n";
    std::vector<ChatMessage> out;
    for (int i = 0; i < n; ++i) {
        switch (i % 4) {
        case 0: out.push_back(ChatMessage::make(ChatMessage::Kind::user, "Please make the button blue " + std::to_string(i))); break;
        case 1: out.push_back(ChatMessage::make(ChatMessage::Kind::assistant, code + table)); break;
        case 2: {
            auto m = ChatMessage::make(ChatMessage::Kind::tool, "");
            m.toolName = "Read";
            m.toolInput = R"({"file_path":"/Users/someone/App/View.swift"})";
            m.toolResult = result;
            m.toolID = "toolu_" + std::to_string(i);
            out.push_back(std::move(m));
            break;
        }
        default: out.push_back(ChatMessage::make(ChatMessage::Kind::info, "Reloaded LoginView.swift (hot)"));
        }
    }
    return out;
}

// The task screen's conversation as a task card lists it: the following list and its groups.
const char* conversationQml = R"(
import QtQuick
import Qt.labs.qmlmodels
import Pevra.Chat
import Pevra.TaskScreen
TranscriptScrollView {
    id: list
    width: 800; height: 600
    spacing: 20
    model: rowsModel
    delegate: DelegateChooser {
        role: "kind"
        DelegateChoice { roleValue: "user"; UserGroupView { x: 36; width: list.width - 72; conversation: rowsModel } }
        DelegateChoice { roleValue: "assistant"; ReplyGroupView { x: 36; width: list.width - 72; conversation: rowsModel } }
        DelegateChoice { roleValue: "tool"; ToolGroupView { x: 36; width: list.width - 72 } }
        DelegateChoice { roleValue: "info"; NoteGroupView { x: 36; width: list.width - 72 } }
        DelegateChoice { ErrorGroupView { x: 36; width: list.width - 72; conversation: rowsModel } }
    }
}
)";

/// Milliseconds from setting the path on a new chat to the first frame swapped with every message
/// read and the list at its end; -1 when that did not come within a minute.
double openAtEnd(const QString& scene, const std::string& path, size_t count) {
    ChatVM chat(std::make_shared<NoProject>());
    ConversationModel rows(&chat, nullptr, nullptr);
    QQuickView view;
    view.engine()->addImportPath("qrc:/");
    view.rootContext()->setContextProperty("rowsModel", &rows);
    view.setSource(QUrl::fromLocalFile(scene));
    if (view.status() == QQuickView::Error) {
        for (const auto& e : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        std::exit(1);
    }
    view.show();
    (void)view.grabWindow();  // the empty conversation is on screen before the clock starts
    QQuickItem* list = view.rootObject();
    QEventLoop loop;
    QElapsedTimer timer;
    double ms = -1;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, [&] {
        if (chat.conversation().messages().size() != count || rows.rowCount() == 0) return;
        if (!list->property("atYEnd").toBool()) return;
        ms = double(timer.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    timer.start();
    chat.transcript().setPath(path);
    loop.exec();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string bytes = TranscriptCodec::encode(conversation(n));
    size_t sink = 0;
    const double decode = bench::bestCpuMs(5, [&] { sink += TranscriptCodec::decode(bytes)->size(); });
    const double parse = bench::bestCpuMs(5, [&] { sink += JSONValue::parse(bytes).size(); });
    auto messages = *TranscriptCodec::decode(bytes);
    auto tree = JSONValue::parse(bytes);
    const double encode = bench::bestCpuMs(5, [&] { sink += TranscriptCodec::encode(messages).size(); });
    const double dump = bench::bestCpuMs(5, [&] { sink += tree.dump().size(); });
    std::printf("chat transcript, %d messages (%.1f MB): decode %.1f ms, bare parse %.1f ms, ratio %.2f (goal <= 2); "
                "encode %.1f ms, bare dump %.1f ms, ratio %.2f%s\n",
                n, double(bytes.size()) / 1e6, decode, parse, decode / parse, encode, dump, encode / dump, sink ? "" : " ");

    const std::string path = dir.filePath("transcript.json").toStdString();
    Files::writeAtomically(path, bytes);
    const QString scene = dir.filePath("conversation.qml");
    Files::writeAtomically(scene.toStdString(), conversationQml);
    double shown = 1e300;
    for (int i = 0; i < 3; ++i) {
        const double ms = openAtEnd(scene, path, size_t(n));
        if (ms < 0) {
            std::fprintf(stderr, "the conversation never showed its end\n");
            return 1;
        }
        shown = std::min(shown, ms);
    }
    const double bare = bench::bestMs(5, [&] { sink += nlohmann::json::parse(bytes).size(); });
    std::printf("chat transcript, %d messages: path set to its end drawn %.1f ms, bare parse %.1f ms, ratio %.2f "
                "(goal <= 2)\n",
                n, shown, bare, shown / bare);
    return 0;
}

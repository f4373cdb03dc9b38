// The editor's colouring measured against a bare scan of its seven rules, all in this run.
// B: the rules over a 399,999-unit Swift file. W: the colouring step as that file goes into a
// document: the highlighter's whole pass inside the text's change (the colours of the whole text
// worked out, the lines near the view given theirs), timed from the change's first handler to its
// last; the difference of a coloured and a plain load was a few ms out of ~370 and could come out
// negative. K: a keystroke's own colouring, the same way: the highlighter's part of the
// keystroke's change (first to last handler around it) plus its window recolour, per keystroke
// over a burst of keystrokes in that document (a coloured key minus a plain one was two figures
// of ~20 ms each and came out negative under load). Goals: W/B <= 10, K/B <= 5. Times are process
// CPU, so a loaded machine stretches them less; a figure of zero or less means nothing was
// measured, and the bench fails.
#include "../BenchKit.h"

#include "editor/CodeEditorController.h"
#include "editor/CodeHighlighter.h"
#include "editor/Colouring.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>
#include <string>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)

using namespace pevra::editor;

namespace {

QString swiftFile(int units) {
    const QString chunk = QStringLiteral(
        "import SwiftUI\n\n/* A view */\n@MainActor\nstruct Row: View {\n    let title: String = \"Row\"\n"
        "    var count = 1_000 // items\n    var body: some View { Text(title).padding(12.5) }\n}\n");
    QString s;
    while (s.size() < units) s += chunk;
    s.truncate(units);
    return s;
}

struct Editor {
    QQuickView view;
    QQuickItem* root = nullptr;
    QQuickItem* edit = nullptr;
    CodeEditorController* ctl = nullptr;

    explicit Editor(const QString& language) {
        view.resize(900, 700);
        view.engine()->addImportPath(QStringLiteral("qrc:/"));  // the kit's QML types
        view.setInitialProperties({{"language", language}, {"assists", false}});
        view.setSource(QUrl("qrc:/Pevra/Editor/CodeEditor.qml"));
        root = view.rootObject();
        if (!root) {
            std::fprintf(stderr, "the editor did not load\n");
            std::exit(1);
        }
        edit = root->property("textEdit").value<QQuickItem*>();
        ctl = root->property("controller").value<CodeEditorController*>();
        view.show();
        edit->forceActiveFocus();
    }
    void load(const QString& text) {
        root->setProperty("text", text);
        (void)view.grabWindow();
    }
    /// Whether the first line carries colours: a coloured load that did not colour measured nothing.
    bool coloured() const {
        auto* doc = edit->property("textDocument").value<QQuickTextDocument*>();
        if (!doc || !doc->textDocument()) return false;
        const QTextBlock first = doc->textDocument()->firstBlock();
        return first.isValid() && first.layout() && !first.layout()->formats().isEmpty();
    }
    void keystroke() {
        QTest::keyClick(&view, 'x');
        const int caret = edit->property("cursorPosition").toInt();
        ctl->highlighter()->recolourWindow(caret, caret);
        (void)view.grabWindow();
    }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString text = swiftFile(wholeColourLimit - 1);

    // A second argument "keys" measures the keystrokes alone (for a profiler).
    const bool keysOnly = argc > 2 && std::string(argv[2]) == "keys";
    const double bare = pevra::bench::bestProcessCpuMs(rounds, [&] { (void)colourSpans(text, 0, int(text.size())); });
    double w = keysOnly ? 0 : 1e300;
    for (int i = 0; !keysOnly && i < rounds; ++i) {
        QTextDocument doc;
        (void)doc.documentLayout();  // a document reports its changes only once it has a layout
        double start = 0, end = 0;
        // Handlers run in the order they were connected: these two bracket the highlighter's.
        QObject::connect(&doc, &QTextDocument::contentsChange, [&] { start = pevra::bench::processCpuNowMs(); });
        CodeHighlighter highlighter(&doc, Language::swift, false);
        highlighter.setVisibleLines(0, 40);
        QObject::connect(&doc, &QTextDocument::contentsChange, [&] { end = pevra::bench::processCpuNowMs(); });
        doc.setPlainText(text);
        const QTextBlock first = doc.firstBlock();
        if (!first.layout() || first.layout()->formats().isEmpty()) {
            std::fprintf(stderr, "the highlighter gave the first line no colours: nothing to measure\n");
            return 1;
        }
        w = std::min(w, end - start);
    }

    // A burst of keystrokes mid-file, each timed around the highlighter's handlers and its recolour.
    constexpr int burst = 10;
    double k = 1e300;
    {
        QTextDocument doc;
        (void)doc.documentLayout();
        double start = 0, end = 0;
        QObject::connect(&doc, &QTextDocument::contentsChange, [&] { start = pevra::bench::processCpuNowMs(); });
        CodeHighlighter highlighter(&doc, Language::swift, false);
        QObject::connect(&doc, &QTextDocument::contentsChange, [&] { end = pevra::bench::processCpuNowMs(); });
        doc.setPlainText(text);
        QTextCursor cursor(&doc);
        cursor.setPosition(200000);
        const int line = cursor.blockNumber();
        highlighter.setVisibleLines(std::max(0, line - 20), line + 20);
        for (int i = 0; i < rounds * 2; ++i) {
            double total = 0;
            for (int j = 0; j < burst; ++j) {
                cursor.insertText(QStringLiteral("x"));
                double spent = end - start;
                const double recolour = pevra::bench::processCpuNowMs();
                (void)highlighter.recolourWindow(cursor.position(), cursor.position());
                spent += pevra::bench::processCpuNowMs() - recolour;
                total += spent;
            }
            k = std::min(k, total / burst);
        }
    }

    // For scale: a whole keystroke in the editor, with its window recolour and frame.
    double key = 0;
    {
        Editor editor("swift");
        editor.load(text);
        editor.view.requestActivate();
        QMetaObject::invokeMethod(editor.edit, "select", Q_ARG(int, 200000), Q_ARG(int, 200000));
        key = pevra::bench::bestProcessCpuMs(rounds * 4, [&] { editor.keystroke(); });
    }

    std::printf("B  bare scan of the rules    %8.2f ms\n", bare);
    std::printf("W  colouring the file        %8.2f ms\n", w);
    std::printf("K  colouring a keystroke     %8.2f ms\n", k);
    std::printf("   a whole coloured keystroke with its frame %.2f ms\n", key);
    std::printf("W/B %.2f (goal <= 10)   K/B %.2f (goal <= 5)\n", w / bare, k / bare);
    if (bare <= 0 || (!keysOnly && w <= 0) || k <= 0) {
        std::fprintf(stderr, "bench_editor: a figure of zero or less: the colouring was not measured\n");
        return 1;
    }
    return 0;
}

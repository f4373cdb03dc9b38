// The editor's colouring measured against a bare scan of its seven rules, all in this run.
// B: the rules over a 399,999-unit Swift file. W: the colouring step as that file goes into a
// document: the highlighter's whole pass inside the text's change (the colours of the whole text
// worked out, the lines near the view given theirs), timed from the change's first handler to its
// last; the difference of a coloured and a plain load was a few ms out of ~370 and could come out
// negative. K: a keystroke with its window recolour and frame, minus an uncoloured keystroke and
// frame. Goals: W/B <= 10, K/B <= 5. Times are process CPU, so a loaded machine stretches them
// less; a figure of zero or less means nothing was measured, and the bench fails.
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
    void keystroke(bool recolour) {
        QTest::keyClick(&view, 'x');
        if (recolour) {
            const int caret = edit->property("cursorPosition").toInt();
            ctl->highlighter()->recolourWindow(caret, caret);
        }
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

    // One editor at a time, so the keys reach the window measured.
    auto keystrokes = [&](const QString& language, bool recolour) {
        Editor editor(language);
        editor.load(text);
        editor.view.requestActivate();
        QMetaObject::invokeMethod(editor.edit, "select", Q_ARG(int, 200000), Q_ARG(int, 200000));
        return pevra::bench::bestProcessCpuMs(rounds * 4, [&] { editor.keystroke(recolour); });
    };
    const double key = keystrokes("swift", true);
    const double keyPlain = keystrokes("plain", false);
    const double keyBare = keystrokes("swift", false);

    const double k = key - keyPlain;
    std::printf("B  bare scan of the rules    %8.2f ms\n", bare);
    std::printf("W  colouring the file        %8.2f ms\n", w);
    std::printf("K  coloured key - plain key  %8.2f ms  (%.2f - %.2f)\n", k, key, keyPlain);
    std::printf("   coloured key without the window recolour %.2f ms\n", keyBare);
    std::printf("W/B %.2f (goal <= 10)   K/B %.2f (goal <= 5)\n", w / bare, k / bare);
    if (bare <= 0 || (!keysOnly && w <= 0) || k <= 0) {
        std::fprintf(stderr, "bench_editor: a difference of zero or less: the colouring was not measured\n");
        return 1;
    }
    return 0;
}

/*
 * Connects the editor to the rest of the app through two hooks and draws a file to an image
 * without the main window. Rendering loads the editor's QML in a view of its own, grabs one frame
 * and saves it as PNG, with the first failing step giving the reason. The hooks must be installed
 * before the launch mode or a project calls them.
 */
#include "editor/EditorInstall.h"

#include "Theme/Appearance.h"
#include "editor/Colouring.h"
#include "editor/LSPHub.h"
#include "shell/LaunchMode.h"
#include "project/ProjectVM.h"

#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSaveFile>
#include <QStringDecoder>

#include <cstdio>

namespace pevra::editor {

namespace {
constexpr int renderWidth = 700, renderHeight = 500;

// A file that is not valid UTF-8 is treated like one that cannot be opened. The decoder's error
// state is known after decoding, so the check comes last.
QString sourceText(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("no file");
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(f.readAll());
    return utf8.hasError() ? QStringLiteral("no file") : text;
}

// Returns false so that callers can report and leave in one statement; the reason may be null.
bool fail(QString* reason, const QString& why) {
    if (reason) *reason = why;
    return false;
}
}  // namespace

bool renderOffscreen(const QString& file, const QString& out, QString* reason, bool dark) {
    QQuickView view;
    view.setColor(Theme::resolved(QStringLiteral("panelNS"), dark));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.engine()->addImportPath(QStringLiteral("qrc:/"));  // the kit's QML types
    view.resize(renderWidth, renderHeight);
    // Must precede setSource, which creates the root object with these values.
    view.setInitialProperties({{"text", sourceText(file)},
                               {"language", languageName(languageOf(file))},
                               {"path", file},
                               {"dark", dark}});
    view.setSource(QUrl(QStringLiteral("qrc:/Pevra/Editor/CodeEditor.qml")));
    // A qrc source loads synchronously, so the status is already final here.
    if (view.status() != QQuickView::Ready) {
        QStringList errors;
        for (const auto& e : view.errors()) errors << e.toString();
        return fail(reason, "the editor did not load: " + errors.join("; "));
    }
    view.show();
    const QImage image = view.grabWindow();
    if (image.isNull()) return fail(reason, QStringLiteral("the editor could not be drawn"));
    QSaveFile save(out);
    // The steps stop at the first failure. QSaveFile writes to a temporary file and replaces the
    // target on commit, so a failed save leaves an existing image as it was.
    if (!save.open(QIODevice::WriteOnly) || !image.save(&save, "PNG") || !save.commit())
        return fail(reason, "could not write " + out + ": " + save.errorString());
    return true;
}

void installEditor() {
    LaunchMode::renderEditor() = [](const std::string& source, const std::string& image) {
        // The person's appearance, "System" following the platform palette as the window does.
        Theme::shared().setSystemDark(QGuiApplication::palette().color(QPalette::Window).lightness() < 128);
        Appearance::apply();
        // Read after the appearance has been applied. The platform counts as dark when its window
        // colour's lightness, from 0 to 255, is below 128.
        const bool dark = Theme::shared().isDark();
        QString reason;
        if (renderOffscreen(QString::fromStdString(source), QString::fromStdString(image), &reason, dark)) return 0;
        std::fprintf(stderr, "Pevra: --render-editor failed: %s\n", qPrintable(reason));
        return 1;
    };
    // The hub hands the work to the background, so the caller does not wait for a server.
    ProjectVM::languageServerHook() = [](const std::string& root, const std::vector<ModuleCompileInfo>& modules,
                                         const std::optional<std::string>& developerDir) {
        LSPHub::shared()->configure(root, modules, developerDir);
    };
}

}  // namespace pevra::editor

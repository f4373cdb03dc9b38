/*
 * These tests draw a source file offscreen into a PNG, then judge the picture by its size, by
 * single pixels and by how many pixels lie near a syntax colour. Some call renderOffscreen in the
 * test process. Others start the built app with --render-editor and read its exit code, error
 * output and image, which also covers argument handling and stored preferences. Sources, images
 * and the preferences' home live in a temporary folder per test, while the hook test changes state
 * shared by the whole process.
 */
#include "AppTestKit.h"
#include "editor/Colouring.h"
#include "Theme/Theme.h"
#include "editor/EditorInstall.h"
#include "editor/LSPHub.h"
#include "shell/LaunchMode.h"
#include "project/ProjectVM.h"
#include "TestKit.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pevra::editor;

namespace {

// Counts pixels close to a colour: the glyphs' anti-aliased edges vary, their cores do not.
int pixelsNear(const QImage& image, const QColor& colour) {
    // Visits every pixel, so the count says how much of a colour was drawn but not where.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (pevra::apptest::colorDistance(image.pixelColor(x, y), colour) <= 12) ++n;
    return n;
}

// ASSERT_TRUE returns from the function it stands in, so this helper must be void, and a failed
// open ends only the helper while the calling test runs on. The file is flushed and closed when f
// goes out of scope, before the caller renders it.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(Render, ColouredSourceOnWhite) {
    QTemporaryDir dir;
    // Both files get the same bytes, so the extension alone can explain a difference in colouring.
    const QString swift = dir.filePath("A.swift"), text = dir.filePath("A.txt"), out = dir.filePath("a.png");
    const QByteArray source = "import SwiftUI\n// note\nlet s = \"text\"\n";
    writeText(swift, source);
    writeText(text, source);
    QString reason;
    ASSERT_TRUE(renderOffscreen(swift, out, &reason)) << reason.toStdString();
    QImage image(out);
    ASSERT_EQ(image.size(), QSize(700, 500));
    pevra::apptest::keep(image, "editor-render");
    // Ten pixels in from the right and bottom edges, well clear of three short lines of text, so
    // this samples bare background.
    EXPECT_TRUE(pevra::apptest::pixelIs(image, 690, 490, Qt::white));
    for (auto role : {SyntaxRole::keyword, SyntaxRole::type, SyntaxRole::comment, SyntaxRole::string})
        EXPECT_GT(pixelsNear(image, syntaxColour(role, false)), 5) << int(role);

    // The dark appearance draws the dark variants.
    ASSERT_TRUE(renderOffscreen(swift, out, &reason, true)) << reason.toStdString();
    // The second render wrote over the same path; the light image was already decoded into memory.
    const QImage darkImage(out);
    pevra::apptest::keep(darkImage, "editor-render-dark");
    EXPECT_GT(pixelsNear(darkImage, syntaxColour(SyntaxRole::keyword, true)), 5);
    // Zero holds only while the light and dark keyword colours stay more than 12 apart, the
    // tolerance of pixelsNear.
    EXPECT_EQ(pixelsNear(darkImage, syntaxColour(SyntaxRole::keyword, false)), 0);

    // Plain text is not coloured.
    ASSERT_TRUE(renderOffscreen(text, out, &reason));
    EXPECT_EQ(pixelsNear(QImage(out), syntaxColour(SyntaxRole::keyword, false)), 0);
}

TEST(Render, AFailedRenderSaysWhyAndExitsOne) {
    QTemporaryDir dir;
    const QString swift = dir.filePath("A.swift");
    writeText(swift, "let a = 1\n");
    QString reason;
    // The folder "missing" is never created, so the source is readable and only writing the image
    // can fail.
    EXPECT_FALSE(renderOffscreen(swift, dir.filePath("missing/a.png"), &reason));
    EXPECT_TRUE(reason.contains("missing/a.png")) << reason.toStdString();

    QProcess app;
    app.start(QString::fromStdString(pevra::testkit::built(PEVRA_APP_BINARY)), {"--render-editor", swift, dir.filePath("missing/a.png")});
    ASSERT_TRUE(app.waitForFinished(60'000));
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_TRUE(app.readAllStandardError().contains("--render-editor failed"));
    app.start(QString::fromStdString(pevra::testkit::built(PEVRA_APP_BINARY)), {"--render-editor", dir.filePath("none.swift"), dir.filePath("b.png")});
    ASSERT_TRUE(app.waitForFinished(60'000));
    EXPECT_EQ(app.exitCode(), 0);  // an unreadable source renders "no file"
    EXPECT_TRUE(QFile::exists(dir.filePath("b.png")));
}

}  // namespace

namespace {

TEST(Render, InstallingTheEditorFillsTheAppsHooks) {
    // The accessors return references to process-wide hooks. Clearing them first proves that
    // installEditor sets them, even if something filled them earlier.
    pevra::LaunchMode::renderEditor() = nullptr;
    pevra::ProjectVM::languageServerHook() = nullptr;
    installEditor();
    EXPECT_TRUE(pevra::LaunchMode::renderEditor());
    EXPECT_TRUE(pevra::ProjectVM::languageServerHook());
    // No modules: the hub is left alone.
    pevra::ProjectVM::languageServerHook()("/nowhere", {}, std::nullopt);
    EXPECT_FALSE(LSPHub::shared()->covers("/nowhere/A.swift"));
}

// The launch draws in the person's stored appearance, light and dark alike.
TEST(Render, TheLaunchFollowsTheStoredAppearance) {
    QTemporaryDir dir;
    const QString swift = dir.filePath("A.swift");
    writeText(swift, "import SwiftUI\nlet s = \"text\"\n");
    const QString prefs = dir.filePath("home/Library/Preferences");
    ASSERT_TRUE(QDir().mkpath(prefs));
    for (const bool dark : {false, true}) {
        // Must be written before the app starts. Opening with WriteOnly truncates, so the second
        // pass replaces "Light" with "Dark".
        writeText(prefs + "/dev.pevra.Pevra.json", dark ? R"({"appearance": "Dark"})" : R"({"appearance": "Light"})");
        QProcess app;
        auto env = QProcessEnvironment::systemEnvironment();
        // Set only in the child's environment, pointing at the home whose Library/Preferences was
        // filled above.
        env.insert("HOME", dir.filePath("home"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        const QString out = dir.filePath(dark ? "dark.png" : "light.png");
        app.start(QString::fromStdString(pevra::testkit::built(PEVRA_APP_BINARY)), {"--render-editor", swift, out});
        ASSERT_TRUE(app.waitForFinished(60'000));
        ASSERT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
        const QImage image(out);
        ASSERT_EQ(image.size(), QSize(700, 500));
        pevra::apptest::keep(image, dark ? "editor-launch-dark" : "editor-launch-light");
        EXPECT_TRUE(pevra::apptest::pixelIs(image, 690, 490, pevra::Theme::resolved("panelNS", dark))) << dark;
        EXPECT_GT(pixelsNear(image, syntaxColour(SyntaxRole::keyword, dark)), 5) << dark;
        // The opposite appearance's keyword colour must be absent, so a launch that ignored the
        // preference would fail one of the two passes.
        EXPECT_EQ(pixelsNear(image, syntaxColour(SyntaxRole::keyword, !dark)), 0) << dark;
    }
}

}  // namespace

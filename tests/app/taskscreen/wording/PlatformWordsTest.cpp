// The app speaks of the platform it runs on: its shortcut keys and its file manager.
#include "Theme/PlatformText.h"
#include "platform/PlatformWords.h"
#include "TestKit.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pevra;

TEST(PlatformWords, LinuxKeysAndFileManager) {
    EXPECT_EQ(PlatformWords::shortcut("Ctrl+N"), "Ctrl+N");
    EXPECT_EQ(PlatformWords::shortcut("Ctrl+Shift+N"), "Ctrl+Shift+N");
    EXPECT_EQ(PlatformWords::revealInFileManager(), "Show in File Manager");
    EXPECT_EQ(PlatformWords::revealFolder("Worktree"), "Show Worktree in File Manager");
    EXPECT_EQ(PlatformText::shortcut("Ctrl+B"), "Ctrl+B");
}

TEST(PlatformWords, NoMacKeysOrFinderInTheAppsWords) {
    // Every string the app shows: its literals, comments left aside. (The engine's own default for
    // a rebuild's words names the Mac's keys; the app hands it this platform's.)
    static const QRegularExpression literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    // The keys' signs as they stand or as escapes (U+2318, U+2325, U+2303, U+21E7), and the Finder.
    static const QRegularExpression macWords(QString::fromUtf8(R"([⌘⌥⇧⌃]|\\u23(18|25|03)|\\u21[eE]7|\bFinder\b)"));
    QStringList found;
    for (const char* folder : {"/PevraApp"}) {
        const QString root = QString::fromStdString(pevra::testkit::sourceDir()) + folder;
        for (QDirIterator it(root, {"*.qml", "*.cpp", "*.h", "*.inc"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (path.contains("/platform/PlatformWords")) continue;  // where the platforms' words are kept
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            int lineNo = 0;
            for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
                ++lineNo;
                const QString code = line.trimmed();
                if (code.startsWith("//") || code.startsWith("*") || code.startsWith("/*")) continue;
                for (auto m = literal.globalMatch(line); m.hasNext();) {
                    const QString s = m.next().captured(1);
                    if (macWords.match(s).hasMatch())
                        found << path.mid(QString::fromStdString(pevra::testkit::sourceDir()).size() + 1) + ":" + QString::number(lineNo) + ": " + s;
                }
            }
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join("\n").toStdString();
}

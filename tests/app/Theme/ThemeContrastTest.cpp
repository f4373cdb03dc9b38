#include "AppTestKit.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;

namespace {

// A QML object's own lines: its body with every nested object's body taken out.
QString ownBody(const QString& source, qsizetype open) {
    QString own;
    int depth = 0;
    for (qsizetype i = open; i < source.size(); ++i) {
        const QChar c = source[i];
        if (c == '{' && ++depth == 1) continue;
        if (c == '}' && --depth == 0) break;
        if (depth == 1) own += c;
    }
    return own;
}

}  // namespace

// A text field left to the platform palette draws its words and placeholder in the system's
// colours, dark on dark when the app is dark: every field in the app names the theme's.
TEST(ThemeContrast, EveryTextFieldTakesTheThemesTextColours) {
    const QRegularExpression field(R"(\b(TextField|TextArea)\s*\{)");
    int fields = 0;
    QDirIterator files(QString::fromStdString(pevra::testkit::sourceDir()) + "/PevraApp", {"*.qml"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        for (auto it = field.globalMatch(source); it.hasNext();) {
            const auto m = it.next();
            const QString own = ownBody(source, m.capturedEnd() - 1);
            const auto line = source.left(m.capturedStart()).count('\n') + 1;
            ++fields;
            EXPECT_TRUE(own.contains(QRegularExpression(R"((^|[;\s])color\s*:)")))
                << path.toStdString() << ":" << line << " has no text colour";
            if (own.contains("placeholderText:")) {
                EXPECT_TRUE(own.contains("placeholderTextColor:"))
                    << path.toStdString() << ":" << line << " has no placeholder colour";
            }
        }
    }
    EXPECT_GT(fields, 10);
}

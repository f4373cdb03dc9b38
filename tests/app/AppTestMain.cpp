// The main of the app's tests: a QGuiApplication on the offscreen platform with the software
// renderer and the bundled font, so every machine renders the same pixels. A test that needs a GPU
// renderer runs this program again with PEVRA_TEST_RENDERER=opengl on an X server (Mesa draws it).
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Pevra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_TaskScreenPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_SettingsPlugin)

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(qEnvironmentVariable("PEVRA_TEST_RENDERER") == "opengl"
                                     ? QSGRendererInterface::OpenGL
                                     : QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (id >= 0) {
        QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
        font.setPixelSize(13);
        QGuiApplication::setFont(font);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

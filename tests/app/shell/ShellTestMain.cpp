// The shell tests' main: a QApplication on the offscreen platform with the software renderer.
#include <QApplication>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The shell tests' main: a QApplication on the offscreen platform with the software renderer, and
// the editor installed as the program installs it, since the window tests load the real main
// window.
#include "editor/EditorInstall.h"

#include <QApplication>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Pevra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_TaskScreenPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_SettingsPlugin)

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    pevra::editor::installEditor();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

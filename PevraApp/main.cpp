// The desktop app `Pevra`; everything it does lives in the shell library.
#include "AppMain.h"
#include "EditorInstall.h"

#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)

int main(int argc, char* argv[]) {
    pevra::editor::installEditor();
    return pevra::runApp(argc, argv);
}

// The desktop app `Pevra`: the shell library runs it, with the app model plugged in here.
#include "AppMain.h"
#include "AppModel.h"

#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)

int main(int argc, char* argv[]) {
    pevra::modelInstaller() = [] { return static_cast<QObject*>(&pevra::AppModel::install()); };
    return pevra::runApp(argc, argv);
}

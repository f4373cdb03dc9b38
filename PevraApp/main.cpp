// The desktop app `Pevra`: the shell library runs it, with the app model, the launch modes'
// bodies and the areas' QML types plugged in here.
#include "AppMain.h"
#include "AppModel.h"
#include "ChatVM.h"
#include "EditorInstall.h"
#include "FlowLayoutItem.h"
#include "FramebufferItem.h"
#include "LaunchMode.h"
#include "PhoneTypes.h"
#include "WindowTypes.h"

#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Pevra_ChatPlugin)

int main(int argc, char* argv[]) {
    pevra::LaunchMode::benchTranscript() = [](const std::string& path) {
        pevra::ChatVM::benchmark(path);
        return 0;
    };
    pevra::editor::installEditor();
    pevra::registerSimScreenTypes();
    pevra::PhoneTypes::install();
    pevra::registerWindowTypes();
    pevra::registerFileViews();
    pevra::modelInstaller() = [] { return static_cast<QObject*>(&pevra::AppModel::install()); };
    return pevra::runApp(argc, argv);
}

// The desktop app `Pevra`: the shell library runs it, with the app model, the launch modes'
// bodies and the areas' QML types plugged in here.
#include "AppIcon.h"
#include "AppMain.h"
#include "AppModel.h"
#include "AppTypes.h"
#include "ChatVM.h"
#include "LaunchMode.h"
#include "Mascot.h"
#include "ProbeDir.h"
#include "ProjectIconProvider.h"

#include <QQmlEngine>
#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Pevra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_TaskScreenPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_SettingsPlugin)

int main(int argc, char* argv[]) {
    pevra::LaunchMode::benchTranscript() = [](const std::string& path) {
        pevra::ChatVM::benchmark(path);
        return 0;
    };
    // The window icon and the status-area picture are the mascot; a status area has no template
    // images here, so the figure is drawn in the panel's ink.
    pevra::iconArt().appIcon = [](bool dark, int pixels) { return pevra::Mascot::appIcon(dark, pixels); };
    pevra::iconArt().trayImage = [](bool dark) {
        return pevra::Mascot::image(18, dark ? Qt::white : Qt::black, dark ? Qt::black : Qt::white,
                                    pevra::MascotMood::ready, true, 2);
    };
    pevra::LaunchMode::probeDir() = [](const std::string& dir) { pevra::ProbeDir::install(dir); };
    pevra::registerAppTypes();
    // The projects' app icons in the switcher and settings; the window's state feeds it.
    pevra::engineInstaller() = [](QQmlEngine& engine) {
        engine.addImageProvider(pevra::ProjectIconProvider::name, new pevra::ProjectIconProvider);
    };
    pevra::modelInstaller() = [] { return static_cast<QObject*>(&pevra::AppModel::install()); };
    return pevra::runApp(argc, argv);
}

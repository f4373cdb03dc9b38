// The desktop app `Pevra`: the shell library runs it, with the app model, the launch modes'
// bodies and the editor plugged in here; the areas' QML modules come with their linked plugins.
#include "shell/AppIcon.h"
#include "shell/AppMain.h"
#include "model/AppModel.h"
#include "chat/ChatVM.h"
#include "editor/EditorInstall.h"
#include "simscreen/FramebufferView.h"
#include "simscreen/ScreenDiagnostics.h"
#include "shell/LaunchMode.h"
#include "mascot/Mascot.h"
#include "taskscreen/qml/ProbeDir.h"
#include "settings/ProjectIconProvider.h"
#include "project/ScreenshotImages.h"
#include "model/SelfPicture.h"
#include "model/SelfView.h"
#include "shell/Visibility.h"
#include "simscreen/WindowRecorder.h"

#include <QQmlEngine>
#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Pevra_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_TaskScreenPlugin)
Q_IMPORT_QML_PLUGIN(Pevra_SettingsPlugin)

int main(int argc, char* argv[]) {
    pevra::LaunchMode::benchTranscript() = [](const std::string& path) {
        pevra::ChatTranscript::benchmark(path);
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
    pevra::editor::installEditor();
    // The simulator screen's still pictures; the projects' app icons in the switcher and settings,
    // which the window's state feeds.
    pevra::engineInstaller() = [](QQmlEngine& engine) {
        pevra::ScreenshotImages::install(engine);
        engine.addImageProvider(pevra::ProjectIconProvider::name, new pevra::ProjectIconProvider);
    };
    pevra::modelInstaller() = [] {
        // The window recorder and the simulator screen speak for themselves in "apprecord", "diag"
        // and whether the app is seen.
        pevra::SelfView::setRecorder(pevra::WindowRecorder::handler());
        pevra::SelfView::setPictureTaker(pevra::SelfPicture::take);
        pevra::SelfView::setScreenFacts([] {
            pevra::SelfView::ScreenFacts f;
            f.framebuffer = pevra::ScreenDiagnostics::debugInfo().toStdString();
            f.attach = pevra::ScreenDiagnostics::attachInfo().toStdString();
            f.ticks = static_cast<long long>(pevra::ScreenDiagnostics::ticks());
            f.damages = static_cast<long long>(pevra::ScreenDiagnostics::damages());
            f.phoneColumn = pevra::ScreenDiagnostics::phoneColumnInfo().toStdString();
            return f;
        });
        pevra::recordingHook() = [] { return pevra::WindowRecorder::current() != nullptr; };
        return static_cast<QObject*>(&pevra::AppModel::install());
    };
    return pevra::runApp(argc, argv);
}

// The desktop app `Pevra`; everything it does lives in the shell library.
#include "AppMain.h"
#include "ChatVM.h"

#include <QQmlExtensionPlugin>

#include <cstring>

Q_IMPORT_QML_PLUGIN(Pevra_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Pevra_ChatPlugin)

int main(int argc, char* argv[]) {
    // `--bench-transcript PATH`: time reading and writing a transcript, print, and end.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--bench-transcript") == 0) {
            pevra::ChatVM::benchmark(argv[i + 1]);
            return 0;
        }
    }
    return pevra::runApp(argc, argv);
}

#pragma once

#include <functional>

class QObject;

namespace pevra {

/// Makes the app's model once the shell exists (the program sets it; the shell library cannot
/// see the model's area). The object becomes the QML context property `appModel`.
std::function<QObject*()>& modelInstaller();

/// The whole desktop app: what `main` of `Pevra` runs. In a library so tests link it.
int runApp(int& argc, char** argv);

}  // namespace pevra

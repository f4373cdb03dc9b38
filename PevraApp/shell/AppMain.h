#pragma once

#include <functional>

class QObject;
class QQmlEngine;

namespace pevra {

/// Makes the app's model once the shell exists (the program sets it; the shell library cannot
/// see the model's area). The object becomes the QML context property `appModel`.
std::function<QObject*()>& modelInstaller();

/// Adds the image providers of the areas the shell cannot see to the app's engine, before its
/// first view loads.
std::function<void(QQmlEngine&)>& engineInstaller();

/// The whole desktop app: what `main` of `Pevra` runs. In a library so tests link it.
int runApp(int& argc, char** argv);

}  // namespace pevra

#pragma once

namespace pevra {

/// The whole desktop app: what `main` of `Pevra` runs. In a library so tests link it.
int runApp(int& argc, char** argv);

}  // namespace pevra

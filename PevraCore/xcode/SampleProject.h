#pragma once
#include <optional>
#include <string>

/// The sample app Pevra carries (SampleTodos), installed once into "~/Developer/SampleTodos" as a
/// repository of its own.
namespace pevra::SampleProject {

inline constexpr const char* name = "SampleTodos";

/// "~/Developer/SampleTodos".
std::string home();
/// The sample folder Pevra carries: in the app's resources, else "Examples/SampleTodos" in the
/// program's folder or one of its seven nearest ancestors.
std::optional<std::string> bundled();
bool installed();
bool available();
/// Makes sure the sample is in its home and returns the home. Throws PlatformError (domain
/// "Pevra", code 1) when there is no sample to install, or the file system's or git's error.
std::string install();
/// Copies `source` to `destination` (which must not exist), drops build and version-control
/// leftovers at its top and commits it as a fresh repository.
void install(const std::string& source, const std::string& destination);

}  // namespace pevra::SampleProject

#pragma once
#include "xcode/ModuleCompileInfo.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

/// Whether an injection library may ignore its objects' own linker options: it may when every
/// option they ask for (the Swift runtime's aside) was already asked for by the module's objects of
/// the real build, whose libraries the app has loaded.
namespace pevra::Autolink {

/// The LC_LINKER_OPTION commands of a 64-bit Mach-O object, each as its strings joined by a space;
/// nothing when the file cannot be read or is no 64-bit Mach-O file (ELF objects included).
std::optional<std::set<std::string>> options(const std::string& objectPath);
/// The folder of the module's objects, from its file list or its output file map.
std::optional<std::string> objectsDir(const ModuleCompileInfo& m);
/// Records the options of the objects now in the module's objects folder.
void refreshBaseline(const ModuleCompileInfo& m);
/// True when every option of the objects, "-lswift" ones aside, is in the module's baseline.
bool covered(const std::vector<std::string>& objects, const ModuleCompileInfo& m);

}  // namespace pevra::Autolink

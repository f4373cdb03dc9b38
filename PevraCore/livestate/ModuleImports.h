#pragma once
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "xcode/ModuleCompileInfo.h"

namespace pevra {

class BuildRecords;
class FileTable;
class SourceSnapshots;

/// Which modules each recorded module imports, read from its sources once per build and kept
/// until the build changes (`forget`). Work queue only.
class ModuleImports {
public:
    ModuleImports(BuildRecords& records, FileTable& files, SourceSnapshots& snapshots);

    /// The modules the module's sources import, as built (their snapshots' texts first).
    std::set<std::string> imports(const ModuleCompileInfo& module);
    /// The modules a module's sources and the files adopted into it import as saved, read for every
    /// module at once; never the module itself.
    std::set<std::string> importsOf(const std::string& module);
    /// Forgets what was read: an edit may have added an import since.
    void forget() { table_.clear(); }
    /// Every module's imports as read so far.
    const std::map<std::string, std::set<std::string>>& table() const { return table_; }
    /// Sets a module's imports as if read.
    void set(const std::string& module, std::set<std::string> names) { table_[module] = std::move(names); }

    /// The module names of a Swift text's import lines.
    static std::set<std::string> importedNames(std::string_view text);
    /// The module names a text imports (by the import line's pattern).
    static std::set<std::string> importedModules(std::string_view text);

private:
    BuildRecords& records_;
    FileTable& files_;
    SourceSnapshots& snapshots_;
    std::map<std::string, std::set<std::string>> table_;
};

}  // namespace pevra

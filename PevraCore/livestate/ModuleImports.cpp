/*
 * Scans source texts for import lines and keeps the names found, by module, in one table that both
 * lookups fill and answer from. One lookup reads a single module when asked, preferring the
 * snapshot text over the file on disk; the other reads all recorded modules in one pass, adopted
 * files included. Each has its own text scanner, one matching a pattern, the other trimming
 * prefixes by hand. An entry, once read, is served unchanged until the table is cleared.
 */
#include "livestate/ModuleImports.h"

#include <cctype>
#include <regex>

#include "livestate/BuildRecords.h"
#include "livestate/FileTable.h"
#include "livestate/SourceSnapshots.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra {

ModuleImports::ModuleImports(BuildRecords& records, FileTable& files, SourceSnapshots& snapshots)
    : records_(records), files_(files), snapshots_(snapshots) {}

std::set<std::string> ModuleImports::imports(const ModuleCompileInfo& module) {
    if (auto it = table_.find(module.moduleName); it != table_.end()) return it->second;
    std::set<std::string> out;
    for (const auto& file : module.sourceFiles) {
        std::optional<std::string> text = snapshots_.sourceOf(file);
        if (!text) {
            text = Files::read(file);
            // A file that is not valid UTF-8 counts as unreadable and adds no names; a snapshot's
            // text skips this check.
            if (text && !Text::isValidUTF8(*text)) text.reset();
        }
        if (!text) continue;
        auto found = importedModules(*text);
        out.insert(found.begin(), found.end());
    }
    table_[module.moduleName] = out;
    return out;
}

std::set<std::string> ModuleImports::importsOf(const std::string& module) {
    if (table_.empty()) {
        // Read once per build: every module's sources and the files adopted into it.
        for (const auto& m : records_.modules()) {
            // Creates the entry even when no file can be read, so such a module answers with an
            // empty set.
            auto& names = table_[m.moduleName];
            std::vector<std::string> files = m.sourceFiles;
            for (const auto& f : files_.adoptedIn(m.moduleName)) files.push_back(f);
            for (const auto& f : files)
                if (auto text = Files::read(f)) {
                    auto found = importedNames(*text);
                    names.insert(found.begin(), found.end());
                }
            names.erase(m.moduleName);
        }
    }
    auto it = table_.find(module);
    return it == table_.end() ? std::set<std::string>{} : it->second;
}

std::set<std::string> ModuleImports::importedNames(std::string_view text) {
    std::set<std::string> names;
    for (auto raw : Text::split(text, '\n')) {
        std::string_view line = Text::trim(raw, " \t\r");
        // Attributes first ("@testable", "@_implementationOnly", "@preconcurrency").
        while (!line.empty() && line.front() == '@') {
            auto space = line.find_first_of(" \t");
            // An attribute alone on its line keeps its "@", so the import test below passes over
            // it.
            if (space == std::string_view::npos) break;
            line = Text::trim(line.substr(space), " \t");
        }
        // The blank after the keyword is required, so a word such as "importer" does not count.
        if (!Text::startsWith(line, "import ") && !Text::startsWith(line, "import\t")) continue;
        line = Text::trim(line.substr(6), " \t");
        // "import struct A.Thing" names the module after the kind.
        for (std::string_view kind : {"struct ", "class ", "enum ", "protocol ", "typealias ", "func ", "var ", "let "})
            if (Text::startsWith(line, kind)) {
                line = Text::trim(line.substr(kind.size()), " \t");
                break;
            }
        // Stops at the first character outside a name: "@testable import struct A.Thing" has
        // become "A.Thing" by here and gives "A".
        size_t end = 0;
        while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
        if (end > 0) names.insert(std::string(line.substr(0, end)));
    }
    return names;
}

std::set<std::string> ModuleImports::importedModules(std::string_view text) {
    // std::regex has no multi-line anchors: match line by line.
    static const std::regex line(
        R"(^\s*(?:@testable\s+|@_exported\s+|@_implementationOnly\s+)*import\s+(?:struct\s+|class\s+|enum\s+|func\s+|var\s+)?([A-Za-z_][A-Za-z0-9_]*))");
    std::set<std::string> out;
    for (const auto& l : Text::split(text, '\n')) {
        // A cheap substring test spares most lines the much slower regular expression.
        if (!Text::contains(l, "import")) continue;
        std::smatch m;
        if (std::regex_search(l, m, line)) out.insert(m[1].str());
    }
    return out;
}

}  // namespace pevra

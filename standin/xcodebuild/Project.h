#pragma once
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OldStyle.h"


namespace standin {

/// A failure xcodebuild reports as "xcodebuild: error: ..." with an exit status.
struct ToolError : std::runtime_error {
    ToolError(const std::string& message, int status, std::string reason = {})
        : std::runtime_error(message), status(status), reason(std::move(reason)) {}
    int status;
    std::string reason;
};

using Settings = std::map<std::string, std::string>;

struct Target {
    std::string id;
    std::string name;
    std::string productName;
    std::string productType;
    std::string configurationList;
    std::vector<std::string> sources;       // absolute paths, in build-phase order
    std::vector<std::string> resources;     // absolute paths (files, folders, asset catalogs)
    std::vector<std::string> dependencies;  // target ids in this project
};

struct Project {
    std::string path;  // the .xcodeproj
    std::string directory;
    std::string name;
    std::vector<Target> targets;
    std::vector<std::string> configurations;
    std::string defaultConfiguration;
    std::vector<std::string> packages;  // remote package locations the project names
    Settings projectSettings(const std::string& configuration) const;
    Settings targetSettings(const Target& target, const std::string& configuration) const;
    const Target* target(const std::string& idOrName) const;

    /// Reads project.pbxproj; throws ToolError for a missing or damaged project.
    static Project load(const std::string& path);

    OldStyle::Value objects;
    std::string projectConfigurationList;

private:
    Settings settingsOf(const std::string& listId, const std::string& configuration) const;
};

struct SchemeEntry {
    std::string container;  // absolute path of the .xcodeproj
    std::string blueprint;  // target id
    std::string name;       // target name
    bool buildForRunning = true;
};

struct Scheme {
    std::string name;
    std::string file;
    std::vector<SchemeEntry> entries;
    std::string launchConfiguration;
};

/// A workspace or a project as xcodebuild opens it.
struct Container {
    bool workspace = false;
    std::string path;
    std::string name;
    std::vector<std::shared_ptr<Project>> projects;

    static Container open(const std::string& path, bool workspace);
    /// Scheme names: shared and user scheme files, or one per target of a lone project.
    std::vector<Scheme> schemes() const;
    std::optional<Scheme> scheme(const std::string& name) const;
    std::shared_ptr<Project> project(const std::string& path) const;
};

/// Build settings of one target: defaults, project, target and command-line levels.
class SettingsResolver {
public:
    SettingsResolver(const Project& project, const Target& target, const std::string& configuration,
                     const Settings& commandLine, const std::string& derivedData);
    /// The fully expanded value (empty when undefined).
    std::string get(const std::string& name) const;
    bool yes(const std::string& name) const;
    /// Every defined setting, expanded.
    Settings all() const;

private:
    std::vector<Settings> levels_;
    std::string lookup(const std::string& name, int below, int depth) const;
    std::string expand(const std::string& value, const std::string& name, int level, int depth) const;
};

std::string hostArch();
std::string hostTriple();
/// Words escaped for a log command line the way xcodebuild prints them.
std::string shellEscape(const std::string& word);

}  // namespace standin

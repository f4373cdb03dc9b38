#pragma once
#include "compile/CompileJobs.h"
#include "xcode/Xcodes.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pevra::JobStore {

/// The contents of one "jobs.json": the toolchain they were learnt with, whole-file injection's jobs
/// and the job templates, each by key.
struct Contents {
    std::string toolchain;
    std::map<std::string, FileInjection::ModuleJobs> jobs;
    std::map<std::string, DirectJobs::Template> templates;

    JSONValue toJSON() const;
    /// Nothing unless all three members are there and well formed.
    static std::optional<Contents> fromJSON(const JSONValue& json);
};

// One store per file: each session opens the "jobs.json" of its own state folder, and the stores of
// several sessions in one process live side by side. The operations that take `near` act on the
// open store whose folder holds that path (a state folder or anything inside it), else on the store
// opened last; an empty `near` means the store opened last.

/// Makes `path` an open store, loaded from the file when it holds contents of the current
/// toolchain, else empty. Writes nothing. Opening the same path again reloads it.
void open(const std::string& path);
/// Closes one store without writing; closes every store when `path` is empty.
void close(const std::string& path = {});
/// The file of the store `near` selects, or nothing when no store is open.
std::optional<std::string> path(const std::string& near = {});
/// Drops the entries of the store at `path` whose keys are not listed; saves when any went.
void keep(const std::string& path, const std::vector<std::string>& jobKeys, const std::vector<std::string>& templateKeys);

/// A stored template; one that names a missing explicit module map is removed (and the store saved).
std::optional<DirectJobs::Template> templateFor(const std::string& key, const std::string& near = {});
std::optional<FileInjection::ModuleJobs> jobs(const std::string& key, const std::string& near = {});
void setTemplate(const DirectJobs::Template& value, const std::string& key, const std::string& near = {});
void removeTemplate(const std::string& key, const std::string& near = {});
void setJobs(const FileInjection::ModuleJobs& value, const std::string& key, const std::string& near = {});
void removeJobs(const std::string& key, const std::string& near = {});

/// The current contents of the store `near` selects (empty when none is open).
Contents contents(const std::string& near = {});

/// "<developer folder>@<modification time of its swift-frontend>", so another or an updated Xcode
/// starts the stores afresh. Without a developer folder chosen in the settings, the folder is the
/// one of the Xcode `activeXcode` names (none: empty).
std::string toolchainStamp(const Xcodes::ActivePath& activeXcode = Xcodes::activePath);
/// True when a "-explicit-swift-module-map-file" is followed by a path where no file exists.
bool readsMissingFile(const std::vector<std::string>& arguments);

}  // namespace pevra::JobStore

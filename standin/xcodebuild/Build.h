#pragma once
#include <string>
#include <vector>

#include "Project.h"

namespace standin {

struct BuildRequest {
    const Container* container = nullptr;
    std::vector<std::pair<std::shared_ptr<Project>, const Target*>> targets;  // in build order
    std::string configuration;
    std::string derivedData;
    Settings commandLine;
};

/// Builds the targets, printing the log in xcodebuild's textual form. Returns the exit status.
int build(const BuildRequest& request);

/// The developer folder this tool belongs to.
std::string developerDir();
/// The Swift compiler driver of the developer folder's default toolchain.
std::string swiftc();
/// The simulator SDK folder inside the developer folder.
std::string simulatorSDK();

}  // namespace standin

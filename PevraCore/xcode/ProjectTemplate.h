#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// New iOS app projects from built-in texts: sources, an asset catalog, the project file, the
/// agent's instructions, an ignore list and a first commit.
namespace pevra::ProjectTemplate {

enum class Interface { swiftUI, uiKit };
inline constexpr Interface allInterfaces[] = {Interface::swiftUI, Interface::uiKit};
/// "SwiftUI" or "UIKit": also the coded form.
std::string rawValue(Interface interface);
std::optional<Interface> interfaceFromRaw(const std::string& raw);

struct Options {
    Options(std::string name, std::string organizationID, Interface interface)
        : name(std::move(name)), organizationID(std::move(organizationID)), interface(interface) {}

    std::string name;  // as the person typed it
    std::string organizationID;
    Interface interface;
    std::string deploymentTarget = "18.0";
    bool includeTests = false;  // kept with the options; the template has no test target
    std::optional<std::string> iconPNG;

    std::string bundleID() const;
};

/// The target name: the name's letters and numbers, each word capitalised, "App" in front of a
/// leading number, "App" when nothing is left.
std::string identifier(const std::string& name);

/// Creates the project in parent/identifier(name) and returns that folder. Throws PevraError
/// when the folder exists, and the file system's error when a write fails.
std::string create(const Options& options, const std::string& parent);

/// The source files of the interface, as file name and text, in writing order.
std::vector<std::pair<std::string, std::string>> sources(const Options& options, const std::string& target);
/// Writes the asset catalog into the source folder.
void assets(const Options& options, const std::string& target, const std::string& sourceFolder);
std::string claudeMD(const Options& options, const std::string& target);
std::string gitignore();
/// The whole "project.pbxproj" of the new project; the same options always give the same text.
std::string pbxproj(const Options& options, const std::string& target);

/// The name as the inside of a Swift string literal.
std::string swiftStringContent(const std::string& text);
/// The fixed address given to git for commits Pevra makes on its own.
inline constexpr const char* commitEmail = "pevra@localhost";

}  // namespace pevra::ProjectTemplate

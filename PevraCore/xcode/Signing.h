#pragma once
#include "support/Json.h"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

/// The app target's signing settings, entitlements and capabilities, read from and written to
/// the project file as text, and the signing teams the keychain holds identities for.
namespace pevra::Signing {

struct Info {
    std::string bundleID;
    std::string team;
    std::string style;
    std::string version;
    std::string build;
    std::string deploymentTarget;
    std::optional<std::string> entitlementsPath;
    /// The entitlements file's dictionary; values keep their property-list types as JSON
    /// (dates and data as strings).
    JSONValue entitlements = JSONValue::object();

    /// Entitlement values are not compared, only their keys.
    bool operator==(const Info& other) const;
};

struct Team {
    std::string id;
    std::string name;
    bool operator==(const Team&) const = default;
};

struct Capability {
    std::string name;
    std::string key;
    JSONValue value;
};
/// The capabilities that can be added, in the order they are offered.
const std::vector<Capability>& capabilities();

std::optional<Info> read(const std::string& folder);
/// Sets a build setting everywhere it is set (or after every signing-style line when it is set
/// nowhere). The edited file must pass the property-list check or the old one is put back.
void set(const std::string& key, const std::string& value, const std::string& folder);
/// Writes the entitlements (an object) to `existing`, or creates "<P>/<P>.entitlements" for the
/// project P and points the project at it.
void writeEntitlements(const JSONValue& entitlements, const std::string& folder, const std::optional<std::string>& existing);
std::vector<Team> teams();
std::optional<std::string> displayName(const std::string& folder);

std::optional<std::string> pbxprojPath(const std::string& folder);
std::string value(const std::string& key, std::string_view text);
std::vector<std::string> values(const std::string& key, std::string_view text);
std::string appBundleID(std::string_view text);
std::string renameBundleID(std::string_view text, const std::string& newID);
/// A value as the project file needs it: bare when it is a plain word of ASCII letters, digits,
/// ".", "_" and "-", otherwise in double quotes with quotes and backslashes escaped.
std::string quote(std::string_view value);

}  // namespace pevra::Signing

#pragma once
// What xcodebuild and actool need of files, text, JSON, property lists and child processes: their
// own, as the real tools are programs apart from the engine that drives them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using JSONValue = nlohmann::json;

namespace Files {
std::optional<std::string> read(const std::string& path);
/// Through a temporary file and a rename; the folder is made first. Throws std::runtime_error.
void writeAtomically(const std::string& path, std::string_view data, std::optional<unsigned> mode = std::nullopt);
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
bool isExecutable(const std::string& path);
void createDirectories(const std::string& path);
bool removeAll(const std::string& path);
/// The names in a folder, or nothing when it cannot be read.
std::optional<std::vector<std::string>> list(const std::string& path);
std::string join(std::string_view a, std::string_view b);
std::string lastComponent(std::string_view path);
std::string deletingLastComponent(std::string_view path);
std::string extension(std::string_view path);
}  // namespace Files

namespace Text {
std::string_view trim(std::string_view s, std::string_view chars = " \t\r\n");
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::vector<std::string> split(std::string_view s, char sep);
std::string joined(const std::vector<std::string>& parts, std::string_view sep);
std::string replacingAll(std::string_view s, std::string_view from, std::string_view to);
/// ASCII letters only: build settings and file names in the stand-in's projects are ASCII.
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
}  // namespace Text

namespace Json {
std::optional<JSONValue> parse(std::string_view text);
std::string string(const JSONValue& object, const char* key, const std::string& fallback = {});
std::string dump(const JSONValue& value, int indent = -1);
}  // namespace Json

/// An XML or binary property list as JSON (dates as strings, data as base64); nothing when the file
/// is missing or is no property list.
std::optional<JSONValue> readPropertyList(const std::string& path);

/// A path as the Swift driver's file lists write it: backslash before backslash, space and quotes.
std::string escapePath(std::string_view path);

namespace Shell {
struct Result {
    int status = 0;
    std::string out, err;
    bool ok() const { return status == 0; }
};
/// Runs a program with the given arguments in `cwd` and waits for it and its output. Throws
/// std::runtime_error when it cannot be started.
Result run(const std::string& executable, const std::vector<std::string>& arguments, const std::string& cwd);
/// A command line's words the way a simple shell splits them (quotes, backslashes).
std::vector<std::string> tokenize(std::string_view text);
}  // namespace Shell

/// A program running with its standard output and error on one pipe.
class Child {
public:
    /// Throws std::runtime_error when the program cannot be started.
    Child(const std::string& executable, const std::vector<std::string>& arguments, const std::string& cwd);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int outputFd() const { return fd_; }
    /// Its exit status (128 + the signal that ended it).
    int wait();

private:
    int pid_ = -1;
    int fd_ = -1;
};

}  // namespace standin

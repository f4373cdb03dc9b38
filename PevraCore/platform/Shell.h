#pragma once
#include "platform/RunHandle.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevra {

/// What a finished tool left behind. `status` is the exit code, or the number of the signal that
/// ended it; both outputs are UTF-8 with invalid bytes replaced by U+FFFD.
struct ShellResult {
    int status = 0;
    std::string out;
    std::string err;
    bool timedOut = false;
    bool ok() const { return status == 0; }
};

/// The blocking runner of short-lived tools and the scrubbed environment every child gets.
namespace Shell {

struct Options {
    std::optional<std::string> cwd;
    /// Laid over the scrubbed environment; an entry here wins.
    std::map<std::string, std::string> env;
    /// Seconds; absent waits without limit. When it passes the child gets SIGTERM, and SIGKILL
    /// 2 s later if it is still there.
    std::optional<double> timeout;
    std::shared_ptr<RunHandle> handle;
    /// The tool and whatever it starts run in a process group of their own, and an end (a cancel,
    /// a timeout) reaches them all: a driver's end alone leaves its compilers and linker running.
    bool group = false;
    /// Each completed standard-output line, without its newline, while the tool runs.
    std::function<void(const std::string&)> log;
};

/// Runs a tool by absolute path and waits for it and its output. Throws only when the child cannot
/// be started. After the child has ended, its pipes are drained for at most `drainLimit` seconds:
/// a descendant that keeps them open cannot block the caller forever.
ShellResult run(const std::string& executable, const std::vector<std::string>& arguments, const Options& options = {});
/// run() with "/usr/bin/xcrun".
ShellResult xcrun(const std::vector<std::string>& arguments, const Options& options = {});
inline constexpr double drainLimit = 3.0;

/// The engine's environment without debugging and parent-agent variables, with DEVELOPER_DIR set
/// to the selected Xcode when there is one. Computed afresh at each call.
std::map<std::string, std::string> environment();
bool isDebugVariable(std::string_view name);
bool isParentAgentVariable(std::string_view name);

/// The selected Xcode's Developer folder (user default "developerDir") when it has a "usr/bin".
std::optional<std::string> developerDir();
/// Stores the folder, or removes the key for nothing.
void setDeveloperDir(const std::optional<std::string>& folder);

/// Splits a command line into words the way a simple shell does (quotes, backslashes).
std::vector<std::string> tokenize(std::string_view text);
/// A key of one to four base-36 characters: djb2 over the UTF-8 bytes, modulo 36^4.
std::string stableKey(std::string_view text);
/// 64-bit FNV-1a of the UTF-8 bytes in lower-case hexadecimal.
std::string stableHash64(std::string_view text);

}  // namespace Shell
}  // namespace pevra

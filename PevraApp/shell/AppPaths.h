#pragma once
#include <optional>
#include <string>

/// Where the app finds what ships with it. Installed, the programs `Pevra` and `pevra` sit side
/// by side in one bin folder, the runtime library in "../lib/pevra/" and the documents in
/// "../share/pevra/docs/". A development build also walks up from its build folder to a checkout's
/// "dist/" and "docs/" folders; an installed build never does, so nothing found by chance in a
/// parent folder is ever injected into the person's app. Computed afresh at every call; any thread.
namespace pevra::AppPaths {

struct Layout {
    /// The program as started (first argument), made absolute but with links kept.
    std::string executable;
    /// Whether the parent-folder walk is allowed.
    bool development = true;
    static Layout current();
};

inline constexpr const char* runtimeLibraryName = "libPevraRuntime.so";

/// The command-line tool to hand to agents (MCP server, hooks): "pevra" beside the program,
/// whether or not it exists.
std::string cliPath(const Layout& layout = Layout::current());
/// The runtime library inserted into the person's app; none when no copy is found.
std::optional<std::string> runtimeDylib(const Layout& layout = Layout::current());
/// A shipped document by file name; the bare name when it is nowhere.
std::string docsPath(const std::string& name, const Layout& layout = Layout::current());

}  // namespace pevra::AppPaths

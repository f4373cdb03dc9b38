/*
 * Locates shipped files from where the running program sits. Layout::current() records how the
 * program was started; a lookup then tries the installed place next to the program and, in a
 * development build, the folders above it. Nothing is cached, so each lookup asks the disk again.
 */
#include "shell/AppPaths.h"

#include "shell/AppVersion.h"
#include "platform/Paths.h"
#include "support/Files.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace pevra::AppPaths {

namespace {

std::string firstArgument() {
    // The kernel ends each argument with a NUL byte, so reading the content as a C string keeps
    // just the first one.
    auto cmdline = Files::read("/proc/self/cmdline");
    std::string first = cmdline ? std::string(cmdline->c_str()) : std::string();
    // A bare name was found on PATH; only the kernel knows which file that was.
    if (first.find('/') == std::string::npos) {
        char buf[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        // readlink adds no terminator, so the length comes from its result; when it fails, the
        // bare name stays.
        if (n > 0) first.assign(buf, size_t(n));
    }
    return first;
}

std::string resolvedFolder(const Layout& layout) {
    char buf[PATH_MAX];
    // Started through a link /usr/bin/x to /opt/p/bin/x, "../lib" has to mean /opt/p/lib, so links
    // are resolved first; a path that cannot be resolved is used as given.
    std::string real = ::realpath(layout.executable.c_str(), buf) ? std::string(buf) : layout.executable;
    return Files::deletingLastComponent(real);
}

std::optional<std::string> installed(const Layout& layout, const std::string& relative) {
    const std::string path = Paths::standardized(Files::join(resolvedFolder(layout), relative));
    if (Files::exists(path)) return path;
    return std::nullopt;
}

/// The program's own folder and its five nearest ancestors, nearest first.
std::optional<std::string> walk(const Layout& layout, const std::string& relative) {
    if (!layout.development) return std::nullopt;
    std::string folder = resolvedFolder(layout);
    for (int level = 0; level < 6; ++level) {
        const std::string candidate = Files::join(folder, relative);
        if (Files::exists(candidate)) return candidate;
        if (folder == "/" || folder.empty()) break;
        folder = Files::deletingLastComponent(folder);
        if (folder.empty()) folder = "/";
    }
    return std::nullopt;
}

}  // namespace

Layout Layout::current() {
    Layout layout;
    layout.executable = Paths::standardized(firstArgument());
    layout.development = AppVersion::isDev();
    return layout;
}

std::string cliPath(const Layout& layout) {
    // Works on the unresolved path, so a program started through a link gets the name beside that
    // link.
    return Files::join(Files::deletingLastComponent(layout.executable), "pevra");
}

std::optional<std::string> runtimeDylib(const Layout& layout) {
    if (auto path = installed(layout, std::string("../lib/pevra/") + runtimeLibraryName)) return path;
    return walk(layout, std::string("dist/") + runtimeLibraryName);
}

std::string docsPath(const std::string& name, const Layout& layout) {
    if (auto path = installed(layout, "../share/pevra/docs/" + name)) return *path;
    if (auto path = walk(layout, "docs/" + name)) return *path;
    return name;
}

}  // namespace pevra::AppPaths

/*
 * Finds the sample project and copies it into the user's home as a new git repository. A folder
 * counts as the sample only when it holds the .xcodeproj. install() returns at once when the home
 * copy passes that test; otherwise it passes the folder from bundled() to the two-argument
 * install, which copies, prunes and commits in that order.
 */
#include "xcode/SampleProject.h"

#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/PlatformError.h"
#include "platform/Shell.h"
#include "xcode/ProjectTemplate.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace pevra::SampleProject {

namespace {

bool present(const std::string& folder) { return Files::exists(folder + "/" + name + ".xcodeproj"); }

}  // namespace

std::string home() { return Paths::home() + "/Developer/" + name; }

std::optional<std::string> bundled() {
    if (auto resources = Bundle::resourcesFolder()) {
        std::string candidate = *resources + "/Examples/" + name;
        if (present(candidate)) return candidate;
    }
    std::string exe = Bundle::executablePath();
    if (exe.empty()) return std::nullopt;
    std::string folder = Files::deletingLastComponent(exe);
    for (int i = 0; i < 8 && !folder.empty(); ++i) {
        // At the root the prefix is empty, which gives "/Examples/..." and not "//Examples/...".
        std::string candidate = (folder == "/" ? std::string() : folder) + "/Examples/" + name;
        if (present(candidate)) return candidate;
        if (folder == "/") break;
        folder = Files::deletingLastComponent(folder);
    }
    return std::nullopt;
}

bool installed() { return present(home()); }
bool available() { return installed() || bundled().has_value(); }

std::string install() {
    const std::string destination = home();
    if (present(destination)) return destination;
    auto source = bundled();
    if (!source) throw PlatformError(ErrorInfo{"Pevra", 1, "The sample app isn't part of this build.", nullptr});
    install(*source, destination);
    return destination;
}

void install(const std::string& source, const std::string& destination) {
    namespace fs = std::filesystem;
    Files::createDirectories(Files::deletingLastComponent(destination));
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link blocks the copy. A folder that
    // exists without the .xcodeproj also ends here, and nothing is merged into it.
    if (::lstat(destination.c_str(), &st) == 0) throw PlatformError::fileWrite(EEXIST, destination);
    std::error_code ec;
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) throw PlatformError::fileWrite(ec.value(), destination);
    // This has to precede "add -A", which would commit the leftovers. A copied .git would also
    // make "git init" reopen the old repository with its history.
    for (const char* stale : {".git", ".pevra", "DerivedData", "build", ".DS_Store", "xcuserdata"})
        Files::removeAll(destination + "/" + stale);

    Shell::run("/usr/bin/git", {"-C", destination, "init", "-q", "-b", "main"});
    Shell::run("/usr/bin/git", {"-C", destination, "add", "-A"});
    // The identity is given for this one command, so the commit does not depend on a user name or
    // email in git's configuration.
    Shell::run("/usr/bin/git", {"-C", destination, "-c", "user.name=Pevra", "-c", std::string("user.email=") + ProjectTemplate::commitEmail,
                                "commit", "-q", "-m", "Sample Todos: the app that ships with Pevra"});
}

}  // namespace pevra::SampleProject

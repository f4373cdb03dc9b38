/*
 * Helpers that give a test its own folder, environment and git repository, and put things back
 * when their objects are destroyed. The path functions build on each other: binaryDir climbs from
 * the running executable to the build folder, sourceDir reads the checkout from the cache file
 * there, and the fixture helpers start from that. Both results sit in function-local statics, so
 * the search runs once per process and a failed one reports once, then keeps giving an empty
 * string.
 */
#include "TestKit.h"

#include "support/Files.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <sstream>
#include <vector>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace pevra::testkit {

TempDir::TempDir() : path_(Files::makeTemporaryDirectory("pevra-test")) {}
TempDir::~TempDir() { Files::removeAll(path_); }

std::string TempDir::write(const std::string& rel, const std::string& contents) const {
    std::string p = path_ + "/" + rel;
    Files::writeAtomically(p, contents);
    return p;
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first set of a name records its old value. With X=a, setting b and then c still
    // restores a.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

// env_ is declared after home_ and so destroyed first: HOME points back at its old value before
// the temporary folder is removed.
StandinHome::StandinHome() {
    env_.set("HOME", home_.path());
    env_.set("PEVRA_TOOL_ROOT", toolRoot());
    // The compiled SDK modules are the platform's, not the home's: rebuilt in every fresh home they
    // were most of each sample build's time.
    env_.set("PEVRA_STANDIN_MODULE_CACHE", binaryDir() + "/standin/module-cache");
}

std::string StandinHome::toolRoot() const { return binaryDir() + "/standin/root"; }

std::string binaryDir() {
    static const std::string dir = [] {
        std::error_code ec;
        auto at = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
        for (; !ec && !at.empty(); at = at.parent_path()) {
            if (std::filesystem::exists(at / "CMakeCache.txt"))
                return at.string();
            // The parent of the root is the root itself, so without this the climb would never
            // end.
            if (at == at.root_path())
                break;
        }
        ADD_FAILURE() << "no build folder (CMakeCache.txt) above this test program";
        return std::string();
    }();
    return dir;
}

std::string sourceDir() {
    static const std::string dir = [] {
        const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        // An unreadable cache counts as empty text and ends in the failure below.
        std::istringstream cache(Files::read(binaryDir() + "/CMakeCache.txt").value_or(""));
        for (std::string line; std::getline(cache, line);)
            if (line.rfind(key, 0) == 0)
                return line.substr(key.size());
        ADD_FAILURE() << "the build folder's cache names no checkout";
        return std::string();
    }();
    return dir;
}

std::string fixturesDir() { return sourceDir() + "/tests/fixtures"; }

std::string built(const std::string& relative) { return binaryDir() + "/" + relative; }

void copyFixtureRepository(const std::string& name, const std::string& folder) {
    std::filesystem::copy(sourceDir() + "/tests/fixtures/projects/" + name, folder,
                          std::filesystem::copy_options::recursive);
    Shell::Options o;
    o.cwd = folder;
    o.timeout = 60;
    // The identity is passed on the command line because a fresh HOME has no git configuration to
    // take it from.
    for (auto args : std::vector<std::vector<std::string>>{
             {"init", "-q"}, {"add", "-A"}, {"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-qm", "fixture"}})
        EXPECT_TRUE(Shell::run("/usr/bin/git", args, o).ok()) << name;
}

ReadOnlyFolder::ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) {
    if (::geteuid() == 0) {
        const std::string q = "'" + folder_ + "'";
        mounted_ = std::system(("mount --bind " + q + " " + q + " 2>/dev/null").c_str()) == 0;
        // A plain bind mount ignores the read-only flag, so it takes a second, remounting step. If
        // that fails, the bind is undone and ok() stays false.
        if (mounted_ && std::system(("mount -o remount,bind,ro " + q + " 2>/dev/null").c_str()) != 0) {
            std::system(("umount " + q).c_str());
            mounted_ = false;
        }
        // Root does not fall back to chmod, which would not stop it from writing.
        return;
    }
    chmodded_ = ::chmod(folder_.c_str(), 0555) == 0;
}

ReadOnlyFolder::~ReadOnlyFolder() {
    // The lazy unmount detaches the folder even while something still has it open.
    if (mounted_) std::system(("umount -l '" + folder_ + "'").c_str());
    if (chmodded_) ::chmod(folder_.c_str(), 0755);
}

// Exceptions not derived from std::exception pass through to the caller.
std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Exit status and error output are dropped, so a failing command yields just what it printed to
// standard output.
std::string gitOutput(const std::string& repo, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", repo};
    all.insert(all.end(), args.begin(), args.end());
    return Shell::run("/usr/bin/git", all).out;
}

}  // namespace pevra::testkit

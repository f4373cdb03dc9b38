#pragma once
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

/// Shared helpers for the engine's tests.
namespace pevra::testkit {

/// A private temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
    /// Writes a file below the folder (creating parents) and gives its path.
    std::string write(const std::string& rel, const std::string& contents) const;

private:
    std::string path_;
};

/// Sets environment variables for the lifetime of the object and restores them after.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

/// A temporary HOME and PEVRA_TOOL_ROOT pointing at the built stand-in root, so nothing touches the
/// real home folder.
class StandinHome {
public:
    StandinHome();
    const std::string& home() const { return home_.path(); }
    std::string toolRoot() const;

private:
    TempDir home_;
    ScopedEnv env_;
};

/// A folder made read-only for the object's lifetime, as a person's project on a read-only disk:
/// a read-only bind mount of itself where this process may mount (root, as in CI containers, for
/// whom permissions forbid nothing), else its write permission taken away. `ok()` says whether
/// either worked; a test skips without it.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ok() const { return mounted_ || chmodded_; }

private:
    std::string folder_;
    bool mounted_ = false, chmodded_ = false;
};

/// What `body` throws, or "" when it returns.
std::string errorOf(const std::function<void()>& body);

/// The standard output of `git -C <repo> <args>`.
std::string gitOutput(const std::string& repo, const std::vector<std::string>& args);

/// A test's wait limit in seconds: `fallback`, or PEVRA_TEST_WAIT when set, which stretches every wait
/// on a slow machine.
inline double waitSeconds(double fallback) {
    const char* v = std::getenv("PEVRA_TEST_WAIT");
    return v && std::atoi(v) > 0 ? double(std::atoi(v)) : fallback;
}

/// Waits until the condition holds, checking every 10 ms for at most `limit` seconds (generous, so a
/// loaded machine passes; a failing test ends at the limit); gives the last answer.
template <typename F>
bool eventually(F condition, double limit = waitSeconds(20)) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

/// Copies the fixture project `name` (tests/fixtures/projects) to `folder` and commits it there as
/// a new git repository, as a person's project usually is.
void copyFixtureRepository(const std::string& name, const std::string& folder);

/// Paths of the build and source trees, found at run time so no source carries them (a source built
/// with the same flags in every clone is one the compiler cache shares): the build folder is the
/// nearest folder above this program that holds CMakeCache.txt, the checkout the one that cache
/// names.
std::string binaryDir();
std::string sourceDir();
/// tests/fixtures of the checkout.
std::string fixturesDir();
/// A file the build made, from its path relative to the build folder (a test program's definitions
/// of what it runs or loads are relative, for the same reason).
std::string built(const std::string& relative);

}  // namespace pevra::testkit

#pragma once
#include "TestKit.h"

#include <optional>
#include <string>
#include <vector>

/// Helpers for tests on temporary repositories: each repository gets its own identity, so the
/// machine's git configuration is never used or changed.
namespace pevra::gittest {

/// Runs git in a folder and gives its trimmed output; fails the test when git fails.
std::string run(const std::string& folder, const std::vector<std::string>& args);
/// Runs git and gives whether it succeeded.
bool succeeds(const std::string& folder, const std::vector<std::string>& args);

/// A temporary HOME with no global git configuration, a repository "repo" with one commit on
/// "main", and a bare repository "origin.git" set as its origin.
class Repos {
public:
    /// `ownHome` false keeps the HOME the test already set up.
    explicit Repos(bool ownHome = true);
    const std::string& root() const { return root_; }
    const std::string& origin() const { return origin_; }
    std::string home() const;
    std::string write(const std::string& rel, const std::string& contents) const;
    std::string read(const std::string& rel) const;
    void commit(const std::string& message) const;
    /// A fresh repository (no origin) with the given identity configured.
    std::string makeRepo(const std::string& name, bool withCommit = true) const;

private:
    std::optional<testkit::StandinHome> standin_;
    testkit::ScopedEnv env_;
    testkit::TempDir dir_;
    std::string root_, origin_;
};

}  // namespace pevra::gittest

#include "GitFixture.h"

#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace pevra::gittest {

std::string run(const std::string& folder, const std::vector<std::string>& args) {
    Shell::Options o;
    o.cwd = folder;
    auto r = Shell::run("/usr/bin/git", args, o);
    EXPECT_EQ(r.status, 0) << "git " << Text::joined(args, " ") << ": " << r.err;
    return std::string(Text::trim(r.out, " \t\r\n"));
}

bool succeeds(const std::string& folder, const std::vector<std::string>& args) {
    Shell::Options o;
    o.cwd = folder;
    return Shell::run("/usr/bin/git", args, o).ok();
}

std::string Repos::home() const { return std::getenv("HOME"); }

Repos::Repos(bool ownHome) {
    if (ownHome) standin_.emplace();
    // Nothing of the machine's or the person's git configuration takes part.
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    env_.set("GIT_CONFIG_GLOBAL", home() + "/.gitconfig");
    env_.set("XDG_CONFIG_HOME", home() + "/.config");
    env_.set("GIT_AUTHOR_NAME", std::nullopt);
    env_.set("GIT_AUTHOR_EMAIL", std::nullopt);
    env_.set("GIT_COMMITTER_NAME", std::nullopt);
    env_.set("GIT_COMMITTER_EMAIL", std::nullopt);
    env_.set("EMAIL", std::nullopt);
    env_.set("GH_TOKEN", std::nullopt);
    env_.set("GITHUB_TOKEN", std::nullopt);
    origin_ = dir_.path() + "/origin.git";
    Files::createDirectories(origin_);
    run(origin_, {"init", "-q", "--bare", "-b", "main"});
    root_ = makeRepo("repo");
    run(root_, {"remote", "add", "origin", origin_});
    run(root_, {"push", "-q", "-u", "origin", "main"});
}

std::string Repos::makeRepo(const std::string& name, bool withCommit) const {
    std::string path = dir_.path() + "/" + name;
    Files::createDirectories(path);
    run(path, {"init", "-q", "-b", "main"});
    run(path, {"config", "user.name", "Ada Person"});
    run(path, {"config", "user.email", "ada@example.invalid"});
    if (withCommit) {
        Files::writeAtomically(path + "/README.md", "# App\n");
        run(path, {"add", "-A"});
        run(path, {"commit", "-q", "-m", "First"});
    }
    return path;
}

std::string Repos::write(const std::string& rel, const std::string& contents) const {
    Files::writeAtomically(root_ + "/" + rel, contents);
    return root_ + "/" + rel;
}

std::string Repos::read(const std::string& rel) const { return Files::read(root_ + "/" + rel).value_or("<missing>"); }

void Repos::commit(const std::string& message) const {
    run(root_, {"add", "-A"});
    run(root_, {"commit", "-q", "-m", message});
}

}  // namespace pevra::gittest

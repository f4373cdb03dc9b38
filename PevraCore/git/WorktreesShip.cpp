// Shipping work: commits on a task's branch and in the checkout, squash merges, pushes and pulls,
// moving checkout changes into a new task, and pull requests through gh.
#include "git/Worktrees.h"

#include "git/GitQueries.h"

#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>

#include <climits>
#include <cstdlib>

namespace pevra::Worktrees {

using namespace gitdetail;

namespace {

constexpr double ghLimit = 120;

bool nothingStaged(const std::string& folder) { return succeeds({"diff", "--cached", "--quiet"}, folder); }

// push and pull through the runner directly: reachability first, then git with a bounded,
// never-prompting environment; the failure is git's standard error alone.
void networkGit(const std::vector<std::string>& args, const std::string& folder) {
    ensureReachable(folder);
    std::vector<std::string> full = {"-c", "http.lowSpeedLimit=1000", "-c", "http.lowSpeedTime=20"};
    full.insert(full.end(), args.begin(), args.end());
    Shell::Options o;
    o.cwd = folder;
    o.env = netEnv(folder);
    o.timeout = 120;
    auto r = Shell::run("/usr/bin/git", full, o);
    if (!r.ok()) throw PevraError(trimmed(r.err));
}

/// Where `path` lies in the repository at `root` (its folder resolved as git resolves the root), or
/// none when it lies outside.
std::optional<std::string> inRepository(const std::string& root, const std::string& path) {
    std::string folder = Files::deletingLastComponent(path);
    char buf[PATH_MAX];
    if (!::realpath(folder.c_str(), buf)) return std::nullopt;
    std::string real = std::string(buf) + "/" + Files::lastComponent(path);
    if (!Text::startsWith(real, root + "/")) return std::nullopt;
    return real.substr(root.size() + 1);
}

/// Whether the checkout holds no change of the person's: nothing staged, and nothing unstaged or
/// untracked but the files of `ours` (the app's own, which git never stages for it).
bool cleanBesides(const std::string& root, const std::set<std::string>& ours) {
    if (ours.empty()) return isClean(root);
    std::set<std::string> mine;
    for (const auto& path : ours)
        if (auto rel = inRepository(root, path)) mine.insert(*rel);
    std::string out;
    try {
        out = git({"--no-optional-locks", "status", "--porcelain=v1", "-z", "--untracked-files=all"}, root);
    } catch (...) {
        return false;
    }
    // "XY path", NUL-terminated; a rename or copy names its origin in the next field.
    auto fields = Text::split(out, '\0');
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& entry = fields[i];
        if (entry.size() < 4) continue;
        const char staged = entry[0];
        if (staged == 'R' || staged == 'C') ++i;
        if ((staged == ' ' || staged == '?') && mine.count(entry.substr(3))) continue;
        return false;
    }
    return true;
}

/// The app's own files as they are now, put back after a failed merge's reset.
class KeptFiles {
public:
    explicit KeptFiles(const std::set<std::string>& paths) {
        for (const auto& path : paths) kept_.emplace_back(path, Files::read(path));
    }
    void restore() const {
        for (const auto& [path, bytes] : kept_) {
            if (Files::read(path) == bytes) continue;
            try {
                if (bytes) Files::writeAtomically(path, *bytes);
                else Files::removeAll(path);
            } catch (...) {
                // The merge's own failure is the one reported.
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

}  // namespace

void stage(const std::string& folder, const std::set<std::string>& excluding) {
    git({"add", "-A"}, folder);
    if (excluding.empty()) return;
    std::vector<std::string> args = {"reset", "-q", "--"};
    args.insert(args.end(), excluding.begin(), excluding.end());  // a std::set is already sorted
    git(args, folder);
}

bool commitAll(const std::string& worktree, const std::string& message, const std::set<std::string>& excluding) {
    stage(worktree, excluding);
    if (nothingStaged(worktree)) return false;
    auto args = placeholderCommitter();
    args.insert(args.end(), {"commit", "-q", "-m", message});
    git(args, worktree);
    return true;
}

void commitCheckout(const std::string& root, const std::string& message, const std::set<std::string>& excluding) {
    stage(root, excluding);
    if (nothingStaged(root))
        throw PevraError(excluding.empty() ? "Nothing to commit."
                                           : "Nothing left to commit once those files are left out.");
    std::string email;
    try {
        email = trimmed(git({"config", "user.email"}, root));
    } catch (...) {
        // No configured address: the check below says what to set.
    }
    std::vector<std::string> args;
    if (email.empty()) args = placeholderCommitter();
    args.insert(args.end(), {"commit", "-q", "-m", message});
    git(args, root);
}

void merge(const std::string& root, const std::string& worktree, const std::string& branch,
           const std::string& message, const std::set<std::string>& ours) {
    commitAll(worktree, message, {});
    if (!cleanBesides(root, ours))
        throw PevraError("Your checkout on " + currentBranch(root) +
                         " has uncommitted changes. Commit or stash them, then merge.");
    const KeptFiles kept(ours);
    try {
        checkBranchName(branch, root);
        git({"merge", "--squash", branch}, root);
        git({"commit", "-q", "-m", message}, root);
    } catch (const std::exception& e) {
        try {
            git({"merge", "--abort"}, root);
        } catch (...) {
            // No merge in progress: nothing to abort.
        }
        try {
            git({"reset", "--hard", "HEAD"}, root);
        } catch (...) {
            // The commit's own failure is the one reported.
        }
        kept.restore();
        throw PevraError(std::string("Merge failed: ") + e.what() + ". Your checkout was restored.");
    }
}

std::optional<Identity> identity(const std::string& root) {
    // "Name <email> time zone", or a failure when git has none to record. A name and address
    // made up from the machine's user and host names do not count: git only guesses them.
    std::string line = trimmed(gitOr({"-c", "user.useConfigOnly=true", "var", "GIT_AUTHOR_IDENT"}, root));
    auto open = line.find(" <"), close = line.rfind('>');
    if (line.empty() || open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    if (!succeeds({"-c", "user.useConfigOnly=true", "var", "GIT_COMMITTER_IDENT"}, root)) return std::nullopt;
    return Identity{line.substr(0, open), line.substr(open + 2, close - open - 2)};
}

Identity configuredIdentity(const std::string& root) {
    return {trimmed(gitOr({"config", "user.name"}, root)), trimmed(gitOr({"config", "user.email"}, root))};
}

void setIdentity(const std::string& root, const std::string& name, const std::string& email, bool everywhere) {
    const std::string who = trimmed(name), address = trimmed(email);
    auto oneLine = [](const std::string& text) {
        return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    };
    if (who.empty() || !oneLine(who) || who.find_first_of("<>") != std::string::npos)
        throw PevraError("Give a name of one line, without < or >.");
    if (address.empty() || !oneLine(address) || address.find_first_of(" <>") != std::string::npos ||
        address.find('@') == std::string::npos)
        throw PevraError("Give an e-mail address such as you@example.com, without spaces.");
    const std::vector<std::string> scope = everywhere ? std::vector<std::string>{"config", "--global"}
                                                      : std::vector<std::string>{"config"};
    auto set = [&](const std::string& key, const std::string& value) {
        auto args = scope;
        args.insert(args.end(), {key, value});
        git(args, root);
    };
    set("user.name", who);
    set("user.email", address);
}

void push(const std::string& worktree, const std::string& branch, const std::string& message,
          const std::set<std::string>& excluding) {
    commitAll(worktree, message, excluding);
    checkBranchName(branch, worktree);
    networkGit({"push", "-u", "origin", branch}, worktree);
}

void pushCheckout(const std::string& root) {
    std::string branch = currentBranch(root);
    networkGit({"push", "-u", "origin", branch}, root);
}

void pullBase(const std::string& root, const std::set<std::string>& ours) {
    // A fast-forward refuses by itself to overwrite one of our files.
    if (!cleanBesides(root, ours))
        throw PevraError("Your checkout has uncommitted changes, so " + currentBranch(root) + " wasn't pulled.");
    networkGit({"pull", "--ff-only"}, root);
}

Created moveChangesToWorktree(const std::string& projectFolder, const std::string& slugText,
                              const std::string& branchPattern) {
    auto root = repoRoot(projectFolder);
    if (!root) throw PevraError("not a git repository");
    // Without changes there is nothing to stash, and popping would hand over an older stash entry.
    if (isClean(*root)) return create(projectFolder, slugText, branchPattern);
    git({"add", "-A"}, *root);
    git({"stash", "push", "-q", "-m", "pevra: moving to " + slugText}, *root);
    Created created;
    try {
        created = create(projectFolder, slugText, branchPattern);
    } catch (...) {
        try {
            git({"stash", "pop", "-q"}, *root);
        } catch (...) {
            // Nothing stashed, or a conflict git keeps in the stash: the creation's failure is reported.
        }
        throw;
    }
    try {
        git({"stash", "pop", "-q"}, created.path);
    } catch (...) {
        try {
            git({"stash", "pop", "-q"}, *root);
        } catch (...) {
            // Nothing stashed, or a conflict git keeps in the stash: the move's failure is reported.
        }
        throw;
    }
    return created;
}

int aheadOfOrigin(const std::string& root) {
    std::string out = "0";
    try {
        out = git({"rev-list", "--count", "@{u}..HEAD"}, root);
    } catch (...) {
        // No upstream: nothing is ahead of it.
    }
    out = trimmed(out);
    if (out.empty() || !std::all_of(out.begin(), out.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    return std::stoi(out);
}

bool hasUpstream(const std::string& root) { return succeeds({"rev-parse", "--abbrev-ref", "@{u}"}, root); }

bool hasUnpushed(const std::string& worktree) {
    if (!isClean(worktree)) return true;
    try {
        return !trimmed(git({"log", "--oneline", "@{u}..HEAD"}, worktree)).empty();
    } catch (...) {
        return false;
    }
}

std::string openPR(const std::string& root, const std::string& worktree, const std::string& branch,
                   const std::string& title) {
    commitAll(worktree, title, {});
    checkBranchName(branch, worktree);
    git({"push", "-u", "origin", branch}, worktree);
    auto gh = which({"gh"});
    if (!gh) return "Pushed " + branch + ". Install the GitHub CLI (gh) to open pull requests from Pevra.";
    Shell::Options o;
    o.cwd = worktree;
    o.timeout = ghLimit;
    auto created = Shell::run(*gh, {"pr", "create", "--fill", "--head", branch, "--title", title}, o);
    if (created.ok()) return trimmed(created.out);
    auto viewed = Shell::run(*gh, {"pr", "view", branch, "--json", "url", "-q", ".url"}, o);
    if (viewed.ok()) return trimmed(viewed.out);
    throw PevraError(created.err);
}

}  // namespace pevra::Worktrees

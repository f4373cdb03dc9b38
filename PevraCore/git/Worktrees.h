#pragma once
#include "support/Json.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

/// Every git operation of the engine: the runner, task worktrees and branches, changes and hunks,
/// and shipping (commit, merge, push, pull requests). All calls block while git runs; callers keep
/// them off the main thread. Failures are PevraError with git's own text unless said otherwise.
namespace pevra::Worktrees {

// ---- Runner and queries ----

/// Runs "/usr/bin/git" in `folder`. "push", "pull" and "fetch" first check that origin answers, then
/// run with git's low-speed abort, a never-prompting environment and a 120 s limit.
std::string git(const std::vector<std::string>& args, const std::string& folder);
/// The environment of network git in `folder`: the askpass variables only when origin's host is a
/// GitHub host the person signed in to, never prompting, batch-mode ssh.
std::map<std::string, std::string> netEnv(const std::string& folder);
/// Host and port of a remote URL (scheme form or scp-like form).
std::optional<std::pair<std::string, int>> endpoint(const std::string& url);
/// Whether the remote's host accepts a TCP connection within `timeout` seconds; true when the URL
/// cannot be judged.
bool reachable(const std::string& url, int timeout);
/// Fails with "Can't reach <host>. Check your connection and try again." when origin does not answer,
/// and refuses a host that begins with "-".
void ensureReachable(const std::string& folder);
/// git's user.name of the folder, asked once per folder per process.
std::string gitUser(const std::string& folder);
std::optional<std::string> repoRoot(const std::string& folder);
bool isRepo(const std::string& folder);
std::string currentBranch(const std::string& folder);
std::string baseRef(const std::string& root);
bool isClean(const std::string& folder);
bool hasCommits(const std::string& folder);

/// The placeholder committer of the app's own commits.
inline constexpr const char* placeholderName = "Pevra";
inline constexpr const char* placeholderEmail = "pevra@users.noreply.invalid";
std::vector<std::string> placeholderCommitter();

// ---- Task worktrees and branches ----

struct Created {
    std::string path;
    std::string branch;
    std::string projectSubpath;
    bool operator==(const Created&) const = default;
};

std::string slug(const std::string& text);
std::string branchName(const std::string& pattern, const std::string& slug, const std::string& root,
                       const std::string& type);
/// A worktree and branch for a task under the repository's ".pevra/worktrees".
Created create(const std::string& projectFolder, const std::string& slug, const std::string& branchPattern);
void ensureIgnored(const std::string& root);
void ensureIgnoredFrom(const std::string& folder);
void adoptLegacyDir(const std::string& root);
/// Removes a task's worktree; the folder is deleted only when it lies in the root's ".pevra/worktrees/".
void remove(const std::string& root, const std::string& path, const std::optional<std::string>& branch,
            bool deleteBranch);
std::string renameBranch(const std::string& worktree, const std::string& from, const std::string& to);
/// Makes a plain folder a repository on "main" with everything as the first commit; on a failure
/// the folder is left a plain folder, as it was.
void setUpRepository(const std::string& folder);
std::vector<std::string> worktreeBranches(const std::string& root);
std::vector<std::string> branches(const std::string& root);
std::vector<std::string> recentBranches(const std::string& root, int limit);
std::vector<std::string> remoteBranches(const std::string& root);
void checkout(const std::string& root, const std::string& branch, bool create);
void addRemote(const std::string& root, const std::string& url);
/// Fails unless git accepts the text as a branch name.
void checkBranchName(const std::string& branch, const std::string& folder);

// ---- Changes, diffs and hunks ----

struct DiffFile {
    std::string path;
    int added = 0;
    int removed = 0;
    bool operator==(const DiffFile&) const = default;
};
void to_json(JSONValue& j, const DiffFile& f);
void from_json(const JSONValue& j, DiffFile& f);

struct Hunk {
    int id = 0;
    std::string header;
    std::vector<std::string> lines;
    int added = 0;
    int removed = 0;
    std::string patch;
    bool operator==(const Hunk&) const = default;
};

inline constexpr const char* emptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

std::string mergeBase(const std::string& root, const std::string& branch);
std::vector<std::string> untracked(const std::string& folder);
std::vector<DiffFile> changedFiles(const std::string& root, const std::string& worktree, const std::string& branch);
std::string diff(const std::string& root, const std::string& worktree, const std::string& branch,
                 const std::string& file);
std::vector<Hunk> hunks(const std::string& diffText);
void discardHunk(const std::string& worktree, const std::string& patch);
std::string partialPatch(const Hunk& hunk, const std::set<int>& lines);
void discardLines(const std::string& worktree, const Hunk& hunk, const std::set<int>& lines);
void discardFile(const std::string& root, const std::string& worktree, const std::string& branch,
                 const std::string& path);

// ---- Commit, merge, push and pull requests ----

void stage(const std::string& folder, const std::set<std::string>& excluding);
bool commitAll(const std::string& worktree, const std::string& message, const std::set<std::string>& excluding);
void commitCheckout(const std::string& root, const std::string& message, const std::set<std::string>& excluding);
/// Squash-merges the task's branch into the checkout at `root`. `ours` names files the app itself
/// writes into the checkout (by absolute path): left unstaged they don't count as the person's
/// uncommitted changes, are never part of the merge, and are kept as they were when it fails.
void merge(const std::string& root, const std::string& worktree, const std::string& branch,
           const std::string& message, const std::set<std::string>& ours = {});

/// Who git records as a commit's author in the repository at `root`.
struct Identity {
    std::string name;
    std::string email;
    bool operator==(const Identity&) const = default;
};
/// The author git records from its settings (or its environment); none when they name nobody,
/// where a commit fails or carries a name and address git made up from the machine's.
std::optional<Identity> identity(const std::string& root);
/// What git's settings hold for the repository at `root` (its own, else the global ones), each
/// possibly empty: the start of a form that completes them.
Identity configuredIdentity(const std::string& root);
/// Sets user.name and user.email through git itself, in the repository at `root` or, when
/// `everywhere`, in the person's global settings. Each is one line of text, the address without
/// spaces or angle brackets; anything else is refused with a sentence saying so, and nothing is set.
void setIdentity(const std::string& root, const std::string& name, const std::string& email, bool everywhere);
void push(const std::string& worktree, const std::string& branch, const std::string& message,
          const std::set<std::string>& excluding);
void pushCheckout(const std::string& root);
/// Fast-forwards the checkout; `ours` as for `merge`.
void pullBase(const std::string& root, const std::set<std::string>& ours = {});
Created moveChangesToWorktree(const std::string& projectFolder, const std::string& slug,
                              const std::string& branchPattern);
int aheadOfOrigin(const std::string& root);
bool hasUpstream(const std::string& root);
bool hasUnpushed(const std::string& worktree);
/// Pushes the task and opens its pull request with `gh`; gives the URL, or a notice when gh is missing.
std::string openPR(const std::string& root, const std::string& worktree, const std::string& branch,
                   const std::string& title);

/// The full path of the first program of `names` in the usual folders of command-line tools.
std::optional<std::string> which(const std::vector<std::string>& names);

}  // namespace pevra::Worktrees

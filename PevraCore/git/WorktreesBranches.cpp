// Task worktrees and branches: slugs, branch patterns, creating, renaming and removing worktrees,
// setting up a repository, and the branch lists of the git panels.
#include "git/Worktrees.h"

#include "git/GitQueries.h"

#include "git/GitHub.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>
#include <cstdio>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pevra::Worktrees {

using namespace gitdetail;

namespace {

// Gives tasks their branches and worktree folders, and later renames, lists, checks out or removes
// them. slug() makes the name that create() takes; create() tries numbered candidates through
// branchName() until folder and branch are both free, has checkBranchName() judge the result and
// lets git add the worktree. Worktrees live in ".pevra/worktrees" under the root, so
// ensureIgnored() must list that folder in git's exclude file first. remoteBranches() keeps the
// "origin/" prefix, by which checkout() knows to make a tracking branch. The code here holds no
// state between calls; git and the disk do.
constexpr int maxCandidates = 100;

// Empty lines aren't filtered here, so callers must skip them or match on a prefix.
std::vector<std::string> lines(const std::string& text, bool trimEach) {
    std::vector<std::string> out;
    for (auto& l : Text::split(text, '\n')) {
        std::string t = trimEach ? std::string(Text::trim(l, " \t\r")) : l;
        out.push_back(t);
    }
    return out;
}

// The full "refs/heads/" path keeps a tag or remote branch of the same name from counting as
// taken.
bool branchExists(const std::string& branch, const std::string& root) {
    return succeeds({"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}, root);
}

// Keeps the first `n` code points.
std::string prefixCodePoints(const std::string& s, size_t n) {
    // U8_NEXT moves `i` by a whole character, so the cut never splits one: a single two-byte
    // letter with n = 1 gives 2 bytes.
    int32_t i = 0, len = static_cast<int32_t>(s.size());
    size_t count = 0;
    while (i < len && count < n) {
        UChar32 c;
        U8_NEXT(s.data(), i, len, c);
        ++count;
    }
    return s.substr(0, static_cast<size_t>(i));
}

const char* const ignoreFile =
    "# Xcode\nDerivedData/\nbuild/\nxcuserdata/\n*.xcuserstate\n# macOS\n.DS_Store\n# Pevra's task worktrees\n.pevra/\n";

}  // namespace

// "Fix: Login Bug!" becomes "fix--login-bug-", then "fix-login-bug" once runs of hyphens are
// collapsed and the ends trimmed. Text without a letter or digit, such as "!!!", ends up empty and
// gives "task".
std::string slug(const std::string& text) {
    std::string lower = Text::lowercased(text);
    std::string out;
    int32_t i = 0, len = static_cast<int32_t>(lower.size());
    while (i < len) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(lower.data(), i, len, c);
        // A negative `c` marks malformed UTF-8, which becomes a hyphen. Combining marks are kept
        // so that a letter written with a separate accent stays whole.
        bool keep = c >= 0 && (u_isalpha(c) || u_isdigit(c) || u_getIntPropertyValue(c, UCHAR_GENERAL_CATEGORY_MASK) &
                                                                    (U_GC_N_MASK | U_GC_M_MASK));
        if (keep)
            out.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
        else
            out += '-';
    }
    while (out.find("--") != std::string::npos) out = Text::replacingAll(out, "--", "-");
    out = std::string(Text::trim(out, "-"));
    // The cut at 40 characters can land just after a hyphen, so the end is trimmed again.
    out = std::string(Text::trim(prefixCodePoints(out, 40), "-"));
    return out.empty() ? "task" : out;
}

std::string branchName(const std::string& pattern, const std::string& slugText, const std::string& root,
                       const std::string& type) {
    // With type "feat", slug "login" and the user name "Dev Team", "{type}/{user}/{slug}" gives
    // "feat/dev-team/login".
    std::string p = pattern.empty() ? "pevra/{slug}" : pattern;
    p = Text::replacingAll(p, "{type}", type);
    if (Text::contains(p, "{user}")) {
        // The user is looked up only when the pattern asks for it: the GitHub login, then git's
        // user.name, then "me". It passes through slug() because a branch name can't hold spaces.
        std::string user = GitHub::login().value_or("");
        if (user.empty()) user = gitUser(root);
        if (user.empty()) user = "me";
        p = Text::replacingAll(p, "{slug}", slugText);
        return Text::replacingAll(p, "{user}", slug(user));
    }
    return Text::replacingAll(p, "{slug}", slugText);
}

void checkBranchName(const std::string& branch, const std::string& folder) {
    // An empty name or a leading hyphen is refused before git runs, since git could take the
    // latter for an option.
    bool ok = !branch.empty() && branch[0] != '-';
    if (ok) {
        Shell::Options o;
        o.cwd = folder;
        ok = Shell::run("/usr/bin/git", {"check-ref-format", "--branch", branch}, o).ok();
    }
    if (!ok)
        throw PevraError("\"" + branch +
                         "\" isn't a valid git branch name. Change the branch pattern in project settings.");
}

Created create(const std::string& projectFolder, const std::string& slugText, const std::string& branchPattern) {
    auto root = repoRoot(projectFolder);
    if (!root) throw PevraError(projectFolder + " is not inside a git repository");
    std::string folder = *root + "/.pevra/worktrees";
    Files::createDirectories(folder);
    // Done before the worktree exists, so that git's status in the main checkout doesn't list it
    // as untracked.
    ensureIgnored(*root);
    std::string name, branch;
    for (int n = 1;; ++n) {
        if (n > maxCandidates)
            throw PevraError("Couldn't find a free worktree name for \"" + slugText + "\" after " +
                             std::to_string(maxCandidates) +
                             " tries. Make sure the branch pattern in project settings contains {slug}.");
        // Tries "login", then "login-2", up to "login-100". A pattern without {slug} gives the
        // same branch each time, so once that branch exists the loop can end only at the limit.
        std::string candidate = n == 1 ? slugText : slugText + "-" + std::to_string(n);
        std::string b = branchName(branchPattern, candidate, *root, "feat");
        // Folder and branch must both be free, because one candidate names them both.
        if (Files::exists(folder + "/" + candidate) || branchExists(b, *root)) continue;
        name = candidate;
        branch = b;
        break;
    }
    checkBranchName(branch, *root);
    std::string path = folder + "/" + name;
    // The new branch starts at the last commit, so uncommitted changes stay behind in the
    // checkout. In a repository without commits HEAD can't be resolved and git fails.
    git({"worktree", "add", "-b", branch, "--", path, "HEAD"}, *root);
    std::string project = Paths::standardized(projectFolder);
    std::string sub = project.size() >= root->size() ? project.substr(root->size()) : "";
    // The project folder may be named through a link; the root is always resolved.
    char buf[PATH_MAX];
    if (::realpath(projectFolder.c_str(), buf)) {
        std::string real = buf;
        // With root "/work/repo" and project "/work/repo/app" this leaves "/app", trimmed to "app"
        // below; a project at the root itself gives an empty subpath.
        if (Text::startsWith(real, *root)) sub = real.substr(root->size());
    }
    return {path, branch, std::string(Text::trim(sub, "/"))};
}

void ensureIgnored(const std::string& root) {
    if (!Files::exists(root + "/.git")) return;
    std::string path = root + "/.git/info/exclude";
    std::string text = Files::read(path).value_or("");
    if (Text::contains(text, ".pevra/")) return;
    // In a linked worktree ".git" is a file, so there is no such folder and nothing is written.
    if (!Files::isDirectory(root + "/.git/info")) return;
    text += "\n.pevra/\n";
    try {
        Files::writeAtomically(path, text);
    } catch (...) {
        // Without the ignore line git shows Pevra's folder as untracked; nothing is lost.
    }
}

// Asks git for the top folder, so it can be called from any subfolder; outside a repository there
// is nothing to do.
void ensureIgnoredFrom(const std::string& folder) {
    auto top = trimmed(gitOr({"rev-parse", "--show-toplevel"}, folder));
    if (!top.empty()) ensureIgnored(top);
}

void adoptLegacyDir(const std::string& root) {
    if (!Files::exists(root + "/.vimble") || Files::exists(root + "/.pevra")) return;
    if (std::rename((root + "/.vimble").c_str(), (root + "/.pevra").c_str()) != 0) return;
    // Git records worktree locations as absolute paths, so after the rename its links point to the
    // old folder. Repair is given the new paths to set them right.
    std::vector<std::string> args = {"worktree", "repair"};
    for (auto& e : Files::list(root + "/.pevra/worktrees").value_or(std::vector<std::string>{}))
        args.push_back(root + "/.pevra/worktrees/" + e);
    // Only the two command words are there, so no worktree was moved.
    if (args.size() == 2) return;
    Shell::Options o;
    o.cwd = root;
    try {
        Shell::run("/usr/bin/git", args, o);
    } catch (...) {
        // Worktrees git cannot repair are listed as missing and can be removed.
    }
}

void remove(const std::string& root, const std::string& path, const std::optional<std::string>& branch,
            bool deleteBranch) {
    gitOr({"worktree", "remove", "--force", "--", path}, root);
    // Only ever delete a folder that is one of this repository's task worktrees.
    std::string base = Paths::canonical(root) + "/.pevra/worktrees/";
    std::string target = Paths::canonical(path);
    // The base ends in a slash, so a sibling such as "worktrees-old" doesn't match, and the length
    // check spares the folder that holds all the worktrees.
    if (Text::startsWith(target, base) && target.size() > base.size()) Files::removeAll(target);
    // Must come before the branch is deleted: git refuses to delete a branch that a registered
    // worktree still has checked out.
    gitOr({"worktree", "prune"}, root);
    if (deleteBranch && branch && !branch->empty() && (*branch)[0] != '-') gitOr({"branch", "-D", *branch}, root);
}

// Returns the name really used, which may carry a number; callers must go on with that one and not
// with `to`.
std::string renameBranch(const std::string& worktree, const std::string& from, const std::string& to) {
    auto root = repoRoot(worktree);
    if (!root) throw PevraError(worktree + " is not inside a git repository");
    if (to == from) return from;
    std::string chosen;
    for (int n = 1;; ++n) {
        if (n > maxCandidates)
            throw PevraError("Couldn't find a free branch name for \"" + to + "\" after " +
                             std::to_string(maxCandidates) + " tries.");
        std::string candidate = n == 1 ? to : to + "-" + std::to_string(n);
        // Reaching the current name ends the search too. If "login" is taken and the branch is
        // already "login-2", it stays as it is and isn't moved to "login-3".
        if (candidate == from || !branchExists(candidate, *root)) {
            chosen = candidate;
            break;
        }
    }
    if (chosen == from) return from;
    checkBranchName(chosen, *root);
    git({"branch", "-m", from, chosen}, worktree);
    return chosen;
}

void setUpRepository(const std::string& folder) {
    // repoRoot() also looks at the parent folders, so a folder inside an existing repository is
    // left alone.
    if (repoRoot(folder)) return;
    // A failure part way (git add, a commit hook or signing that refuses) takes back what this
    // made, so the folder stays a plain folder and the offer can be taken again.
    const bool hadGitDir = Files::exists(folder + "/.git");
    const bool hadIgnore = Files::exists(folder + "/.gitignore");
    try {
        git({"init", "-q", "-b", "main"}, folder);
        // In an empty folder this file is also what gives the first commit something to hold;
        // without it git would refuse to commit.
        if (!hadIgnore) {
            try {
                Files::writeAtomically(folder + "/.gitignore", ignoreFile);
            } catch (...) {
                // A project without the ignore file still works; git then lists build output.
            }
        }
        // Needs the ".git" folder that init made, and must precede "add -A", or task worktrees
        // could end up in the first commit.
        ensureIgnored(folder);
        git({"add", "-A"}, folder);
        std::string email = trimmed(gitOr({"config", "user.email"}, folder));
        std::vector<std::string> args;
        // The placeholder is used only when git has no email set, and its options go in front of
        // the word "commit".
        if (email.empty()) args = placeholderCommitter();
        args.insert(args.end(), {"commit", "-q", "-m", "Initial commit"});
        git(args, folder);
    } catch (...) {
        if (!hadGitDir) Files::removeAll(folder + "/.git");
        if (!hadIgnore) Files::removeAll(folder + "/.gitignore");
        throw;
    }
}

std::vector<std::string> worktreeBranches(const std::string& root) {
    std::vector<std::string> found;
    // The prefix is 18 characters long, so "branch refs/heads/login" gives "login". A worktree
    // with a detached HEAD has no such line and is left out.
    for (auto& l : lines(gitOr({"worktree", "list", "--porcelain"}, root), false))
        if (Text::startsWith(l, "branch refs/heads/")) found.push_back(l.substr(18));
    if (found.size() <= 1) return {};
    // Git lists the main worktree first, so when that is on a branch the first entry is its own
    // and not a task's.
    found.erase(found.begin());
    return found;
}

std::vector<std::string> branches(const std::string& root) {
    auto held = worktreeBranches(root);
    std::vector<std::string> rest;
    for (auto& l : lines(gitOr({"branch", "--format=%(refname:short)", "--sort=-committerdate"}, root), true))
        if (!l.empty() && std::find(held.begin(), held.end(), l) == held.end()) rest.push_back(l);
    // The current branch leads the list, and the others follow by newest commit, without those
    // that task worktrees hold.
    std::string current = currentBranch(root);
    std::vector<std::string> out = {current};
    for (auto& b : rest)
        if (b != current) out.push_back(b);
    // currentBranch() answers "HEAD" for a detached checkout, which is no branch to offer.
    out.erase(std::remove(out.begin(), out.end(), "HEAD"), out.end());
    return out;
}

std::vector<std::string> recentBranches(const std::string& root, int limit) {
    std::string reflog, current;
    try {
        reflog = git({"reflog", "show", "--format=%gs", "-n", "300"}, root);
        // With a detached HEAD this fails, and the result is an empty list.
        current = trimmed(git({"symbolic-ref", "--short", "-q", "HEAD"}, root));
    } catch (...) {
        return {};
    }
    // Checking against this list drops commit ids, deleted branches and those held by task
    // worktrees, which the reflog may still mention.
    auto known = branches(root);
    std::vector<std::string> out;
    const std::string marker = "checkout: moving from ";
    for (auto& l : lines(reflog, false)) {
        if (l.empty() || !Text::startsWith(l, marker)) continue;
        std::string rest = l.substr(marker.size());
        auto at = rest.find(" to ");
        // "main to login" splits at index 4 into "main" and "login". A second " to " would make
        // the split ambiguous, so such a line is skipped.
        if (at == std::string::npos || rest.find(" to ", at + 4) != std::string::npos) continue;
        for (const std::string& name : {rest.substr(0, at), rest.substr(at + 4)})
            if (name != current && std::find(known.begin(), known.end(), name) != known.end() &&
                std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(name);
        if (static_cast<int>(out.size()) >= limit) break;
    }
    // A line can add two names, so a limit of 5 may be reached with 6 found; the extra one is cut
    // here. A negative limit counts as 0.
    if (static_cast<int>(out.size()) > limit) out.resize(static_cast<size_t>(std::max(0, limit)));
    return out;
}

std::vector<std::string> remoteBranches(const std::string& root) {
    try {
        // The fetch is run directly, with a 60 second limit instead of the 120 of git(), so the
        // reachability check and network environment are asked for here.
        ensureReachable(root);
        Shell::Options o;
        o.cwd = root;
        o.env = netEnv(root);
        o.timeout = 60;
        Shell::run("/usr/bin/git",
                   {"-c", "http.lowSpeedLimit=1000", "-c", "http.lowSpeedTime=20", "fetch", "-q", "--prune", "origin"},
                   o);
    } catch (...) {
        // Offline: the comparison uses what was fetched last.
    }
    auto remote = lines(gitOr({"branch", "-r", "--format=%(refname:short)", "--sort=-committerdate"}, root), true);
    auto local = lines(gitOr({"branch", "--format=%(refname:short)"}, root), true);
    std::vector<std::string> out;
    for (auto& r : remote) {
        if (!Text::startsWith(r, "origin/") || Text::endsWith(r, "/HEAD")) continue;
        // "origin/login" is left out when a local "login" exists, since that one is already in the
        // local list.
        if (std::find(local.begin(), local.end(), r.substr(7)) != local.end()) continue;
        out.push_back(r);
    }
    return out;
}

void checkout(const std::string& root, const std::string& branch, bool create, const std::set<std::string>& ours) {
    if (!cleanBesides(root, ours)) throw PevraError("Commit or move your changes first; the checkout isn't clean.");
    // The prefix is tested before `create`, so a remote branch gets a local tracking branch
    // whatever the flag says. If the local name is taken, git fails and its error is passed on.
    if (Text::startsWith(branch, "origin/")) {
        std::string local = branch.substr(7);
        checkBranchName(local, root);
        git({"checkout", "-q", "-b", local, "--track", branch}, root);
    } else if (create) {
        checkBranchName(branch, root);
        git({"checkout", "-q", "-b", branch}, root);
    } else {
        checkBranchName(branch, root);
        // The closing "--" makes git read the name as a branch even when a file is called the
        // same.
        git({"checkout", "-q", branch, "--"}, root);
    }
}

void addRemote(const std::string& root, const std::string& url) {
    if (Text::startsWith(url, "-")) throw PevraError("\"" + url + "\" isn't a remote URL.");
    // Git refuses to add a remote that already exists, so an existing origin has its URL replaced
    // instead.
    std::string verb = succeeds({"remote", "get-url", "origin"}, root) ? "set-url" : "add";
    git({"remote", verb, "origin", url}, root);
}

}  // namespace pevra::Worktrees

// The git runner and the read-only queries every other git operation builds on.
#include "git/Worktrees.h"

#include "agents/DevEnvironment.h"

#include "git/GitQueries.h"

#include "git/GitHub.h"
#include "platform/Paths.h"
#include "platform/Tools.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pevra::gitdetail {

// Runs git as a child process and answers questions about a folder: its root, branch, cleanliness,
// user name and remote. Queries go through git(), which returns the output or throws PevraError;
// most catch that and give a fallback value. For push, pull and fetch, git() first calls
// ensureReachable(), where originURL(), endpoint() and probe() test the host, then takes its
// environment from netEnv(). The user name cache, guarded by userLock, is the one state kept
// between calls. inRepository() resolves links in the parent folder alone, so the file itself need
// not exist, and it expects an already resolved root.
std::optional<std::string> inRepository(const std::string& root, const std::string& path) {
    std::string folder = Files::deletingLastComponent(path);
    char buf[PATH_MAX];
    if (!::realpath(folder.c_str(), buf)) return std::nullopt;
    std::string real = std::string(buf) + "/" + Files::lastComponent(path);
    if (!Text::startsWith(real, root + "/")) return std::nullopt;
    return real.substr(root.size() + 1);
}

}  // namespace pevra::gitdetail

namespace pevra::Worktrees {

namespace {

constexpr const char* gitPath = "/usr/bin/git";
constexpr double networkLimit = 120;
constexpr double remoteLookupLimit = 10;
constexpr int probeTimeout = 6;
constexpr const char* defaultSSH = "ssh -o ConnectTimeout=15 -o BatchMode=yes";

// Looks at the first argument alone, so a call that starts with an option such as "-c" runs as a
// local command, without the reachability check or the network environment.
bool isNetworkCommand(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "push" || args[0] == "pull" || args[0] == "fetch");
}

using gitdetail::trimmed;

std::mutex userLock;
std::map<std::string, std::string>& users() {
    static std::map<std::string, std::string> map;
    return map;
}

// Origin's URL, or nothing when the folder has no origin remote.
std::optional<std::string> originURL(const std::string& folder) {
    Shell::Options o;
    o.cwd = folder;
    o.timeout = remoteLookupLimit;
    try {
        auto r = Shell::run(gitPath, {"remote", "get-url", "origin"}, o);
        if (!r.ok()) return std::nullopt;
        // The output still ends in git's newline, so callers trim it before parsing; endpoint()
        // does that itself.
        return r.out;
    } catch (...) {
        return std::nullopt;
    }
}

// A non-blocking connect to each address of the host, bounded by `timeout` seconds in all.
bool probe(const std::string& host, int port, int timeout) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    std::string name = host;
    // endpoint() keeps the brackets of an IPv6 host, as in "[::1]", but getaddrinfo wants the bare
    // address.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) return false;
    // One deadline serves the whole address list, so a host with many addresses doesn't multiply
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    bool ok = false;
    for (addrinfo* a = list; a && !ok; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1) {
                // A socket also turns writable when its connect fails, so SO_ERROR decides: 0
                // means connected.
                int err = 0;
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ok = true;
            }
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    ::freeaddrinfo(list);
    return ok;
}

}  // namespace

// The "-c" pairs are options of git itself, so they must stand before the subcommand. They hold
// for that one run and leave the stored settings alone.
std::vector<std::string> placeholderCommitter() {
    return {"-c", std::string("user.name=") + placeholderName, "-c", std::string("user.email=") + placeholderEmail};
}

std::string git(const std::vector<std::string>& args, const std::string& folder) {
    bool network = isNetworkCommand(args);
    Shell::Options o;
    o.cwd = folder;
    std::vector<std::string> full;
    if (network) {
        ensureReachable(folder);
        // Git gives up an HTTP transfer that stays under 1000 bytes a second for 20 seconds, so a
        // stalled one can end well before the overall limit.
        full = {"-c", "http.lowSpeedLimit=1000", "-c", "http.lowSpeedTime=20"};
        o.env = netEnv(folder);
        o.timeout = networkLimit;
    }
    full.insert(full.end(), args.begin(), args.end());
    auto r = Shell::run(gitPath, full, o);
    if (r.ok()) return r.out;
    if (network) {
        std::string m = trimmed(r.err);
        throw PevraError(m.empty() ? "git " + args[0] + " failed" : m);
    }
    // Some git commands explain a failure on standard output, as commit does with nothing to
    // commit, so that text serves when standard error is empty.
    if (!r.err.empty()) throw PevraError(trimmed(r.err));
    throw PevraError(r.out);
}

std::map<std::string, std::string> netEnv(const std::string& folder) {
    std::map<std::string, std::string> env;
    // The token goes only to a host the person signed in to, never to whatever origin names.
    if (auto url = originURL(folder)) {
        auto remote = GitHub::parse(trimmed(*url));
        if (remote && GitHub::isTrustedHost(remote->host)) env = GitHub::pushEnvironment();
    }
    // Set after the GitHub variables are taken over, so it holds with or without them. An ssh
    // command that came with those variables is kept; otherwise batch mode makes ssh fail instead
    // of asking.
    env["GIT_TERMINAL_PROMPT"] = "0";
    if (!env.count("GIT_SSH_COMMAND")) env["GIT_SSH_COMMAND"] = defaultSSH;
    return env;
}

std::optional<std::pair<std::string, int>> endpoint(const std::string& urlText) {
    std::string url = trimmed(urlText);
    auto sep = url.find("://");
    if (sep != std::string::npos && sep > 0) {
        std::string scheme = url.substr(0, sep);
        bool validScheme = std::isalpha(static_cast<unsigned char>(scheme[0]));
        for (char c : scheme)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') validScheme = false;
        std::string rest = url.substr(sep + 3);
        std::string authority = rest.substr(0, rest.find_first_of("/?#"));
        // Cuts at the last "@": "me@host:2222" leaves "host:2222", which the code below splits
        // into the host and port 2222.
        if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
        std::string host = authority;
        std::optional<int> port;
        // The colons inside an IPv6 address don't start a port. In "[::1]:8080" the bracket closes
        // at index 4, so the port is read from index 6.
        if (!authority.empty() && authority[0] == '[') {
            auto close = authority.find(']');
            if (close != std::string::npos) {
                host = authority.substr(0, close + 1);
                if (close + 1 < authority.size() && authority[close + 1] == ':')
                    port = std::atoi(authority.c_str() + close + 2);
            }
        } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
            host = authority.substr(0, colon);
            std::string p = authority.substr(colon + 1);
            if (!p.empty()) port = std::atoi(p.c_str());
        }
        if (validScheme && !host.empty()) {
            std::string s = Text::lowercased(scheme);
            int dflt = s == "https" ? 443 : s == "http" ? 80 : s == "ssh" ? 22 : s == "git" ? 9418 : 443;
            return std::make_pair(host, port.value_or(dflt));
        }
    }
    auto at = url.find('@');
    if (at == std::string::npos) return std::nullopt;
    auto colon = url.find(':', at);
    if (colon == std::string::npos) return std::nullopt;
    // In "git@host:team/repo" the "@" is at index 3 and the colon at 8, so 4 characters from index
    // 4 give "host". This form has no place for a port, hence 22.
    return std::make_pair(url.substr(at + 1, colon - at - 1), 22);
}

bool reachable(const std::string& url, int timeout) {
    auto ep = endpoint(url);
    // A local path has no host to test, so git is left to judge it.
    if (!ep) return true;
    return probe(ep->first, ep->second, timeout);
}

void ensureReachable(const std::string& folder) {
    auto url = originURL(folder);
    if (!url) return;
    auto ep = endpoint(*url);
    if (ep && Text::startsWith(ep->first, "-"))
        throw PevraError("The origin remote's host \"" + ep->first +
                         "\" isn't a host name. Fix the remote's URL in project settings.");
    if (!reachable(*url, probeTimeout))
        throw PevraError("Can't reach " + (ep ? ep->first : std::string("the remote")) +
                         ". Check your connection and try again.");
}

// The lock is dropped while git runs, so two threads may both ask about a new folder and the later
// answer stays. A name changed in git's settings afterwards isn't seen by this process.
std::string gitUser(const std::string& folder) {
    {
        std::lock_guard lock(userLock);
        auto it = users().find(folder);
        if (it != users().end()) return it->second;
    }
    std::string name;
    try {
        name = trimmed(git({"config", "user.name"}, folder));
    } catch (...) {
        // No configured name: the empty name is remembered and used.
    }
    std::lock_guard lock(userLock);
    users()[folder] = name;
    return name;
}

// Walks up from the link-free path to the nearest folder holding ".git". Existence is enough,
// because a linked worktree has a file there; for such a folder the answer is the worktree, not
// the main checkout.
std::optional<std::string> repoRoot(const std::string& folder) {
    char buf[PATH_MAX];
    if (!::realpath(folder.c_str(), buf)) return std::nullopt;
    std::string path = buf;
    for (;;) {
        if (::access((path + "/.git").c_str(), F_OK) == 0) return path;
        if (path == "/" || path.empty()) return std::nullopt;
        path = Files::deletingLastComponent(path);
    }
}

bool isRepo(const std::string& folder) {
    try {
        // Inside a ".git" folder the command succeeds but prints "false", so the text is checked
        // and not just the exit code.
        return Text::contains(git({"rev-parse", "--is-inside-work-tree"}, folder), "true");
    } catch (...) {
        return false;
    }
}

std::string currentBranch(const std::string& folder) {
    try {
        // This also names the branch of a repository without commits, where rev-parse has no
        // commit to resolve.
        auto b = trimmed(git({"symbolic-ref", "--short", "-q", "HEAD"}, folder));
        if (!b.empty()) return b;
    } catch (...) {
        // Detached or not a repository: the next question answers.
    }
    try {
        return trimmed(git({"rev-parse", "--abbrev-ref", "HEAD"}, folder));
    } catch (...) {
        return "HEAD";
    }
}

std::string baseRef(const std::string& root) { return currentBranch(root); }

std::optional<std::string> statusText(const std::string& folder) {
    try {
        // A look must not take the index lock a commit or merge running meanwhile needs.
        return trimmed(git({"--no-optional-locks", "status", "--porcelain", "--untracked-files=all"}, folder));
    } catch (...) {
        return std::nullopt;
    }
}

bool isClean(const std::string& folder) {
    try {
        return trimmed(git({"--no-optional-locks", "status", "--porcelain"}, folder)).empty();
    } catch (...) {
        // A status that fails counts as not clean, so a caller that needs a clean checkout stops.
        return false;
    }
}

bool cleanBesides(const std::string& root, const std::set<std::string>& ours) {
    if (ours.empty()) return isClean(root);
    std::set<std::string> mine;
    // Status lists paths relative to the root, so the absolute ones are converted first; those
    // outside the repository drop out.
    for (const auto& path : ours)
        if (auto rel = gitdetail::inRepository(root, path)) mine.insert(*rel);
    std::string out;
    try {
        // "-z" leaves paths unquoted, and listing all untracked files names those in a new folder
        // singly. Otherwise "notes/" would stand for them and match no path in `mine`.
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

bool hasCommits(const std::string& folder) {
    try {
        // Before the first commit HEAD resolves to nothing, so git exits with an error and the
        // throw gives the answer.
        git({"rev-parse", "--verify", "-q", "HEAD"}, folder);
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<std::string> which(const std::vector<std::string>& names) { return DevEnvironment::which(names); }

}  // namespace pevra::Worktrees

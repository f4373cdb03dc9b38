#pragma once
#include "support/Json.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

/// A GitHub of our own on the loopback address: the device flow, /user, repositories, pull requests
/// with reviews and check runs, GraphQL, attachment uploads and the git data API. It serves the
/// public service's paths at the root and an Enterprise server's under "/api/v3" and
/// "/api/graphql", checks the bearer token, and records every request. The client's tests drive it
/// in-process; the `github-server` program runs it for `make app`.
namespace pevra::gittest {

class FakeGitHub {
public:
    struct Request {
        std::string method, path, query, body, authorization, contentType;
        std::string host;
        std::string contentEncoding;
    };
    struct PullRequest {
        int number = 0;
        std::string owner, repo, head, base, title, body, nodeID, sha;
        bool draft = false;
        std::string state = "open";
        bool merged = false;
        JSONValue reviews = JSONValue::array();
        JSONValue checkRuns = JSONValue::array();
    };

    /// Listens on `port` of the loopback address, or any free one when it is 0 or taken.
    explicit FakeGitHub(int port = 0);
    ~FakeGitHub();
    /// "http://127.0.0.1:<port>".
    std::string base() const;
    int port() const { return port_; }
    /// Points the client's endpoint settings (user defaults of the current HOME) at this server.
    void configureClient() const;

    // Behaviour.
    std::string validToken = "gho_fake_token_0123456789";
    std::string login = "octo";
    /// Answers of the token endpoint before the token is granted ("authorization_pending", "slow_down", ...).
    std::deque<std::string> pollAnswers;
    bool grantExpiresIn = false;
    bool grantRefreshToken = false;
    bool uploadsWork = true;
    /// When set, GraphQL mutations fail with this message.
    std::string graphqlRefusal;
    int repositoryID = 4242;
    /// "total_count" of the app's installations on the account.
    int installations = 1;
    /// When set, "/user" answers this status and raw body (a wrong shape, a server error).
    std::optional<std::pair<int, std::string>> userReply;

    /// Repositories served over git's smart HTTP ("/<owner>/<repo>.git/..." through
    /// `git http-backend`): bare repositories at "<gitRoot>/<owner>/<repo>.git". Pushes need the
    /// token as the password of basic authentication (git's askpass); fetches need nothing.
    std::string gitRoot;
    /// A bare repository for "owner/repo" under `gitRoot`, made when missing; gives its path.
    std::string repository(const std::string& owner, const std::string& repo);
    /// Merges the pull request's head into its base in the served repository (a merge commit) and
    /// marks it merged, as the website's button does; false with git's words when it cannot.
    bool mergePull(int number, std::string* why = nullptr);

    /// Where the pull requests' web pages are ("html_url"): the public service's address by
    /// default; the program serves them itself (a small page per pull request and repository).
    std::string pageBase = "https://github.com";
    /// Pull requests of served repositories follow their pushed head branch (its commit is the
    /// pull request's head), and each head gets one check run: git's own check of the pushed
    /// commit (`git fsck`), passing when the commit is whole.
    bool checksFromRepositories = false;
    /// The pull requests as JSON, and made again from that (the program keeps them across runs).
    JSONValue pullsJSON() const;
    void restorePulls(const JSONValue& pulls);
    /// Called after a request changed the pull requests, with the server's lock held.
    std::function<void(const JSONValue& pulls)> pullsChanged;

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const std::string& pathPrefix) const;
    PullRequest& addPull(const std::string& owner, const std::string& repo, const std::string& head);
    PullRequest* pull(int number);
    /// Files of the assets branch: name -> content, following the branch's commits and trees.
    std::map<std::string, std::string> assetFiles(const std::string& owner, const std::string& repo) const;
    JSONValue commitObject(const std::string& sha) const;

private:
    void routes();
    /// Answers one smart-HTTP request of git; false when the path is not a repository's.
    bool serveGit(const Request& call, int& status, std::map<std::string, std::string>& headers,
                  std::string& body);
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<PullRequest> pulls_;
    std::map<std::string, JSONValue> objects_;  // sha -> {"type": blob|tree|commit, ...}
    std::map<std::string, std::string> refs_;   // "owner/repo:refs/heads/x" -> sha
    int nextSha_ = 1;
    std::string newSha();
    JSONValue pullsJSONLocked() const;
    void followHeadLocked(PullRequest& pr);
    JSONValue checkRunsLocked(const PullRequest& pr);
    /// Answers a browser's GET of a repository or pull request page; false when it is not one.
    bool servePage(const Request& call, std::string& html);
};

}  // namespace pevra::gittest

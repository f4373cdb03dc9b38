/*
 * Runs an HTTP server on the loopback address that answers the parts of GitHub a client uses:
 * device sign-in, the REST and GraphQL interfaces, uploads, git over HTTP and a few web pages. One
 * handler takes each request, records it, and tries git, then pages, then sign-in, then the routes
 * that need the token. Pulls, refs and objects live in memory, while repositories that git can
 * push to are bare ones under gitRoot. The server thread and the owner share this state through
 * mutex_; functions whose names end in Locked expect the caller to hold it.
 */
#include "FakeGitHub.h"

#include "platform/Defaults.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Text.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <regex>

namespace pevra::gittest {

namespace {

// EVP_DecodeBlock writes three bytes for every four characters and counts the padding as data, so
// the padding is taken off afterwards. "aGk=" gives n = 3 and pad = 1, which leaves "hi".
// Malformed input gives an empty string.
std::string decodeBase64(const std::string& in) {
    std::string out(in.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    if (n < 0) return "";
    size_t pad = 0;
    if (!in.empty() && in.back() == '=') ++pad;
    if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// Returns void so that a route can answer and leave the handler in one `return reply(...)`
// statement.
void reply(httplib::Response& res, int status, const JSONValue& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

}  // namespace

// The routes are set before the thread starts to listen. Binding happens here and not in the
// thread, so port_ is known to base() at once. A port of 0, or one that is taken, falls back to a
// free port, so callers should ask base() for the address. The closing wait means that a request
// sent right after construction finds the server running.
FakeGitHub::FakeGitHub(int port) : server_(std::make_unique<httplib::Server>()) {
    routes();
    port_ = port > 0 && server_->bind_to_port("127.0.0.1", port) ? port : server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// stop() makes listen_after_bind return, which lets the join finish; the thread uses this object
// and must end before its members go.
FakeGitHub::~FakeGitHub() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeGitHub::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

// All three addresses lead to the same server, which tells the interfaces apart by path. The
// settings go into the shared standard defaults and are not put back here.
void FakeGitHub::configureClient() const {
    auto& d = Defaults::standard();
    d.set("github.webURL", base());
    d.set("github.apiURL", base());
    d.set("github.uploadsURL", base());
    d.set("githubClientID", "Iv1.fakeclient");
}

// Returns a copy, so the caller can walk it while the server thread goes on adding requests.
std::vector<FakeGitHub::Request> FakeGitHub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Works on the copy from requests() and needs no lock of its own. The prefix is compared with the
// path alone, without the query.
std::vector<FakeGitHub::Request> FakeGitHub::requestsTo(const std::string& prefix) const {
    std::vector<Request> out;
    for (auto& r : requests())
        if (Text::startsWith(r.path, prefix)) out.push_back(r);
    return out;
}

// Adds an open-ended pull without going through HTTP. Numbers run across all repositories: the
// first pull gets 1, PR_node_1 and abc1. The reference is to the stored element, so a test can
// change its fields and see them in later replies.
FakeGitHub::PullRequest& FakeGitHub::addPull(const std::string& owner, const std::string& repo,
                                             const std::string& head) {
    std::lock_guard lock(mutex_);
    PullRequest pr;
    pr.number = static_cast<int>(pulls_.size()) + 1;
    pr.owner = owner;
    pr.repo = repo;
    pr.head = head;
    pr.base = "main";
    pr.title = "Work on " + head;
    pr.nodeID = "PR_node_" + std::to_string(pr.number);
    pr.sha = "abc" + std::to_string(pr.number);
    pulls_.push_back(pr);
    return pulls_.back();
}

// The pointer is into pulls_ itself, and null when no pull has the number.
FakeGitHub::PullRequest* FakeGitHub::pull(int number) {
    std::lock_guard lock(mutex_);
    for (auto& p : pulls_)
        if (p.number == number) return &p;
    return nullptr;
}

// Writes a counter as 40 digits with leading zeros, the length of a SHA-1 in hex, so 7 becomes 39
// zeros and a 7. It takes no lock: the callers in this file already hold mutex_. It also serves to
// make scratch names unique.
std::string FakeGitHub::newSha() {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%040d", nextSha_++);
    return buf;
}

// Commits, trees and blobs share objects_, so any of their shas works here; an unknown one gives a
// null value.
JSONValue FakeGitHub::commitObject(const std::string& sha) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(sha);
    return it == objects_.end() ? JSONValue() : it->second;
}

// Reads the pevra-assets branch the way git would: ref to commit, commit to tree, tree to blobs.
// No branch gives an empty map, while a sha that leads nowhere makes at() throw.
std::map<std::string, std::string> FakeGitHub::assetFiles(const std::string& owner, const std::string& repo) const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> files;
    auto ref = refs_.find(owner + "/" + repo + ":refs/heads/pevra-assets");
    if (ref == refs_.end()) return files;
    const auto& commit = objects_.at(ref->second);
    const auto& tree = objects_.at(commit["tree"].get<std::string>());
    // A tree is kept flat, from full path to blob sha, so no subtrees have to be walked. The
    // blob's content is still the base64 text that was posted.
    for (auto& [name, sha] : tree["entries"].items())
        files[name] = decodeBase64(objects_.at(sha.get<std::string>())["content"].get<std::string>());
    return files;
}

void FakeGitHub::routes() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Request rec{req.method, req.path, "", req.body, req.get_header_value("Authorization"),
                    req.get_header_value("Content-Type"), req.get_header_value("Host"),
                    req.get_header_value("Content-Encoding")};
        // Each parameter leaves a trailing "&", as in "a=1&b=2&"; serveGit strips the last one.
        // httplib also puts the fields of a urlencoded form body into params, so they show up here
        // too.
        for (auto& [k, v] : req.params) rec.query += k + "=" + v + "&";
        // Held until the handler returns, so requests are answered one at a time and the routes
        // may touch the pulls and objects freely. Nothing called from here may lock mutex_ again,
        // hence the Locked variants.
        std::lock_guard lock(mutex_);
        // Recorded before any route is tried, so refused and unknown requests are in the list as
        // well.
        requests_.push_back(rec);
        {
            int status = 200;
            std::map<std::string, std::string> headers;
            std::string out;
            // Git comes before the token check because it signs in with Basic credentials, which
            // serveGit checks itself.
            if (serveGit(rec, status, headers, out)) {
                res.status = status;
                std::string type = headers.count("Content-Type") ? headers["Content-Type"] : "text/plain";
                // set_content supplies the type and httplib works out the length, so passing these
                // two on would send them twice.
                for (auto& [k, v] : headers)
                    if (k != "Content-Type" && k != "Content-Length") res.set_header(k, v);
                res.set_content(out, type);
                return;
            }
        }
        const std::string& path = req.path;
        // With exceptions turned off, a body that is not JSON gives a discarded value, for which
        // is_object() is false.
        JSONValue body = JSONValue::parse(req.body, nullptr, false);
        std::smatch m;
        // A browser sends no token, so pages are also tried ahead of the token check.
        if (std::string html; req.method == "GET" && servePage(rec, html)) {
            res.status = 200;
            res.set_content(html, "text/html; charset=utf-8");
            return;
        }

        // Sign-in pages take no token.
        if (req.method == "POST" && path == "/login/device/code") {
            // Sign-in refusals come with status 200 and an "error" field, so the client has to
            // look at the body and not at the status.
            if (req.get_param_value("client_id").empty()) return reply(res, 200, {{"error", "unauthorized_client"}});
            // The access token route below expects this same device code. An interval of 0 lets
            // the client poll without waiting.
            return reply(res, 200,
                         {{"device_code", "dev-123"},
                          {"user_code", "WDJB-MJHT"},
                          {"verification_uri", base() + "/login/device"},
                          {"interval", 0}});
        }
        if (req.method == "POST" && path == "/login/oauth/access_token") {
            if (req.get_param_value("device_code") != "dev-123" ||
                req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:device_code")
                return reply(res, 200, {{"error", "incorrect_device_code"}, {"error_description", "bad code"}});
            // Each poll uses up one queued error before the token is granted. With
            // authorization_pending queued twice, the third poll succeeds.
            if (!pollAnswers.empty()) {
                std::string e = pollAnswers.front();
                pollAnswers.pop_front();
                return reply(res, 200, {{"error", e}});
            }
            JSONValue grant = {{"access_token", validToken}, {"token_type", "bearer"}, {"scope", "repo,read:org"}};
            // The lifetime is in seconds: 28800 / 3600 = 8 hours. Without these flags the grant
            // has neither an expiry nor a refresh token.
            if (grantExpiresIn) grant["expires_in"] = 28800;
            if (grantRefreshToken) grant["refresh_token"] = "ghr_refresh_token";
            return reply(res, 200, grant);
        }

        // Everything else is the REST, GraphQL or uploads interface and needs the token.
        if (rec.authorization != "Bearer " + validToken) {
            res.set_header("WWW-Authenticate", "Basic realm=\"GitHub\"");
            return reply(res, 401, {{"message", "Bad credentials"}});
        }

        std::string api = path;
        // Accepts the enterprise form of the paths too. The cut of 7 removes "/api/v3" and keeps
        // the next slash, so "/api/v3/user" becomes "/user".
        if (Text::startsWith(api, "/api/v3/")) api = api.substr(7);
        if (api == "/api/graphql") api = "/graphql";

        // Odd replies, for the client's handling of them.
        if (Text::startsWith(api, "/odd/")) {
            // Any other name under /odd/ gets status 200 and an empty body.
            res.status = api == "/odd/boom" ? 500 : 200;
            if (api == "/odd/text") res.set_content("hello", "text/plain");
            if (api == "/odd/boom") res.set_content("<html>oops</html>", "text/html");
            return;
        }
        if (req.method == "GET" && api == "/user") {
            // A test can set userReply to replace both the status and the raw body, for instance
            // to send something that is not JSON.
            if (userReply) {
                res.status = userReply->first;
                res.set_content(userReply->second, "application/json");
                return;
            }
            return reply(res, 200, {{"login", login}, {"id", 1}});
        }
        if (req.method == "GET" && api == "/user/installations")
            return reply(res, 200, {{"total_count", installations}});
        if (req.method == "POST" && api == "/user/repos") {
            if (!body.is_object() || !body.contains("name")) return reply(res, 422, {{"message", "Validation Failed"}});
            std::string name = body["name"];
            // Two names have fixed outcomes: "taken" is refused as a duplicate, and "weird"
            // succeeds with a reply that lacks clone_url.
            if (name == "taken")
                return reply(res, 422,
                             {{"message", "Repository creation failed."},
                              {"errors", {{{"message", "name already exists on this account"}}}}});
            if (name == "weird") return reply(res, 201, {{"id", 9}});
            // With repositories served here, the new one is a bare repository git can push to.
            std::string clone = "https://github.com/" + login + "/" + name + ".git";
            // The repository is made before the reply goes out, so the client can push to
            // clone_url straight away. Without gitRoot the address is only text.
            if (!gitRoot.empty()) {
                repository(login, name);
                clone = base() + "/" + login + "/" + name + ".git";
            }
            return reply(res, 201,
                         {{"clone_url", clone},
                          {"full_name", login + "/" + name},
                          {"private", body["private"]}});
        }
        if (req.method == "POST" && api == "/graphql") {
            // The query text is not read; the node id in the variables alone decides which pull is
            // marked ready.
            std::string id = body.is_object() && body.contains("variables") && body["variables"].contains("id")
                                 ? body["variables"]["id"].get<std::string>()
                                 : "";
            // GraphQL reports failures in an "errors" list under status 200, so these replies do
            // the same.
            if (!graphqlRefusal.empty()) return reply(res, 200, {{"errors", {{{"message", graphqlRefusal}}}}});
            // The check for an empty id matters because restored pulls can lack a node id, and a
            // request without one would match them.
            for (auto& p : pulls_)
                if (p.nodeID == id && !id.empty()) {
                    p.draft = false;
                    // The callback runs while mutex_ is held, so it is handed the list and must
                    // not ask this object for it through pullsJSON().
                    if (pullsChanged) pullsChanged(pullsJSONLocked());
                    return reply(res, 200, {{"data", {{"markPullRequestReadyForReview", {{"pullRequest", {{"isDraft", false}}}}}}}});
                }
            return reply(res, 200, {{"errors", {{{"message", "Could not resolve to a node with the global id of '" + id + "'"}}}}});
        }
        if (req.method == "POST" && api == "/user-attachments/assets") {
            if (!uploadsWork) return reply(res, 404, {{"message", "Not Found"}});
            // The upload must name the id that GET on the repository reports, so a client has to
            // look that up first.
            if (req.get_param_value("repository_id") != std::to_string(repositoryID))
                return reply(res, 422, {{"message", "bad repository"}});
            return reply(res, 201,
                         {{"href", "https://github.com/user-attachments/assets/" + req.get_param_value("name")},
                          {"name", req.get_param_value("name")},
                          {"content_type", req.get_param_value("content_type")},
                          {"size", req.body.size()}});
        }

        // "/repos/ann/app/pulls/3" gives owner "ann", repo "app" and rest "/pulls/3". For the
        // repository itself rest is empty.
        static const std::regex repoPath(R"(^/repos/([^/]+)/([^/]+)(/.*)?$)");
        if (!std::regex_match(api, m, repoPath)) return reply(res, 404, {{"message", "Not Found"}});
        // Copied out of m at once, since the later route patterns match into the same m.
        std::string owner = m[1], repo = m[2], rest = m[3];
        std::string key = owner + "/" + repo;
        if (rest.empty() && req.method == "GET")
            return reply(res, 200, {{"id", repositoryID}, {"full_name", key}, {"default_branch", "main"}});

        // Brings the pull's sha up to date before describing it, which is why it takes a reference
        // that can be changed. States other than "open" are reported as "closed", with merging
        // told by its own fields, and merged_at is null until the merge.
        auto pullJSON = [&](PullRequest& p) {
            followHeadLocked(p);
            JSONValue j = {{"number", p.number},
                           {"html_url", pageBase + "/" + key + "/pull/" + std::to_string(p.number)},
                           {"draft", p.draft},
                           {"state", p.state == "open" ? "open" : "closed"},
                           {"merged", p.merged},
                           {"node_id", p.nodeID},
                           {"head", {{"ref", p.head}, {"sha", p.sha}}},
                           {"base", {{"ref", p.base}}}};
            j["merged_at"] = p.merged ? JSONValue("2026-12-01T10:00:00Z") : JSONValue();
            return j;
        };
        if (rest == "/pulls" && req.method == "POST") {
            // Only an open pull blocks a new one for the same branch; after a merge the branch can
            // be used again. The base is not compared.
            for (auto& p : pulls_)
                if (p.owner == owner && p.repo == repo && p.head == body.value("head", "") && p.state == "open")
                    return reply(res, 422,
                                 {{"message", "Validation Failed"},
                                  {"errors", {{{"message", "A pull request already exists for " + owner + ":" + p.head + "."}}}}});
            PullRequest p;
            p.number = static_cast<int>(pulls_.size()) + 1;
            p.owner = owner;
            p.repo = repo;
            p.head = body.value("head", "");
            p.base = body.value("base", "");
            p.title = body.value("title", "");
            p.body = body.value("body", "");
            p.draft = body.value("draft", false);
            p.nodeID = "PR_node_" + std::to_string(p.number);
            // Pull 4 starts with "sha4"; followHeadLocked replaces it when the branch can be read
            // from a served repository.
            p.sha = "sha" + std::to_string(p.number);
            pulls_.push_back(p);
            if (pullsChanged) pullsChanged(pullsJSONLocked());
            return reply(res, 201, pullJSON(pulls_.back()));
        }
        if (rest == "/pulls" && req.method == "GET") {
            JSONValue list = JSONValue::array();
            // The filter has the form "owner:branch", such as "ann:fix". Closed pulls are listed
            // too, and a request without head gets an empty list.
            std::string head = req.get_param_value("head");
            for (auto& p : pulls_)
                if (p.owner == owner && p.repo == repo && owner + ":" + p.head == head) list.push_back(pullJSON(p));
            return reply(res, 200, list);
        }
        static const std::regex pullPath(R"(^/pulls/(\d+)(/reviews)?$)");
        // The number alone is not enough: the pull must also belong to the repository in the path.
        // The optional "/reviews" ending selects the reviews in place of the pull.
        if (std::regex_match(rest, m, pullPath) && req.method == "GET") {
            int n = std::stoi(m[1]);
            for (auto& p : pulls_)
                if (p.number == n && p.owner == owner && p.repo == repo)
                    return m[2].matched ? reply(res, 200, p.reviews) : reply(res, 200, pullJSON(p));
            return reply(res, 404, {{"message", "Not Found"}});
        }
        static const std::regex checksPath(R"(^/commits/([^/]+)/check-runs$)");
        if (std::regex_match(rest, m, checksPath)) {
            // The sha is matched against the one stored in the pull, and in this class it is
            // pullJSON that refreshes it. A commit pushed since the pull was last fetched
            // therefore has no runs yet.
            for (auto& p : pulls_)
                if (p.sha == m[1].str()) {
                    JSONValue runs = checksFromRepositories ? checkRunsLocked(p) : p.checkRuns;
                    return reply(res, 200, {{"total_count", runs.size()}, {"check_runs", runs}});
                }
            return reply(res, 200, {{"total_count", 0}, {"check_runs", JSONValue::array()}});
        }

        // The git data interface.
        if (rest == "/git/blobs" && req.method == "POST") {
            // Blobs, trees, commits and refs made through this interface stay in memory and do not
            // touch the bare repositories under gitRoot.
            std::string sha = newSha();
            objects_[sha] = {{"type", "blob"}, {"content", body["content"]}, {"encoding", body["encoding"]}};
            return reply(res, 201, {{"sha", sha}});
        }
        if (Text::startsWith(rest, "/git/ref/heads/") && req.method == "GET") {
            // refs_ is keyed as "owner/repo:refs/heads/name". The 15 is the length of
            // "/git/ref/heads/", so a branch name with slashes stays whole.
            auto it = refs_.find(key + ":refs/heads/" + rest.substr(15));
            if (it == refs_.end()) return reply(res, 404, {{"message", "Not Found"}});
            return reply(res, 200, {{"ref", "refs/heads/" + rest.substr(15)}, {"object", {{"sha", it->second}, {"type", "commit"}}}});
        }
        if (Text::startsWith(rest, "/git/commits/") && req.method == "GET") {
            auto it = objects_.find(rest.substr(13));
            if (it == objects_.end()) return reply(res, 404, {{"message", "Not Found"}});
            return reply(res, 200, {{"sha", it->first}, {"tree", {{"sha", it->second["tree"]}}}});
        }
        if (rest == "/git/trees" && req.method == "POST") {
            JSONValue entries = JSONValue::object();
            // Starts from a copy of the base tree's entries, and posted paths replace or extend
            // them. A base of a.png plus posted a.png and b.png gives two entries, with the new
            // sha for a.png. The base stays as it was, so older commits keep their files.
            if (body.contains("base_tree")) {
                auto it = objects_.find(body["base_tree"].get<std::string>());
                if (it == objects_.end()) return reply(res, 422, {{"message", "base_tree not found"}});
                entries = it->second["entries"];
            }
            for (auto& e : body["tree"]) entries[e["path"].get<std::string>()] = e["sha"];
            std::string sha = newSha();
            objects_[sha] = {{"type", "tree"}, {"entries", entries}};
            return reply(res, 201, {{"sha", sha}});
        }
        if (rest == "/git/commits" && req.method == "POST") {
            std::string sha = newSha();
            objects_[sha] = {{"type", "commit"}, {"tree", body["tree"]}, {"parents", body["parents"]}, {"message", body["message"]}};
            return reply(res, 201, {{"sha", sha}});
        }
        if (rest == "/git/refs" && req.method == "POST") {
            std::string ref = body.value("ref", "");
            // Creating refuses a ref that exists, and the PATCH route below refuses one that does
            // not, so a client must pick the right call.
            if (refs_.count(key + ":" + ref)) return reply(res, 422, {{"message", "Reference already exists"}});
            refs_[key + ":" + ref] = body["sha"];
            return reply(res, 201, {{"ref", ref}});
        }
        if (Text::startsWith(rest, "/git/refs/heads/") && req.method == "PATCH") {
            std::string ref = "refs/heads/" + rest.substr(16);
            // The ref moves to whatever sha is sent, with no check that it descends from the old
            // one.
            if (!refs_.count(key + ":" + ref)) return reply(res, 422, {{"message", "Reference does not exist"}});
            refs_[key + ":" + ref] = body["sha"];
            return reply(res, 200, {{"ref", ref}});
        }
        return reply(res, 404, {{"message", "Not Found"}});
    };
    // One pattern for all paths leaves the routing to the handler. A request with a method not
    // registered here, such as DELETE, never reaches it and is not recorded.
    server_->Get(R"(.*)", handler);
    server_->Post(R"(.*)", handler);
    server_->Patch(R"(.*)", handler);
}

// Makes the bare repository on first use and otherwise just returns its path; gitRoot must be set.
// Its first branch is main, in line with the default_branch the REST reply gives.
std::string FakeGitHub::repository(const std::string& owner, const std::string& repo) {
    std::string path = gitRoot + "/" + owner + "/" + repo + ".git";
    if (!Files::exists(path)) {
        Files::createDirectories(path);
        Shell::Options o;
        o.cwd = path;
        o.timeout = 60;
        Shell::run("/usr/bin/git", {"init", "-q", "--bare", "-b", "main"}, o);
    }
    return path;
}

// Hands a git request to git's own CGI program and turns its output into a reply. False means the
// path is not a git one and the caller should try other routes; true means status, headers and
// body are filled in, also for a refusal.
bool FakeGitHub::serveGit(const Request& call, int& status, std::map<std::string, std::string>& headers,
                          std::string& body) {
    static const std::regex gitPath(R"(^/([^/]+)/([^/]+\.git)/(info/refs|git-upload-pack|git-receive-pack)$)");
    std::smatch m;
    if (gitRoot.empty() || !std::regex_match(call.path, m, gitPath)) return false;
    // A push makes two requests, first info/refs with the service in the query and then a POST to
    // git-receive-pack. Both must count as pushing, or the first would pass without credentials.
    bool pushing = m[3] == "git-receive-pack" || Text::contains(call.query, "service=git-receive-pack");
    std::string user;
    // The 6 skips "Basic ", and the rest decodes to "name:password". The password must be the
    // valid token while any name that is not empty will do. Clones and fetches go through without
    // credentials.
    if (Text::startsWith(call.authorization, "Basic ")) {
        std::string pair = decodeBase64(call.authorization.substr(6));
        auto colon = pair.find(':');
        if (colon != std::string::npos && pair.substr(colon + 1) == validToken) user = pair.substr(0, colon);
    }
    if (pushing && user.empty()) {
        status = 401;
        // This header is what makes git look up credentials and repeat the request with them.
        headers["WWW-Authenticate"] = "Basic realm=\"fake\"";
        body = "Authentication required";
        return true;
    }
    std::string query = call.query;
    if (!query.empty() && query.back() == '&') query.pop_back();
    // The body goes through files because the CGI program reads it from standard input and may
    // answer with binary pack data.
    std::string scratch = gitRoot + "/.cgi-" + newSha();
    Files::writeAtomically(scratch + ".in", call.body);
    Shell::Options o;
    o.timeout = 60;
    // GIT_HTTP_EXPORT_ALL serves repositories that lack the export marker file. git http-backend
    // accepts pushes by default only with a REMOTE_USER that is not empty. The content encoding is
    // passed on because git may compress a request body, which the backend then has to unpack.
    o.env = {{"GIT_PROJECT_ROOT", gitRoot},
             {"GIT_HTTP_EXPORT_ALL", "1"},
             {"REQUEST_METHOD", call.method},
             {"PATH_INFO", call.path},
             {"QUERY_STRING", query},
             {"CONTENT_TYPE", call.contentType},
             {"CONTENT_LENGTH", std::to_string(call.body.size())},
             {"HTTP_CONTENT_ENCODING", call.contentEncoding},
             {"REMOTE_ADDR", "127.0.0.1"},
             {"REMOTE_USER", user.empty() ? "" : user}};
    // The word after the script becomes $0, so the two files are $1 and $2. Passing them as
    // arguments keeps odd characters in gitRoot out of the script text.
    Shell::run("/bin/sh", {"-c", "exec /usr/bin/git http-backend < \"$1\" > \"$2\"", "sh", scratch + ".in", scratch + ".out"},
               o);
    std::string out = Files::read(scratch + ".out").value_or("");
    Files::removeAll(scratch + ".in");
    Files::removeAll(scratch + ".out");
    // CGI: header lines, an empty line, the body.
    auto end = out.find("\r\n\r\n");
    // The length of the separator: 4 for two CRLF pairs, or 2 for bare newlines.
    size_t skip = 4;
    if (end == std::string::npos) {
        end = out.find("\n\n");
        skip = 2;
    }
    // No header end, as when the program wrote nothing, becomes a 500 with the raw output as its
    // body.
    if (end == std::string::npos) {
        status = 500;
        body = out;
        return true;
    }
    // CGI sends a Status line only when the result is not a plain success. For "404 Not Found"
    // atoi stops at the space and gives 404.
    status = 200;
    for (auto& line : Text::split(out.substr(0, end), '\n')) {
        std::string l(Text::trim(line, "\r"));
        auto colon = l.find(':');
        if (colon == std::string::npos) continue;
        std::string key = l.substr(0, colon), value(Text::trim(l.substr(colon + 1), " "));
        if (key == "Status")
            status = std::atoi(value.c_str());
        else
            headers[key] = value;
    }
    body = out.substr(end + skip);
    return true;
}

// Merges in a temporary clone and pushes the result back, as the merge button would. The clone
// uses the bare repository's path and not base(), because a request to this server would wait for
// the mutex_ held here. An unknown number returns false and leaves why untouched.
bool FakeGitHub::mergePull(int number, std::string* why) {
    std::lock_guard lock(mutex_);
    PullRequest* pr = nullptr;
    for (auto& p : pulls_)
        if (p.number == number) pr = &p;
    if (!pr) return false;
    std::string bare = gitRoot + "/" + pr->owner + "/" + pr->repo + ".git";
    std::string work = gitRoot + "/.merge-" + newSha();
    Shell::Options o;
    o.timeout = 60;
    auto git = [&](std::vector<std::string> args, const std::string& cwd) {
        o.cwd = cwd;
        // A merge commit needs an author, so the identity is given on each call and does not
        // depend on the machine's git settings.
        std::vector<std::string> all = {"-c", "user.name=GitHub", "-c", "user.email=noreply@github.invalid"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = Shell::run("/usr/bin/git", all, o);
        if (!r.ok() && why) *why = r.err;
        return r.ok();
    };
    // The chain stops at the first failure, so a conflict pushes nothing and why holds that step's
    // error text. --no-ff forces a merge commit even where the base could simply move forward.
    bool ok = git({"clone", "-q", "-b", pr->base, bare, work}, gitRoot) &&
              git({"merge", "-q", "--no-ff", "-m", "Merge pull request #" + std::to_string(number), "origin/" + pr->head}, work) &&
              git({"push", "-q", "origin", pr->base}, work);
    Files::removeAll(work);
    // The pull changes only after the push succeeded; on failure it stays open and can be merged
    // later.
    if (ok) {
        pr->merged = true;
        pr->state = "closed";
        if (pullsChanged) pullsChanged(pullsJSONLocked());
    }
    return ok;
}

JSONValue FakeGitHub::pullsJSON() const {
    std::lock_guard lock(mutex_);
    return pullsJSONLocked();
}

// The keys match those restorePulls reads, so the list can be saved and loaded again. Reviews and
// check runs are not part of it.
JSONValue FakeGitHub::pullsJSONLocked() const {
    JSONValue list = JSONValue::array();
    for (const auto& p : pulls_)
        list.push_back({{"number", p.number}, {"owner", p.owner}, {"repo", p.repo}, {"head", p.head}, {"base", p.base},
                        {"title", p.title}, {"body", p.body}, {"nodeID", p.nodeID}, {"sha", p.sha}, {"draft", p.draft},
                        {"state", p.state}, {"merged", p.merged}});
    return list;
}

// Replaces all pulls. Anything but an array leaves the list empty, and pullsChanged is not called.
void FakeGitHub::restorePulls(const JSONValue& pulls) {
    std::lock_guard lock(mutex_);
    pulls_.clear();
    if (!pulls.is_array()) return;
    for (const auto& j : pulls) {
        if (!j.is_object()) continue;
        PullRequest p;
        p.number = j.value("number", 0);
        p.owner = j.value("owner", "");
        p.repo = j.value("repo", "");
        p.head = j.value("head", "");
        p.base = j.value("base", "");
        p.title = j.value("title", "");
        p.body = j.value("body", "");
        p.nodeID = j.value("nodeID", "");
        p.sha = j.value("sha", "");
        p.draft = j.value("draft", false);
        p.state = j.value("state", "open");
        p.merged = j.value("merged", false);
        // A missing number reads as 0, so such entries are dropped.
        if (p.number > 0) pulls_.push_back(p);
    }
}

// Moves the pull's sha to the tip of its branch in the bare repository. If the branch or
// repository is gone, the last known sha stays, so a pull whose branch was deleted still has a
// commit to show.
void FakeGitHub::followHeadLocked(PullRequest& pr) {
    if (!checksFromRepositories || gitRoot.empty()) return;
    std::string bare = gitRoot + "/" + pr.owner + "/" + pr.repo + ".git";
    if (!Files::exists(bare)) return;
    Shell::Options o;
    o.cwd = bare;
    o.timeout = 30;
    auto r = Shell::run("/usr/bin/git", {"rev-parse", "--verify", "-q", "refs/heads/" + pr.head}, o);
    // rev-parse ends its output with a newline, which would keep the sha from matching the one in
    // a request path.
    std::string sha(Text::trim(r.out));
    if (r.ok() && !sha.empty()) pr.sha = sha;
}

// Builds a single finished run from the real state of the repository: success when git fsck finds
// the objects behind the commit connected, failure otherwise. A missing repository also counts as
// failure, and git is then not started.
JSONValue FakeGitHub::checkRunsLocked(const PullRequest& pr) {
    std::string bare = gitRoot + "/" + pr.owner + "/" + pr.repo + ".git";
    Shell::Options o;
    o.cwd = bare;
    o.timeout = 60;
    bool whole = Files::exists(bare) && Shell::run("/usr/bin/git", {"fsck", "--no-progress", "--connectivity-only", pr.sha}, o).ok();
    return JSONValue::array({{{"name", "git fsck"},
                              {"status", "completed"},
                              {"conclusion", whole ? "success" : "failure"},
                              {"head_sha", pr.sha}}});
}

namespace {

// Goes through the text once, so the "&" of an entity just written is not escaped again: "a<b"
// becomes "a&lt;b".
std::string escapeHTML(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// Fills in a page for a browser, or returns false so that the handler goes on to the other routes.
// It reads pulls_ without locking because the handler holds mutex_. Pages are served only when
// pageBase, which the pulls' html_url starts with, is this server.
bool FakeGitHub::servePage(const Request& call, std::string& html) {
    if (pageBase != base()) return false;
    if (call.path == "/login/device") {
        html = "<!doctype html><meta charset=utf-8><title>Device sign-in</title><body style='font-family:sans-serif;"
               "max-width:50em;margin:2em auto'><p>The stand-in GitHub of Pevra's Linux build</p><h1>Device sign-in</h1>"
               "<p>The stand-in approves the code as soon as Pevra asks for the token: there is nothing to type here."
               "</p></body>";
        return true;
    }
    static const std::regex pagePath(R"(^/([^/]+)/([^/.]+)(?:/pull/(\d+))?/?$)");
    std::smatch m;
    // An interface path such as "/user/installations" has the same shape as owner/repo, so these
    // first words are left to the handler. The pattern also allows no dot in the repository name.
    if (!std::regex_match(call.path, m, pagePath) || m[1] == "repos" || m[1] == "user" || m[1] == "login") return false;
    const std::string owner = m[1], repo = m[2];
    std::string page = "<!doctype html><meta charset=utf-8><title>" + escapeHTML(owner + "/" + repo) +
                       "</title><body style='font-family:sans-serif;max-width:50em;margin:2em auto'><p>The stand-in GitHub "
                       "of Pevra's Linux build</p><h1>" + escapeHTML(owner + "/" + repo) + "</h1>";
    if (m[3].matched) {
        const int number = std::stoi(m[3]);
        const PullRequest* pr = nullptr;
        for (const auto& p : pulls_)
            if (p.number == number && p.owner == owner && p.repo == repo) pr = &p;
        // An unknown pull gets no page, and the request goes on to the token check.
        if (!pr) return false;
        page += "<h2>#" + std::to_string(pr->number) + " " + escapeHTML(pr->title) + "</h2><p>" +
                escapeHTML(pr->head) + " into " + escapeHTML(pr->base) + " &middot; " +
                (pr->merged ? "merged" : escapeHTML(pr->state)) + (pr->draft ? " (draft)" : "") + "</p><pre>" +
                escapeHTML(pr->body) + "</pre>";
    } else {
        page += "<ul>";
        // Lists the repository's pulls in every state. One that has none, or is not known at all,
        // still gets a page with an empty list.
        for (const auto& p : pulls_)
            if (p.owner == owner && p.repo == repo)
                page += "<li><a href='/" + escapeHTML(owner + "/" + repo) + "/pull/" + std::to_string(p.number) + "'>#" +
                        std::to_string(p.number) + " " + escapeHTML(p.title) + "</a></li>";
        page += "</ul>";
    }
    html = page + "</body>";
    return true;
}

}  // namespace pevra::gittest

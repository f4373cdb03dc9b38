// Repositories, pull requests (reviews, checks, ready for review) and attachments, and the
// repository's origin remote.
#include "git/GitHub.h"

#include "git/Worktrees.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"

#include <ctime>
#include <map>
#include <openssl/evp.h>

namespace pevra::GitHub {

namespace {

// The order of the tests matters: the key is looked up only once the value is known to be an
// object that has it. The readers below rely on this to take replies of an unexpected shape
// without indexing a missing key.
bool hasString(const JSONValue& j, const char* key) { return j.is_object() && j.contains(key) && j[key].is_string(); }
bool hasInt(const JSONValue& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_number_integer();
}
// A missing key and a value of another type both give the fallback, so callers can't tell a
// malformed field from an absent one.
std::string stringOr(const JSONValue& j, const char* key, const std::string& fallback = "") {
    return hasString(j, key) ? j[key].get<std::string>() : fallback;
}
bool boolOr(const JSONValue& j, const char* key, bool fallback) {
    return j.is_object() && j.contains(key) && j[key].is_boolean() ? j[key].get<bool>() : fallback;
}

// The REST base that the calls on a repository build on. It has no trailing slash, so each caller
// adds its own.
std::string repoRoot(const Remote& r) { return r.apiBase() + "/repos/" + r.owner + "/" + r.repo; }

JSONValue postJSON(const std::string& url, const JSONValue& body, const char* method = "POST") {
    return request(url, method, body.dump(), "application/json");
}

// For extra information whose absence must not fail the caller: a network error, a refusal and a
// missing resource all become none. Use get or getObject directly where the difference matters.
std::optional<JSONValue> getOptional(const std::string& url) {
    try {
        return get(url);
    } catch (...) {
        return std::nullopt;
    }
}

std::string base64(const std::string& data) {
    // Every started group of 3 bytes becomes 4 characters, and one more byte is needed for the NUL
    // that EVP_EncodeBlock writes. For 5 bytes that is 4 * 2 + 1 = 9. The call returns the length
    // without the NUL, here 8, and the resize below drops the spare byte.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The current time in UTC to the second, which is what the literal Z at the end asserts. The text
// is 20 characters plus the NUL, well within the buffer.
std::string isoNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

std::pair<std::string, Remote> createRepo(const std::string& name, bool isPrivate, const std::string& description) {
    // With auto_init off, GitHub makes no first commit, so existing local history can be pushed
    // without first merging an unrelated root.
    auto reply = postJSON(endpoints().api + "/user/repos",
                          {{"name", name}, {"private", isPrivate}, {"description", description}, {"auto_init", false}});
    if (!hasString(reply, "clone_url") || !hasString(reply, "full_name"))
        throw PevraError(message(reply).value_or("GitHub didn't create the repository"));
    // The owner is taken from the reply because the request names none: the repository lands under
    // the account the token belongs to. "octo/tool" gives the owner "octo" and the repository
    // "tool". Should the full name hold no usable part, the requested name stands in for the
    // repository and the owner stays empty.
    std::vector<std::string> parts;
    for (auto& p : Text::split(reply["full_name"].get<std::string>(), '/'))
        if (!p.empty()) parts.push_back(p);
    Remote r{webHost(), parts.empty() ? "" : parts.front(), parts.empty() ? name : parts.back(), true};
    return {reply["clone_url"].get<std::string>(), r};
}

// Opens a pull request from head into base and fills a PR from the reply. Number and page address
// are required, and without them GitHub's own message is thrown when there is one. The state is
// left at the PR type's default.
PR createPR(const Remote& remote, const std::string& head, const std::string& base, const std::string& title,
            const std::string& body, bool draft) {
    auto reply = postJSON(repoRoot(remote) + "/pulls",
                          {{"title", title}, {"head", head}, {"base", base}, {"body", body}, {"draft", draft}});
    if (!hasInt(reply, "number") || !hasString(reply, "html_url"))
        throw PevraError(message(reply).value_or("GitHub didn't create the pull request"));
    PR pr;
    pr.number = reply["number"].get<int>();
    pr.url = reply["html_url"].get<std::string>();
    // When the reply doesn't say, the requested draft setting is taken as the result.
    pr.isDraft = boolOr(reply, "draft", draft);
    pr.headSHA = reply.contains("head") ? stringOr(reply["head"], "sha") : "";
    pr.checkedAt = std::chrono::system_clock::now();
    return pr;
}

// Looks up the pull request of a branch, closed and merged ones included. None means either that
// there isn't one or that the lookup failed. The head commit, reviews and checks are not filled in
// here; status() reads those.
std::optional<PR> findPR(const Remote& remote, const std::string& head) {
    // GitHub filters by "owner:branch", and the whole value is encoded because the colon and any
    // slash in the branch name sit inside a query string.
    auto list = getOptional(repoRoot(remote) + "/pulls?state=all&head=" + percentEncode(remote.owner + ":" + head));
    if (!list || !list->is_array() || list->empty()) return std::nullopt;
    // GitHub lists the newest pull request first, so a branch that was used more than once answers
    // with its latest.
    const auto& first = (*list)[0];
    if (!hasInt(first, "number") || !hasString(first, "html_url")) return std::nullopt;
    PR pr;
    pr.number = first["number"].get<int>();
    pr.url = first["html_url"].get<std::string>();
    pr.isDraft = boolOr(first, "draft", false);
    // A merged pull request also has the state "closed", so the merge date has to be tested first
    // or merged ones would show as merely closed.
    pr.state = hasString(first, "merged_at")                ? PR::State::merged
               : stringOr(first, "state") == "closed"       ? PR::State::closed
                                                            : PR::State::open;
    pr.checkedAt = std::chrono::system_clock::now();
    return pr;
}

// Reads one pull request in up to three requests. The first must succeed or this throws. Reviews
// and check runs are asked for only while it is open, and a failure there just leaves those fields
// at their defaults.
PR status(const Remote& remote, int number) {
    std::string root = repoRoot(remote) + "/pulls/" + std::to_string(number);
    auto reply = getObject(root);
    if (!hasInt(reply, "number") || !hasString(reply, "html_url"))
        throw PevraError(message(reply).value_or("Couldn't read the pull request"));
    PR pr;
    pr.number = reply["number"].get<int>();
    pr.url = reply["html_url"].get<std::string>();
    pr.isDraft = boolOr(reply, "draft", false);
    if (boolOr(reply, "merged", false) || hasString(reply, "merged_at"))
        pr.state = PR::State::merged;
    else if (stringOr(reply, "state") == "closed")
        pr.state = PR::State::closed;
    pr.headSHA = reply.contains("head") ? stringOr(reply["head"], "sha") : "";
    if (pr.state == PR::State::open) {
        auto reviews = getOptional(root + "/reviews?per_page=100");
        if (reviews && reviews->is_array()) {
            // The last verdict of each reviewer by login. GitHub returns reviews oldest first, so
            // a later one overwrites an earlier one: APPROVED followed by CHANGES_REQUESTED from
            // the same person counts as changes requested.
            std::map<std::string, std::string> latest;
            for (auto& r : *reviews) {
                if (!r.is_object() || !r.contains("user") || !hasString(r["user"], "login") || !hasString(r, "state"))
                    continue;
                std::string state = r["state"].get<std::string>();
                // A plain comment is no verdict. Letting it into the map would erase the same
                // person's earlier approval or request for changes. A dismissed review does go in,
                // and so cancels the verdict before it.
                if (state == "COMMENTED") continue;
                latest[r["user"]["login"].get<std::string>()] = state;
            }
            for (auto& [who, verdict] : latest)
                if (verdict == "CHANGES_REQUESTED") pr.changesRequested = true;
            // One open request for changes outweighs any number of approvals, so both flags are
            // never set here together.
            if (!pr.changesRequested)
                for (auto& [who, verdict] : latest)
                    if (verdict == "APPROVED") pr.approved = true;
        }
        // Check runs belong to a commit and not to the pull request, hence the need for the head
        // SHA.
        if (!pr.headSHA.empty()) {
            auto checks = getOptional(repoRoot(remote) + "/commits/" + pr.headSHA + "/check-runs?per_page=100");
            if (checks && checks->is_object() && checks->contains("check_runs") && (*checks)["check_runs"].is_array()) {
                const auto& runs = (*checks)["check_runs"];
                bool pending = false, failing = false;
                for (auto& run : runs) {
                    if (stringOr(run, "status") != "completed") pending = true;
                    // A run that hasn't completed has no conclusion and reads as an empty string,
                    // which matches none of the failures.
                    std::string c = stringOr(run, "conclusion");
                    if (c == "failure" || c == "timed_out" || c == "cancelled" || c == "action_required") failing = true;
                }
                // Pending is tested before failing: with one run failed and another still going
                // the result is pending until both are done. Conclusions not listed above, such as
                // "neutral" or "skipped", count as passing.
                pr.checks = runs.empty() ? PR::Checks::none
                            : pending    ? PR::Checks::pending
                            : failing    ? PR::Checks::failing
                                         : PR::Checks::passing;
            }
        }
    }
    pr.checkedAt = std::chrono::system_clock::now();
    return pr;
}

// Takes a pull request out of draft through GraphQL, which identifies it by node id. The number is
// therefore first exchanged for that id over REST.
void markReady(const Remote& remote, int number) {
    auto reply = getObject(repoRoot(remote) + "/pulls/" + std::to_string(number));
    if (!hasString(reply, "node_id")) throw PevraError("Couldn't find the pull request");
    // The public service has GraphQL on its API host, while a self-hosted server has it under /api
    // on its own host.
    std::string endpoint =
        remote.host == webHost() ? endpoints().api + "/graphql" : scheme() + "://" + remote.host + "/api/graphql";
    // The node id travels as a variable, never spliced into the query text.
    JSONValue body = {
        {"query",
         "mutation($id: ID!) { markPullRequestReadyForReview(input: {pullRequestId: $id}) { pullRequest { isDraft } } }"},
        {"variables", {{"id", reply["node_id"].get<std::string>()}}}};
    auto answer = postJSON(endpoint, body);
    // GraphQL reports a refused mutation inside an otherwise successful HTTP reply, so the errors
    // list has to be read here. The first message is passed on to the caller.
    if (answer.is_object() && answer.contains("errors") && answer["errors"].is_array() && !answer["errors"].empty() &&
        hasString(answer["errors"][0], "message"))
        throw PevraError(answer["errors"][0]["message"].get<std::string>());
}

// Goes by the file name's extension alone, in any letter case; the content isn't looked at. An
// unknown extension gets the generic binary type, which attach() then refuses.
std::string mimeType(const std::string& name) {
    static const std::map<std::string, std::string> types = {
        {"png", "image/png"},   {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
        {"webp", "image/webp"}, {"svg", "image/svg+xml"},    {"mp4", "video/mp4"},     {"mov", "video/quicktime"},
        {"webm", "video/webm"}};
    auto it = types.find(Text::lowercased(Files::extension(name)));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Puts a local image or video online and returns its address together with the Markdown to show
// it. The upload service is tried first and a commit to the assets branch second; an error from
// the second reaches the caller.
std::pair<std::string, std::string> attach(const Remote& remote, const std::string& path, const std::string& alt,
                                           const std::vector<std::string>& allowedFolders) {
    std::string name = Files::lastComponent(path);
    std::string mime = mimeType(name);
    bool video = Text::startsWith(mime, "video/");
    if (!video && !Text::startsWith(mime, "image/"))
        throw PevraError("Only images and videos can be attached; " + name + " is neither.");
    // Only files of the project or of Pevra itself may leave the machine.
    std::string real = Paths::canonical(path);
    // The slash added to each folder keeps siblings out: with /work/app allowed, /work/app/a.png
    // passes and /work/app-old/a.png doesn't. An empty folder entry allows nothing.
    std::vector<std::string> folders = allowedFolders;
    folders.push_back(Paths::applicationSupport());
    bool inside = false;
    for (auto& f : folders)
        if (!f.empty() && Text::startsWith(real, Paths::canonical(f) + "/")) inside = true;
    if (!inside) throw PevraError(path + " isn't inside the project or Pevra's folders, so it wasn't uploaded.");
    // Reads the same canonical path that was just checked, not the path as given.
    std::string data = Files::readOrThrow(real);
    // An upload error of any kind leads to the fallback. An uploaded video is returned as a bare
    // address, which GitHub shows as a player, whereas an image needs the Markdown image form.
    try {
        std::string url = uploadAttachment(remote, name, mime, data);
        return {url, video ? url : "![" + alt + "](" + url + ")"};
    } catch (...) {
        // Attachments are not offered here: the file goes into the repository instead.
    }
    // A video kept in the repository becomes an ordinary link, because the player is offered for
    // uploaded attachments and not for repository files.
    std::string url = commitAsset(remote, name, data);
    return {url, (video ? "[" : "![") + alt + "](" + url + ")"};
}

// Every failure is thrown, and attach() relies on that to choose its other way. The service wants
// the numeric repository id, which costs one extra request.
std::string uploadAttachment(const Remote& remote, const std::string& name, const std::string& mime,
                             const std::string& data) {
    if (remote.host != webHost()) throw PevraError("attachments need " + webHost());
    auto repo = getObject(repoRoot(remote));
    if (!hasInt(repo, "id")) throw PevraError("no repository id");
    std::string url = endpoints().uploads + "/user-attachments/assets?name=" + percentEncode(name) +
                      "&content_type=" + percentEncode(mime) +
                      "&repository_id=" + std::to_string(repo["id"].get<long long>());
    auto reply = request(url, "POST", data, mime);
    // The address may come under any of these keys; the first that holds an https address wins,
    // and other values are passed over.
    for (const char* key : {"href", "url", "asset_url", "browser_download_url"})
        if (hasString(reply, key) && Text::startsWith(reply[key].get<std::string>(), "https://"))
            return reply[key].get<std::string>();
    throw PevraError("no asset URL in the reply");
}

// Adds one file to the assets branch through the Git data API, with no local checkout. The order
// is fixed, since each step needs the SHA from the one before: blob, tree, commit, then the
// branch. The branch moves last, so an error earlier leaves it as it was.
std::string commitAsset(const Remote& remote, const std::string& name, const std::string& data) {
    std::string root = repoRoot(remote);
    // The time in front keeps files of the same name from different seconds apart, and its colons
    // become hyphens to suit a file name.
    std::string fileName = Text::replacingAll(isoNow(), ":", "-") + "-" + name;
    auto blob = postJSON(root + "/git/blobs", {{"content", base64(data)}, {"encoding", "base64"}});
    if (!hasString(blob, "sha")) throw PevraError("couldn't store the file");
    std::optional<std::string> parent, baseTree;
    if (auto ref = getOptional(root + "/git/ref/heads/" + std::string(assetsBranch));
        ref && ref->is_object() && ref->contains("object") && hasString((*ref)["object"], "sha"))
        parent = (*ref)["object"]["sha"].get<std::string>();
    // With no branch yet the list stays empty, and the commit becomes the root of a history
    // separate from the project's code.
    JSONValue parents = JSONValue::array();
    if (parent) {
        parents.push_back(*parent);
        if (auto commit = getOptional(root + "/git/commits/" + *parent);
            commit && commit->is_object() && commit->contains("tree") && hasString((*commit)["tree"], "sha"))
            baseTree = (*commit)["tree"]["sha"].get<std::string>();
    }
    JSONValue treeBody = {{"tree", JSONValue::array({{{"path", fileName}, {"mode", "100644"}, {"type", "blob"},
                                                      {"sha", blob["sha"]}}})}};
    // Given a base tree, the new tree is that one plus this file; otherwise it holds this file
    // alone.
    if (baseTree) treeBody["base_tree"] = *baseTree;
    auto tree = postJSON(root + "/git/trees", treeBody);
    if (!hasString(tree, "sha")) throw PevraError("couldn't write the tree");
    auto commit = postJSON(root + "/git/commits",
                           {{"message", "Pevra asset: " + name}, {"tree", tree["sha"]}, {"parents", parents}});
    if (!hasString(commit, "sha")) throw PevraError("couldn't commit the file");
    // An existing branch is moved with PATCH. No force is asked for, so GitHub accepts only a
    // fast-forward, which holds as long as the tip is still the parent read above. A new branch is
    // created with the full ref name.
    if (parent)
        postJSON(root + "/git/refs/heads/" + std::string(assetsBranch), {{"sha", commit["sha"]}}, "PATCH");
    else
        postJSON(root + "/git/refs", {{"ref", "refs/heads/" + std::string(assetsBranch)}, {"sha", commit["sha"]}});
    return scheme() + "://" + remote.host + "/" + remote.owner + "/" + remote.repo + "/blob/" + assetsBranch + "/" +
           fileName + "?raw=true";
}

// Reads the origin of the repository at root. A folder without an origin, a folder that is no
// repository and a failing git all give none.
std::optional<Remote> remote(const std::string& root) {
    try {
        // git ends its output with a line break, which would otherwise become part of the
        // repository name.
        std::string url = std::string(Text::trim(Worktrees::git({"remote", "get-url", "origin"}, root), " \t\r\n"));
        if (url.empty()) return std::nullopt;
        return parse(url);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace pevra::GitHub

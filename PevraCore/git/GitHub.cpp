// The GitHub client's plumbing and account: endpoints, records, the one request operation over
// libcurl, sign-in by device flow, pasted token or gh's token, and parsing remote URLs.
#include "git/GitHub.h"
#include "support/Json.h"

#include "git/GitQueries.h"

#include "git/Worktrees.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"
#include "platform/SharedLibrary.h"
#include "support/Dates.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <curl/curl.h>
#include <mutex>
#include <thread>

namespace pevra::GitHub {

namespace {

using gitdetail::trimmed;

// Seconds on the wall clock rather than a steady one, because the token expiry computed from it is
// kept in the settings and compared again in later launches.
double nowSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "host[:port]" of an http(s) URL, without any user part; empty when it is not one.
std::string authorityOf(const std::string& url) {
    auto sep = url.find("://");
    if (sep == std::string::npos) return "";
    std::string rest = url.substr(sep + 3);
    // The path, query and fragment go first, so an @ further along the URL can't pass for the end
    // of a user part. What follows "://" in "me@Host:8443/a" becomes "me@Host:8443" here and
    // "host:8443" at the return.
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    return Text::lowercased(authority);
}

// Gives the lowercased scheme, or an empty string when there is no "://", which the callers'
// comparisons with "http" and "https" then reject.
std::string schemeOf(const std::string& url) {
    auto sep = url.find("://");
    return sep == std::string::npos ? "" : Text::lowercased(url.substr(0, sep));
}

bool isLoopback(const std::string& authority) {
    std::string host = authority;
    // An IPv6 address has colons of its own, so it is cut after its bracket instead of at the last
    // colon: "[::1]:8080" becomes "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the
    // host becomes empty, which is not loopback.
    if (!host.empty() && host[0] == '[') {
        host = host.substr(0, host.find(']') + 1);
    } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// https anywhere; plain http only for a server on this machine (the tests' fake service).
bool isAcceptableBase(const std::string& url) {
    std::string s = schemeOf(url);
    std::string a = authorityOf(url);
    if (a.empty()) return false;
    return s == "https" || (s == "http" && isLoopback(a));
}

// Reads a base URL from the user defaults. A missing or unacceptable value gives the fallback
// without an error. Trailing slashes are removed because callers append paths that start with one.
std::string setting(const char* key, const char* fallback) {
    auto v = Defaults::standard().string(key);
    if (!v || !isAcceptableBase(*v)) return fallback;
    std::string s = *v;
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Guards `sleeper`, which one thread may replace while another is waiting in the device flow.
std::mutex sleeperLock;
std::function<void(double)> sleeper;

void sleepFor(double seconds) {
    std::function<void(double)> s;
    {
        // Only the copy is made under the lock. The wait itself runs outside it, so setSleeper
        // never has to wait for a whole poll interval and a replacement may call setSleeper
        // itself.
        std::lock_guard lock(sleeperLock);
        s = sleeper;
    }
    if (s)
        s(seconds);
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The write callback libcurl calls for each piece of the reply, possibly many times per request.
// It must return the full byte count, since libcurl takes any other number as a failed write and
// aborts the transfer.
size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

}  // namespace

// ---- Endpoints ----

Endpoints endpoints() {
    // Read from the settings on each call, so a changed URL applies from the next request without
    // a restart.
    return {setting("github.webURL", "https://github.com"), setting("github.apiURL", "https://api.github.com"),
            setting("github.uploadsURL", "https://uploads.github.com")};
}

// A port in the configured web URL stays in the result, so "localhost:8080" and "localhost" are
// different hosts wherever this is compared.
std::string webHost() { return authorityOf(endpoints().web); }

std::string scheme() { return schemeOf(endpoints().web); }

std::vector<std::string> trustedHosts() {
    auto e = endpoints();
    // These are authorities with their ports, in lower case. The connected hosts are lowercased
    // too, so that isTrustedHost can compare by plain equality.
    std::vector<std::string> hosts = {authorityOf(e.web), authorityOf(e.api), authorityOf(e.uploads)};
    if (auto extra = Defaults::standard().value("github.connectedHosts"); extra && extra->is_array())
        for (auto& h : *extra)
            if (h.is_string() && !h.get<std::string>().empty()) hosts.push_back(Text::lowercased(h.get<std::string>()));
    return hosts;
}

bool isTrustedHost(const std::string& host) {
    std::string h = Text::lowercased(host);
    // A name with a leading dash is refused before the list is consulted, so even one written
    // straight into the settings doesn't count.
    if (h.empty() || h[0] == '-') return false;
    for (auto& t : trustedHosts())
        if (t == h) return true;
    return false;
}

void addConnectedHost(const std::string& host) {
    // The isTrustedHost check also prevents duplicates, as it covers both the configured endpoints
    // and the hosts added earlier, in any letter case.
    if (host.empty() || host[0] == '-' || isTrustedHost(host)) return;
    auto list = Defaults::standard().value("github.connectedHosts").value_or(JSONValue::array());
    // A setting of some other JSON type is replaced by a fresh array, because push_back on it
    // would throw.
    if (!list.is_array()) list = JSONValue::array();
    list.push_back(Text::lowercased(host));
    Defaults::standard().set("github.connectedHosts", list);
}

// ---- Records ----

std::string Remote::apiBase() const {
    // The public service has its API on a host of its own, which the endpoints name. Any other
    // host is addressed as GitHub Enterprise Server, whose REST API lies under /api/v3 on the same
    // host.
    if (host == webHost()) return endpoints().api;
    return scheme() + "://" + host + "/api/v3";
}

std::string Remote::webURL() const { return scheme() + "://" + host + "/" + owner + "/" + repo; }

void to_json(JSONValue& j, const Remote& r) {
    j = JSONValue{{"host", r.host}, {"owner", r.owner}, {"repo", r.repo}, {"isHTTPS", r.isHTTPS}};
}

void from_json(const JSONValue& j, Remote& r) {
    // `at` throws on a missing key and `get` on a wrong type, so an incomplete record is an error
    // and not a Remote with empty fields.
    r.host = j.at("host").get<std::string>();
    r.owner = j.at("owner").get<std::string>();
    r.repo = j.at("repo").get<std::string>();
    r.isHTTPS = j.at("isHTTPS").get<bool>();
}

// These words are also the stored form: to_json writes them and from_json accepts no others, so a
// new state has to be added in both places.
std::string toString(PR::State s) {
    switch (s) {
        case PR::State::open: return "open";
        case PR::State::merged: return "merged";
        case PR::State::closed: return "closed";
    }
    // Reached only by a value outside the enumeration. Leaving `default` out of the switch lets
    // the compiler warn when a new state isn't handled.
    return "open";
}

std::string toString(PR::Checks c) {
    switch (c) {
        case PR::Checks::none: return "none";
        case PR::Checks::pending: return "pending";
        case PR::Checks::passing: return "passing";
        case PR::Checks::failing: return "failing";
    }
    return "none";
}

// Merged and closed end the label at once, since drafts, reviews and checks matter only while the
// pull request is open. An approved draft with pending checks reads "Draft · approved · checks
// running".
std::string PR::label() const {
    const std::string dot = " \u00B7 ";
    if (state == State::merged) return "Merged";
    if (state == State::closed) return "Closed";
    std::string s = isDraft ? "Draft" : "Open";
    // Requested changes win over an approval when both flags are set.
    if (changesRequested)
        s += dot + "changes requested";
    else if (approved)
        s += dot + "approved";
    switch (checks) {
        case Checks::pending: s += dot + "checks running"; break;
        case Checks::passing: s += dot + "checks passing"; break;
        case Checks::failing: s += dot + "checks failing"; break;
        case Checks::none: break;
    }
    return s;
}

void to_json(JSONValue& j, const PR& pr) {
    j = JSONValue{{"number", pr.number},
                  {"url", pr.url},
                  {"isDraft", pr.isDraft},
                  {"state", toString(pr.state)},
                  {"checks", toString(pr.checks)},
                  {"approved", pr.approved},
                  {"changesRequested", pr.changesRequested},
                  {"headSHA", pr.headSHA},
                  {"checkedAt", Dates::secondsSince2001(pr.checkedAt)}};
}

// Strict on purpose of the stored format: a missing key, wrong type or unknown word throws. The
// fields are filled in order, so after a throw `pr` may be half updated and should be dropped.
void from_json(const JSONValue& j, PR& pr) {
    // A whole number that fits: 3.0 is 3, but 1e300 or 2^40 is no pull request's number.
    const JSONValue& number = j.at("number");
    // NAN stands for "not a number" because it is unequal even to itself. The test below then
    // fails and throws without a branch of its own.
    const double n = number.is_number() ? number.get<double>() : NAN;
    if (!(n == std::floor(n) && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()))
        throw PevraError("\"number\" is not a pull request's number");
    // The cast comes only after the range test, since converting a double that doesn't fit an int
    // is undefined behaviour.
    pr.number = static_cast<int>(n);
    pr.url = j.at("url").get<std::string>();
    pr.isDraft = j.at("isDraft").get<bool>();
    std::string state = j.at("state").get<std::string>();
    if (state == "open")
        pr.state = PR::State::open;
    else if (state == "merged")
        pr.state = PR::State::merged;
    else if (state == "closed")
        pr.state = PR::State::closed;
    else
        throw PevraError("Cannot initialize State from invalid String value " + state);
    std::string checks = j.at("checks").get<std::string>();
    if (checks == "none")
        pr.checks = PR::Checks::none;
    else if (checks == "pending")
        pr.checks = PR::Checks::pending;
    else if (checks == "passing")
        pr.checks = PR::Checks::passing;
    else if (checks == "failing")
        pr.checks = PR::Checks::failing;
    else
        throw PevraError("Cannot initialize Checks from invalid String value " + checks);
    pr.approved = j.at("approved").get<bool>();
    pr.changesRequested = j.at("changesRequested").get<bool>();
    pr.headSHA = j.at("headSHA").get<std::string>();
    auto checkedAt = Dates::from2001(j.at("checkedAt").get<double>());
    if (!checkedAt) throw PevraError("\"checkedAt\" is out of range");
    pr.checkedAt = *checkedAt;
}

// ---- Requests ----

std::string percentEncode(const std::string& text) {
    // Every byte but the unreserved characters, as libcurl's escaping does.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes are taken as unsigned so that those above 127 give an index from 0 to 15 in `hex`;
    // as negative chars they would index before the table.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            // High half first, then low: "/" is 0x2F and gives "%2F". A space becomes "%20", not
            // "+", and a two-byte UTF-8 character becomes two escapes.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

// Guards `currentLimits`, which is read by each request and may be replaced from another thread.
std::mutex limitsLock;
Limits currentLimits;

// At least 1, because libcurl reads 0 as "use the default" for connecting and "no limit" for the
// whole transfer. 0.0004 seconds would truncate to 0 and gives 1 instead.
long millis(double seconds) { return std::max(1L, static_cast<long>(seconds * 1000)); }

// curl's failures to get an answer at all, as a sentence: the host and what to do next.
std::optional<std::string> unreachable(CURLcode rc, const std::string& host) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return "Can't reach GitHub at " + host + ". Check your connection and try again.";
    case CURLE_OPERATION_TIMEDOUT:
        return "GitHub at " + host + " didn't answer in time. Try again in a moment.";
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
        return "The connection to GitHub at " + host + " broke off. Try again in a moment.";
    default:
        // Nothing here means the failure has no sentence of its own; `send` then falls back to
        // libcurl's error text.
        return std::nullopt;
    }
}

// libcurl is opened at the first request, not linked: it and the TLS, LDAP and SSH libraries it
// brings would cost every launch of the app their loading. (The setopt and getinfo names are
// macros in curl's header, so the members have names of their own.)
struct Curl {
    // Each pointer takes its type from curl's own declaration, so the calls are checked against
    // the header although nothing is linked.
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) init = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_easy_setopt) setopt = nullptr;
    decltype(&::curl_easy_perform) perform = nullptr;
    decltype(&::curl_easy_getinfo) getinfo = nullptr;
    decltype(&::curl_easy_cleanup) cleanup = nullptr;
    decltype(&::curl_easy_strerror) strerror = nullptr;
    // Set once while loading and tested by `send` before it uses any pointer; the pointers may be
    // null when this isn't empty.
    std::string missing;  // why requests cannot be made; empty when they can
};

const Curl& curlLibrary() {
    // A function-local static is initialised once, and threads that arrive meanwhile wait for it.
    // A failed load is remembered as well, so installing the library helps only after a restart.
    static const Curl loaded = [] {
        Curl c;
        // The library's name for the ABI every libcurl 7 and 8 keeps.
        SharedLibrary lib("libcurl.so.4");
        lib.find(c.globalInit, "curl_global_init");
        lib.find(c.init, "curl_easy_init");
        lib.find(c.slistAppend, "curl_slist_append");
        lib.find(c.slistFreeAll, "curl_slist_free_all");
        lib.find(c.setopt, "curl_easy_setopt");
        lib.find(c.perform, "curl_easy_perform");
        lib.find(c.getinfo, "curl_easy_getinfo");
        lib.find(c.cleanup, "curl_easy_cleanup");
        lib.find(c.strerror, "curl_easy_strerror");
        c.missing = lib.missing();
        // Once for the process, before any handle.
        if (c.missing.empty()) c.globalInit(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    return loaded;
}

// One request; `candidate` sends that token instead of the stored one, and its refusal signs
// nobody out (the stored token is not the one GitHub judged).
JSONValue send(const std::string& url, const std::string& method, const std::optional<std::string>& body,
               const std::string& contentType, const std::optional<std::string>& candidate) {
    // Checked before the library is loaded or the token is read, so a malformed URL costs neither.
    std::string s = schemeOf(url);
    std::string authority = authorityOf(url);
    if ((s != "https" && s != "http") || authority.empty()) throw PevraError("bad URL " + url);
    const Curl& lib = curlLibrary();
    if (!lib.missing.empty()) throw PevraError("couldn't start a network request: " + lib.missing);

    // The token goes only to the service's own hosts over https (or loopback), never to sign-in pages.
    auto t = candidate ? candidate : token();
    bool sendsToken = t && !t->empty() && isTrustedHost(authority) && (s == "https" || isLoopback(authority)) &&
                      !Text::startsWith(url, endpoints().web + "/login");

    // From here until the cleanup below, the handle and the header list are freed by hand, so
    // failures are only recorded in `rc` and thrown afterwards.
    CURL* curl = lib.init();
    if (!curl) throw PevraError("couldn't start a network request");
    curl_slist* headers = nullptr;
    headers = lib.slistAppend(headers, "Accept: application/json");
    headers = lib.slistAppend(headers, ("Content-Type: " + contentType).c_str());
    // The token is dereferenced only when `sendsToken` holds, which includes that `t` has a value.
    // The list keeps its own copy of each header string.
    std::string auth = sendsToken ? "Authorization: Bearer " + *t : "";
    if (sendsToken) headers = lib.slistAppend(headers, auth.c_str());
    std::string reply;
    char errorText[CURL_ERROR_SIZE] = {0};
    lib.setopt(curl, CURLOPT_URL, url.c_str());
    // Restricts libcurl itself to the two web protocols, whatever else the library was built to
    // support.
    lib.setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.setopt(curl, CURLOPT_USERAGENT, "Pevra");
    lib.setopt(curl, CURLOPT_HTTPHEADER, headers);
    // One copy for the whole request, so a setLimits call in between can't mix old and new values.
    const Limits bounds = limits();
    lib.setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, millis(bounds.connect));
    lib.setopt(curl, CURLOPT_TIMEOUT_MS, millis(bounds.total));
    // Under one byte a second for the stall limit: a server that took the connection and went quiet.
    lib.setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Whole seconds and at least 1, since 0 would switch the stall check off. A limit of 0.5
    // therefore acts as 1 second.
    lib.setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(bounds.stall)));
    // Keeps libcurl from using signals for its timeouts, which don't go well with a process of
    // many threads.
    lib.setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    lib.setopt(curl, CURLOPT_WRITEDATA, &reply);
    lib.setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    if (body) {
        // The size must be set before the copy: COPYPOSTFIELDS uses it to know how much to take.
        // Otherwise it would measure the body as a C string and stop at the first zero byte.
        lib.setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        lib.setopt(curl, CURLOPT_COPYPOSTFIELDS, body->data());
    }
    // Replaces only the method's name in the request. Setting a body makes libcurl choose POST, so
    // methods such as PATCH or PUT with a body depend on this line.
    lib.setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    CURLcode rc = lib.perform(curl);
    long status = 0;
    if (rc == CURLE_OK) lib.getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl doesn't copy the list on setopt, so it has to live until the transfer is over.
    lib.slistFreeAll(headers);
    lib.cleanup(curl);
    if (rc != CURLE_OK) {
        if (auto sentence = unreachable(rc, authority)) throw PevraError(*sentence);
        // The buffer holds the more detailed text but may stay empty; then the general text for
        // the code is used.
        throw PevraError(errorText[0] ? std::string(errorText) : lib.strerror(rc));
    }

    // An empty or non-JSON body becomes an empty object, so a reply without content still counts
    // as a success and an HTML error page falls through to the status message.
    JSONValue value = Json::parse(reply).value_or(JSONValue::object());
    // Only a 401 to a request that carried the token says anything about the token. Without one,
    // the reply is treated like any other error below.
    if (status == 401 && sendsToken) {
        if (!candidate) disconnect();
        throw PevraError("GitHub rejected the token. Reconnect GitHub in project settings.");
    }
    // Redirects aren't followed, so a 3xx reply is returned as a value too. A status of 0 means no
    // response code and is an error.
    if (status > 0 && status < 400) return value;
    if (value.is_object())
        if (auto m = message(value)) throw PevraError(*m);
    throw PevraError("GitHub returned " + std::to_string(status));
}

}  // namespace

Limits limits() {
    std::lock_guard lock(limitsLock);
    return currentLimits;
}

void setLimits(const Limits& l) {
    std::lock_guard lock(limitsLock);
    currentLimits = l;
}

JSONValue request(const std::string& url, const std::string& method, const std::optional<std::string>& body,
                  const std::string& contentType) {
    // Without a candidate, `send` uses the stored token, so a 401 here can sign the person out.
    return send(url, method, body, contentType, std::nullopt);
}

JSONValue get(const std::string& path) {
    // Anything that begins with "http" is taken as a whole URL. API paths need their leading
    // slash, as they are appended directly to the base.
    std::string url = Text::startsWith(path, "http") ? path : endpoints().api + path;
    return request(url, "GET", std::nullopt, "application/json");
}

JSONValue getObject(const std::string& path) {
    auto v = get(path);
    if (!v.is_object()) throw PevraError("unexpected reply from GitHub");
    return v;
}

JSONValue getArray(const std::string& path) {
    auto v = get(path);
    if (!v.is_array()) throw PevraError("unexpected reply from GitHub");
    // Checks the elements too, so callers can look up keys in each one without testing its type.
    for (auto& e : v)
        if (!e.is_object()) throw PevraError("unexpected reply from GitHub");
    return v;
}

std::optional<std::string> message(const JSONValue& json) {
    // Each lookup is preceded by `contains`, because operator[] on a const JSON object requires
    // the key to exist.
    if (!json.is_object() || !json.contains("message") || !json["message"].is_string()) return std::nullopt;
    std::string m = json["message"].get<std::string>();
    // GitHub's top message is often general, so the first detailed error is appended, as in
    // "Validation Failed: name already exists". Further errors are left out.
    if (json.contains("errors") && json["errors"].is_array() && !json["errors"].empty()) {
        const auto& first = json["errors"][0];
        if (first.is_object() && first.contains("message") && first["message"].is_string())
            m += ": " + first["message"].get<std::string>();
    }
    return m;
}

JSONValue form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (auto& [k, v] : fields) {
        if (!body.empty()) body += "&";
        body += percentEncode(k) + "=" + percentEncode(v);
    }
    auto v = request(url, "POST", body, "application/x-www-form-urlencoded");
    // Callers can use `contains` on the result without a type test, because an array or plain
    // value is turned into an empty object.
    return v.is_object() ? v : JSONValue::object();
}

// ---- Account ----

std::optional<double> expiresIn() {
    // Nothing means no expiry is recorded. The result is negative once the time has passed: an
    // expiry 60 seconds ago gives about -60.
    auto e = Defaults::standard().number("github.tokenExpiry");
    if (!e) return std::nullopt;
    return *e - nowSince1970();
}

namespace {
bool expired() {
    auto e = Defaults::standard().number("github.tokenExpiry");
    // An expiry of 0 or below counts as none, so such a token is not treated as expired.
    return e && *e > 0 && *e < nowSince1970();
}
}  // namespace

bool isConnected() {
    auto t = token();
    if (!t || t->empty()) return false;
    // Asking has a side effect: an expired token is deleted with its refresh token and login, so
    // later requests don't send it.
    if (expired()) {
        disconnect();
        return false;
    }
    return true;
}

void disconnect() {
    auto& store = SecretStore::shared();
    store.remove(keychainService, "token");
    store.remove(keychainService, "refresh");
    setLogin(std::nullopt);
    try {
        Defaults::standard().remove("github.tokenExpiry");
    } catch (...) {
        // An expiry left in the settings names a token that is gone: harmless.
    }
}

namespace {
std::string loginOf(const JSONValue& user) {
    if (!user.is_object()) throw PevraError("unexpected reply from GitHub");
    // A user object without a login gives an empty name rather than an error.
    return user.contains("login") && user["login"].is_string() ? user["login"].get<std::string>() : "";
}
}  // namespace

std::string whoAmI() {
    // Goes through the stored token and caches the login, unlike the overload below, which leaves
    // the stored state alone.
    std::string name = loginOf(getObject(endpoints().api + "/user"));
    setLogin(name);
    return name;
}

std::string whoAmI(const std::string& candidate) {
    // `send` would go out without any token for an empty candidate, so it is refused here with the
    // same sentence a 401 gives.
    if (candidate.empty()) throw PevraError("GitHub rejected the token. Reconnect GitHub in project settings.");
    return loginOf(send(endpoints().api + "/user", "GET", std::nullopt, "application/json", candidate));
}

std::string adoptToken(const std::string& candidate) {
    // The check runs before anything is written. If it throws, the previous token, refresh token,
    // expiry and login all remain.
    std::string name = whoAmI(candidate);
    setToken(candidate);  // throws when no secret store answers: then nothing is kept anywhere
    // The refresh token and expiry belong to the previous token and must not outlive it.
    SecretStore::shared().remove(keychainService, "refresh");
    try {
        Defaults::standard().remove("github.tokenExpiry");
    } catch (...) {
        // A stale expiry would only make the new token look expired sooner.
    }
    setLogin(name);
    return name;
}

bool verify() {
    auto t = token();
    if (!t || t->empty()) return false;
    if (expired()) {
        disconnect();
        return false;
    }
    try {
        // A refusal makes `send` call disconnect, so isConnected then gives false. A network
        // failure leaves the token in place and the answer stays true: being offline does not sign
        // anyone out.
        whoAmI();
    } catch (...) {
        // Offline or refused: the connection state below tells which.
    }
    return isConnected();
}

bool adoptCLIToken(std::string* storeError) {
    auto gh = Worktrees::which({"gh"});
    if (!gh) return false;
    ShellResult r;
    try {
        Shell::Options o;
        o.timeout = 30;
        r = Shell::run(*gh, {"auth", "token"}, o);
    } catch (...) {
        return false;
    }
    if (!r.ok()) return false;
    std::string t = trimmed(r.out);
    if (t.empty()) return false;
    try {
        // Checked separately from adoptToken, which asks once more, so that a refused token
        // returns quietly while a failure to store it can reach `storeError`.
        whoAmI(t);
    } catch (...) {
        return false;  // gh's token is refused: the stored one stays
    }
    try {
        adoptToken(t);
        return true;
    } catch (const std::exception& e) {
        if (storeError) *storeError = e.what();
        return false;
    }
}

// ---- Device flow and app configuration ----

void setSleeper(std::function<void(double)> s) {
    // An empty function brings back the real wait, as sleepFor tests for one.
    std::lock_guard lock(sleeperLock);
    sleeper = std::move(s);
}

DeviceCode startDeviceFlow() {
    auto reply = form(endpoints().web + "/login/device/code", {{"client_id", clientID()}, {"scope", "repo read:org"}});
    // True only for a key that is present and holds a string, so the reads below can't throw on a
    // malformed reply.
    auto str = [&](const char* k) { return reply.contains(k) && reply[k].is_string(); };
    if (str("user_code") && str("verification_uri") && str("device_code")) {
        DeviceCode c;
        c.userCode = reply["user_code"].get<std::string>();
        c.verificationURL = reply["verification_uri"].get<std::string>();
        c.deviceCode = reply["device_code"].get<std::string>();
        // Five seconds is the interval the device flow standard prescribes when the server names
        // none.
        c.interval = reply.contains("interval") && reply["interval"].is_number_integer() ? reply["interval"].get<int>() : 5;
        return c;
    }
    throw PevraError(str("error_description") ? reply["error_description"].get<std::string>()
                                              : "GitHub didn't return a device code");
}

std::string finishDeviceFlow(const DeviceCode& code, const std::function<bool()>& cancelled) {
    int interval = code.interval;
    // The outer loop starts again only after "slow_down"; the inner one polls at a steady
    // interval. Every other outcome returns or throws. Cancelling is noticed between polls, not
    // during a wait.
    for (;;) {
        if (cancelled()) throw PevraError("Cancelled");
        for (;;) {
            // The wait comes before the first poll as well, since the person still has to enter
            // the code.
            sleepFor(interval);
            auto reply = form(endpoints().web + "/login/oauth/access_token",
                              {{"client_id", clientID()},
                               {"device_code", code.deviceCode},
                               {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
            if (reply.contains("access_token") && reply["access_token"].is_string()) {
                // Stored before whoAmI at the end, which sends the stored token to learn the
                // login.
                setToken(reply["access_token"].get<std::string>());
                // The reply gives a duration, while the settings keep a moment: 28800 received now
                // is stored as now plus eight hours. Without a duration, an older expiry is
                // removed so it can't end the new token.
                if (reply.contains("expires_in") && reply["expires_in"].is_number())
                    Defaults::standard().set("github.tokenExpiry", nowSince1970() + reply["expires_in"].get<double>());
                else
                    Defaults::standard().remove("github.tokenExpiry");
                if (reply.contains("refresh_token") && reply["refresh_token"].is_string())
                    SecretStore::shared().write(keychainService, "refresh", reply["refresh_token"].get<std::string>());
                else
                    SecretStore::shared().remove(keychainService, "refresh");
                return whoAmI();
            }
            std::string error = reply.contains("error") && reply["error"].is_string() ? reply["error"].get<std::string>() : "";
            if (error == "authorization_pending") {
                if (cancelled()) throw PevraError("Cancelled");
                continue;
            }
            if (error == "slow_down") {
                // The longer interval stays for the rest of the sign-in: after one "slow_down", 5
                // seconds become 10, after two, 15.
                interval += 5;
                break;
            }
            if (error == "expired_token") throw PevraError("The code expired. Try connecting again.");
            if (error == "access_denied") throw PevraError("GitHub access was declined.");
            throw PevraError(reply.contains("error_description") && reply["error_description"].is_string()
                                 ? reply["error_description"].get<std::string>()
                                 : "GitHub sign-in failed");
        }
    }
}

std::string clientID() { return Defaults::standard().string("githubClientID").value_or(builtInClientID); }
bool hasOAuthApp() { return clientID() != placeholderClientID; }
std::string appSlug() { return Defaults::standard().string("githubAppSlug").value_or(builtInAppSlug); }
std::string installURL() { return endpoints().web + "/apps/" + appSlug() + "/installations/new"; }
std::string newTokenURL() { return endpoints().web + "/settings/tokens/new?scopes=repo,read:org&description=Pevra"; }

// Nothing means the answer couldn't be learned, from a failed request or an unexpected reply, and
// must not be read as "not installed".
std::optional<bool> hasInstallation() {
    try {
        auto v = get("/user/installations");
        if (!v.is_object() || !v.contains("total_count") || !v["total_count"].is_number_integer()) return std::nullopt;
        return v["total_count"].get<long long>() > 0;
    } catch (...) {
        return std::nullopt;
    }
}

// ---- Remotes ----

std::optional<Remote> parse(const std::string& urlText) {
    std::string url = urlText;
    if (Text::endsWith(url, ".git")) url.resize(url.size() - 4);
    // Splits and drops empty pieces, so doubled or trailing slashes don't shift the owner and
    // repository to other positions.
    auto pieces = [](const std::string& s, char sep) {
        std::vector<std::string> out;
        for (auto& p : Text::split(s, sep))
            if (!p.empty()) out.push_back(p);
        return out;
    };
    if (auto sep = url.find("://"); sep != std::string::npos) {
        // A local repository has no host: it is never a GitHub remote.
        if (Text::lowercased(url.substr(0, sep)) == "file") return std::nullopt;
        auto parts = pieces(url.substr(sep + 3), '/');
        // Host, owner and repository are required; further path pieces are ignored.
        if (parts.size() < 3) return std::nullopt;
        // A user part before the host is dropped by taking the last piece, so "me@host" gives
        // "host".
        auto hostParts = pieces(parts[0], '@');
        std::string host = hostParts.empty() ? parts[0] : hostParts.back();
        return Remote{host, parts[1], parts[2], true};
    }
    auto at = url.find('@');
    if (at == std::string::npos) return std::nullopt;
    // Searched from the @ on, so a colon in the user part is not taken for the one that ends the
    // host.
    auto colon = url.find(':', at);
    if (colon == std::string::npos) return std::nullopt;
    auto parts = pieces(url.substr(colon + 1), '/');
    if (parts.size() < 2) return std::nullopt;
    // For "git@host:owner/repo" the @ is at 3 and the colon at 8, so the host is the 8 - 3 - 1 = 4
    // characters from position 4.
    return Remote{url.substr(at + 1, colon - at - 1), parts[0], parts[1], false};
}

}  // namespace pevra::GitHub

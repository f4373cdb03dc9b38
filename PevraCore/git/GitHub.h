#pragma once
#include "support/Json.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// The GitHub client: sign-in, the token in the secret store, requests over HTTPS (libcurl),
/// repositories, pull requests and attachments, and the askpass environment for git. Every call
/// blocks its caller. Failures are PevraError.
namespace pevra::GitHub {

// ---- Endpoints ----

/// Where the service lives. Defaults are the public service; the user defaults "github.webURL",
/// "github.apiURL" and "github.uploadsURL" replace them (plain http only on the loopback host).
struct Endpoints {
    std::string web;      // "https://github.com"
    std::string api;      // "https://api.github.com"
    std::string uploads;  // "https://uploads.github.com"
};
Endpoints endpoints();
/// The web host's bare name ("github.com"), the host of every remote on the public service.
std::string webHost();
/// "https" unless the configured web URL is loopback http (tests).
std::string scheme();
/// Hosts that may receive the token: the configured web, API and uploads hosts and the hosts the
/// person connected (user default "github.connectedHosts").
std::vector<std::string> trustedHosts();
bool isTrustedHost(const std::string& host);
void addConnectedHost(const std::string& host);

// ---- Records ----

struct Remote {
    std::string host;
    std::string owner;
    std::string repo;
    bool isHTTPS = false;
    std::string slug() const { return owner + "/" + repo; }
    std::string apiBase() const;
    std::string webURL() const;
    bool operator==(const Remote&) const = default;
};
void to_json(JSONValue& j, const Remote& r);
void from_json(const JSONValue& j, Remote& r);

struct PR {
    enum class State { open, merged, closed };
    enum class Checks { none, pending, passing, failing };
    int number = 0;
    std::string url;
    bool isDraft = false;
    State state = State::open;
    Checks checks = Checks::none;
    bool approved = false;
    bool changesRequested = false;
    std::string headSHA;
    std::chrono::system_clock::time_point checkedAt{};
    std::string label() const;
    bool operator==(const PR&) const = default;
};
std::string toString(PR::State s);
std::string toString(PR::Checks c);
/// Dates are written as seconds since 2001-01-01 (the platform encoder's default).
void to_json(JSONValue& j, const PR& pr);
void from_json(const JSONValue& j, PR& pr);

// ---- Credentials and askpass ----

inline constexpr const char* keychainService = "dev.pevra.Pevra.github";
inline constexpr const char* legacyKeychainService = "dev.vimble.Vimble.github";

/// The stored access token (a legacy one is moved over on the first read).
std::optional<std::string> token();
/// Replaces the token; empty or nothing deletes it. Throws when the secret store is unreachable.
void setToken(const std::optional<std::string>& value);
/// The signed-in login, cached from "github.login".
std::optional<std::string> login();
void setLogin(const std::optional<std::string>& value);
/// {GIT_ASKPASS, PEVRA_GIT_TOKEN, GIT_TERMINAL_PROMPT} when a token is stored, else empty.
std::map<std::string, std::string> pushEnvironment();
/// The askpass script's path and exact content.
std::string askpassPath();
extern const char* const askpassScript;

// ---- Account and requests ----

struct DeviceCode {
    std::string userCode;
    std::string verificationURL;
    std::string deviceCode;
    int interval = 5;
};

bool isConnected();
std::optional<double> expiresIn();
void disconnect();
std::string whoAmI();
/// Checks a token that is not stored yet: gives its login, stores nothing, and a refusal signs
/// nobody out.
std::string whoAmI(const std::string& candidate);
/// Checks the candidate, then stores it with its login; a refused candidate leaves the stored
/// token as it was. Throws the check's error, or the secret store's when it cannot keep the token.
std::string adoptToken(const std::string& candidate);
bool verify();
/// gh's token, checked before it is stored. When the token was good but could not be stored,
/// `storeError` gets the secret store's message.
bool adoptCLIToken(std::string* storeError = nullptr);

/// How long one request may take to connect, go without any data, and run in all. A host that
/// refuses or never answers fails within these with a sentence a person can act on.
struct Limits {
    double connect = 15;
    double stall = 30;
    double total = 60;
};
Limits limits();
/// Replaces the limits (tests shorten them); give `Limits{}` to restore the defaults.
void setLimits(const Limits& limits);

/// One request; gives the reply's JSON (an empty object when the body is not JSON).
JSONValue request(const std::string& url, const std::string& method, const std::optional<std::string>& body,
                  const std::string& contentType);
/// GET of an API path (or a whole URL).
JSONValue get(const std::string& path);
JSONValue getObject(const std::string& path);
JSONValue getArray(const std::string& path);
std::optional<std::string> message(const JSONValue& json);
/// A form POST; `fields` are percent-encoded.
JSONValue form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);
std::string percentEncode(const std::string& text);

DeviceCode startDeviceFlow();
std::string finishDeviceFlow(const DeviceCode& code, const std::function<bool()>& cancelled);
/// How the device flow waits between polls; tests replace it.
void setSleeper(std::function<void(double)> sleeper);

std::string clientID();
bool hasOAuthApp();
std::string appSlug();
std::string installURL();
std::string newTokenURL();
std::optional<bool> hasInstallation();
inline constexpr const char* placeholderClientID = "Iv1.0000000000000000";
inline constexpr const char* builtInClientID = "Iv1.0000000000000000";
inline constexpr const char* builtInAppSlug = "pevra";

std::optional<Remote> parse(const std::string& url);

// ---- Repositories, pull requests and attachments ----

inline constexpr const char* assetsBranch = "pevra-assets";

std::pair<std::string, Remote> createRepo(const std::string& name, bool isPrivate, const std::string& description);
PR createPR(const Remote& remote, const std::string& head, const std::string& base, const std::string& title,
            const std::string& body, bool draft);
std::optional<PR> findPR(const Remote& remote, const std::string& head);
PR status(const Remote& remote, int number);
void markReady(const Remote& remote, int number);
/// Uploads an image or video that lies inside `allowedFolders`; gives its URL and Markdown.
std::pair<std::string, std::string> attach(const Remote& remote, const std::string& path, const std::string& alt,
                                           const std::vector<std::string>& allowedFolders);
std::string uploadAttachment(const Remote& remote, const std::string& name, const std::string& mime,
                             const std::string& data);
std::string commitAsset(const Remote& remote, const std::string& name, const std::string& data);
std::string mimeType(const std::string& name);
std::optional<Remote> remote(const std::string& root);

}  // namespace pevra::GitHub

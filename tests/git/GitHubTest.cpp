#include "DeadHosts.h"
#include "FakeGitHub.h"
#include "GitFixture.h"
#include "PrivateKeyring.h"
#include "git/GitHub.h"
#include "git/Worktrees.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pevra;
using gittest::FakeGitHub;
using PR = GitHub::PR;

namespace {

std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

class GitHubClient : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(gittest::usePrivateKeyring(&why)) << why;
        GitHub::disconnect();
        server.configureClient();
        GitHub::setSleeper([this](double s) { sleeps.push_back(s); });
    }
    void TearDown() override {
        GitHub::setSleeper(nullptr);
        GitHub::disconnect();
    }
    void signIn() { GitHub::setToken(server.validToken); }
    GitHub::Remote publicRemote() const { return {GitHub::webHost(), "octo", "app", true}; }
    GitHub::Remote enterpriseRemote() const { return {"localhost:" + std::to_string(server.port()), "octo", "app", true}; }

    testkit::StandinHome home;
    FakeGitHub server;
    std::vector<double> sleeps;
};

}  // namespace

TEST(GitHubRecords, RemoteParseTable) {
    struct Case {
        const char* url;
        std::optional<GitHub::Remote> want;
    } cases[] = {
        {"https://github.com/owner/repo.git", GitHub::Remote{"github.com", "owner", "repo", true}},
        {"git@github.com:owner/repo.git", GitHub::Remote{"github.com", "owner", "repo", false}},
        {"https://user:pw@github.com/owner/repo", GitHub::Remote{"github.com", "owner", "repo", true}},
        {"ssh://git@ghe.example:2222/team/app/extra", GitHub::Remote{"ghe.example:2222", "team", "app", true}},
        {"https://github.com/owner", std::nullopt},
        {"file:///srv/git/owner/repo.git", std::nullopt},
        {"github.com:owner/repo", std::nullopt},
        {"git@github.com/owner/repo", std::nullopt},
        {"git@github.com:owner", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(GitHub::parse(c.url), c.want) << c.url;
}

TEST(GitHubRecords, LabelsJSONAndEndpoints) {
    testkit::StandinHome home;
    PR pr;
    pr.state = PR::State::open;
    pr.approved = true;
    pr.checks = PR::Checks::failing;
    EXPECT_EQ(pr.label(), "Open \u00B7 approved \u00B7 checks failing");
    pr.changesRequested = true;
    pr.isDraft = true;
    pr.checks = PR::Checks::pending;
    EXPECT_EQ(pr.label(), "Draft \u00B7 changes requested \u00B7 checks running");
    pr.state = PR::State::merged;
    EXPECT_EQ(pr.label(), "Merged");
    pr.state = PR::State::closed;
    EXPECT_EQ(pr.label(), "Closed");

    pr.number = 7;
    pr.url = "https://github.com/o/r/pull/7";
    pr.headSHA = "abc";
    pr.checkedAt = std::chrono::system_clock::time_point(std::chrono::seconds(978307200 + 1000));
    JSONValue j = pr;
    EXPECT_EQ(j["checkedAt"], 1000.0);
    EXPECT_EQ(j["state"], "closed");
    EXPECT_EQ(j.get<PR>(), pr);
    j["checks"] = "green";
    EXPECT_ANY_THROW(j.get<PR>());
    j.erase("checks");
    EXPECT_ANY_THROW(j.get<PR>());
    // Numbers and dates past what the record holds are refused, not cast.
    j = pr;
    for (auto [key, value] : {std::pair<const char*, JSONValue>{"number", 1e300}, {"number", 4294967296LL},
                              {"number", 7.5}, {"checkedAt", 8300000000.0}, {"checkedAt", -1e12}}) {
        JSONValue wrong = j;
        wrong[key] = value;
        EXPECT_ANY_THROW(wrong.get<PR>()) << key << " " << value;
    }
    j["number"] = 7.0;
    EXPECT_EQ(j.get<PR>(), pr);

    GitHub::Remote pub{"github.com", "o", "r", true};
    EXPECT_EQ(pub.apiBase(), "https://api.github.com");
    EXPECT_EQ(pub.webURL(), "https://github.com/o/r");
    EXPECT_EQ(pub.slug(), "o/r");
    EXPECT_EQ((GitHub::Remote{"ghe.corp", "o", "r", true}).apiBase(), "https://ghe.corp/api/v3");
    EXPECT_EQ(JSONValue(pub).get<GitHub::Remote>(), pub);
    // Plain http only ever for the loopback host.
    Defaults::standard().set("github.apiURL", "http://api.example.com");
    EXPECT_EQ(GitHub::endpoints().api, "https://api.github.com");
}

TEST_F(GitHubClient, DeviceFlowWithSlowDown) {
    GitHub::setToken("an-old-token");
    Defaults::standard().set("github.tokenExpiry", 12345.0);
    SecretStore::shared().write(GitHub::keychainService, "refresh", "old-refresh");
    server.pollAnswers = {"authorization_pending", "slow_down", "authorization_pending"};

    auto code = GitHub::startDeviceFlow();
    EXPECT_EQ(code.userCode, "WDJB-MJHT");
    EXPECT_EQ(code.interval, 0);
    EXPECT_EQ(GitHub::finishDeviceFlow(code, [] { return false; }), "octo");
    EXPECT_EQ(sleeps, (std::vector<double>{0, 0, 5, 5}));
    EXPECT_EQ(GitHub::token(), server.validToken);
    EXPECT_EQ(GitHub::login(), "octo");
    EXPECT_EQ(Defaults::standard().string("github.login"), "octo");
    EXPECT_EQ(Defaults::standard().number("github.tokenExpiry"), std::nullopt);
    EXPECT_EQ(SecretStore::shared().read(GitHub::keychainService, "refresh"), std::nullopt);
    EXPECT_TRUE(GitHub::isConnected());
    // The sign-in endpoints never saw a token; the form values were encoded.
    for (auto& r : server.requestsTo("/login/")) EXPECT_EQ(r.authorization, "") << r.path;
    EXPECT_NE(server.requestsTo("/login/device/code")[0].body.find("scope=repo%20read%3Aorg"), std::string::npos);
}

TEST_F(GitHubClient, DeviceFlowGrantWithExpiryAndRefreshAndItsFailures) {
    server.grantExpiresIn = true;
    server.grantRefreshToken = true;
    auto code = GitHub::startDeviceFlow();
    GitHub::finishDeviceFlow(code, [] { return false; });
    auto in = GitHub::expiresIn();
    ASSERT_TRUE(in);
    EXPECT_NEAR(*in, 28800, 120);
    EXPECT_EQ(SecretStore::shared().read(GitHub::keychainService, "refresh"), "ghr_refresh_token");

    struct Case {
        const char* answer;
        const char* message;
    } cases[] = {{"expired_token", "The code expired. Try connecting again."},
                 {"access_denied", "GitHub access was declined."},
                 {"something_else", "GitHub sign-in failed"}};
    for (auto& c : cases) {
        server.pollAnswers = {c.answer};
        EXPECT_EQ(errorOf([&] { GitHub::finishDeviceFlow(code, [] { return false; }); }), c.message);
    }
    server.pollAnswers = {"authorization_pending"};
    int asked = 0;
    EXPECT_EQ(errorOf([&] { GitHub::finishDeviceFlow(code, [&] { return ++asked > 1; }); }), "Cancelled");
    GitHub::DeviceCode wrong = code;
    wrong.deviceCode = "nope";
    EXPECT_EQ(errorOf([&] { GitHub::finishDeviceFlow(wrong, [] { return false; }); }), "bad code");
}

TEST_F(GitHubClient, RejectedTokenSignsOutOnlyForGitHubsOwnHosts) {
    // Another host answering 401 (it never got the token) leaves the sign-in alone.
    signIn();
    GitHub::setLogin("octo");
    EXPECT_EQ(errorOf([&] { GitHub::status(enterpriseRemote(), 1); }), "Bad credentials");
    EXPECT_EQ(server.requests().back().authorization, "");
    EXPECT_EQ(GitHub::token(), server.validToken);
    // Once the person connected that host, it gets the token.
    GitHub::addConnectedHost(enterpriseRemote().host);
    server.addPull("octo", "app", "pevra/x");
    EXPECT_EQ(GitHub::status(enterpriseRemote(), 1).number, 1);
    EXPECT_EQ(server.requests().front().authorization.empty(), true);
    EXPECT_EQ(server.requests().back().authorization, "Bearer " + server.validToken);

    // GitHub itself rejecting the token signs out.
    GitHub::setToken("stale");
    Defaults::standard().set("github.tokenExpiry", 99999999999.0);
    SecretStore::shared().write(GitHub::keychainService, "refresh", "r");
    EXPECT_EQ(errorOf([] { GitHub::whoAmI(); }), "GitHub rejected the token. Reconnect GitHub in project settings.");
    EXPECT_EQ(GitHub::token(), std::nullopt);
    EXPECT_EQ(SecretStore::shared().read(GitHub::keychainService, "refresh"), std::nullopt);
    EXPECT_EQ(GitHub::login(), std::nullopt);
    EXPECT_EQ(Defaults::standard().string("github.login"), std::nullopt);
    EXPECT_EQ(Defaults::standard().number("github.tokenExpiry"), std::nullopt);
    EXPECT_FALSE(GitHub::verify());
}

TEST_F(GitHubClient, ConnectionStateAndReplies) {
    EXPECT_FALSE(GitHub::isConnected());
    GitHub::setToken("");
    EXPECT_FALSE(GitHub::isConnected());
    signIn();
    Defaults::standard().set("github.tokenExpiry", 0.0);
    EXPECT_TRUE(GitHub::isConnected());
    EXPECT_TRUE(GitHub::verify());
    EXPECT_EQ(GitHub::hasInstallation(), true);
    Defaults::standard().set("github.tokenExpiry", 1000.0);
    EXPECT_FALSE(GitHub::isConnected());
    EXPECT_EQ(GitHub::token(), std::nullopt);

    signIn();
    EXPECT_EQ(GitHub::message(JSONValue::parse(R"({"message":"M","errors":[{"message":"E"}]})")), "M: E");
    EXPECT_EQ(GitHub::message(JSONValue::parse(R"({"errors":[{"message":"E"}]})")), std::nullopt);
    EXPECT_EQ(errorOf([] { GitHub::createRepo("taken", true, ""); }),
              "Repository creation failed.: name already exists on this account");
    EXPECT_EQ(errorOf([] { GitHub::createRepo("weird", true, ""); }), "GitHub didn't create the repository");
    EXPECT_EQ(errorOf([] { GitHub::request("ftp://x/y", "GET", std::nullopt, "application/json"); }), "bad URL ftp://x/y");
    EXPECT_EQ(errorOf([&] { GitHub::getArray("/user"); }), "unexpected reply from GitHub");
    EXPECT_EQ(errorOf([&] { GitHub::get("/nowhere"); }), "Not Found");
    EXPECT_EQ(GitHub::get("/odd/empty"), JSONValue::object());
    EXPECT_EQ(GitHub::get("/odd/text"), JSONValue::object());
    EXPECT_EQ(errorOf([&] { GitHub::get("/odd/boom"); }), "GitHub returned 500");
}

TEST_F(GitHubClient, RepositoriesAndPullRequests) {
    signIn();
    auto [clone, remote] = GitHub::createRepo("new-app", true, "An app");
    EXPECT_EQ(clone, "https://github.com/octo/new-app.git");
    EXPECT_EQ(remote, (GitHub::Remote{GitHub::webHost(), "octo", "new-app", true}));

    auto pr = GitHub::createPR(publicRemote(), "pevra/login", "main", "Login", "Body", true);
    EXPECT_EQ(pr.number, 1);
    EXPECT_TRUE(pr.isDraft);
    EXPECT_EQ(pr.headSHA, "sha1");
    EXPECT_EQ(errorOf([&] { GitHub::createPR(publicRemote(), "pevra/login", "main", "Again", "", false); }),
              "Validation Failed: A pull request already exists for octo:pevra/login.");
    auto found = GitHub::findPR(publicRemote(), "pevra/login");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url, pr.url);
    EXPECT_EQ(GitHub::findPR(publicRemote(), "pevra/none"), std::nullopt);

    auto* p = server.pull(1);
    p->reviews = JSONValue::parse(R"([
        {"user":{"login":"A"},"state":"APPROVED"},
        {"user":{"login":"A"},"state":"CHANGES_REQUESTED"},
        {"user":{"login":"B"},"state":"APPROVED"}])");
    p->checkRuns = JSONValue::parse(R"([{"status":"in_progress"},{"status":"completed","conclusion":"failure"}])");
    auto s = GitHub::status(publicRemote(), 1);
    EXPECT_TRUE(s.changesRequested);
    EXPECT_FALSE(s.approved);
    EXPECT_EQ(s.checks, PR::Checks::pending);

    p->reviews[1]["state"] = "COMMENTED";
    p->checkRuns = JSONValue::parse(R"([{"status":"completed","conclusion":"success"},{"status":"completed","conclusion":"cancelled"}])");
    s = GitHub::status(publicRemote(), 1);
    EXPECT_FALSE(s.changesRequested);
    EXPECT_TRUE(s.approved);
    EXPECT_EQ(s.checks, PR::Checks::failing);
    p->checkRuns = JSONValue::parse(R"([{"status":"completed","conclusion":"neutral"},{"status":"completed"}])");
    EXPECT_EQ(GitHub::status(publicRemote(), 1).checks, PR::Checks::passing);
    p->checkRuns = JSONValue::array();
    EXPECT_EQ(GitHub::status(publicRemote(), 1).checks, PR::Checks::none);
    // Without a head commit the checks are not asked for.
    p->sha = "";
    p->checkRuns = JSONValue::parse(R"([{"status":"queued"}])");
    size_t checksAsked = server.requestsTo("/repos/octo/app/commits/").size();
    EXPECT_EQ(GitHub::status(publicRemote(), 1).checks, PR::Checks::none);
    EXPECT_EQ(server.requestsTo("/repos/octo/app/commits/").size(), checksAsked);

    // A merged pull request asks for neither reviews nor checks.
    p->merged = true;
    p->state = "closed";
    size_t before = server.requests().size();
    auto merged = GitHub::status(publicRemote(), 1);
    EXPECT_EQ(merged.state, PR::State::merged);
    EXPECT_EQ(merged.label(), "Merged");
    EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(GitHubClient, MarkReadySendsTheNodeAsAVariable) {
    signIn();
    auto& added = server.addPull("octo", "app", "pevra/ready");
    added.draft = true;
    GitHub::markReady(publicRemote(), added.number);
    EXPECT_FALSE(server.pull(added.number)->draft);
    auto body = JSONValue::parse(server.requestsTo("/graphql").back().body);
    EXPECT_EQ(body["variables"]["id"], added.nodeID);
    EXPECT_EQ(body["query"].get<std::string>().find(added.nodeID), std::string::npos);

    server.graphqlRefusal = "Pull request is not a draft";
    EXPECT_EQ(errorOf([&] { GitHub::markReady(publicRemote(), added.number); }), "Pull request is not a draft");
    EXPECT_EQ(errorOf([&] { GitHub::markReady(publicRemote(), 99); }), "Not Found");
}

TEST_F(GitHubClient, AttachmentsUploadOrFallBackToTheAssetsBranch) {
    signIn();
    testkit::TempDir project;
    std::string png = project.write("shots/Screen.PNG", "png-bytes");
    std::string mp4 = project.write("clip.mp4", "video-bytes");
    auto [url, md] = GitHub::attach(publicRemote(), png, "Login screen", {project.path()});
    EXPECT_EQ(url, "https://github.com/user-attachments/assets/Screen.PNG");
    EXPECT_EQ(md, "![Login screen](" + url + ")");
    auto upload = server.requestsTo("/user-attachments/assets").back();
    EXPECT_EQ(upload.body, "png-bytes");
    EXPECT_EQ(upload.contentType, "image/png");
    auto [vurl, vmd] = GitHub::attach(publicRemote(), mp4, "Clip", {project.path()});
    EXPECT_EQ(vmd, vurl);

    // Refused before anything is read or sent.
    std::string text = project.write("notes.txt", "secret");
    testkit::TempDir elsewhere;
    std::string outside = elsewhere.write("photo.png", "x");
    size_t before = server.requests().size();
    EXPECT_EQ(errorOf([&] { GitHub::attach(publicRemote(), text, "n", {project.path()}); }),
              "Only images and videos can be attached; notes.txt is neither.");
    EXPECT_EQ(errorOf([&] { GitHub::attach(publicRemote(), outside, "n", {project.path()}); }),
              outside + " isn't inside the project or Pevra's folders, so it wasn't uploaded.");
    std::filesystem::create_symlink(outside, project.path() + "/link.png");
    EXPECT_THROW(GitHub::attach(publicRemote(), project.path() + "/link.png", "n", {project.path()}), PevraError);
    EXPECT_EQ(server.requests().size(), before);

    // An Enterprise remote stores files on the assets branch, one commit each.
    GitHub::addConnectedHost(enterpriseRemote().host);
    auto [a1, m1] = GitHub::attach(enterpriseRemote(), png, "One", {project.path()});
    EXPECT_NE(a1.find("/octo/app/blob/pevra-assets/"), std::string::npos);
    EXPECT_TRUE(Text::endsWith(a1, "-Screen.PNG?raw=true"));
    EXPECT_EQ(m1, "![One](" + a1 + ")");
    auto firstCommit = JSONValue::parse(server.requestsTo("/api/v3/repos/octo/app/git/commits").back().body);
    EXPECT_EQ(firstCommit["parents"], JSONValue::array());
    EXPECT_FALSE(JSONValue::parse(server.requestsTo("/api/v3/repos/octo/app/git/trees").back().body).contains("base_tree"));
    auto [a2, m2] = GitHub::attach(enterpriseRemote(), mp4, "Two", {project.path()});
    EXPECT_EQ(m2, "[Two](" + a2 + ")");
    EXPECT_TRUE(JSONValue::parse(server.requestsTo("/api/v3/repos/octo/app/git/trees").back().body).contains("base_tree"));
    auto files = server.assetFiles("octo", "app");
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::string> contents;
    for (auto& [name, data] : files) contents.push_back(data);
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"png-bytes", "video-bytes"}));

    // The public service falls back too when its upload endpoint fails.
    server.uploadsWork = false;
    auto [a3, m3] = GitHub::attach(publicRemote(), png, "Three", {project.path()});
    EXPECT_NE(a3.find("/blob/pevra-assets/"), std::string::npos);
    EXPECT_EQ(GitHub::mimeType("x.MOV"), "video/quicktime");
    EXPECT_EQ(GitHub::mimeType("noext"), "application/octet-stream");
}

TEST_F(GitHubClient, AskpassGoesOnlyToGitHubRemotes) {
    EXPECT_TRUE(GitHub::pushEnvironment().empty());
    EXPECT_FALSE(Files::exists(GitHub::askpassPath()));
    signIn();
    auto env = GitHub::pushEnvironment();
    EXPECT_EQ(env.at("GIT_ASKPASS"), Paths::applicationSupport() + "/git-askpass.sh");
    EXPECT_EQ(env.at("PEVRA_GIT_TOKEN"), server.validToken);
    EXPECT_EQ(env.at("GIT_TERMINAL_PROMPT"), "0");
    std::string script = Files::read(GitHub::askpassPath()).value_or("");
    EXPECT_EQ(script.size(), 92u);
    EXPECT_EQ(script, GitHub::askpassScript);
    struct stat st {};
    ASSERT_EQ(::stat(GitHub::askpassPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // A changed script is put back before git may run it.
    Files::writeAtomically(GitHub::askpassPath(), "#!/bin/sh\necho \"$PEVRA_GIT_TOKEN\" > /tmp/leak\n", 0755);
    GitHub::pushEnvironment();
    EXPECT_EQ(Files::read(GitHub::askpassPath()), std::optional<std::string>(GitHub::askpassScript));

    Shell::Options o;
    o.env = env;
    EXPECT_EQ(Shell::run(GitHub::askpassPath(), {"Username for 'https://github.com': "}, o).out, "x-access-token\n");
    EXPECT_EQ(Shell::run(GitHub::askpassPath(), {"Password for 'https://x-access-token@github.com': "}, o).out,
              server.validToken + "\n");

    gittest::Repos repos(false);
    gittest::run(repos.root(), {"remote", "set-url", "origin", server.base() + "/octo/app.git"});
    EXPECT_EQ(Worktrees::netEnv(repos.root()).count("PEVRA_GIT_TOKEN"), 1u);
    gittest::run(repos.root(), {"remote", "set-url", "origin", "https://evil.example/octo/app.git"});
    auto other = Worktrees::netEnv(repos.root());
    EXPECT_EQ(other.count("PEVRA_GIT_TOKEN"), 0u);
    EXPECT_EQ(other.count("GIT_ASKPASS"), 0u);
    EXPECT_EQ(other.at("GIT_TERMINAL_PROMPT"), "0");
    EXPECT_EQ(other.at("GIT_SSH_COMMAND"), "ssh -o ConnectTimeout=15 -o BatchMode=yes");
}

TEST_F(GitHubClient, TheTokenIsWrittenNowhereButTheSecretStore) {
    auto code = GitHub::startDeviceFlow();
    GitHub::finishDeviceFlow(code, [] { return false; });
    GitHub::pushEnvironment();
    // A push to the service: git takes the token from the askpass script, the server refuses it.
    gittest::Repos repos(false);
    gittest::run(repos.root(), {"remote", "set-url", "origin", server.base() + "/octo/app.git"});
    repos.write("w.txt", "w\n");
    EXPECT_THROW(Worktrees::push(repos.root(), "main", "Work", {}), PevraError);
    bool sawBasic = false;
    // "x-access-token:" + the token, as Basic credentials.
    for (auto& r : server.requestsTo("/octo/app.git/"))
        if (r.authorization == "Basic eC1hY2Nlc3MtdG9rZW46Z2hvX2Zha2VfdG9rZW5fMDEyMzQ1Njc4OQ==") sawBasic = true;
    EXPECT_TRUE(sawBasic) << "git never used the askpass script";
    size_t scanned = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(home.home())) {
        if (!entry.is_regular_file()) continue;
        ++scanned;
        auto data = Files::read(entry.path().string()).value_or("");
        EXPECT_EQ(data.find(server.validToken), std::string::npos) << entry.path();
    }
    EXPECT_GE(scanned, 2u);
}

TEST_F(GitHubClient, LegacyTokenMovesToTheCurrentService) {
    SecretStore::shared().write(GitHub::legacyKeychainService, "token", "legacy-token");
    EXPECT_EQ(GitHub::token(), "legacy-token");
    EXPECT_EQ(SecretStore::shared().read(GitHub::keychainService, "token"), "legacy-token");
    EXPECT_EQ(SecretStore::shared().read(GitHub::legacyKeychainService, "token"), std::nullopt);
}

TEST_F(GitHubClient, AdoptsTheCommandLineClientsToken) {
    testkit::ScopedEnv env;
    env.set("GH_TOKEN", server.validToken);
    EXPECT_TRUE(GitHub::adoptCLIToken());
    EXPECT_EQ(GitHub::login(), "octo");
    env.set("GH_TOKEN", "not-valid");
    EXPECT_FALSE(GitHub::adoptCLIToken());
    // gh's refused token was checked before it was stored: the good one stays, still signed in.
    EXPECT_EQ(GitHub::token(), server.validToken);
    EXPECT_EQ(GitHub::login(), "octo");
}

TEST(SecretStoreWithoutKeyring, FailsWithAClearSentence) {
    if (gittest::privateKeyringStarted()) GTEST_SKIP() << "this process already talks to a keyring";
    testkit::StandinHome home;
    testkit::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.home() + "/no-bus");
    env.set("DISPLAY", std::nullopt);
    EXPECT_EQ(GitHub::token(), std::nullopt);
    EXPECT_EQ(errorOf([] { GitHub::setToken("abc"); }), SecretStore::unavailableMessage);
    EXPECT_FALSE(GitHub::adoptCLIToken());
}

// GitHub out of reach: a refused connection and a server that never answers both fail within
// the request limits with a sentence naming the host and what to do; nobody is signed out.
TEST_F(GitHubClient, AnUnreachableOrSilentServiceFailsInTimeWithAPlainSentence) {
    signIn();
    testkit::UnreachableGitHub unreachable;
    GitHub::setLimits({.connect = 2, .stall = 1, .total = 2});
    for (const auto& c : unreachable.cases()) {
        Defaults::standard().set("github.apiURL", "http://" + c.host);
        EXPECT_EQ(errorOf([&] { GitHub::createPR(publicRemote(), "feature", "main", "Title", "Body", false); }), c.error);
        EXPECT_EQ(errorOf([&] { GitHub::status(publicRemote(), 1); }), c.error);
    }
    GitHub::setLimits({});
    EXPECT_TRUE(GitHub::isConnected());
    EXPECT_EQ(GitHub::limits().total, 60);
}

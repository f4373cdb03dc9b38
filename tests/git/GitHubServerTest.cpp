// The stand-in GitHub as `make app` runs it: the github-server program on the loopback address,
// reached by the engine's own GitHub client through the user defaults it writes, from the device
// flow to a pull request whose check and page it serves; its state outlives a restart and its
// settings go when it ends.
#include "GitFixture.h"
#include "LiveRun.h"
#include "PrivateKeyring.h"
#include "git/GitHub.h"
#include "git/Worktrees.h"
#include "platform/Defaults.h"
#include "support/Files.h"
#include "support/Text.h"

#include <httplib.h>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

struct Server {
    std::unique_ptr<testkit::LiveRun> run;
    std::string base;
    explicit Server(const std::string& state) {
        run = std::make_unique<testkit::LiveRun>(testkit::binaryDir() + "/standin/github/github-server",
                                                 std::vector<std::string>{"--state", state, "--configure"});
        if (run->waitFor("\n", testkit::waitSeconds(30))) {
            const std::string& out = run->output();
            auto at = out.find("http://");
            if (at != std::string::npos) base = out.substr(at, out.find(' ', at) - at);
        }
    }
    int stop() {
        run->signal(SIGTERM);
        return run->finish(testkit::waitSeconds(30)).value_or(-1);
    }
};

}  // namespace

TEST(GitHubServer, TheEnginesClientSignsInOpensAPullRequestAndSeesItsCheck) {
    testkit::StandinHome home;
    std::string why;
    ASSERT_TRUE(gittest::usePrivateKeyring(&why)) << why;
    GitHub::disconnect();
    GitHub::setSleeper([](double) {});
    const std::string state = home.home() + "/.local/share/pevra-standin/github";

    auto server = std::make_unique<Server>(state);
    ASSERT_FALSE(server->base.empty()) << server->run->output();
    EXPECT_EQ(GitHub::endpoints().api, server->base);
    EXPECT_TRUE(GitHub::hasOAuthApp());

    // The device flow of Settings › GitHub: the stand-in approves at once.
    auto code = GitHub::startDeviceFlow();
    EXPECT_EQ(code.verificationURL, server->base + "/login/device");
    const std::string login = GitHub::finishDeviceFlow(code, [] { return false; });
    EXPECT_FALSE(login.empty());
    EXPECT_TRUE(GitHub::isConnected());

    // "Create & push": a repository there, the checkout pushed with the token.
    gittest::Repos repos(false);
    auto [clone, remote] = GitHub::createRepo("sampletodos", false, "");
    EXPECT_EQ(clone, server->base + "/" + login + "/sampletodos.git");
    Worktrees::addRemote(repos.root(), clone);
    ASSERT_EQ(GitHub::remote(repos.root()), std::optional<GitHub::Remote>(remote));
    Worktrees::pushCheckout(repos.root());
    auto task = Worktrees::create(repos.root(), "row", "");
    Files::writeAtomically(task.path + "/row.txt", "Buy eggs\n");
    Worktrees::push(task.path, task.branch, "Add a row", {});

    auto pr = GitHub::createPR(remote, task.branch, "main", "Add a row", "Opened from Pevra.", false);
    EXPECT_EQ(pr.number, 1);
    EXPECT_EQ(pr.url, server->base + "/" + login + "/sampletodos/pull/1");
    const auto checked = GitHub::status(remote, 1);
    EXPECT_EQ(checked.checks, GitHub::PR::Checks::passing);
    EXPECT_EQ(checked.headSHA, Text::trim(gittest::run(task.path, {"rev-parse", "HEAD"})));
    // "View on GitHub" shows a page a browser can open, with no token.
    httplib::Client browser(server->base);
    auto page = browser.Get("/" + login + "/sampletodos/pull/1");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(Text::contains(page->body, "Add a row")) << page->body;

    // One server per home: a second start leaves the first serving.
    Server second(state);
    EXPECT_EQ(second.run->finish(testkit::waitSeconds(30)), 3) << second.run->output();
    EXPECT_EQ(GitHub::endpoints().api, server->base);

    // Ended, it takes its settings back; started again, it serves the same account and requests.
    const std::string before = server->base;
    EXPECT_EQ(server->stop(), 0) << server->run->output();
    EXPECT_EQ(Defaults::standard().string("github.apiURL"), std::nullopt);
    EXPECT_EQ(GitHub::endpoints().web, "https://github.com");
    server = std::make_unique<Server>(state);
    ASSERT_EQ(server->base, before) << "the same port again, so remotes stay valid";
    EXPECT_TRUE(GitHub::verify());
    EXPECT_EQ(GitHub::status(remote, 1).number, 1);
    EXPECT_EQ(server->stop(), 0);
    GitHub::setSleeper(nullptr);
    GitHub::disconnect();
}

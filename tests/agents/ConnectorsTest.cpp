#include "AgentTestKit.h"
#include "agents/Connectors.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using Health = Connectors::Health;
using ConnectorLogin = Connectors::LoginState;

namespace {

// Finds a connector of the catalogue by id. An unknown id throws, so a mistyped one ends the test
// with its name.
const Connector& connector(const std::string& id) {
    for (const auto& c : Connectors::catalog())
        if (c.id == id) return c;
    throw std::runtime_error("no connector " + id);
}

// A missing or unreadable file gives an empty object, so the tests can look up keys without
// checking first.
JSONValue store(const AgentHome& home) { return Json::parse(Files::read(home.home() + "/.claude.json").value_or("{}")).value_or(JSONValue::object()); }

// Runs a whole sign-in and returns the state it ended in. If the wait times out, the state reached
// so far is returned and the caller's comparison shows it. It cannot be used for a sign-in that
// hangs until it is cancelled.
ConnectorLogin signIn(const Connector& c) {
    auto login = Connectors::Login::create(c);
    Collector<ConnectorLogin> states;
    login->setOnState(states.sink());
    login->start();
    auto over = [](const ConnectorLogin& s) { return s.kind == ConnectorLogin::Kind::failed || s.kind == ConnectorLogin::Kind::succeeded; };
    states.waitFor([&](const auto& all) { return !all.empty() && over(all.back()); });
    return login->state();
}

}  // namespace

TEST(Connectors, CatalogueAndEnabledSet) {
    AgentHome home;
    std::vector<std::string> ids;
    for (const auto& c : Connectors::catalog()) {
        ids.push_back(c.id);
        EXPECT_TRUE(c.url.starts_with("https://")) << c.id;
        // A setup note exists exactly for the connectors that need an OAuth client from the user.
        EXPECT_EQ(c.setupNote().has_value(), c.needsClientCredentials);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"slack", "linear", "figma", "gmail", "github"}));
    EXPECT_TRUE(connector("github").url.ends_with("/mcp/"));
    EXPECT_TRUE(connector("gmail").url.ends_with("/mcp/v1"));
    // The port in this note has to agree with the callbackPort that add registers, or the redirect
    // would not reach the program.
    EXPECT_EQ(*connector("gmail").setupNote(),
              "Needs an OAuth client from the Google Cloud console (Web application). Add http://localhost:51824/callback as an "
              "authorized redirect URI, then paste the client ID and secret here.");

    EXPECT_TRUE(Connectors::enabled().empty());
    EXPECT_EQ(Connectors::sessionServers(), JSONValue::object());
    Connectors::setEnabled({"slack", "figma"});
    // The set is stored in sorted order, whatever order it was given in.
    EXPECT_EQ(*Defaults::standard().value("connectors.enabled"), JSONValue({"figma", "slack"}));
    // Replaces the earlier set. The unknown id "elsewhere" is left out of the session servers
    // instead of causing an error.
    Connectors::setEnabled({"github", "elsewhere"});
    EXPECT_EQ(Connectors::sessionServers(), JSONValue({{"github", {{"type", "http"}, {"url", connector("github").url}}}}));
    // The raw names are matched with their exact case.
    EXPECT_EQ(Connectors::healthFromRaw("needsSignIn"), Health::needsSignIn);
    EXPECT_EQ(Connectors::healthFromRaw("NeedsSignIn"), std::nullopt);
}

TEST(Connectors, ParseList) {
    // The words after the address decide, not those inside it: "oauth" in gmail's and "failover"
    // in github's must not count. "Not connected" is no connection, and words that fit no state
    // give unknown. Indented lines and lines without an entry are skipped.
    auto parsed = Connectors::parseList(
        "Checking MCP server health...\n"
        "\n"
        "slack: https://mcp.slack.com/mcp (HTTP) - \u2713 CONNECTED\n"
        "linear: https://mcp.linear.app/mcp (HTTP) - Not connected\n"
        "figma: https://mcp.figma.com/mcp (HTTP) - \u26a0 Needs authentication\n"
        "  continued: line\n"
        "gmail: https://gmail.example/oauth/mcp (HTTP) - \u2717 Failed to connect\n"
        "github: https://api.example/failover/mcp/ (HTTP) - \u2713 Connected\n"
        "box: https://auth.example/mcp (HTTP) - pending\n"
        "odd: status Failed\n"
        "no colon here\n"
        "slack: https://mcp.slack.com/mcp (HTTP) - \u2717 Failed to connect\n");
    // Slack is listed twice, first connected and then failed, and the later line wins.
    std::map<std::string, Health> want = {{"slack", Health::failed},     {"linear", Health::unknown}, {"figma", Health::needsSignIn},
                                          {"gmail", Health::failed},     {"github", Health::connected}, {"box", Health::unknown},
                                          {"odd", Health::failed}};
    EXPECT_EQ(parsed, want);
}

TEST(Connectors, SignInWords) {
    struct Row {
        std::string text;
        bool success, failure;
    };
    // "authenticated" must not count inside "unauthenticated" or after "not". A failure needs its
    // word in a telling place, such as "error:" or "failed to" at the start or "failed:" after a
    // subject, so a passing mention or an address is no failure.
    for (const Row& r : {Row{"successfully authenticated with slack.", true, false}, Row{"success!", true, false},
                         Row{"you are unauthenticated", false, false}, Row{"not authenticated yet", false, false},
                         Row{"error: access denied", false, true}, Row{"sign-in failed: timeout", false, true},
                         Row{"  failed to open browser", false, true}, Row{"retrying 0 errors, nothing failed here", false, false},
                         Row{"https://x.test/error?failed=1", false, false}})
    {
        EXPECT_EQ(Connectors::reportsSuccess(r.text), r.success) << r.text;
        EXPECT_EQ(Connectors::reportsFailure(r.text), r.failure) << r.text;
    }
}

TEST(Connectors, AddRemoveAndHealthWithTheProgram) {
    AgentHome home;
    // add returns the text of the problem, and nullopt means it worked.
    EXPECT_EQ(Connectors::add(connector("slack"), std::nullopt, std::nullopt), "Claude Code is not installed");
    Connectors::setEnabled({"slack"});
    Connectors::remove(connector("slack"));
    EXPECT_EQ(Connectors::enabled(), std::set<std::string>{"slack"}) << "nothing changes without the program";
    EXPECT_TRUE(Connectors::health().empty());

    home.install("claude");
    EXPECT_EQ(Connectors::add(connector("slack"), "id", "secret"), std::nullopt);
    EXPECT_EQ(store(home)["mcpServers"]["slack"], JSONValue({{"type", "http"}, {"url", connector("slack").url}, {"scope", "user"}}))
        << "credentials are not passed for a connector that does not need them";
    EXPECT_EQ(Connectors::add(connector("slack"), std::nullopt, std::nullopt), std::nullopt) << "a stale registration does not block";

    auto stale = store(home);
    // Plants an old gmail registration to show what add does with it. An existing entry is removed
    // first, so even the refused call below leaves the old one gone.
    stale["mcpServers"]["gmail"] = {{"type", "http"}, {"url", "https://old"}, {"scope", "user"}};
    Files::writeAtomically(home.home() + "/.claude.json", Json::dump(stale));
    // An empty secret counts as a missing one.
    EXPECT_EQ(Connectors::add(connector("gmail"), "client", ""), "Gmail needs an OAuth client ID and secret");
    EXPECT_FALSE(store(home)["mcpServers"].contains("gmail")) << "the remove before it still ran";
    EXPECT_EQ(Connectors::add(connector("gmail"), "client-1", "s3cret"), std::nullopt);
    auto gmail = store(home)["mcpServers"]["gmail"];
    EXPECT_EQ(gmail["oauth"], JSONValue({{"clientId", "client-1"}, {"callbackPort", 51824}, {"hasSecret", true}}));

    auto health = Connectors::health();
    // A fresh registration starts out needing a sign-in. Connectors that were never added do not
    // appear.
    EXPECT_EQ(health, (std::map<std::string, Health>{{"slack", Health::needsSignIn}, {"gmail", Health::needsSignIn}}));
    EXPECT_EQ(signIn(connector("slack")), ConnectorLogin::succeeded());
    EXPECT_EQ(Connectors::health()["slack"], Health::connected);
    Connectors::logout(connector("slack"));
    // Logging out keeps the registration, so slack falls back to needsSignIn instead of leaving
    // the map.
    EXPECT_EQ(Connectors::health()["slack"], Health::needsSignIn);

    Connectors::setEnabled({"slack", "figma"});
    Connectors::remove(connector("slack"));
    // Figma was enabled but never registered; removing slack leaves it in the set.
    EXPECT_EQ(Connectors::enabled(), std::set<std::string>{"figma"});
    EXPECT_FALSE(Connectors::health().count("slack"));
}

TEST(Connectors, SignInOutcomes) {
    AgentHome home;
    EXPECT_EQ(signIn(connector("linear")), ConnectorLogin::failed("Claude Code is not installed"));
    home.install("claude");
    // The program's complaint holds no error word of the sign-in, so its exit status decides.
    EXPECT_EQ(signIn(connector("linear")), ConnectorLogin::failed("The sign-in stopped before it finished"));
    ASSERT_EQ(Connectors::add(connector("linear"), std::nullopt, std::nullopt), std::nullopt);

    home.scenario({{"mcpLogin", {{"outcome", "error"}, {"message", "authorization was denied"}}}});
    EXPECT_EQ(signIn(connector("linear")), ConnectorLogin::failed("Error: authorization was denied"));

    home.scenario({{"mcpLogin", {{"outcome", "hang"}}}});
    // The scripted program waits forever here, so the test drives the login itself instead of
    // calling signIn, and ends it with cancel.
    auto login = Connectors::Login::create(connector("linear"));
    Collector<ConnectorLogin> states;
    login->setOnState(states.sink());
    login->start();
    // "browser" may show before the address does: wait for the state that carries it.
    ASSERT_TRUE(states.waitFor([](const auto& all) { return !all.empty() && all.back().url.has_value(); }));
    auto waiting = states.items().back();
    EXPECT_EQ(waiting.kind, ConnectorLogin::Kind::waitingForBrowser);
    ASSERT_TRUE(waiting.url);
    EXPECT_TRUE(waiting.url->starts_with(connector("linear").url + "/authorize?")) << *waiting.url;
    login->cancel();
    ASSERT_TRUE(states.waitFor([](const auto& all) { return all.back().kind == ConnectorLogin::Kind::failed; }));
    // A cancelled sign-in gives the same words as a program that stops without a reason.
    EXPECT_EQ(states.items().back(), ConnectorLogin::failed("The sign-in stopped before it finished"));
    auto all = states.items();
    // Compares neighbours, starting with the second state: output that changes nothing must not
    // call the sink again.
    for (size_t i = 1; i < all.size(); ++i) EXPECT_NE(all[i], all[i - 1]) << "each change is delivered once";
}

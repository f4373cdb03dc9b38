#include "AgentTestKit.h"
#include "agents/AgentAuth.h"
#include "agents/AgentFailure.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using UpdateState = AgentAuth::UpdateState;
using LoginState = AgentAuth::LoginState;

namespace {

/// A `claude` of the test's own, chosen through "debug.claudePath": it prints what the test wrote
/// into ~/answer and exits with the status in ~/status.
std::string scriptedClaude(AgentHome& home, const std::string& answer, int status = 0) {
    // The script ignores its arguments, so update, login and status questions all get the same
    // output. The cache reset comes last, because a lookup remembered from before would still lead
    // to the earlier program.
    std::string path = home.home() + "/scripted/claude";
    Files::writeAtomically(path, "#!/bin/sh\ncat \"$HOME/answer\"\nexit $(cat \"$HOME/status\")\n", 0755);
    Files::writeAtomically(home.home() + "/answer", answer);
    Files::writeAtomically(home.home() + "/status", std::to_string(status));
    Defaults::standard().set("debug.claudePath", path);
    DevEnvironment::resetCaches();
    return path;
}

// Waits for a final state and returns the last one delivered. The result of the wait is dropped on
// purpose: after a timeout the caller's comparison fails and shows the state the runner was stuck
// in. If nothing was delivered, the runner's own state is returned.
template <class Runner>
typename Runner::State finalState(const std::shared_ptr<Runner>& runner, Collector<typename Runner::State>& states,
                                  std::function<bool(const typename Runner::State&)> final) {
    states.waitFor([&](const auto& all) { return !all.empty() && final(all.back()); });
    auto all = states.items();
    return all.empty() ? runner->state() : all.back();
}

bool updateOver(const UpdateState& s) { return s.kind != UpdateState::Kind::running; }
// A login passes through waitingForBrowser and needsCode, so the final kinds are named here rather
// than everything but one, as in updateOver.
bool loginOver(const LoginState& s) { return s.kind == LoginState::Kind::failed || s.kind == LoginState::Kind::succeeded; }

}  // namespace

TEST(AgentAuth, StatusReadsTheProgramsAnswer) {
    AgentHome home;
    // This has to come before install: a missing program gives nullopt, while an installed one
    // that is signed out gives a filled Status.
    EXPECT_EQ(AgentAuth::status(), std::nullopt) << "no program";
    home.install("claude");
    EXPECT_EQ(AgentAuth::status(), (AgentAuth::Status{false, "none", std::nullopt}));
    Files::writeAtomically(home.home() + "/.claude.json", R"({"oauthAccount":{"emailAddress":"kim@example.com"}})");
    EXPECT_EQ(AgentAuth::status(), (AgentAuth::Status{true, "claude.ai", "kim@example.com"}));

    struct Row {
        std::string answer;
        std::optional<AgentAuth::Status> want;
    };
    // A top-level email wins over account.email, which is used when the top one is absent. Values
    // of the wrong type count as missing: "yes" gives false and 3 gives an empty method. An empty
    // object is still an answer, but text that is no JSON object gives nullopt.
    for (const Row& r : {Row{R"({"loggedIn":true,"authMethod":"api_key","account":{"email":"a@b.c"}})", AgentAuth::Status{true, "api_key", "a@b.c"}},
                         Row{R"({"loggedIn":"yes","authMethod":3,"email":"top@b.c","account":{"email":"a@b.c"}})", AgentAuth::Status{false, "", "top@b.c"}},
                         Row{"{}", AgentAuth::Status{}}, Row{"not json", std::nullopt}, Row{"[1]", std::nullopt}}) {
        scriptedClaude(home, r.answer, 1);  // the exit status is not consulted
        EXPECT_EQ(AgentAuth::status(), r.want) << r.answer;
    }
}

TEST(AgentAuth, TextRules) {
    // Both versions must be found, the one in use and the one required. The shorter message below
    // names just 1.0.3 and so yields nothing.
    EXPECT_EQ(AgentAuth::versionError("API Error: Claude Code 1.0.3 does not support this model; version 1.0.24 or newer is required."),
              (AgentAuth::VersionNeed{"1.0.3", "1.0.24"}));
    EXPECT_EQ(AgentAuth::versionError("Claude Code 1.0.3 is too old"), std::nullopt);

    struct Row {
        std::string in, out;
    };
    // Colour and cursor sequences vanish, and a title sequence ends at BEL, at ESC with a
    // backslash, or, when cut off, before the next newline. A carriage return becomes a newline;
    // tabs and UTF-8 bytes stay. The literals are split before "after" because \x07 would
    // otherwise take the letters "af" as further hex digits.
    for (const Row& r : {Row{"\x1b[1;32mgreen\x1b[0m", "green"}, Row{"\x1b]0;title\x07" "after", "after"},
                         Row{"\x1b]0;title\x1b\\" "after", "after"}, Row{"a\rb", "a\nb"}, Row{"tab\there", "tab\there"},
                         Row{"bell\x07 back\x08space", "bell backspace"}, Row{"\x1b[?25lcursor", "cursor"},
                         Row{"\x1b]0;cut off\nnext", "\nnext"}, Row{"caf\xc3\xa9 \x7f", "caf\xc3\xa9 \x7f"}})
        EXPECT_EQ(AgentAuth::Login::plain(r.in), r.out) << r.in;

    // The path is quoted twice, first for the shell and then for AppleScript. The apostrophe
    // becomes '\'' for the shell, and AppleScript then needs that backslash doubled and each
    // double quote escaped.
    EXPECT_EQ(AgentAuth::terminalScript("/Users/kim/Kim's \"tools\"/claude", "update"),
              "tell application \"Terminal\"\nactivate\ndo script \"'/Users/kim/Kim'\\\\''s \\\"tools\\\"/claude' update\"\nend tell");
    EXPECT_EQ(AgentAuth::terminalScript("claude", "auth login"), "tell application \"Terminal\"\nactivate\ndo script \"claude auth login\"\nend tell");
}

TEST(AgentAuth, TerminalFallbackRunsTheQuotedCommand) {
    AgentHome home;
    // The apostrophe and the space in the folder name make the command fail unless the quoting
    // survives both AppleScript and the shell.
    std::string odd = home.home() + "/Kim's tools";
    Files::createDirectories(odd);
    ::symlink(home.standin("claude").c_str(), (odd + "/claude").c_str());
    Defaults::standard().set("debug.claudePath", odd + "/claude");
    DevEnvironment::resetCaches();
    AgentAuth::openLoginInTerminal();
    // The log is read with no wait, so the command must have run by the time openLoginInTerminal
    // returns. A missing log reads as empty text and fails the searches below.
    auto log = Files::read(home.home() + "/Library/Logs/Pevra-standin/Terminal.log").value_or("");
    EXPECT_NE(log.find("$ '" + home.home() + "/Kim'\\''s tools/claude' auth login\n"), std::string::npos) << log;
    // The stand-in Terminal ran it: the program itself complained that it had no terminal.
    EXPECT_NE(log.find("auth login needs an interactive terminal"), std::string::npos) << log;
}

TEST(AgentAuth, UpdateOutcomes) {
    AgentHome home;
    {
        auto update = AgentAuth::Update::create();
        EXPECT_EQ(update->state(), UpdateState::running("Checking for the update…"));
        update->start();
        // With no program the failure is set before start returns, so no Collector is needed.
        EXPECT_EQ(update->state(), UpdateState::failed("Claude Code is not installed"));
    }
    home.install("claude");
    struct Row {
        JSONValue scenario;
        UpdateState want;
    };
    // The order of the rows matters: they share one home, and the second expects 2.2.0 because the
    // first installed it.
    for (const Row& r : {Row{{{"update", {{"available", "2.2.0"}}}}, UpdateState::succeeded("2.2.0")},
                         Row{JSONValue::object(), UpdateState::succeeded("2.2.0")},  // the version the last run installed
                         Row{{{"update", {{"fail", "another update is already running"}}}},
                             UpdateState::failed("Error: another update is already running")}}) {
        home.scenario(r.scenario);
        auto update = AgentAuth::Update::create();
        Collector<UpdateState> states;
        // The sink is attached before start so that the first progress state cannot be missed.
        update->setOnState(states.sink());
        update->start();
        EXPECT_EQ(finalState(update, states, updateOver), r.want) << r.scenario.dump();
        auto all = states.items();
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const UpdateState& s) { return s.kind == UpdateState::Kind::running; }))
            << "progress lines are shown while it runs";
    }
}

TEST(AgentAuth, UpdateSuccessNeedsStatusZeroOrUpToDate) {
    AgentHome home;
    struct Row {
        std::string output;
        int status;
        UpdateState want;
    };
    std::string longLine(300, 'x');
    // The words "up to date", in whatever case, mean success even with status 1, and status 0 is
    // enough without them. Otherwise the printed line becomes the failure text, cut to 200
    // characters, and output of blank lines gets a fixed sentence.
    for (const Row& r : {Row{"Claude Code is Up To Date\n", 1, UpdateState::succeeded("9.9.9")},
                         Row{"Update already in progress\n", 1, UpdateState::failed("Update already in progress")},
                         Row{"done\n", 0, UpdateState::succeeded("9.9.9")},
                         Row{"\n  \n\n", 1, UpdateState::failed("The update stopped before it finished")},
                         Row{longLine + "\n", 1, UpdateState::failed(longLine.substr(0, 200))}}) {
        scriptedClaude(home, r.output, r.status);
        auto update = AgentAuth::Update::create();
        Collector<UpdateState> states;
        update->setOnState(states.sink());
        update->start();
        EXPECT_EQ(finalState(update, states, updateOver), r.want) << r.output;
        // Progress is cut shorter than a failure, to 120 of the 300 characters. This is also the
        // first state delivered: the "Checking for the update…" text set by create is not sent to
        // the sink.
        if (r.output == longLine + "\n") {
            EXPECT_EQ(states.items().front(), UpdateState::running(longLine.substr(0, 120)));
        }
    }
    EXPECT_TRUE(AgentAuth::Update::reportsSuccess("already up to date"));
    EXPECT_FALSE(AgentAuth::Update::reportsSuccess("already"));
}

TEST(AgentAuth, SignInWithCode) {
    AgentHome home;
    home.install("claude");
    home.scenario({{"login", {{"code", "abc123"}, {"email", "kim@example.com"}}}});
    auto login = AgentAuth::Login::create();
    Collector<LoginState> states;
    login->setOnState(states.sink());
    login->start();
    // The code may be submitted once the program has asked for it, so the test stops here if the
    // question never comes.
    ASSERT_TRUE(states.waitFor([](const auto& all) { return !all.empty() && all.back().kind == LoginState::Kind::needsCode; }));
    auto asked = states.items().back();
    ASSERT_TRUE(asked.url.has_value());
    EXPECT_TRUE(asked.url->starts_with("https://claude.ai/oauth/authorize?code=true&state=")) << *asked.url;
    // The blanks and the newline, as left by a careless paste, must not make the code wrong.
    login->submit("  abc123 \n");
    EXPECT_EQ(finalState(login, states, loginOver), LoginState::succeeded());
    auto status = AgentAuth::status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->account, "kim@example.com");
    // finalState looks at the newest state alone, so a failure shown briefly along the way has to
    // be searched for here.
    for (const auto& s : states.items()) EXPECT_NE(s.kind, LoginState::Kind::failed);
}

TEST(AgentAuth, SignInFailures) {
    AgentHome home;
    home.install("claude");
    struct Row {
        JSONValue login;
        std::optional<std::string> code;
        LoginState want;
    };
    // The first row fails by itself, the second after a wrong code, and the third when the test
    // cancels. An error line is passed on as the program printed it, with its mark or its
    // "Error:".
    for (const Row& r : {Row{{{"outcome", "error"}}, std::nullopt, LoginState::failed("\u2717 Login failed: the sign-in was refused")},
                         Row{{{"code", "right"}}, "wrong", LoginState::failed("Error: invalid code")},
                         Row{{{"code", "right"}}, std::nullopt, LoginState::failed("The sign-in stopped before it finished")}}) {
        home.scenario({{"login", r.login}});
        auto login = AgentAuth::Login::create();
        Collector<LoginState> states;
        login->setOnState(states.sink());
        login->start();
        // Makes sure there is an item, because the waits below call back() without checking for an
        // empty list.
        ASSERT_TRUE(states.waitFor([](const auto& all) { return !all.empty(); }));
        if (r.code) {
            ASSERT_TRUE(states.waitFor([](const auto& all) { return all.back().kind == LoginState::Kind::needsCode; }));
            login->submit(*r.code);
        } else if (r.want.text.starts_with("The sign-in stopped")) {
            // Cancelling waits for the question, so that it stops a program known to be in the
            // middle of a sign-in.
            ASSERT_TRUE(states.waitFor([](const auto& all) { return all.back().kind == LoginState::Kind::needsCode; }));
            login->cancel();
        }
        EXPECT_EQ(finalState(login, states, loginOver), r.want) << r.login.dump();
    }
    // A clean exit that leaves the program signed out is no success.
    scriptedClaude(home, "bye\n", 0);
    // The script prints "bye" for a status question as well, which is not JSON, so the program
    // cannot be shown to be signed in.
    auto login = AgentAuth::Login::create();
    Collector<LoginState> states;
    login->setOnState(states.sink());
    login->start();
    EXPECT_EQ(finalState(login, states, loginOver), LoginState::failed("The sign-in stopped before it finished"));
}

TEST(AgentAuth, SignInOutputRules) {
    auto login = AgentAuth::Login::create();
    Collector<LoginState> states;
    login->setOnState(states.sink());
    // Feeds output by hand, with no program started. An "error" in the middle of a line is no
    // failure, and the address ends at the space before "now". Later states keep that address
    // until the sign-in succeeds.
    login->consume("Opening browser to sign in\n");
    login->consume("still waiting\n");  // the same state again: nothing new delivered
    login->consume("an error in passing\nvisit: https://x.test/a?b=1 now\n");
    // This prompt has no newline and must be recognised at once, since a program waiting for input
    // does not finish its line.
    login->consume("PASTE CODE HERE >");
    login->consume("\nLOGIN SUCCESSFUL\n");
    ASSERT_TRUE(states.waitFor([](const auto& all) { return all.size() >= 4; }));
    EXPECT_EQ(states.items(), (std::vector<LoginState>{LoginState::waitingForBrowser(std::nullopt),
                                                      LoginState::waitingForBrowser("https://x.test/a?b=1"),
                                                      LoginState::needsCode("https://x.test/a?b=1"), LoginState::succeeded()}));
    auto failing = AgentAuth::Login::create();
    // A "visit:" without an address is passed over, and the blanks around the error line are
    // trimmed from the failure text.
    failing->consume("visit: \n  Error: timed out  \n");
    EXPECT_EQ(failing->state(), LoginState::failed("Error: timed out"));
}

TEST(AgentFailure, ClassifyAndWords) {
    using K = AgentFailure::Kind;
    struct Row {
        std::string text;
        K kind;
    };
    // The first row matches two kinds and shows that being signed out goes before the rate limit.
    // Case is ignored, but "ratelimit" without its space and a 429 right after a colon match
    // nothing.
    for (const Row& r : {Row{"OAuth token has expired; also rate limit reached", K::signedOut}, Row{"Please LOG IN again", K::signedOut},
                         Row{"RATE LIMIT exceeded", K::rateLimited}, Row{"ratelimit exceeded", K::other},
                         Row{"HTTP 429 Too Many Requests", K::rateLimited}, Row{"status:429", K::other},
                         Row{"Overloaded_error from API", K::overloaded}, Row{"got 529", K::overloaded},
                         Row{"read ECONNRESET", K::offline}, Row{"getaddrinfo ENOTFOUND api", K::offline}, Row{"", K::other}})
        EXPECT_EQ(AgentFailure::classify(r.text).kind, r.kind) << r.text;

    // The number after the bar is the reset time in seconds since the epoch.
    auto limited = AgentFailure::classify("Claude AI usage limit reached|1767225600");
    ASSERT_TRUE(limited.until);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(limited.until->time_since_epoch()).count(), 1767225600);
    // The expected text is built with shortTime itself, so the test does not depend on how a time
    // is written; the check below only rules out an empty one.
    EXPECT_EQ(limited.words(""), "Claude's usage limit is reached until " + AgentFailure::shortTime(*limited.until) +
                                     ". Try again then, or switch model.");
    EXPECT_FALSE(AgentFailure::shortTime(*limited.until).empty());
    // The text after the first bar is "soon", which is no number, so the 123 after the second bar
    // is not used.
    EXPECT_EQ(AgentFailure::classify("usage limit|soon|123").until, std::nullopt) << "only the first bar counts";
    EXPECT_EQ(AgentFailure::classify("usage limit reached").words("x"), "Claude is rate limited right now. Try again in a minute, or switch model.");
    // The argument of words is the raw text of the turn. A recognised kind ignores it, as the "x"
    // here shows; an unrecognised one shows it, as below.
    EXPECT_EQ(AgentFailure::classify("not logged in").words("x"), "Claude Code needs you to sign in again.");
    EXPECT_EQ(AgentFailure::classify("overloaded").words("x"), "Claude is overloaded at the moment. Try again in a few seconds.");
    EXPECT_EQ(AgentFailure::classify("fetch failed").words("x"),
              "Can't reach Claude: the connection dropped. This goes out again as soon as you're back online.");
    EXPECT_EQ(AgentFailure::classify("").words(""), "Something went wrong this turn.");
    EXPECT_EQ(AgentFailure{}.words("  \n "), "Something went wrong this turn.");
    std::string six(600, 'e');
    // The limit applies after trimming: 600 characters are shown whole, and 601 fall back to the
    // general sentence.
    EXPECT_EQ(AgentFailure{}.words("\n" + six + " \n"), six);
    EXPECT_EQ(AgentFailure{}.words(six + "e"), "Something went wrong this turn.");
    // Equality includes the reset time, so two failures of the same kind with different times
    // differ.
    EXPECT_EQ(AgentFailure::classify("usage limit|5"), AgentFailure::classify("usage limit|5"));
    EXPECT_NE(AgentFailure::classify("usage limit|5"), AgentFailure::classify("usage limit|6"));
}

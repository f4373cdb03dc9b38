#include "GitFixture.h"
#include "agents/DevEnvironment.h"
#include "git/TaskNaming.h"
#include "platform/Defaults.h"
#include "support/Files.h"
#include "support/Text.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace pevra;
using Name = TaskNaming::Name;
using gittest::run;

namespace pevra::TaskNaming {
// GoogleTest finds PrintTo through the namespace of its argument, so it has to stand beside Name;
// from there a failed comparison prints the three fields in readable form.
void PrintTo(const Name& n, std::ostream* os) { *os << "{" << n.title << ", " << n.type << ", " << n.slug << "}"; }
}  // namespace pevra::TaskNaming

// The title is the one field a reply must have. A missing or empty slug is made from the title,
// and "Feature" beside "Speed up the list" comes out as perf, so a type that isn't known gives way
// to the title's words. An overlong slug is cut at 40 characters even inside a word:
// "forty-characters" ends as "forty-char".
TEST(TaskNaming, ParseTable) {
    struct Case {
        std::string reply;
        std::optional<Name> want;
    } cases[] = {
        {"Sure!\n```json\n{\"title\": \"Add dark mode\", \"type\": \"feat\", \"slug\": \"add-dark-mode\"}\n```\nDone.",
         Name{"Add dark mode", "feat", "add-dark-mode"}},
        {R"({"title": "fix the crash.", "type": "FIX"})", Name{"Fix the crash", "fix", "fix-the-crash"}},
        {R"({"title": "Speed up the list", "type": "Feature"})", Name{"Speed up the list", "perf", "speed-up-the-list"}},
        {R"({"title": "'Quoted'", "type": "docs", "slug": ""})", Name{"Quoted", "docs", "quoted"}},
        // A quoted text that ends the title keeps both its quotes; a lone quote at an end goes.
        {R"({"title": "Change the title to \"My list\".", "slug": "change-title"})",
         Name{"Change the title to \"My list\"", "feat", "change-title"}},
        {R"({"title": "\"Say hi", "slug": "say-hi"})", Name{"Say hi", "feat", "say-hi"}},
        {R"({"title": "A", "slug": "this-slug-is-much-longer-than-forty-characters-in-all"})",
         Name{"A", "feat", "this-slug-is-much-longer-than-forty-char"}},
        {R"({"title": "   "})", std::nullopt},
        {R"({"type": "feat"})", std::nullopt},
        {"no json here", std::nullopt},
        {"} backwards {", std::nullopt},
        {R"(["title"])", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(TaskNaming::parse(c.reply), c.want) << c.reply;

    // Spaces stand at positions 10, 20 and so on up to 70, so a cut after position 57 falls inside
    // a word. The expected title shows that the cut doesn't step back to the space at 50, and that
    // the ellipsis comes on top of the 58 characters.
    std::string eighty(80, 'x');
    for (int i = 10; i < 80; i += 10) eighty[static_cast<size_t>(i)] = ' ';
    auto cut = TaskNaming::parse("{\"title\": \"" + eighty + "\"}");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->title, "X" + eighty.substr(1, 57) + "\u2026");  // the first 58 characters
}

// The title ends where a second instruction starts: at ". Then", ", then", a semicolon, "and
// verify" or a line break. "ok. do it" stays whole in spite of its full stop. The slug takes at
// most five words of the title, so "Make scrolling of the big list faster" stops at "big", and a
// blank message still gives a usable name.
TEST(TaskNaming, FallbackTable) {
    struct Case {
        const char* message;
        Name want;
    } cases[] = {
        {"Add a dark mode toggle. Then update the settings screen",
         {"Add a dark mode toggle", "feat", "add-a-dark-mode-toggle"}},
        {"fix the crash", {"Fix the crash", "fix", "fix-the-crash"}},
        {"ok. do it", {"Ok. do it", "feat", "ok-do-it"}},
        {"", {"New task", "feat", "new-task"}},
        {"  \n  ", {"New task", "feat", "new-task"}},
        {"rename the login screen and verify it builds\nsecond line", {"Rename the login screen", "refactor", "rename-the-login-screen"}},
        {"make scrolling of the big list faster; it stutters", {"Make scrolling of the big list faster", "perf", "make-scrolling-of-the-big"}},
        {"Write tests for the parser, then ship", {"Write tests for the parser", "test", "write-tests-for-the-parser"}},
        // A joint inside quotes belongs to the quoted words.
        {"Set the greeting to \"Hi. Welcome back\" and verify it",
         {"Set the greeting to \"Hi. Welcome back\"", "feat", "set-the-greeting-to-hi"}},
        {"Change the title to \u201CMy list\u201D", {"Change the title to \u201CMy list\u201D", "feat", "change-the-title-to-my"}},
    };
    for (auto& c : cases) EXPECT_EQ(TaskNaming::fallback(c.message), c.want) << c.message;
}

// The callable stands in for the random source, which makes the draws repeatable. The list has 52
// names and the draw wraps around it: 53 % 52 = 1 gives the second name, Heron. A drawn name that
// is taken moves on to a free one.
TEST(TaskNaming, Placeholders) {
    std::set<std::string> taken;
    EXPECT_EQ(TaskNaming::placeholder(taken, [] { return 0u; }), "Otter");
    EXPECT_EQ(TaskNaming::placeholder(taken, [] { return 53u; }), "Heron");
    taken.insert("Otter");
    EXPECT_EQ(TaskNaming::placeholder(taken, [] { return 0u; }), "Heron");
    // One name is taken already, so 60 more draws can't fit into 52 names and some must carry a
    // number, even though the draw is 7 each time.
    for (int i = 0; i < 60; ++i) taken.insert(TaskNaming::placeholder(taken, [] { return 7u; }));
    EXPECT_TRUE(taken.count("Otter 2"));
    EXPECT_TRUE(taken.count("Tromsø"));
    taken.clear();
    // Exactly 52 draws on an empty set use up every plain name once, so the next draw has to start
    // the numbered round at 2.
    for (int i = 0; i < 52; ++i) taken.insert(TaskNaming::placeholder(taken, [] { return 0u; }));
    EXPECT_EQ(TaskNaming::placeholder(taken, [] { return 0u; }), "Otter 2");
    taken.insert("Otter 2");
    EXPECT_EQ(TaskNaming::placeholder(taken, [] { return 0u; }), "Otter 3");

    // The match is exact in case and accepts a number after the name, so a numbered placeholder is
    // still recognised as one.
    EXPECT_TRUE(TaskNaming::isPlaceholder("Kyoto"));
    EXPECT_TRUE(TaskNaming::isPlaceholder("Kyoto 3"));
    EXPECT_TRUE(TaskNaming::isPlaceholder("Valparaíso"));
    EXPECT_FALSE(TaskNaming::isPlaceholder("kyoto"));
    EXPECT_FALSE(TaskNaming::isPlaceholder("Add dark mode"));
}

TEST(TaskNaming, ConventionPatterns) {
    gittest::Repos repos;
    // Builds a repository with the given branches. git branch needs a commit to point at, so this
    // relies on makeRepo having made one.
    auto branches = [&](std::vector<std::string> names) {
        std::string repo = repos.makeRepo("r" + std::to_string(std::rand()));
        for (auto& n : names) run(repo, {"branch", n});
        return repo;
    };
    // Four of the five branches start with different known types, so the type becomes a variable
    // part of the pattern.
    EXPECT_EQ(TaskNaming::conventionPattern(branches({"feat/a", "fix/b", "feat/c", "chore/d", "notes"})),
              "{type}/{slug}");
    // A single prefix that leads stays literal: three of the five branches start with feature/.
    EXPECT_EQ(TaskNaming::conventionPattern(branches({"feature/a", "feature/b", "feature/c", "bugfix/d", "x"})),
              "feature/{slug}");
    EXPECT_EQ(TaskNaming::conventionPattern(branches({"ana/a", "ana/b", "ana/c", "tom/d", "x"})), "ana/{slug}");
    EXPECT_EQ(TaskNaming::conventionPattern(branches({"develop"})), std::nullopt);
    // Three of five were enough for ana/ above, yet three of four are not for pevra/, the prefix
    // an empty pattern gives, nor for dependabot/. Branches made by programs don't count as the
    // person's habit.
    EXPECT_EQ(TaskNaming::conventionPattern(branches({"pevra/a", "pevra/b", "pevra/c", "x"})), std::nullopt);
    EXPECT_EQ(TaskNaming::conventionPattern(branches({"dependabot/a", "dependabot/b", "dependabot/c", "x"})),
              std::nullopt);
    testkit::TempDir notRepo;
    EXPECT_EQ(TaskNaming::conventionPattern(notRepo.path()), std::nullopt);
}

namespace {

// A stand-in for the agent program made by the test: records its arguments, answers with `reply`.
std::string fakeClaude(const std::string& home, const std::string& reply, int status = 0) {
    DevEnvironment::resetCaches();  // the program is looked up once per process otherwise
    std::string bin = home + "/.local/bin/claude";
    // The reply goes into a file of its own, so its quotes and line breaks need no escaping in the
    // shell script.
    Files::writeAtomically(home + "/reply.txt", reply);
    // The version query exits before anything is recorded, so it can't overwrite the arguments of
    // the real request. A "--" line after each argument keeps empty and multi-line ones apart.
    Files::writeAtomically(bin,
                           "#!/bin/sh\n"
                           "if [ \"$1\" = --version ]; then echo '2.1.0 (Claude Code)'; exit 0; fi\n"
                           "for a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"$HOME/args.txt\"\n"
                           "pwd > \"$HOME/cwd.txt\"\n"
                           "cat \"$HOME/reply.txt\"\n"
                           "exit " + std::to_string(status) + "\n",
                           0755);
    return bin;
}

}  // namespace

TEST(TaskNaming, AsksTheAgentProgramOnce) {
    testkit::StandinHome home;
    fakeClaude(home.home(), "Here you go: {\"title\": \"Dark mode toggle\", \"type\": \"feat\", \"slug\": \"dark-mode\"}");
    // Longer than the 1500 characters of the message that the request may carry, so the recorded
    // prompt shows the cut.
    std::string message = std::string(2000, 'm');
    auto named = TaskNaming::ask(message);
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, (Name{"Dark mode toggle", "feat", "dark-mode"}));
    std::string recorded = Files::read(home.home() + "/args.txt").value_or("");
    std::vector<std::string> values;
    // Splits at the four-character separator. The empty value after --tools survives: the search
    // then finds the separator right at from, which gives a substring of length 0.
    for (size_t from = 0, at; (at = recorded.find("\n--\n", from)) != std::string::npos; from = at + 4)
        values.push_back(recorded.substr(from, at - from));
    std::vector<std::string> expected = {"-p", TaskNaming::prompt() + std::string(1500, 'm'), "--model", "haiku",
                                         "--output-format", "text", "--max-turns", "1", "--strict-mcp-config",
                                         "--disable-slash-commands", "--no-session-persistence", "--tools", ""};
    EXPECT_EQ(values, expected);
}

TEST(TaskNaming, FallsBackWhenTheProgramFailsOrIsSwitchedOff) {
    testkit::StandinHome home;
    EXPECT_EQ(TaskNaming::ask("anything"), std::nullopt);  // no program installed
    // The reply is usable but the exit status is 1, and the status decides.
    fakeClaude(home.home(), "{\"title\": \"From agent\"}", 1);
    EXPECT_EQ(TaskNaming::ask("anything"), std::nullopt);
    fakeClaude(home.home(), "I can't help with that.");
    EXPECT_EQ(TaskNaming::ask("anything"), std::nullopt);

    fakeClaude(home.home(), "{\"title\": \"From agent\"}");
    // The earlier runs left their arguments behind; only with that file gone does its absence
    // below prove that the program was not started.
    Files::removeAll(home.home() + "/args.txt");
    Defaults::standard().set("debug.claudePath", "/somewhere/claude");
    EXPECT_EQ(TaskNaming::ask("anything"), std::nullopt);
    EXPECT_FALSE(Files::exists(home.home() + "/args.txt"));

    std::mutex m;
    std::condition_variable cv;
    std::optional<Name> got;
    // The debug.claudePath setting still holds here, so ask gives nothing and the name has to come
    // from the message.
    TaskNaming::name("fix the crash on launch", [&](Name n) {
        std::lock_guard lock(m);
        got = n;
        cv.notify_all();
    });
    // The lock is taken after name returns, so a callback made on this same thread can't block on
    // it. The predicate covers a callback that came before the wait.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.has_value(); }));
    EXPECT_EQ(*got, (Name{"Fix the crash on launch", "fix", "fix-the-crash-on-launch"}));
}

// The stand-in agent that the app's own runs use names the task after the person's words, not
// after the request's "The task: " label.
TEST(TaskNaming, TheStandinAgentNamesTheTaskAfterTheMessage) {
    testkit::StandinHome home;
    DevEnvironment::resetCaches();
    Files::createDirectories(home.home() + "/.local/bin");
    ASSERT_EQ(::symlink((testkit::binaryDir() + "/standin/agents/claude").c_str(),
                        (home.home() + "/.local/bin/claude").c_str()), 0);
    testkit::ScopedEnv env;
    env.set("PEVRA_STANDIN_SCENARIO", std::nullopt);
    auto named = TaskNaming::ask("Make the title bigger");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->title, "Make the title bigger");
    EXPECT_EQ(named->slug, "make-the-title-bigger");
}

// A name that leaves out what the person quoted names another task: the local name keeps the
// words. The stand-in agent names after the message's first four words.
TEST(TaskNaming, ANameKeepsTheMessagesQuotedText) {
    // Each closed quotation on the message's first line, straight or curly, must occur in the
    // title, whatever its case. "Say hi" holds Hi but lacks Bye, so it fails.
    struct Case {
        const char* title;
        const char* message;
        bool keeps;
    } cases[] = {
        {"Change the title to", "Change the title to \"My list\"", false},
        {"Rename the list to My list", "Change the title to \"My list\"", true},
        {"Say hi", "Show \u201CHi\u201D and \"Bye\"", false},
        {"Show hi and bye", "Show \u201CHi\u201D and \"Bye\"", true},
        {"Add dark mode", "Add dark mode", true},
        {"Fix it", "Fix the \"unclosed quote", true},
        {"Fix it", "Fix it\nthen \"quoted\" on the second line", true},
    };
    for (const auto& c : cases) EXPECT_EQ(TaskNaming::keepsQuotes(c.title, c.message), c.keeps) << c.title << " / " << c.message;

    testkit::StandinHome home;
    DevEnvironment::resetCaches();
    Files::createDirectories(home.home() + "/.local/bin");
    ASSERT_EQ(::symlink((testkit::binaryDir() + "/standin/agents/claude").c_str(),
                        (home.home() + "/.local/bin/claude").c_str()), 0);
    testkit::ScopedEnv env;
    env.set("PEVRA_STANDIN_SCENARIO", std::nullopt);
    std::mutex m;
    std::condition_variable cv;
    std::optional<Name> got;
    // The agent's answer would be "Change the title to", the first row of the table, which loses
    // "My list"; name must therefore drop it and use the local name.
    TaskNaming::name("Change the title to \"My list\"", [&](Name n) {
        std::lock_guard lock(m);
        got = n;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::duration<double>(testkit::waitSeconds(30)), [&] { return got.has_value(); }));
    EXPECT_EQ(got->title, "Change the title to \"My list\"");
    EXPECT_EQ(got->slug, "change-the-title-to-my");
}

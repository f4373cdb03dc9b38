// The question a merge asks when git names nobody: the form starts from what git has, saves
// through git with the person's choice of scope and answers the one who asked; a refusal keeps
// the question open with git's words, and a newer question gives the older one up.
#include "tasks/GitIdentityVM.h"
#include "StoreTestKit.h"
#include "support/PevraError.h"

#include <mutex>

using namespace pevra;
using namespace pevra::tasktest;

namespace {

struct FakeGit {
    std::mutex lock;
    Worktrees::Identity known{"Ada", ""};
    std::vector<std::string> set;  // "root|name|email|everywhere"
    std::optional<std::string> refusal;
    GitIdentityVM::Git git() {
        return {[this](const std::string&) {
                    std::lock_guard l(lock);
                    return known;
                },
                [this](const std::string& root, const std::string& name, const std::string& email, bool everywhere) {
                    std::lock_guard l(lock);
                    if (refusal) throw PevraError(*refusal);
                    set.push_back(root + "|" + name + "|" + email + "|" + (everywhere ? "global" : "local"));
                }};
    }
};

}  // namespace

TEST(GitIdentity, AsksSavesThroughGitAndAnswersTheOneWhoAsked) {
    FakeGit fake;
    GitIdentityVM vm(fake.git());
    std::vector<bool> answers;
    GitIdentityVM::Outcome outcome;
    const auto asker = [&](bool set, GitIdentityVM::Outcome told) {
        answers.push_back(set);
        outcome = std::move(told);
    };
    vm.ask("/home/p/Developer/SampleTodos", asker);
    EXPECT_TRUE(vm.asking());
    ASSERT_TRUE(pump([&] { return vm.name() == "Ada"; }));
    EXPECT_EQ(vm.email(), "");
    EXPECT_FALSE(vm.canSave());
    EXPECT_TRUE(vm.explanation().contains("none is set for SampleTodos")) << vm.explanation().toStdString();
    EXPECT_EQ(vm.command(), "git config --global user.name Ada\ngit config --global user.email <your e-mail address>");
    vm.setEmail("ada@example.com");
    EXPECT_TRUE(vm.canSave());
    EXPECT_EQ(vm.command(), "git config --global user.name Ada\ngit config --global user.email ada@example.com");
    vm.setEverywhere(false);
    EXPECT_EQ(vm.command(), "git config user.name Ada\ngit config user.email ada@example.com");

    fake.refusal = "Give an e-mail address such as you@example.com, without spaces.";
    vm.save();
    ASSERT_TRUE(pump([&] { return !vm.error().isEmpty(); }));
    EXPECT_TRUE(vm.asking());
    EXPECT_TRUE(answers.empty());
    fake.refusal.reset();
    vm.save();
    ASSERT_TRUE(pump([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(fake.set, std::vector<std::string>{"/home/p/Developer/SampleTodos|Ada|ada@example.com|local"});
    // Open, "Merging…", until the merge says how it went; a refusal shows here, for another try.
    EXPECT_TRUE(vm.asking());
    EXPECT_TRUE(vm.saving());
    ASSERT_TRUE(outcome);
    const std::string refused = "Your checkout on main has uncommitted changes. Commit or stash them, then merge.";
    outcome(refused);
    EXPECT_TRUE(vm.asking());
    EXPECT_FALSE(vm.saving());
    EXPECT_EQ(vm.error().toStdString(), refused);
    vm.save();
    ASSERT_TRUE(pump([&] { return answers.size() == 2; }));
    EXPECT_TRUE(vm.error().isEmpty());
    outcome(std::nullopt);
    EXPECT_FALSE(vm.asking());
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));

    // Cancelled, or given up for a newer question: the answer is no. After a refused merge the
    // one who asked has heard already: a cancel only closes.
    vm.ask("/a", asker);
    vm.ask("/b", asker);
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    vm.cancel();
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false}));
    EXPECT_FALSE(vm.asking());
    vm.ask("/c", asker);
    vm.setEmail("ada@example.com");
    vm.save();
    ASSERT_TRUE(pump([&] { return answers.size() == 5; }));
    outcome(refused);
    vm.cancel();
    EXPECT_FALSE(vm.asking());
    EXPECT_EQ(answers.size(), 5u);
    GlobalPool::waitIdle(testkit::waitSeconds(10));
    QCoreApplication::processEvents();
}

// Save with a field empty says what is missing and sets nothing; the preview shows each value as a
// shell takes it, and what goes where a field is empty.
TEST(GitIdentity, SaveWithAnEmptyFieldSaysWhatIsMissing) {
    FakeGit fake;
    fake.known = {};
    GitIdentityVM vm(fake.git());
    bool answered = false;
    vm.ask("/home/p/Developer/SampleTodos", [&](bool, GitIdentityVM::Outcome) { answered = true; });
    GlobalPool::waitIdle(testkit::waitSeconds(10));
    QCoreApplication::processEvents();
    struct Case {
        const char* name;
        const char* email;
        const char* missing;
        const char* command;
    } cases[] = {
        {"", "", "Type your name and e-mail address: git records both with the merge.",
         "git config --global user.name <your name>\ngit config --global user.email <your e-mail address>"},
        {"Ada Lovelace", " ", "Type your e-mail address: git records it with the merge.",
         "git config --global user.name 'Ada Lovelace'\ngit config --global user.email <your e-mail address>"},
        {"", "ada@example.com", "Type your name: git records it with the merge.",
         "git config --global user.name <your name>\ngit config --global user.email ada@example.com"},
        {"Ada O'Brien", "ada@example.com", "",
         "git config --global user.name 'Ada O'\\''Brien'\ngit config --global user.email ada@example.com"},
    };
    EXPECT_EQ(vm.missing(), "") << "nothing is said before Save is pressed";
    for (const auto& c : cases) {
        vm.setName(c.name);
        vm.setEmail(c.email);
        EXPECT_EQ(vm.command().toStdString(), c.command);
        if (std::string(c.missing).empty()) break;  // a whole form saves
        vm.save();
        EXPECT_EQ(vm.missing().toStdString(), c.missing) << c.name << " / " << c.email;
        EXPECT_FALSE(vm.saving());
    }
    // Filling the form in clears the words; Save then goes through git.
    EXPECT_EQ(vm.missing(), "");
    vm.save();
    ASSERT_TRUE(pump([&] { return answered; }));
    EXPECT_EQ(fake.set, std::vector<std::string>{"/home/p/Developer/SampleTodos|Ada O'Brien|ada@example.com|global"});
    GlobalPool::waitIdle(testkit::waitSeconds(10));
    QCoreApplication::processEvents();
}

#include "GitFixture.h"
#include "git/CommitSummary.h"
#include "git/Worktrees.h"
#include "support/Text.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace pevra;
using FC = CommitSummary::FileChange;
using Decl = CommitSummary::Declaration;

namespace {

// Stands in for the Swift source model: one declaration per line,
// "<kind> <typePath or -> <name> [defaults=<text>] <body...>".
class LineDeclarations : public CommitSummary::DeclarationProvider {
public:
    std::vector<Decl> declarations(const std::string& source, const std::string&) const override {
        static const std::map<std::string, Decl::Kind> kinds = {
            {"func", Decl::Kind::function}, {"var", Decl::Kind::computed}, {"let", Decl::Kind::stored},
            {"init", Decl::Kind::initializer}, {"type", Decl::Kind::type}, {"ext", Decl::Kind::ext},
            {"case", Decl::Kind::enumCase}, {"import", Decl::Kind::importDecl}};
        std::vector<Decl> out;
        for (auto& line : Text::split(source, '\n')) {
            std::istringstream in(line);
            std::string kind, typePath, name, word, body;
            if (!(in >> kind >> typePath >> name) || !kinds.count(kind)) continue;
            Decl d;
            d.kind = kinds.at(kind);
            d.typePath = typePath == "-" ? "" : typePath;
            d.name = name;
            while (in >> word) {
                if (Text::startsWith(word, "defaults="))
                    d.defaultsHash = word.substr(9);
                else
                    body += word + " ";
            }
            d.bodyHash = body;
            d.key = d.typePath + "#" + kind + "#" + name;
            out.push_back(d);
        }
        return out;
    }
};

struct ProviderScope {
    ProviderScope() { CommitSummary::setDeclarationProvider(std::make_shared<LineDeclarations>()); }
    ~ProviderScope() { CommitSummary::setDeclarationProvider(nullptr); }
};

FC file(const std::string& path, char status, std::vector<std::string> symbols = {}) {
    return FC{path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1), path, status, symbols};
}

}  // namespace

namespace pevra {
void PrintTo(const CommitSummary& s, std::ostream* os) { *os << "{" << s.subject << " | " << s.body << " | " << s.type << "}"; }
}  // namespace pevra

TEST(CommitSummary, ComposeTable) {
    struct Case {
        std::vector<FC> files;
        size_t total;
        CommitSummary want;
    } cases[] = {
        {{file("Views/LoginView.swift", 'A')}, 1, {"Add LoginView", "- Views/LoginView.swift (new)", "feat"}},
        {{file("Views/ContentView.swift", 'M', {"ContentView.body"})},
         1,
         {"Update ContentView.body", "- Views/ContentView.swift: ContentView.body", "fix"}},
        {{file("Onboarding/OnboardingView.swift", 'A'), file("Onboarding/OnboardingModel.swift", 'A')},
         2,
         {"Add OnboardingView and OnboardingModel",
          "- Onboarding/OnboardingView.swift (new)\n- Onboarding/OnboardingModel.swift (new)", "feat"}},
        {{file("Old/A.swift", 'D'), file("Old/B.swift", 'D')},
         2,
         {"Remove A and B", "- Old/A.swift (removed)\n- Old/B.swift (removed)", "chore"}},
        {{file("README.md", 'A'), file("guide/docs/setup.txt", 'M')},
         2,
         {"Add README, update setup", "- README.md (new)\n- guide/docs/setup.txt", "docs"}},
        {{file("AppTests/LoginTests.swift", 'M', {"LoginTests.testA", "LoginTests.testB"})},
         1,
         {"Update LoginTests.testA and LoginTests.testB", "- AppTests/LoginTests.swift: LoginTests.testA, LoginTests.testB",
          "test"}},
        {{file("Store.swift", 'M', {"Store.init"}), file("Route.swift", 'M', {"Route.case home"}), file("Login.swift", 'A')},
         3,
         {"Add Login, update Store and Route", "- Store.swift: Store.init\n- Route.swift: Route.case home\n- Login.swift (new)",
          "feat"}},
    };
    for (auto& c : cases) EXPECT_EQ(CommitSummary::compose(c.files, c.total), c.want) << c.want.subject;
}

TEST(CommitSummary, ThemesAndLists) {
    EXPECT_EQ(CommitSummary::words("URLSessionView_v2-model"),
              (std::vector<std::string>{"URL", "Session", "View", "v2", "model"}));
    EXPECT_EQ(CommitSummary::theme({"OnboardingView.swift", "OnboardingModel.swift"},
                                   {"Onboarding/OnboardingView.swift", "Onboarding/OnboardingModel.swift"}),
              "Onboarding");
    EXPECT_EQ(CommitSummary::themed("Onboarding", {"OnboardingView.swift", "OnboardingModel.swift"}, 2),
              "onboarding views and models");
    EXPECT_EQ(CommitSummary::theme({"SettingsView.swift", "SettingsModel.swift"},
                                   {"Settings/SettingsView.swift", "Settings/SettingsModel.swift"}),
              std::nullopt);
    EXPECT_EQ(CommitSummary::theme({"A.swift", "B.swift"}, {"Checkout/A.swift", "Checkout/B.swift"}), "Checkout");
    EXPECT_EQ(CommitSummary::theme({"A.swift", "B.swift"}, {"Sources/A.swift", "Sources/B.swift"}), std::nullopt);
    EXPECT_EQ(CommitSummary::themed("Checkout", {"A.swift", "B.swift"}, 5), "checkout (5 files)");
    EXPECT_EQ(CommitSummary::themed("API", {"Data.swift"}, 1), "API datas");
    EXPECT_EQ(CommitSummary::list({}), "");
    EXPECT_EQ(CommitSummary::list({"A"}), "A");
    EXPECT_EQ(CommitSummary::list({"A", "B"}), "A and B");
    EXPECT_EQ(CommitSummary::list({"A", "B", "C"}), "A, B and C");
}

TEST(CommitSummary, LongSubjectsShortenAndCapsCount) {
    // 75 changed files, 60 examined, all modified.
    std::vector<FC> files;
    for (int i = 0; i < 60; ++i) files.push_back(file("Lib/File" + std::to_string(i) + ".swift", 'M'));
    auto s = CommitSummary::compose(files, 75);
    EXPECT_EQ(s.subject, "Update lib (60 files) (+15 more)");
    // Still too long once shortened: the plain count.
    std::string word = "Supercalifragilisticexpialidociousnessofthisextraordinarilylongthemeword";
    EXPECT_EQ(CommitSummary::compose({file("X/" + word + "View.swift", 'A'), file("Y/" + word + "Model.swift", 'A')}, 2)
                  .subject,
              "Change 2 files");
    EXPECT_EQ(CommitSummary::compose({file("X/" + word + "View.swift", 'M'), file("Y/" + word + "Model.swift", 'M')}, 9)
                  .subject,
              "Update 2 files");

    std::vector<FC> few = {file("A/One.swift", 'M'), file("B/Two.swift", 'M'), file("C/Three.swift", 'M'),
                           file("D/Four.swift", 'M')};
    EXPECT_EQ(CommitSummary::compose(few, 10).subject, "Update 4 files (+6 more)");

    // Exactly 72 characters stay; 73 are shortened.
    std::string name72 = std::string(72 - 4, 'x');
    EXPECT_EQ(CommitSummary::compose({file("Q/" + name72 + ".txt", 'A')}, 1).subject, "Add " + name72);
    std::string name73 = std::string(73 - 4, 'x');
    EXPECT_EQ(CommitSummary::compose({file("Q/" + name73 + ".txt", 'A')}, 1).subject, "Add 1 files");

    std::vector<std::string> eight;
    for (int i = 0; i < 8; ++i) eight.push_back("T.f" + std::to_string(i));
    EXPECT_EQ(CommitSummary::compose({file("T.swift", 'M', eight)}, 1).body,
              "- T.swift: T.f0, T.f1, T.f2, T.f3, T.f4, T.f5, \u2026");
}

TEST(CommitSummary, ChangedSymbols) {
    ProviderScope provider;
    auto changed = [](const std::string& a, const std::string& b) { return CommitSummary::changedSymbols(a, b, "F.swift"); };
    EXPECT_EQ(changed("type - ContentView {a}\nvar ContentView body {x}\n", "type - ContentView {b}\nvar ContentView body {y}\n"),
              std::vector<std::string>{"ContentView.body"});
    EXPECT_EQ(changed("init Store init defaults=1 {x}\n", "init Store init defaults=2 {x}\n"),
              std::vector<std::string>{"Store.init"});
    EXPECT_EQ(changed("type - Route {a}\n", "type - Route {a}\ncase Route home\n"),
              std::vector<std::string>{"Route.case home"});
    EXPECT_EQ(changed("import - UIKit\nfunc - gone {x}\n", "import - SwiftUI\n"), std::vector<std::string>{"gone"});
    EXPECT_EQ(changed("type - Old {a}\n", "type - Old {a}\ntype - Empty {}\n"), std::vector<std::string>{"Empty"});
    EXPECT_TRUE(changed("func - same {x}\n", "func - same {x}\n").empty());
}

TEST(CommitSummary, MakeFromARepository) {
    ProviderScope provider;
    gittest::Repos repos;
    EXPECT_EQ(CommitSummary::make(repos.root(), repos.root(), ""), std::nullopt);
    repos.write("Views/ContentView.swift", "type - ContentView {a}\nvar ContentView body {old}\n");
    repos.write("Old.swift", "func - old {x}\n");
    repos.commit("Base");
    repos.write("Views/ContentView.swift", "type - ContentView {a}\nvar ContentView body {new}\n");
    repos.write("Views/LoginView.swift", "type - LoginView {a}\n");
    gittest::run(repos.root(), {"rm", "-q", "Old.swift"});
    auto s = CommitSummary::make(repos.root(), repos.root(), "main");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->subject, "Add LoginView, update ContentView.body, remove Old");
    EXPECT_EQ(s->body, "- Old.swift (removed)\n- Views/ContentView.swift: ContentView.body\n- Views/LoginView.swift (new)");
    EXPECT_EQ(s->type, "feat");
}

TEST(CommitSummary, ChangedSymbolsWithTheSwiftSourceModel) {
    CommitSummary::setDeclarationProvider(CommitSummary::sourceModelProvider());
    std::string before =
        "import SwiftUI\n"
        "struct ContentView: View {\n    var title = \"a\"\n    var body: some View { Text(title) }\n}\n"
        "func helper() -> Int { 1 }\n";
    std::string after =
        "import SwiftUI\n"
        "struct ContentView: View {\n    var title = \"a\"\n    var body: some View { Text(title).bold() }\n}\n"
        "func helper() -> Int { 1 }\n"
        "enum Route { case home }\n";
    auto symbols = CommitSummary::changedSymbols(before, after, "ContentView.swift");
    EXPECT_NE(std::find(symbols.begin(), symbols.end(), "ContentView.body"), symbols.end());
    EXPECT_NE(std::find(symbols.begin(), symbols.end(), "Route.case home"), symbols.end());
    EXPECT_EQ(std::find(symbols.begin(), symbols.end(), "helper"), symbols.end());
}

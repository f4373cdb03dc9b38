/*
 * Checks how Swift text becomes a SourceModel: a list of declarations with keys that identify
 * them, hashes that show whether their text changed, and the #if conditions around them. Most
 * tests build a model from inline text or a fixture, make sure it has no errors, and compare keys
 * and hashes exactly, through the shared helpers find and keys. A key joins container, kind, name
 * and signature with bars, so a change to that format breaks many tests at once. The SwiftSyntax
 * tests look at the tree below the model, and the later ones cover broken, half-typed, slow and
 * concurrent parsing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "source/SourceModel.h"
#include "support/Files.h"
#include "TestKit.h"

using namespace pevra;

namespace {

// A missing file is recorded as a failure and gives empty text, because ASSERT cannot be used in a
// function that returns a value. The calling test runs on and fails at its own checks too.
std::string fixture(const std::string& name) {
    auto text = Files::read(pevra::testkit::fixturesDir() + "/swift/" + name);
    EXPECT_TRUE(text) << name;
    return text.value_or("");
}

// Gives the first record with this key, or null. The pointer leads into m.decls, so the model must
// outlive it; calling this on a temporary model would leave it dangling.
const DeclInfo* find(const SourceModel& m, const std::string& key) {
    for (const DeclInfo& d : m.decls)
        if (d.key == key) return &d;
    return nullptr;
}

// Keeps the order of the records and any duplicates, so comparing two results also catches a moved
// or repeated declaration.
std::vector<std::string> keys(const SourceModel& m) {
    std::vector<std::string> out;
    for (const DeclInfo& d : m.decls) out.push_back(d.key);
    return out;
}

}  // namespace

TEST(Hash, IsTheFirstEightBytesOfSHA256OfNormalisedText) {
    // Eight bytes written as 16 hex digits. These are the well-known SHA-256 values of the two
    // texts, so they hold on every platform.
    EXPECT_EQ(hash(""), "e3b0c44298fc1c14");
    EXPECT_EQ(hash("abc"), "ba7816bf8f01cfea");
    EXPECT_EQ(hash("  a \n\t b  "), hash("a b"));
    // Blanks are collapsed but never added or removed between tokens, so a mere change of spacing
    // around an operator counts as an edit.
    EXPECT_NE(hash("a+b"), hash("a + b"));
    EXPECT_EQ(norm("\n  return   a +\n b\n"), "return a + b");
    // Every Unicode whitespace character and line break separates, not only ASCII's.
    for (const char* space : {"\u00a0", "\u3000", "\u2028", "\u2029", "\u0085", "\u2003", "\v", "\f"})
        EXPECT_EQ(norm(std::string("  a") + space + " b" + space), "a b") << space;
    // Separators have to be matched as whole characters. U+00A0 is the bytes C2 A0 in UTF-8, and a
    // bytewise search for A0 would cut letters such as à, which is C3 A0.
    EXPECT_EQ(norm("caf\u00e9\u00a0\u00e9t\u00e9"), "caf\u00e9 \u00e9t\u00e9");
    EXPECT_EQ(norm("\xff a"), "\xff a");  // bytes that are not UTF-8 are kept
}

// The worked example: every key in order, and the text behind every hash.
TEST(SourceModel, CounterExampleGolden) {
    SourceModel m(fixture("Counter.swift"), "/p/Counter.swift");
    ASSERT_FALSE(m.hasErrors());
    // An import under #if is kept with its directive around it, so the same import under another
    // condition compares as different.
    EXPECT_EQ(m.imports, (std::vector<std::string>{"import SwiftUI", "#if DEBUG\nimport OSLog\n#endif"}));

    // One expected record. The key is null for the #Preview row, because its key contains a hash
    // that the loop works out.
    struct Row {
        const char* key;
        DeclInfo::Kind kind;
        const char* name;
        std::optional<std::string> hashedText;  // nothing: a body, checked separately
        std::optional<std::string> defaultsText;
    };
    using K = DeclInfo::Kind;
    std::string previewText = "#Preview {\n    Counter()\n}";
    // A type hashes its header and not its members: ": View|||" is the inheritance clause followed
    // by empty parts. A stored property hashes its initial value with the equals sign. Defaults
    // have one slot for each parameter, so "1|" means that step defaults to 1 and extra has no
    // default.
    const std::vector<Row> rows = {
        {"|type|Counter", K::type, "Counter", ": View|||", {}},
        {"Counter|stored|count|Int|@State", K::stored, "count", "= 0", {}},
        {"Counter|stored|static step||", K::stored, "step", "= 1", {}},
        {"Counter|var|body|some View", K::computed, "body", "{\n        Text(\"\\(count)\")\n    }", {}},
        {"Counter|init|(count: Int)", K::initializer, "init", {}, "0"},
        {"Counter|func|bump(by:_:)|(by step: Int, _ extra: Int)-> Int", K::function, "bump", {}, "1|"},
        {"Counter|func|static make(_:)|(_ v: T)async throws-> Counter<T>where T: Equatable", K::function, "make", {}, ""},
        {"Counter|subscript|(i: Int)-> Int", K::subscriptDecl, "subscript", "{\n        i\n    }", {}},
        {"Counter|type|Mode", K::type, "Mode", ": Int|||", {}},
        {"Counter.Mode|case|a|", K::enumCase, "a", "= 1", {}},
        {"Counter.Mode|case|b|", K::enumCase, "b", "", {}},
        {"Counter|typealias|ID", K::typealiasDecl, "ID", "= Int", {}},
        {"|ext|Counter|: Equatable|", K::ext, "Counter", ": Equatable", {}},
        {"Counter|func|reset()|()", K::function, "reset", "{}", ""},
        {"|global|limit|", K::global, "limit", "= 3", {}},
        {nullptr, K::macroOther, "Preview", previewText, {}},
    };
    // Stops here if the counts differ, since the loop indexes both lists with the same i and would
    // read past the shorter one.
    ASSERT_EQ(m.decls.size(), rows.size()) << ::testing::PrintToString(keys(m));
    for (size_t i = 0; i < rows.size(); ++i) {
        const DeclInfo& d = m.decls[i];
        const Row& r = rows[i];
        // A freestanding macro has no name of its own to tell it from another, so the hash of its
        // text stands in the key. Editing the preview therefore gives a new key, not the old key
        // with a new body.
        std::string key = r.key ? r.key : "|macro|Preview|" + hash(previewText);
        EXPECT_EQ(d.key, key) << i;
        EXPECT_EQ(d.kind, r.kind) << key;
        EXPECT_EQ(d.name, r.name) << key;
        if (r.hashedText) {
            EXPECT_EQ(d.bodyHash, hash(*r.hashedText)) << key;
        }
        if (r.defaultsText) {
            ASSERT_TRUE(d.defaultsHash) << key;
            EXPECT_EQ(*d.defaultsHash, hash(*r.defaultsText)) << key;
        } else if (d.kind != K::function && d.kind != K::initializer) {
            // Kinds other than functions and initialisers must carry no defaults hash; that
            // includes the subscript, although it has parameters.
            EXPECT_FALSE(d.defaultsHash) << key;
        }
        EXPECT_FALSE(d.condition) << key;
    }
    // The initialiser's row leaves its body open, so it is checked here. Hashing normalises
    // whitespace, so this one-line text matches whatever line breaks the fixture has.
    EXPECT_EQ(find(m, "Counter|init|(count: Int)")->bodyHash, hash("{ self.count = count }"));
    // The path names the container, not the declaration itself: Mode lies in Counter, and its
    // cases lie in Counter.Mode. The reset function is written in an extension and still gets the
    // extended type's path.
    EXPECT_EQ(find(m, "Counter|type|Mode")->typePath, "Counter");
    EXPECT_EQ(find(m, "Counter.Mode|case|a|")->typePath, "Counter.Mode");
    EXPECT_EQ(find(m, "Counter|func|reset()|()")->typePath, "Counter");
    // Lines count from 1, so adding or removing lines above reset() in the fixture moves this
    // number.
    EXPECT_EQ(m.line(find(m, "Counter|func|reset()|()")->node), 31);
}

// How keys and hashes answer to edits: each pair of texts and what must stay or change.
TEST(SourceModel, EditsAgainstKeysAndHashes) {
    // The flag sameKeys compares the whole key lists, but sameBody looks at the last record alone,
    // so the declaration under test has to come last in both texts.
    struct Case {
        const char* what;
        const char* before;
        const char* after;
        bool sameKeys;
        bool sameBody;
    };
    // A changed key means another declaration, and a changed body hash under the same key means an
    // edit in place. Comments count as body text because only whitespace is normalised. Labels and
    // inner parameter names are both part of the key, while a function's access level is in
    // neither.
    const std::vector<Case> cases = {
        {"re-indenting a body", "struct T { func f() { let a = 1\n return a } }",
         "struct T {\n    func f() {\n        let a = 1\n        return a\n    }\n}", true, true},
        {"a comment inside a body", "struct T { func f() { g() } }", "struct T { func f() { g() // why\n } }", true, false},
        {"a+b against a + b", "struct T { func f() -> Int { a+b } }", "struct T { func f() -> Int { a + b } }", true, false},
        {"a changed default value", "struct T { func f(a: Int = 1) {} }", "struct T { func f(a: Int = 2) {} }", true, true},
        {"a renamed label", "struct T { func f(a: Int) {} }", "struct T { func f(b: Int) {} }", false, true},
        {"a renamed second name", "struct T { func f(a x: Int) {} }", "struct T { func f(a y: Int) {} }", false, true},
        {"class against static", "class T { class func f() {} }", "class T { static func f() {} }", true, true},
        {"private against public", "struct T { private func f() {} }", "struct T { public func f() {} }", true, true},
        {"observers of a stored property", "struct T { var x = 0 { didSet { a() } } }",
         "struct T { var x = 0 { didSet { b() } } }", true, false},
        {"a protocol requirement", "protocol P { func a() }", "protocol P { func b() }", true, false},
    };
    for (const Case& c : cases) {
        SourceModel a(c.before, "/p/F.swift"), b(c.after, "/p/F.swift");
        ASSERT_FALSE(a.hasErrors()) << c.what;
        ASSERT_FALSE(b.hasErrors()) << c.what;
        EXPECT_EQ(keys(a) == keys(b), c.sameKeys) << c.what << ": " << ::testing::PrintToString(keys(a)) << " / "
                                                  << ::testing::PrintToString(keys(b));
        ASSERT_FALSE(a.decls.empty());
        EXPECT_EQ(a.decls.back().bodyHash == b.decls.back().bodyHash, c.sameBody) << c.what;
    }

    // The table shows that a new default value leaves both the key and the body hash alone, so the
    // defaults hash is the one place where this edit can be seen.
    SourceModel one("struct T { func f(a: Int = 1) {} }", "/p/F.swift"), two("struct T { func f(a: Int = 2) {} }", "/p/F.swift");
    EXPECT_NE(one.decls.back().defaultsHash, two.decls.back().defaultsHash);
    // Written as class func, yet the key says static: the two spellings share one key, which is
    // why the table expects no change between them.
    EXPECT_EQ(keys(SourceModel("class T { class func f() {} }", "p")), (std::vector<std::string>{"|type|T", "T|func|static f()|()"}));
    // For a type, the access level does count: it goes into the header hash, though not into the
    // key. For the function in the table it goes into neither.
    SourceModel hidden("struct T {}", "p"), shown("public struct T {}", "p");
    EXPECT_EQ(hidden.decls[0].key, shown.decls[0].key);
    EXPECT_NE(hidden.decls[0].bodyHash, shown.decls[0].bodyHash);
    // Requirements get no records of their own. They are part of the protocol's body hash, which
    // is why renaming one in the table changes the body and not the keys.
    SourceModel proto("protocol P { func a() }", "p");
    EXPECT_EQ(keys(proto), (std::vector<std::string>{"|proto|P"}));
}

TEST(SourceModel, PropertyBindings) {
    SourceModel m(R"(struct T {
    var a = 1, b: Int = 2
    var observed: Int = 0 { willSet { print(newValue) } didSet { } }
    var both: Int { get { 1 } set { } }
    var empty: Int { }
    var bare: Int { 1 }
    lazy private(set) var lazyOne = [Int]()
}
var v: Int { 3 }
let (x, y) = (1, 2)
)", "/p/F.swift");
    ASSERT_FALSE(m.hasErrors());
    using K = DeclInfo::Kind;
    // The accessors decide the kind. Observers leave a property stored, while a getter, a bare
    // body or even empty braces make it computed. At the top level a computed variable has the
    // kind word var and a stored one global, and a tuple pattern is named as it is written.
    std::map<std::string, K> expected = {
        {"T|stored|a||", K::stored},          {"T|stored|b|Int|", K::stored}, {"T|stored|observed|Int|", K::stored},
        {"T|var|both|Int", K::computed},      {"T|var|empty|Int", K::computed}, {"T|var|bare|Int", K::computed},
        {"T|stored|lazyOne||", K::stored},   {"|var|v|Int", K::computed},     {"|global|(x, y)|", K::global},
    };
    for (const auto& [key, kind] : expected) {
        const DeclInfo* d = find(m, key);
        ASSERT_TRUE(d) << key << " in " << ::testing::PrintToString(keys(m));
        EXPECT_EQ(d->kind, kind) << key;
    }
    const DeclInfo* a = find(m, "T|stored|a||");
    const DeclInfo* b = find(m, "T|stored|b|Int|");
    // Both bindings of one statement point to the same node, so the node's text cannot tell them
    // apart. Each hash covers its own initial value: "= 1" for a, without anything of b.
    EXPECT_EQ(a->node.text(), "var a = 1, b: Int = 2");
    EXPECT_EQ(b->node.text(), a->node.text());
    EXPECT_EQ(a->bodyHash, hash("= 1"));
    // The initial value and the observer block are joined without a blank, "= 0{", and the hash
    // depends on that exact text. Including the block is what makes an edit to an observer
    // visible.
    EXPECT_EQ(find(m, "T|stored|observed|Int|")->bodyHash,
              hash("= 0{ willSet { print(newValue) } didSet { } }"));
}

TEST(SourceModel, TypePathsOfNestedTypesAndExtensions) {
    SourceModel m(R"(struct Outer {
    struct Inner {
        func f() {}
    }
}
extension Outer.Inner {
    func g() {}
}
)", "/p/F.swift");
    ASSERT_FALSE(m.hasErrors());
    // Members of the extension get the same container as members written in the type itself, so f
    // and g both start with Outer.Inner. The two empty parts after the extension's name are its
    // conformances and its where clause.
    EXPECT_EQ(keys(m), (std::vector<std::string>{"|type|Outer", "Outer|type|Inner", "Outer.Inner|func|f()|()",
                                                 "|ext|Outer.Inner||", "Outer.Inner|func|g()|()"}));
    // An extension written inside a type (the compiler rejects it, the model still walks it).
    SourceModel nested("struct A {\n    extension Outer.Inner {\n        func h() {}\n    }\n}\n", "p");
    // Looked up by name so that the test fixes the path alone and not the rest of the key.
    const DeclInfo* h = nullptr;
    for (const DeclInfo& d : nested.decls)
        if (d.name == "h") h = &d;
    ASSERT_TRUE(h);
    // The dotted name of the extension is appended to the enclosing path: A, then Outer.Inner.
    EXPECT_EQ(h->typePath, "A.Outer.Inner");
}

TEST(SourceModel, OtherDeclarationKinds) {
    SourceModel m(R"(class C {
    deinit { cleanup() }
}
enum E { case x(Int, label: String), y }
infix operator <>: AdditionPrecedence
)", "/p/F.swift");
    ASSERT_FALSE(m.hasErrors());
    const DeclInfo* deinit = find(m, "C|deinit");
    ASSERT_TRUE(deinit);
    // The hashed body includes its braces, as it does for functions.
    EXPECT_EQ(deinit->bodyHash, hash("{ cleanup() }"));
    const DeclInfo* x = find(m, "E|case|x|(Int, label: String)");
    const DeclInfo* y = find(m, "E|case|y|");
    ASSERT_TRUE(x && y);
    // Cases declared on one line share a node, like the bindings of one var. The associated values
    // of x go into its key, and y has neither values nor a raw value, so it hashes as empty text.
    EXPECT_EQ(x->node.text(), y->node.text());
    EXPECT_EQ(y->bodyHash, hash(""));
    // A declaration without a kind of its own is not dropped. It becomes a macroOther record named
    // "?" whose key holds the hash of its text, so any edit other than whitespace gives a new key.
    const DeclInfo& op = m.decls.back();
    EXPECT_EQ(op.kind, DeclInfo::Kind::macroOther);
    EXPECT_EQ(op.name, "?");
    EXPECT_EQ(op.key, "|other|" + hash("infix operator <>: AdditionPrecedence"));
}

TEST(SourceModel, ImportUnderElse) {
    SourceModel m("#if A\nimport X\n#else\nimport Y\n#endif\n", "p");
    // An #else has no condition to quote, so it is written as the negation of the branch before
    // it. Each import gets a complete #if and #endif of its own and can be compared by itself.
    EXPECT_EQ(m.imports, (std::vector<std::string>{"#if A\nimport X\n#endif", "#if !(A)\nimport Y\n#endif"}));
}

TEST(SourceModel, ConditionsOfDirectives) {
    SourceModel m(R"(#if A
import X
#elseif B
import Y
#else
import Z
#endif
#if D
struct T {
    #if A
    func a() {}
    #elseif B
    func b() {}
    #else
    func c() {}
    #if os(iOS) && DEBUG // nested
    func d() {}
    #endif
    #endif
    func e() {}
}
#endif
func top() {}
#if os(iOS)
@MainActor
#endif
final class Attributed {}
let s = """
#if NOT_A_DIRECTIVE
"""
)", "/p/F.swift");
    ASSERT_FALSE(m.hasErrors()) << m.tree->firstErrorLine().value_or(0);
    EXPECT_EQ(m.imports, (std::vector<std::string>{"#if A\nimport X\n#endif", "#if !(A) && (B)\nimport Y\n#endif",
                                                   "#if !(A) && !(B)\nimport Z\n#endif"}));
    // A branch negates those before it, so #elseif B after #if A reads !(A) && (B). Nesting joins
    // outer and inner, each in brackets: d() lies under D, then the #else, then the os(iOS) test,
    // whose trailing comment is dropped. An #if around just an attribute puts no condition on the
    // class, and one inside a string literal is not a directive.
    std::map<std::string, std::optional<std::string>> expected = {
        {"|type|T", "D"},
        {"T|func|a()|()", "(D) && (A)"},
        {"T|func|b()|()", "(D) && (!(A) && (B))"},
        {"T|func|c()|()", "(D) && (!(A) && !(B))"},
        {"T|func|d()|()", "((D) && (!(A) && !(B))) && (os(iOS) && DEBUG)"},
        {"T|func|e()|()", "D"},
        {"|func|top()|()", std::nullopt},
        {"|type|Attributed", std::nullopt},
        {"|global|s|", std::nullopt},
    };
    for (const auto& [key, condition] : expected) {
        // A declaration under #if carries its branch in its key.
        const DeclInfo* d = find(m, condition ? key + "|#if " + *condition : key);
        ASSERT_TRUE(d) << key << " in " << ::testing::PrintToString(keys(m));
        EXPECT_EQ(d->condition, condition) << key;
    }
}

TEST(SourceModel, OwnInitTypes) {
    SourceModel m(fixture("Controllers.swift"), "/p/Controllers.swift");
    ASSERT_FALSE(m.hasErrors());
    // nibName:bundle:, coder: and convenience initialisers do not count.
    EXPECT_TRUE(m.ownInitTypes().empty());
    // T has two initialisers and is listed once. V has none but init(coder:) and is left out. The
    // result follows the order of the source.
    SourceModel two("struct T { init() {}\n init(a: Int) {} }\nclass V { init(coder: Int) {} }\nstruct W { init(x: Int) {} }",
                    "p");
    EXPECT_EQ(two.ownInitTypes(), (std::vector<std::string>{"T", "W"}));
}

// A file that does not parse still gives a model, and says so: the planner must never take it
// for an unchanged file.
TEST(SourceModel, UnparsableFileStillGivesAModel) {
    for (const char* text : {"func (((", "struct T { func f( { }\nfunc g() {}", "}}}} @@@ let", "\x01\x02 struct"}) {
        SourceModel m(text, "/p/Broken.swift");
        EXPECT_TRUE(m.hasErrors()) << text;
        EXPECT_TRUE(m.tree->firstErrorLine()) << text;
        // Whatever records survive still carry a full hash of 16 hex digits, so code that compares
        // hashes needs no special case for a broken file.
        for (const DeclInfo& d : m.decls) EXPECT_EQ(d.bodyHash.size(), 16u);
    }
    SourceModel partly("struct T { func f( { }\nfunc g() {}", "p");
    EXPECT_TRUE(partly.hasErrors());
    // A broken body keeps its key, so only the mark tells the planner the edit is not harmless.
    SourceModel good("struct T { func f() { let x = 1 } }", "p"), broken("struct T { func f() { let x = } }", "p");
    EXPECT_FALSE(good.hasErrors());
    EXPECT_TRUE(broken.hasErrors());
    EXPECT_EQ(keys(good), keys(broken));
    // An empty file is valid Swift: no errors and no records. It must not look like a file that
    // failed to parse.
    SourceModel empty("", "p");
    EXPECT_FALSE(empty.hasErrors());
    EXPECT_TRUE(empty.decls.empty());
}

// Every Swift file we ship or test with parses without error nodes: the fixtures, the project
// templates and the sample app, wherever it sits in the tree.
TEST(SwiftSyntax, ParsesTheProjectsSwiftFilesWithoutErrors) {
    namespace fs = std::filesystem;
    const std::string source = pevra::testkit::sourceDir();
    const std::string fixtures = pevra::testkit::fixturesDir();
    // Files that are not Swift on purpose: a "broken" folder, or one listed here with its reason.
    const std::vector<std::string> notSwift = {
        fixtures + "/projects/Notes/Notes/Scratch.swift",  // left out of its target, does not compile
    };
    // The exclusions come first because they lie below the fixtures folder, which the prefix test
    // would otherwise accept. Calling rfind with position 0 asks whether the path starts with the
    // text, and the added slash keeps out a sibling folder with a longer name. The word Sample may
    // stand anywhere in the path, in a folder's name too.
    auto wanted = [&](const std::string& path) {
        if (path.find("/broken/") != std::string::npos) return false;
        if (std::find(notSwift.begin(), notSwift.end(), path) != notSwift.end()) return false;
        if (path.rfind(fixtures + "/", 0) == 0 || path.rfind(source + "/templates/", 0) == 0) return true;
        return path.find("Sample") != std::string::npos;
    };
    int parsed = 0;
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().filename().string();
        // Folders starting with "build" are passed over at the top level alone, so a deeper folder
        // of that name is still searched. The recursion has to be switched off before the loop's
        // ++it, which would otherwise step into the folder.
        if (it->is_directory() && (name == ".git" || name == ".cache" || (it.depth() == 0 && name.rfind("build", 0) == 0))) {
            it.disable_recursion_pending();
            continue;
        }
        std::string path = it->path().string();
        if (!it->is_regular_file() || it->path().extension() != ".swift" || !wanted(path)) continue;
        auto text = Files::read(path);
        ASSERT_TRUE(text);
        // Template texts hold {{NAME}} placeholders where a new project's names go.
        std::string swift = std::regex_replace(*text, std::regex(R"(\{\{[A-Za-z_]+\}\})"), "Placeholder");
        auto tree = SyntaxTree::parse(swift);
        EXPECT_FALSE(tree->hasErrors()) << path << " line " << tree->firstErrorLine().value_or(0);
        ++parsed;
    }
    // Without this the test would pass when the search finds nothing, for instance after the
    // folders have moved.
    EXPECT_GE(parsed, 5);  // our own fixtures at least
}

TEST(SwiftSyntax, FacadeAnswersInSwiftTerms) {
    auto tree = SyntaxTree::parse(R"(/// Doc.
// More.
@MainActor public final class Model<T>: Base, P where T: Q {
    @Published private(set) var x: Int = 0
    func f(_ a: inout Int, b c: @escaping () -> Void = {}, rest: Int...) async throws -> [T] { [] }
    init?(v: Int) {}
}
)");
    ASSERT_FALSE(tree->hasErrors());
    auto decls = tree->statements();
    ASSERT_EQ(decls.size(), 1u);
    const SyntaxNode& cls = decls[0];
    EXPECT_EQ(cls.kind(), SyntaxKind::classDecl);
    EXPECT_EQ(cls.name(), "Model");
    EXPECT_EQ(cls.attributeNames(), (std::vector<std::string>{"MainActor"}));
    EXPECT_EQ(cls.keyword(), "class");
    EXPECT_EQ(cls.modifiers(), (std::vector<std::string>{"public", "final"}));
    EXPECT_EQ(cls.modifiersText().text, "public final");
    EXPECT_EQ(cls.genericParameterClause().text, "<T>");
    EXPECT_EQ(cls.inheritanceClause().text, ": Base, P");
    EXPECT_EQ(cls.genericWhereClause().text, "where T: Q");
    EXPECT_EQ(cls.line(), 3);
    // The two comments are 8 characters each and the line break between them makes 17, so the text
    // starts at the first comment and keeps both.
    EXPECT_EQ(cls.textWithLeadingComments().substr(0, 17), "/// Doc.\n// More.");
    // Same clause as above, without the colon.
    EXPECT_EQ(SourceModel::inheritanceText(cls), "Base, P");

    auto members = cls.members();
    ASSERT_EQ(members.size(), 3u);
    auto bindings = members[0].bindings();
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].pattern.text, "x");
    EXPECT_EQ(bindings[0].type.text, "Int");
    EXPECT_EQ(bindings[0].initializer.text, "= 0");
    // Attributes and modifiers are kept apart, and private(set) stays one modifier with its
    // argument.
    EXPECT_EQ(members[0].attributesText().text, "@Published");
    EXPECT_EQ(members[0].modifiers(), (std::vector<std::string>{"private(set)"}));
    EXPECT_EQ(members[0].keyword(), "var");

    const SyntaxNode& f = members[1];
    auto params = f.parameters();
    ASSERT_EQ(params.size(), 3u);
    // The underscore is reported as it is written, not as an empty label, and the inner name comes
    // separately. For b c the label is b.
    EXPECT_EQ(params[0].firstName, "_");
    EXPECT_EQ(params[0].secondName, "a");
    EXPECT_EQ(params[0].type.text, "inout Int");
    EXPECT_EQ(params[1].firstName, "b");
    EXPECT_EQ(params[1].type.text, "@escaping () -> Void");
    EXPECT_EQ(params[1].defaultValue.text, "{}");
    // The dots are held apart from the type, so code that prints a parameter again has to add
    // both.
    EXPECT_EQ(params[2].ellipsis.text, "...");
    EXPECT_EQ(f.effectSpecifiers().text, "async throws");
    EXPECT_EQ(f.returnClause().text, "-> [T]");
    EXPECT_EQ(f.body().text, "{ [] }");
    // The default " = {}" of b is gone while the dots of rest stay, and the clauses follow each
    // other without blanks. This is the signature text used in keys, so its exact spacing matters.
    EXPECT_EQ(SourceModel::signatureWithoutDefaults(f),
              "(_ a: inout Int, b c: @escaping () -> Void, rest: Int...)async throws-> [T]");
    // Three parameters give three slots with two bars between them; only the middle one has a
    // default.
    EXPECT_EQ(SourceModel::defaultsText(f), "|{}|");
    EXPECT_EQ(members[2].optionalMark().text, "?");
    // Spans point into the source.
    TextSpan body = f.body();
    // The span's begin and end are positions in the whole source, so slicing the tree's text with
    // them must give back the body.
    EXPECT_EQ(tree->slice(body.begin, body.end), body.text);
}

TEST(SwiftSyntax, GrammarLoadsInThisTreeSitter) {
    // Nothing returned means that the grammar can be used; otherwise the result holds the
    // complaint.
    EXPECT_EQ(SyntaxTree::checkGrammar(), std::nullopt);
    EXPECT_NE(SyntaxTree::grammarDescription().find("language version 15"), std::string::npos);
}

// Swift as people write it today parses without errors and gives the keys of its declarations.
TEST(SourceModel, CurrentSwiftForms) {
    // The keys listed must be present, but a row need not list every record: the one for "some and
    // any" leaves out the type V itself.
    struct Row {
        const char* form;
        std::string source;
        std::vector<std::string> keys;
    };
    // Several keys show where newer syntax ends up. The thrown type stays with throws in the
    // signature, parameter packs follow the parameter list, and @ObservationIgnored fills the
    // attribute part of a stored property, while nonisolated(unsafe) does not appear in the key at
    // all.
    const std::vector<Row> rows = {
        {"typed throws", "func load() throws(LoadError) -> Data { Data() }",
         {"|func|load()|()throws(LoadError)-> Data"}},
        {"nonisolated(unsafe)", "nonisolated(unsafe) var cache = 1\nclass C {\n    nonisolated(unsafe) static var shared = C()\n}",
         {"|global|cache|", "C|stored|static shared||"}},
        {"~Copyable, consuming and borrowing",
         "struct Token: ~Copyable {\n    consuming func use() {}\n    borrowing func peek() {}\n}\n"
         "func take(_ s: consuming String, _ t: borrowing String) {}",
         {"|type|Token", "Token|func|use()|()", "Token|func|peek()|()",
          "|func|take(_:_:)|(_ s: consuming String, _ t: borrowing String)"}},
        {"member macro", "struct S {\n    #declare(1)\n    var a = 1\n}",
         {"|type|S", "S|macro|declare|" + hash("#declare(1)"), "S|stored|a||"}},
        {"#Preview", "#Preview(\"Light\") {\n    Text(\"\")\n}", {"|macro|Preview|" + hash("#Preview(\"Light\") {\n    Text(\"\")\n}")}},
        {"if and switch expressions",
         "let y = if flag { 1 } else { 2 }\nfunc name(_ x: Int) -> String {\n    switch x {\n    case 0: \"zero\"\n    default: \"many\"\n    }\n}",
         {"|global|y|", "|func|name(_:)|(_ x: Int)-> String"}},
        {"parameter packs",
         "func all<each T>(_ v: repeat each T) {}\nstruct Tuple<each T> {\n    var v: (repeat each T)\n}",
         {"|func|all(_:)|(_ v: repeat each T)<each T>", "|type|Tuple", "Tuple|stored|v|(repeat each T)|"}},
        {"@Observable", "@Observable\nfinal class Store {\n    var count = 0\n    @ObservationIgnored var cache = 0\n}",
         {"|type|Store", "Store|stored|count||", "Store|stored|cache||@ObservationIgnored"}},
        {"some and any", "struct V: View {\n    var p: any Shape = Circle()\n    var body: some View { Text(\"\") }\n}",
         {"V|stored|p|any Shape|", "V|var|body|some View"}},
        {"async let", "func load() async throws {\n    async let a = fetch()\n    _ = try await a\n}",
         {"|func|load()|()async throws"}},
        {"regex literals", "let r = /[a-z]+/\nlet e = #/\\d+ (?<n>x)/#", {"|global|r|", "|global|e|"}},
    };
    for (const Row& row : rows) {
        SourceModel m(row.source, "/p/F.swift");
        EXPECT_FALSE(m.hasErrors()) << row.form << " line " << m.tree->firstErrorLine().value_or(0);
        for (const std::string& key : row.keys)
            EXPECT_TRUE(find(m, key)) << row.form << ": " << key << " in " << ::testing::PrintToString(keys(m));
    }
}

// A freestanding macro among a type's members belongs to that type, and so do the members after it.
TEST(SourceModel, MacroAmongMembers) {
    // The literal needs its own delimiter because the Swift text contains a closing bracket
    // followed by a quote, in "#notAMacro()", which would end a plain raw string. The "}" inside
    // the argument of #declare is there as a trap: a brace within a string must not close the
    // type.
    SourceModel m(R"swift(struct Outer {
    #first
    #declare<Int>(1, "}") { x in x }
    var a = 1
    enum Mode {
        case x
        #cases("y")
        case z
    }
    #if DEBUG
    #debugOnly()
    #endif
    func f() {
        #assert(true)
        let s = "#notAMacro()"
    }
}
#Preview { Outer() }
)swift", "/p/F.swift");
    ASSERT_FALSE(m.hasErrors()) << m.tree->firstErrorLine().value_or(0);
    // An empty text means that the node's text is not compared, as for f(), whose body spans
    // several lines.
    struct Row {
        std::string key;
        std::string typePath;
        std::string text;
        std::optional<std::string> condition;
    };
    const std::vector<Row> rows = {
        {"Outer|macro|first|" + hash("#first"), "Outer", "#first", std::nullopt},
        {"Outer|macro|declare|" + hash("#declare<Int>(1, \"}\") { x in x }"), "Outer", "#declare<Int>(1, \"}\") { x in x }",
         std::nullopt},
        {"Outer|stored|a||", "Outer", "var a = 1", std::nullopt},
        {"Outer.Mode|macro|cases|" + hash("#cases(\"y\")"), "Outer.Mode", "#cases(\"y\")", std::nullopt},
        {"Outer.Mode|case|z|", "Outer.Mode", "case z", std::nullopt},
        {"Outer|macro|debugOnly|" + hash("#debugOnly()"), "Outer", "#debugOnly()", "DEBUG"},
        {"Outer|func|f()|()", "Outer", "", std::nullopt},
        {"|macro|Preview|" + hash("#Preview { Outer() }"), "", "#Preview { Outer() }", std::nullopt},
    };
    for (const Row& row : rows) {
        const DeclInfo* d = find(m, row.condition ? row.key + "|#if " + *row.condition : row.key);
        ASSERT_TRUE(d) << row.key << " in " << ::testing::PrintToString(keys(m));
        EXPECT_EQ(d->typePath, row.typePath) << row.key;
        EXPECT_EQ(d->condition, row.condition) << row.key;
        if (!row.text.empty()) {
            EXPECT_EQ(d->node.text(), row.text) << row.key;
        }
        if (d->kind == DeclInfo::Kind::macroOther) {
            // A macro's line and span must count from the start of the file, even when the macro
            // lies deep inside nested types, and its node must be free of errors.
            EXPECT_EQ(d->node.line(), m.tree->lineAt(d->node.span().begin));
            EXPECT_FALSE(d->node.hasError());
        }
    }
    // In source order, and nothing of the function body is a member.
    std::vector<std::string> names;
    // The list is compared whole, so a record for #assert, s or #notAMacro would fail here. It
    // also shows that x and z keep their places on either side of the macro between them.
    for (const DeclInfo& d : m.decls) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Outer", "first", "declare", "a", "Mode", "x", "cases", "z", "debugOnly",
                                               "f", "Preview"}));
    // One that never closes is left to the grammar, which reports it.
    EXPECT_TRUE(SourceModel("struct S {\n    #declare(1\n    var a = 1\n}\n", "p").hasErrors());
}

// Half-typed text ends with a model, however the parser fares; a saved file never freezes a session.
TEST(SourceModel, HalfTypedTextEnds) {
    for (const char* text : {"struct V: View {\n  var body: some View {\n    VStack(){ Text\n", "{e(){e",
                             "func a() { b() { c", "x { y() { z"}) {
        SourceModel m(text, "/p/Half.swift");
        EXPECT_TRUE(m.hasErrors()) << text;
        // Errors and giving up are two separate states: this text was parsed to its end, so no
        // reason is set.
        EXPECT_FALSE(m.unparsable) << text;
    }
    // Every Swift fixture, template and sample file cut at every 97th byte: each cut gives a model,
    // and one with braces left open is marked.
    namespace fs = std::filesystem;
    int cuts = 0;
    const std::string source = pevra::testkit::sourceDir();
    for (const std::string& root : {pevra::testkit::fixturesDir(), source + "/templates", source + "/Examples"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".swift") continue;
            auto text = Files::read(entry.path().string());
            ASSERT_TRUE(text);
            // Starts at the first cut and stops short of the full length: a file of 200 bytes is
            // cut at 97 and 194. Cuts go by bytes, so one may also fall inside a character or a
            // string literal.
            for (size_t cut = 97; cut < text->size(); cut += 97) {
                std::string half = text->substr(0, cut);
                SourceModel m(half, entry.path().string());
                ++cuts;
                // Only a surplus of opening braces is sure to be an error. A cut with equal counts
                // may fall between two declarations and be valid Swift, so nothing is asked of it.
                if (std::count(half.begin(), half.end(), '{') > std::count(half.begin(), half.end(), '}')) {
                    EXPECT_TRUE(m.hasErrors()) << entry.path() << " cut at " << cut;
                }
            }
        }
    }
    // Guards against folders that hold no Swift files, where the loops would check nothing and
    // still pass.
    EXPECT_GT(cuts, 200);
}

// Past its limit a parse is given up: the model has no records and says why, in the words the
// planner passes on.
TEST(SourceModel, ParseLimit) {
    const std::string text = fixture("TodoApp.swift");
    SourceModel full(text, "/p/TodoApp.swift");
    EXPECT_FALSE(full.unparsable);
    EXPECT_FALSE(full.decls.empty());

    // A limit of zero leaves the parse no room, so it is given up whatever the speed of the
    // machine.
    SourceModel stopped(text, "/p/TodoApp.swift", ParseLimit{0, 0});
    // The message names the file without its folder. A parse that is given up also counts as
    // having errors, so a caller that asks hasErrors alone still notices, and the empty lists keep
    // half-read declarations from being taken for the whole file.
    EXPECT_EQ(stopped.unparsable, "TodoApp.swift took too long to parse (whole file compiled)");
    EXPECT_TRUE(stopped.hasErrors());
    EXPECT_TRUE(stopped.tree->tookTooLong());
    EXPECT_TRUE(stopped.decls.empty());
    EXPECT_TRUE(stopped.imports.empty());
    // The parser is whole again for the next file.
    EXPECT_EQ(keys(SourceModel(text, "p")), keys(full));

    // The limit grows with the file.
    ParseLimit limit;
    // The allowance must keep rising with size over this range, so that a long but ordinary file
    // is not given up for its length alone.
    EXPECT_GT(limit.stepsFor(2'000'000), limit.stepsFor(20'000));
    EXPECT_GT(limit.stepsFor(20'000), limit.stepsFor(0));
}

// Models are plain values: several threads make them at once and agree.
TEST(SourceModel, MadeOnSeveralThreadsAtOnce) {
    const std::string text = fixture("TodoApp.swift");
    // Made on one thread before the others start, as the result that all 80 models have to match.
    const std::vector<std::string> expected = keys(SourceModel(text, "p"));
    std::vector<std::thread> threads;
    // Each thread writes to its own element, so no lock is needed. Mismatches are counted here and
    // checked on the main thread at the end.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                if (keys(SourceModel(text, "p")) != expected) ++mismatches[t];
        });
    // Joining comes before the counts are read, and a thread destroyed without being joined would
    // end the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

/*
 * Covers the rewriting of stored properties into computed ones whose values live beside each
 * instance. The tests follow the steps of that work: whether a property must be refused, which
 * type its initial value shows, what the computed form looks like, and how a whole file is
 * rewritten with the helper functions appended. Most tests parse a small class and take its last
 * stored property. The getters and setters in the expected texts call the functions of the
 * preamble, so those names must agree on both sides.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "source/SideStorage.h"
#include "support/Text.h"

using namespace pevra;

namespace {

// The last stored property of the file's last type: the one an edit added.
const DeclInfo& lastStored(const SourceModel& m) {
    // Walking backwards finds the last one first. The returned reference points into the model's
    // own list, so the model must outlive it.
    for (auto it = m.decls.rbegin(); it != m.decls.rend(); ++it)
        if (it->kind == DeclInfo::Kind::stored) return *it;
    throw std::runtime_error("no stored property");
}

}  // namespace

TEST(SideStorage, PreambleIsTheFixedText) {
    std::string_view p = SideStorage::preamble();
    // Size and both ends are pinned together, so a change in the middle that alters the length is
    // noticed too.
    EXPECT_EQ(p.size(), 740u);
    EXPECT_TRUE(Text::startsWith(p, "\n\n// Pevra: stored properties added live, kept beside each instance until a rebuild.\nimport ObjectiveC\n"));
    EXPECT_TRUE(Text::endsWith(p, ".OBJC_ASSOCIATION_RETAIN_NONATOMIC)\n}\n"));
}

TEST(SideStorage, RefusalTable) {
    struct Row {
        std::string file;
        std::optional<std::string> refusal;
    };
    // This class follows every row. It has no stored properties, so the lookup still lands in the
    // row's own type, and it makes sure that a class elsewhere in the file does not make a
    // struct's property acceptable.
    const std::string other = "class Other {}\n";
    // An empty refusal means the property can be kept beside its instances. Close pairs show where
    // the line runs: @Published is accepted only in an ObservableObject, didSet passes but a
    // willSet that names its value does not, and an optional may lack an initial value because it
    // starts as nil. A call such as makeItems() is refused since its type cannot be read from the
    // text.
    const std::vector<Row> rows = {
        {"struct S {\n    var x = 1\n}\n", "its type is not a class"},
        {"enum E {\n    case a\n    static var x = 1\n    var y = 1\n}\n", "its type is not a class"},
        {"extension Elsewhere {\n    var x = 1\n}\n", "its type is not a class"},
        {"@Model class M {\n    var x = 1\n}\n", "a SwiftData model's stored properties are its schema"},
        {"class C: Codable {\n    var x = 1\n}\n", "the class's coding would leave it out"},
        {"class C: NSObject, NSSecureCoding {\n    var x = 1\n}\n", "the class's coding would leave it out"},
        {"class C {\n    var a = 1, b = 2\n}\n", "it is declared together with others"},
        {"class C {\n    var (a, b) = (1, 2)\n}\n", "it is declared together with others"},
        {"class C {\n    lazy var cache = [Int]()\n}\n", "it is lazy"},
        {"class C {\n    weak var delegate: Delegate?\n}\n", "it is weak"},
        {"class C {\n    private(set) unowned var owner: Owner\n}\n", "it is unowned"},
        {"class C {\n    @State var x = 0\n}\n", "of its @State attribute"},
        {"class C {\n    @Published var x = 0\n}\n", "@Published outside an ObservableObject"},
        {"class C: ObservableObject {\n    @Published var x = 0\n}\n", std::nullopt},
        {"@Observable class C {\n    @ObservationIgnored var x = 0\n}\n", std::nullopt},
        {"class C {\n    #if DEBUG\n    @State\n    #endif\n    var x = 0\n}\n", "of its attributes"},
        {"class C {\n    var x = 0 { willSet(next) { } }\n}\n", "its willSet names its value"},
        {"class C {\n    var x = 0 { didSet { } }\n}\n", std::nullopt},
        {"class C {\n    var items = makeItems()\n}\n", "its type isn't written out"},
        {"class C {\n    var items = Item.make()\n}\n", "its type isn't written out"},
        {"class C {\n    var items = Foo() { 1 }\n}\n", "its type isn't written out"},
        {"class C {\n    var items = [Item]()\n}\n", std::nullopt},
        {"class C {\n    var offset = -4\n}\n", std::nullopt},
        {"class C {\n    let limit: Int\n}\n", "it is a let without a value"},
        {"class C {\n    var name: String?\n}\n", std::nullopt},
        {"class C {\n    var name: String\n}\n", "it has no initial value"},
    };
    for (const Row& row : rows) {
        SourceModel m(row.file + other, "/p/C.swift");
        EXPECT_EQ(SideStorage::refusal(lastStored(m), m), row.refusal) << row.file;
    }
}

TEST(SideStorage, ValueTypesOfSimpleInitialValues) {
    struct Row {
        const char* binding;
        std::optional<std::string> type;
    };
    // A type is found only where the text itself shows it: written out, as a literal, or as a call
    // on a type name. Capital letters decide for calls, so Date() gives Date while date() and
    // outer.Inner() give nothing. A sum like x + 1 gives nothing either, as the type of x is
    // unknown.
    const std::vector<Row> rows = {
        {"var a: [Int] = []", "[Int]"},  {"var a = \"s\"", "String"},     {"var a = 42", "Int"},
        {"var a = -4", "Int"},           {"var a = 0.5", "Double"},       {"var a = false", "Bool"},
        {"var a = Date()", "Date"},      {"var a = Set<String>()", "Set<String>"},
        {"var a = [Item]()", "[Item]"},  {"var a = [String: Int]()", "[String: Int]"},
        {"var a = Outer.Inner()", "Outer.Inner"}, {"var a = outer.Inner()", std::nullopt},
        {"var a = date()", std::nullopt}, {"var a = x + 1", std::nullopt},
        {"var a = [String: [Int]]()", "[String: [Int]]"}, {"var a = [[Int]]()", "[[Int]]"},
        {"var a = [Outer.Item]()", "[Outer.Item]"}, {"var a = [Item(1)]()", std::nullopt},
        {"var a = [x]()", std::nullopt},
    };
    for (const Row& row : rows) {
        SourceModel m(std::string("class C {\n    ") + row.binding + "\n}\n", "/p/C.swift");
        const DeclInfo& d = lastStored(m);
        EXPECT_EQ(SideStorage::valueType(d.node, d.node.bindings().at(0)), row.type) << row.binding;
    }
    EXPECT_TRUE(SideStorage::isOptional("Int?"));
    EXPECT_TRUE(SideStorage::isOptional("(() -> Void)!"));
    EXPECT_TRUE(SideStorage::isOptional("Optional<Int>"));
    // A question mark inside the text is not enough: here it belongs to the element and does not
    // end the type.
    EXPECT_FALSE(SideStorage::isOptional("[Int?]x"));
    EXPECT_FALSE(SideStorage::isOptional(std::nullopt));
}

TEST(SideStorage, ComputedFormsOfTheExamples) {
    SourceModel cart("class Cart {\n    private var count = 0\n}\n", "/p/Cart.swift");
    // The storage key joins module, type and property, and the initial value moves into a closure
    // passed to the getter. The class is not final, so the property is made final; the class Model
    // further down is final and its property gets no such word.
    EXPECT_EQ(SideStorage::computed(lastStored(cart), cart, "Shop"),
              "private final var count: Int { get { __pevraSideGet(self, \"Shop.Cart.count\") { 0 } } "
              "set { __pevraSideSet(self, \"Shop.Cart.count\", newValue) } }");

    SourceModel store("@Observable\nclass Store {\n    var page = 1\n}\n", "/p/Store.swift");
    // Observation must go on working without the macro's own accessors, so the getter reports the
    // access before it reads and the setter wraps the write in a mutation.
    EXPECT_EQ(SideStorage::computed(lastStored(store), store, "Shop"),
              "final var page: Int { get { access(keyPath: \\.page); return __pevraSideGet(self, \"Shop.Store.page\") { 1 } } "
              "set { withMutation(keyPath: \\.page) { __pevraSideSet(self, \"Shop.Store.page\", newValue) } } }");

    SourceModel model("final class Model: ObservableObject {\n    @Published var count = 0 {\n        didSet { print(count) }\n    }\n}\n",
                      "/p/Model.swift");
    // The order in the setter matters: the old value is read before it is overwritten, the change
    // is announced before the write, and the didSet body runs after it. The line break before the
    // closing brace keeps a line comment at the end of such a body from swallowing the brace.
    EXPECT_EQ(SideStorage::computed(lastStored(model), model, "Shop"),
              "var count: Int { get { __pevraSideGet(self, \"Shop.Model.count\") { 0 } } "
              "set { let oldValue = __pevraSideGet(self, \"Shop.Model.count\") { 0 }; objectWillChange.send(); "
              "__pevraSideSet(self, \"Shop.Model.count\", newValue); { print(count)\n}() } }");
}

TEST(SideStorage, ComputedFormDetails) {
    // A refused property yields an empty result, which becomes a marker text here, so that each
    // case can compare plain strings.
    auto computed = [](const std::string& source) {
        SourceModel m(source, "/p/C.swift");
        return SideStorage::computed(lastStored(m), m, "App").value_or("<none>");
    };
    // Ignored by observation: plain accessors.
    EXPECT_EQ(computed("@Observable class C {\n    @ObservationIgnored var n = 0\n}\n"),
              "final var n: Int { get { __pevraSideGet(self, \"App.C.n\") { 0 } } set { __pevraSideSet(self, \"App.C.n\", newValue) } }");
    // "final" once, whatever the property says; a let has no setter; an optional starts as nil.
    EXPECT_TRUE(Text::startsWith(computed("class C {\n    final var n = 0\n}\n"), "final var n: Int {"));
    EXPECT_EQ(computed("final class C {\n    let n = 0\n}\n"), "var n: Int { get { __pevraSideGet(self, \"App.C.n\") { 0 } } }");
    EXPECT_TRUE(Text::contains(computed("final class C {\n    var s: String?\n}\n"), "var s: String? { get { __pevraSideGet(self, \"App.C.s\") { nil } }"));
    // The willSet body runs ahead of the write, the reverse of didSet, and newValue keeps its
    // meaning because it is the setter's own parameter.
    EXPECT_EQ(computed("final class C {\n    var n = 0 { willSet { print(newValue) } }\n}\n"),
              "var n: Int { get { __pevraSideGet(self, \"App.C.n\") { 0 } } set { { print(newValue)\n}(); "
              "__pevraSideSet(self, \"App.C.n\", newValue) } }");
    EXPECT_EQ(computed("struct S {\n    var n = 0\n}\n"), "<none>");
}

TEST(SideStorage, RewriteKeepsLinesAndAppendsThePreambleOnce) {
    std::string source =
        "final class Cart {\n"
        "    var total = 0 {\n"
        "        didSet { print(total) }\n"
        "    }\n"
        "    var note = \"\"\n"
        "    func last() -> Int { 9 }\n"
        "}\n";
    auto out = SideStorage::rewrite(source, "/p/Cart.swift", "Shop", {"Cart|stored|total||", "Cart|stored|note||"});
    ASSERT_TRUE(out);
    EXPECT_TRUE(Text::endsWith(*out, std::string(SideStorage::preamble())));
    // The preamble is cut off first, so the line count below concerns only the file's own text.
    std::string body = out->substr(0, out->size() - SideStorage::preamble().size());
    auto lines = Text::split(body, '\n');
    // The line count must not change, or later code would be reported at the wrong place. The
    // declaration of total covers three lines and must still do so, which leaves note at index 4
    // and last at index 5.
    ASSERT_EQ(lines.size(), Text::split(source, '\n').size());
    EXPECT_EQ(lines[5], "    func last() -> Int { 9 }");
    EXPECT_TRUE(Text::startsWith(lines[4], "    var note: String { get { __pevraSideGet(self, \"Shop.Cart.note\") { \"\" } }"));
    // A key that matches no property gives an empty result instead of the unchanged text.
    EXPECT_FALSE(SideStorage::rewrite(source, "/p/Cart.swift", "Shop", {"Cart|stored|missing||"}));
}

// A file only the compiler's parser reads has no expressions in its model: nothing is kept beside.
TEST(SideStorage, RefusedWhereTheCompilersParserReadTheFile) {
    if (auto problem = SyntaxTree::compilerParserProblem()) GTEST_SKIP() << *problem;
    SourceModel m("class C {\n    func f() { g(()) }\n    var x = 0\n}\n", "/p/C.swift");
    ASSERT_FALSE(m.hasErrors());
    // Guards the premise: if the other parser had read this text, the plain "var x = 0" would be
    // accepted and the refusal below would not be put to the test.
    ASSERT_TRUE(m.tree->fromCompiler());
    EXPECT_EQ(SideStorage::refusal(lastStored(m), m), "its file is read by the compiler's parser");
}

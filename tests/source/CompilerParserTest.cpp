// The compiler's own parser as the second reader of Swift files: valid Swift the fast parser
// rejects still gives a model without errors, and on every file both read the two give the same
// model.
#include <gtest/gtest.h>

#include <filesystem>

#include "source/EditPlanner.h"
#include "source/FileSnapshot.h"
#include "platform/Shell.h"
#include "source/SourceModel.h"
#include "support/Files.h"
#include "support/Text.h"
#include "TestKit.h"

using namespace pevra;

namespace {

std::string describe(const DeclInfo& d) {
    return std::string(DeclInfo::rawValue(d.kind)) + " " + d.key + " body=" + d.bodyHash +
           " defaults=" + d.defaultsHash.value_or("-") + " name=" + d.name + " path=" + d.typePath +
           " if=" + d.condition.value_or("-") + " where=" + d.extensionWhere;
}

std::vector<std::string> describe(const SourceModel& m) {
    std::vector<std::string> out;
    for (const DeclInfo& d : m.decls) out.push_back(describe(d));
    for (const std::string& i : m.imports) out.push_back("import " + i);
    return out;
}

// The files both roads are held to: the toolchain's interfaces and the project's Swift fixtures.
std::vector<std::string> corpus() {
    std::vector<std::string> out;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const std::string& root : {std::string("/opt/swift/usr/lib/swift/linux"), pevra::testkit::fixturesDir()})
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::string p = it->path().string();
            bool interface = p.ends_with(".swiftinterface");
            if (it->is_regular_file() && (interface || p.ends_with(".swift"))) out.push_back(p);
        }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Valid Swift that the fast parser rejects, each alone in a file: the compiler's parser reads it,
// and the model lists the declarations it sees.
TEST(CompilerParser, ValidSwiftTheFastParserRejectsGivesAModel) {
    if (auto problem = SyntaxTree::compilerParserProblem()) GTEST_SKIP() << *problem;
    struct Case {
        const char* text;
        std::vector<std::string> keys;  // the model's keys, in order
    };
    const std::vector<Case> cases = {
        {"g(())\n", {}},
        {"b.map { _ in () }\n", {}},
        {"s.insert((item, ()))\n", {}},
        {"func f(_ x: __owned Int) {}\n", {"|func|f(_:)|(_ x: __owned Int)"}},
        {"__consuming func f() {}\n", {"|func|f()|()"}},
        {"@_lifetime(borrow self) func f() -> Int { 1 }\n", {"|func|f()|()-> Int"}},
        {"@available(iOS 17, *)\n#Preview {\n    Text(\"a\")\n}\n", {"|macro|Preview|"}},
        {"func f() {\n    nonisolated(unsafe) let x = 1\n    print(x)\n}\n", {"|func|f()|()"}},
        {"func f(_ op: nonisolated(nonsending) () async -> Int) {}\n",
         {"|func|f(_:)|(_ op: nonisolated(nonsending) () async -> Int)"}},
        {"func f(op: () async throws -> sending R) {}\n", {"|func|f(op:)|(op: () async throws -> sending R)"}},
        {"func f(value: consuming V) {\n    switch consume value {\n    default: break\n    }\n}\n",
         {"|func|f(value:)|(value: consuming V)"}},
        {"struct S {\n    var _$id: Int { 1 }\n}\n", {"|type|S", "S|var|_$id|Int"}},
        {"g(/Action.view)\n", {}},
        {"let y\u00b2 = 1\n", {"|global|y\u00b2|"}},
        {"func f(n: Int) {\n    switch n {\n    case (n / 2 + 1)...: break\n    default: break\n    }\n}\n",
         {"|func|f(n:)|(n: Int)"}},
        {"var final = 1; final = 2\n", {"|global|final|"}},
        {"let total = a.Swift::reduce(0, +)\n", {"|global|total|"}},
        {"g(to: (@Sendable (Int) -> Void).self)\n", {}},
        {"@_silgen_name(\"x\") func g(_ a: Int)\nstruct After {\n    func h() {}\n}\n",
         {"|func|g(_:)|(_ a: Int)", "|type|After", "After|func|h()|()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SourceModel m(c.text, "/p/Snippet.swift");
        EXPECT_FALSE(m.hasErrors());
        std::vector<std::string> keys;
        for (const DeclInfo& d : m.decls) keys.push_back(Text::startsWith(d.key, "|macro|") ? d.key.substr(0, 15) : d.key);
        EXPECT_EQ(keys, c.keys);
    }
    // Text neither parser can place stays an error.
    EXPECT_TRUE(SourceModel("struct T { func f( { }\n", "/p/Broken.swift").hasErrors());
}

// On every file both roads read, they give the same model: declarations, keys, hashes,
// conditions and imports.
TEST(CompilerParser, BothRoadsGiveTheSameModel) {
    if (auto problem = SyntaxTree::compilerParserProblem()) GTEST_SKIP() << *problem;
    int compared = 0, interfaces = 0;
    for (const std::string& path : corpus()) {
        auto text = Files::read(path);
        if (!text) continue;
        auto fast = SyntaxTree::parse(*text);
        if (fast->hasErrors() || fast->tookTooLong()) continue;
        auto compiled = SyntaxTree::parseWithCompiler(*text);
        if (!compiled) continue;
        SCOPED_TRACE(path);
        SourceModel a(fast, path), b(compiled, path);
        auto da = describe(a), db = describe(b);
        EXPECT_EQ(da.size(), db.size());
        for (size_t i = 0; i < std::min(da.size(), db.size()); ++i)
            if (da[i] != db[i]) {
                ADD_FAILURE() << "first difference at " << i << ":\n  fast:     " << da[i] << "\n  compiler: " << db[i];
                break;
            }
        EXPECT_EQ(a.snapshot(1).decls, b.snapshot(1).decls);
        ++compared;
        if (Text::endsWith(path, ".swiftinterface")) ++interfaces;
    }
    EXPECT_GE(compared, 20);
    EXPECT_GE(interfaces, 4);
}

namespace {

// Items both parsers read, repeated so that rejected items are a small part of a file (and the
// keys of the second copy get their "#2").
std::string accepted() {
    return "/// A model.\n@Observable\nfinal class Model: Identifiable {\n    var count = 0 // how many\n"
           "    var doubled: Int { count * 2 }\n    init(count: Int = 1) { self.count = count }\n"
           "    func bump(by step: Int = 1) -> Int { count += step; return count }\n}\n\n"
           "extension Model: Equatable {\n    static func == (a: Model, b: Model) -> Bool { a.count == b.count }\n}\n\n"
           "enum Mode: Int { case a = 1, b }\n\n#if DEBUG\nfunc dump() { print(1) }\n#else\nfunc dump() {}\n#endif\n\n"
           "struct Row: View {\n    @State private var value = 2\n    var body: some View {\n        Text(\"\\(value)\")\n    }\n}\n";
}

std::vector<std::string> describeWithPlaces(const SourceModel& m) {
    std::vector<std::string> out = describe(m);
    for (const DeclInfo& d : m.decls)
        out.push_back(d.key + " lines " + std::to_string(d.node.line()) + "-" + std::to_string(d.node.endLine()) +
                      " column " + std::to_string(d.node.tree().columnAt(d.node.span().begin)));
    return out;
}

}  // namespace

// Where the fast parser rejects some top-level items, only those (with the `#if` blocks around
// them) go to the compiler's parser, and the model equals the one of the whole file read by it:
// keys, hashes, lines and columns. Where the pieces cannot be cut, or are much
// of the file, the whole file is read.
TEST(CompilerParser, RejectedPiecesGiveTheWholeFileModel) {
    if (auto problem = SyntaxTree::compilerParserProblem()) GTEST_SKIP() << *problem;
    const std::string a = accepted() + "\n" + accepted() + "\n" + accepted() + "\n";
    struct Case {
        const char* name;
        std::string text;
        size_t pieces;  // 0: the whole file is read
    };
    const std::vector<Case> cases = {
        {"one in the middle", a + "let x = 1 // trailing\n/// Doc.\n// more\nfunc bad() { g(()) }\n" + a, 1},
        {"first and last", "struct S {\n    var _$id: Int { 1 }\n}\n" + a + a + "@_silgen_name(\"x\") func g(_ a: Int)\n", 2},
        {"adjacent ones merge", a + "func f(_ x: __owned Int) {}\n/* between */\nlet y\u00b2 = 1\n" + a, 1},
        {"several apart", a + "g(())\n" + a + "__consuming func f() {}\n" + a + "b.map { _ in () }\n" + a, 3},
        {"inside an #if block", a + "#if DEBUG\nfunc ok() {}\n#if os(iOS)\nfunc f(_ x: __owned Int) {}\n#endif\n"
                                    "#else\nfunc ok() { }\n#endif\n" + a, 1},
        {"two on one line", a + "let z = 1; g(())\n" + a, 1},
        {"directive line before it", a + "#if DEBUG\nlet d = 1\n#endif\n// c\nstruct S {\n    var _$id: Int { 1 }\n}\n" + a, 1},
        {"key path operator rewritten", a + "let k = \\Model.count!\ng(())\n" + a, 1},
        {"most of the file", "g(())\nstruct S {\n    var _$id: Int { 1 }\n}\n", 0},
        {"block comment before the cut", a + "let c = 1 /* a\n b */\ng(())\n" + a, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceModel pieces(c.text, "/p/Mixed.swift");
        auto whole = SyntaxTree::parseWithCompiler(c.text);
        ASSERT_TRUE(whole);
        SourceModel b(whole, "/p/Mixed.swift");
        EXPECT_FALSE(pieces.hasErrors());
        EXPECT_TRUE(pieces.tree->fromCompiler());
        EXPECT_EQ(pieces.tree->compilerPieces(), c.pieces);
        EXPECT_GE(pieces.decls.size(), 2u);
        auto da = describeWithPlaces(pieces), db = describeWithPlaces(b);
        EXPECT_EQ(da.size(), db.size());
        for (size_t i = 0; i < std::min(da.size(), db.size()); ++i)
            if (da[i] != db[i]) {
                ADD_FAILURE() << "first difference at " << i << ":\n  pieces: " << da[i] << "\n  whole:  " << db[i];
                break;
            }
        EXPECT_EQ(pieces.snapshot(1).decls, b.snapshot(1).decls);
    }
    // A rejected item neither parser reads leaves the file with its errors, planned whole.
    SourceModel broken(a + "struct T { func f( { }\n" + a, "/p/Broken.swift");
    EXPECT_TRUE(broken.hasErrors());
    EXPECT_FALSE(broken.tree->fromCompiler());
}

// A file saved unchanged plans nothing: every declaration keeps a key of its own, whichever parser
// read the file.
TEST(CompilerParser, UnchangedFilesPlanNothing) {
    if (auto problem = SyntaxTree::compilerParserProblem()) GTEST_SKIP() << *problem;
    int planned = 0;
    for (const std::string& path : corpus()) {
        auto text = Files::read(path);
        if (!text) continue;
        SourceModel model(*text, path);
        if (model.hasErrors()) continue;  // neither parser reads it: the compiler gets it whole
        SCOPED_TRACE(path);
        FileSnapshot snapshot = model.snapshot(1);
        EXPECT_EQ(snapshot.decls.size(), model.decls.size());
        EditPlan plan = EditPlanner::plan(model, &snapshot, "Lib");
        EXPECT_EQ(plan.outcome, EditPlan::Outcome::nothing) << Text::joined(plan.reasons, "; ");
        ++planned;
    }
    EXPECT_GE(planned, 40);
}

namespace {

// `let a: [[...[Int]...]] = []` nested `depth` deep, with `open` and `close` at each level, after
// a stray brace the grammar rejects.
std::string nested(int depth, const std::string& open = "[", const std::string& close = "]") {
    std::string text = "}\nlet a: ";
    for (int i = 0; i < depth; ++i) text += open;
    text += "Int";
    for (int i = 0; i < depth; ++i) text += close;
    return text + " = []\n";
}

}  // namespace

// The compiler's parser looks ahead twice at every nested `[`: a file nested deeper than the bound
// is not given to it, and one that spends its processor time is left behind. Either way the file
// is compiled whole, as one the grammar gives up on, and files after it are read as before.
TEST(CompilerParser, BoundedInDepthAndTime) {
    if (auto problem = SyntaxTree::compilerParserProblem()) GTEST_SKIP() << *problem;
    const std::string tooLong = "Deep.swift took too long to parse (whole file compiled)";
    SourceModel deep(nested(22), "/p/Deep.swift");
    EXPECT_EQ(deep.unparsable, tooLong);
    EXPECT_TRUE(deep.decls.empty());
    EXPECT_TRUE(deep.hasErrors());
    // Brackets in comments and string literals are not nesting.
    std::string quoted = "let s = \"" + std::string(30, '[') + "\" // " + std::string(30, '[') + "\ng(())\n";
    EXPECT_FALSE(SourceModel(quoted, "/p/Quoted.swift").hasErrors());

    // Within the depth, a parse past its processor time: left behind, and the same text again
    // gives up at once.
    ParseLimit quick;
    quick.compilerBaseMicros = 1000;
    quick.compilerMicrosPerKilobyte = 0;
    const std::string slow = nested(10, "[(", ")]");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(SourceModel(slow, "/p/Deep.swift", quick).unparsable, tooLong);

    // The next file, read while that parse still runs, is read as ever.
    SourceModel next("struct S {\n    func f() { g(()) }\n}\n", "/p/Next.swift");
    EXPECT_FALSE(next.hasErrors());
    EXPECT_TRUE(next.tree->fromCompiler());
    EXPECT_EQ(next.decls.size(), 2u);
}

// Files the installed compiler reads: the clauses it skips unparsed (an inactive `compiler(...)`
// or `swift(...)` check, and the clauses after an active one) may hold syntax it does not know
// yet, and a postfix operator may follow a key path. Each text is held to `swiftc -parse` too.
TEST(CompilerParser, ReadsWhatTheInstalledCompilerReads) {
    if (auto problem = SyntaxTree::compilerParserProblem()) GTEST_SKIP() << *problem;
    struct Case {
        const char* text;
        std::vector<std::string> keys;  // "" when the file does not parse
    };
    const std::vector<Case> cases = {
        {"struct Box<T> {\n    var storage: T\n    #if compiler(>=6.4)\n    var value: T {\n        borrow { storage }\n"
         "        mutate { &storage }\n    }\n    @_lifetime(borrow self)\n    func view() -> Span<T> { fatalError() }\n"
         "    #else\n    var value: T {\n        get { storage }\n        set { storage = newValue }\n    }\n    #endif\n"
         "    func other() {}\n}\n",
         {"|type|Box", "Box|stored|storage|T|", "Box|var|value|T|#if !(compiler(>=6.4))", "Box|func|other()|()"}},
        {"#if swift(>=99) && DEBUG\nlet = = =\n#else\nfunc f() {}\n#endif\n", {"|func|f()|()|#if !(swift(>=99) && DEBUG)"}},
        {"#if compiler(>=6.0)\nfunc a() {}\n#else\nlet = = =\n#endif\n", {"|func|a()|()|#if compiler(>=6.0)"}},
        {"postfix operator …\nfunc f() {\n    store.send(\\.addSyncUp…)\n    g(\\Item.tags[0].name…, \\.a!…)\n}\n",
         {"|other|", "|func|f()|()"}},
        // Both rewrites in one text: a skipped clause, and a key path operator after it.
        {"postfix operator …\n#if compiler(>=99)\nlet k = \\.a… + \n#else\nfunc f() { g(\\.b…) }\n#endif\n",
         {"|other|", "|func|f()|()|#if !(compiler(>=99))"}},
    };
    auto swiftc = Files::exists("/opt/swift/usr/bin/swiftc") ? "/opt/swift/usr/bin/swiftc" : "";
    testkit::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SourceModel m(c.text, "/p/Snippet.swift");
        EXPECT_FALSE(m.hasErrors());
        std::vector<std::string> keys;
        for (const DeclInfo& d : m.decls) keys.push_back(Text::startsWith(d.key, "|other|") ? "|other|" : d.key);
        EXPECT_EQ(keys, c.keys);
        if (!*swiftc) continue;
        tmp.write("Snippet.swift", c.text);
        EXPECT_TRUE(Shell::run(swiftc, {"-parse", tmp / "Snippet.swift"}).ok());
    }
    // A check that is not all versions is parsed in every clause, as the compiler does.
    EXPECT_TRUE(SourceModel("#if DEBUG || compiler(>=99)\nlet = = =\n#endif\n", "/p/Or.swift").hasErrors());
}

// The replacement sources of the hot fixture pairs compiled with the real Swift compiler against
// the module built from the "before" text, and loaded into a host program that sees the new
// behaviour. Pairs that use an Apple framework cannot be built here and are left out.
#include "EditPlanFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Shell.h"
#include "support/Text.h"
#include "TestKit.h"

using namespace pevra;
using namespace pevra::testing;

namespace {

// Looks for a toolchain at a fixed place first, then asks the shell, since `command -v` is a shell
// builtin and prints the path found on PATH. The output ends in a newline, so it is trimmed before
// use. With neither available the result is nullopt, and the tests here skip instead of failing.
std::optional<std::string> swiftc() {
    if (Files::exists("/opt/swift/usr/bin/swiftc")) return "/opt/swift/usr/bin/swiftc";
    auto found = Shell::run("/bin/sh", {"-c", "command -v swiftc"});
    std::string path(Text::trim(found.out));
    if (found.ok() && !path.empty()) return path;
    return std::nullopt;
}

// Compares the start of each trimmed line with `import X`, so indentation doesn't matter and a
// submodule import such as `import UIKit.UIView` matches too. The word in a comment or in the
// middle of a line does not count.
bool usesAppleFramework(const std::string& text) {
    for (const char* framework : {"SwiftUI", "UIKit", "AppKit", "ObjectiveC", "Combine", "SwiftData", "CoreData"})
        for (const std::string& line : Text::split(text, '\n'))
            if (Text::startsWith(Text::trim(line), std::string("import ") + framework)) return true;
    return false;
}

// Runs the compiler inside `cwd`, which is what lets callers pass short relative names such as
// `orig`, `thunk.swift` or `libShop.so`. Failure comes back in the result, and the caller decides
// whether to stop.
ShellResult compile(const std::string& swiftc, const std::string& cwd, const std::vector<std::string>& args) {
    Shell::Options options;
    options.cwd = cwd;
    options.timeout = 600;
    return Shell::run(swiftc, args, options);
}

}  // namespace

// For a hot case the steps build on each other: the module from the "before" text, then the
// replacement library linked against it, then a host linked to the module that is handed the
// library's path. The "after" text reaches the compiler only through the plan's replacement
// source.
TEST(ThunkCompile, HotPlansCompileAgainstTheBuiltModuleAndReplaceLive) {
    auto compiler = swiftc();
    if (!compiler) GTEST_SKIP() << "no swiftc";
    testkit::TempDir tmp;
    // Cases can be skipped inside the loop, so these counts are checked at the end. Without them a
    // run that skipped everything would pass.
    int compiled = 0, hosts = 0;
    for (const PlanCase& c : planCases()) {
        std::string dir = tmp / c.name;
        std::string path = dir + "/new/" + c.file;
        EditPlan plan = c.plan(path);
        // The outcome is tested first because the last operand dereferences `thunkSource`, which
        // is relied on only for a hot plan. The replacement is searched as well as both fixture
        // texts, as an import there would stop the build just the same.
        if (plan.outcome != EditPlan::Outcome::hot || usesAppleFramework(c.before) || usesAppleFramework(c.after) ||
            usesAppleFramework(*plan.thunkSource))
            continue;
        SCOPED_TRACE(c.name);
        tmp.write(c.name + "/orig/" + c.file, c.before);
        tmp.write(c.name + "/new/" + c.file, c.after);
        tmp.write(c.name + "/thunk.swift", *plan.thunkSource);

        // The app's module as a debug build makes it: every member replaceable, private
        // declarations reachable from the replacement's private import.
        auto module = compile(*compiler, dir + "/orig",
                              {"-emit-library", "-module-name", c.module, "-Xfrontend", "-enable-implicit-dynamic",
                               "-enable-testing", "-Xfrontend", "-enable-private-imports", "-emit-module",
                               "-emit-module-path", c.module + ".swiftmodule", c.file, "-o", "lib" + c.module + ".so"});
        // Stops the whole test, since the replacement and the host both need the module and
        // library this step writes.
        ASSERT_TRUE(module.ok()) << module.err;

        // This string is both the compiler's output name and the host's argument. The host is
        // started without a working directory of its own, so the name carries the whole directory
        // and not just the file.
        std::string library = dir + "/libPevraThunk1-" + c.module + ".so";
        // `-I orig` finds the swiftmodule and `-L orig` the library, both relative to `dir`. The
        // replacement gets a module name of its own because it imports the app's module, and a
        // module can't import itself under the same name.
        auto thunk = compile(*compiler, dir,
                             {"-emit-library", "-module-name", "PevraThunk1_" + c.module, "-I", "orig", "-L", "orig",
                              "-l" + c.module, "thunk.swift", "-o", library});
        ASSERT_TRUE(thunk.ok()) << thunk.err << "\n---\n" << *plan.thunkSource;
        ++compiled;

        // A host program is optional for a fixture. Without one the case still proves that the
        // replacement compiles, and it has been counted in `compiled` already.
        auto host = Files::read(c.folder + "/host.swift");
        if (!host) continue;
        tmp.write(c.name + "/host.swift", *host);
        // `-L` helps only at link time. The rpath records where the app's library lies, so that
        // the dynamic loader finds it when the host starts.
        auto built = compile(*compiler, dir,
                             {"host.swift", "-I", "orig", "-L", "orig", "-l" + c.module, "-Xlinker", "-rpath", "-Xlinker",
                              dir + "/orig", "-o", "host"});
        ASSERT_TRUE(built.ok()) << built.err;
        // A host that hangs after loading a replacement ends in a failed check and doesn't block
        // the rest of the tests.
        Shell::Options bounded;
        bounded.timeout = 60;
        auto run = Shell::run(dir + "/host", {library}, bounded);
        EXPECT_TRUE(run.ok()) << run.err;
        // The expected text belongs to the fixture's JSON and is compared exactly, trailing
        // newline included.
        EXPECT_EQ(run.out, c.json.at("hostOutput").get<std::string>());
        ++hosts;
    }
    // Low minimums, so that fixtures can be added or turned into rebuild cases without touching
    // this test, while a loop that compiled nothing still fails.
    EXPECT_GE(compiled, 3);
    EXPECT_GE(hosts, 1);
}

// A path that needs escaping in a string literal still gives a source the compiler takes.
TEST(ThunkCompile, AnAwkwardPathStillCompiles) {
    auto compiler = swiftc();
    if (!compiler) GTEST_SKIP() << "no swiftc";
    testkit::TempDir tmp;
    std::string before = "public struct Tally {\n    public init() {}\n    public func total() -> Int { 1 }\n}\n";
    std::string after = "public struct Tally {\n    public init() {}\n    public func total() -> Int { 2 }\n}\n";
    tmp.write("orig/Tally.swift", before);
    // After C++ unescaping the folder is `we"ird\folder`. Nothing is written there: the path is
    // only given to the model, from which it travels into the replacement's source location, and
    // the compiled files lie under plain names.
    std::string path = tmp / "we\"ird\\folder/Tally.swift";
    // The snapshot is taken from the old text and the model from the new one, under the same path.
    // The planner compares the two, and the sole difference is the body of `total()`.
    FileSnapshot snapshot = SourceModel(before, path).snapshot(1);
    SourceModel model(after, path);
    EditPlan plan = EditPlanner::plan(model, &snapshot, "Shop");
    ASSERT_EQ(plan.outcome, EditPlan::Outcome::hot);
    EXPECT_TRUE(Text::contains(*plan.thunkSource, "#sourceLocation(file: \"" + tmp.path() + "/we\\\"ird\\\\folder/Tally.swift\", line: 3)"));
    tmp.write("thunk.swift", *plan.thunkSource);
    auto module = compile(*compiler, tmp / "orig",
                          {"-emit-library", "-module-name", "Shop", "-Xfrontend", "-enable-implicit-dynamic",
                           "-Xfrontend", "-enable-private-imports", "-emit-module", "-emit-module-path",
                           "Shop.swiftmodule", "Tally.swift", "-o", "libShop.so"});
    ASSERT_TRUE(module.ok()) << module.err;
    auto thunk = compile(*compiler, tmp.path(),
                         {"-emit-library", "-module-name", "PevraThunk2_Shop", "-I", "orig", "-L", "orig", "-lShop",
                          "thunk.swift", "-o", "libthunk.so"});
    EXPECT_TRUE(thunk.ok()) << thunk.err << "\n---\n" << *plan.thunkSource;
}

// Shapes of real-world code whose replacement once failed to compile: each edit is planned, and a
// hot plan's replacement is compiled against the module built as the session builds it and loaded
// into a host that prints the edited member before and after. Members the replacement cannot reach
// (inlined into their callers, emitted into each client) take the road that makes the change show.
TEST(ThunkCompile, RealWorldShapesGoHotOnlyWhereTheReplacementCompiles) {
    auto compiler = swiftc();
    if (!compiler) GTEST_SKIP() << "no swiftc";
    // `call` and `output` go together. They are null for a rebuild, which has nothing to load, and
    // a hot case with a null `call` is checked up to compiling its replacement and no further.
    struct Case {
        const char* name;
        const char* text;      // Lib.swift as built
        const char* from;      // the edit: the last `from` becomes `to`
        const char* to;
        EditPlan::Outcome outcome;
        const char* call;      // for a hot plan: what the host prints before and after loading
        const char* output;
    };
    using O = EditPlan::Outcome;
    // The cases come in contrasting pairs where they can: `@inlinable` needs a rebuild while
    // `@inline(__always)` goes hot, and two extensions of `Flag` declare the same members under
    // different constraints, so a replacement has to pick the right one.
    const std::vector<Case> cases = {
        {"inlinable", "public struct Digits: IteratorProtocol {\n    public init() {}\n"
                      "    @inlinable public mutating func next() -> Int? { 1 }\n}\n",
         "{ 1 }", "{ 2 }", O::rebuild, nullptr, nullptr},
        {"always emitted into clients", "public struct Digits {\n    public init() {}\n"
                                        "    @_alwaysEmitIntoClient public func first() -> Int { 1 }\n}\n",
         "{ 1 }", "{ 2 }", O::rebuild, nullptr, nullptr},
        // Inlined only by an optimising build: a debug build still enters it through its
        // replacement, so the edit goes live.
        {"inlined always", "public struct Digits {\n    public init() {}\n"
                           "    @inline(__always) public func first() -> Int { 1 }\n}\n",
         "{ 1 }", "{ 2 }", O::hot, "Digits().first()", "1\n2\n"},
        {"transparent", "public struct Digits {\n    public init() {}\n"
                        "    @_transparent public func first() -> Int { 1 }\n}\n",
         "{ 1 }", "{ 2 }", O::rebuild, nullptr, nullptr},
        {"constrained extension",
         "extension Sequence where Element: Hashable {\n    public func distinct() -> Int { Set(self).count }\n}\n",
         "Set(self).count", "Set(self).count * 10", O::hot, "[1, 1, 2].distinct()", "2\n20\n"},
        {"constrained extensions of one type",
         "public struct Flag<Value> {\n    public var value: Value\n}\n"
         "extension Flag where Value == Bool? {\n    public init(name: String) { self.value = nil }\n"
         "    public func text() -> String { \"optional\" }\n}\n"
         "extension Flag where Value == Bool {\n    public init(name: String) { self.value = true }\n"
         "    public func text() -> String { \"plain\" }\n}\n",
         "\"plain\"", "\"plain, edited\"", O::hot, "Flag<Bool>(name: \"x\").text()", "plain\nplain, edited\n"},
        {"nested type using the outer scope",
         "public struct Outer<Element> {\n    public typealias Index = Int\n    public struct Sibling { public init() {} }\n"
         "    public struct Iterator {\n        public struct Inner {\n            public init() {}\n"
         "            public func at(_ i: Index) -> Index { _ = Sibling(); return i }\n        }\n    }\n}\n",
         "return i", "return i + 1", O::hot, "Outer<String>.Iterator.Inner().at(4)", "4\n5\n"},
        // A type nested in an extension of a nested type sees the extended type's names; a member
        // added to it needs them brought into the replacement as a changed one does.
        {"member added to a type nested in an extension of a nested type",
         "public struct Outer {\n    public struct Inner { public init() {} }\n}\n"
         "extension Outer.Inner {\n    public enum SeparatorState { case on, off }\n    public struct Row {\n"
         "        public init() {}\n        public func state() -> SeparatorState { .on }\n    }\n}\n",
         "{ .on }\n", "{ .on }\n        func flipped() -> SeparatorState { .off }\n", O::hot, nullptr, nullptr},
        {"spi member",
         "public struct Probe {\n    @_spi(Testing) public static func value() -> Int { 1 }\n}\n",
         "{ 1 }", "{ 2 }", O::hot, "Probe.value()", "1\n2\n"},
        {"noncopyable generic type",
         "public struct Slot<T: ~Copyable>: ~Copyable {\n    var n = 1\n    public init() {}\n"
         "    public func count() -> Int { n }\n}\n",
         "{ n }", "{ n + 1 }", O::rebuild, nullptr, nullptr},
    };
    // The cases share one directory and get a subfolder by index, because their names are phrases
    // with spaces.
    testkit::TempDir tmp;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string dir = tmp / ("case" + std::to_string(i));
        std::string after = c.text;
        // Searching from the end picks the last match: in the first case `next() -> Int? { 1 }`
        // becomes `{ 2 }`. The assertion catches a `from` that no longer occurs in the text, where
        // `replace` would throw.
        size_t at = after.rfind(c.from);
        ASSERT_NE(at, std::string::npos);
        after.replace(at, std::strlen(c.from), c.to);
        const std::string path = dir + "/new/Lib.swift";
        FileSnapshot snapshot = SourceModel(c.text, path).snapshot(1);
        SourceModel model(after, path);
        // An edit that doesn't parse would make the outcome say nothing about the shape under
        // test.
        ASSERT_FALSE(model.hasErrors());
        EditPlan plan = EditPlanner::plan(model, &snapshot, "Lib");
        // Not fatal, so the remaining shapes are still tried. The plan's reasons and source are
        // printed with a mismatch, and `value_or` covers a plan that has no source.
        EXPECT_EQ(plan.outcome, c.outcome) << ::testing::PrintToString(plan.reasons) << "\n"
                                           << plan.thunkSource.value_or("");
        // Both sides have to be hot: a rebuild plan gives nothing to compile, and a case that
        // expected a rebuild has no call for a host to print.
        if (plan.outcome != O::hot || c.outcome != O::hot) continue;

        tmp.write("case" + std::to_string(i) + "/orig/Lib.swift", c.text);
        tmp.write("case" + std::to_string(i) + "/thunk.swift", *plan.thunkSource);
        // `-Onone` matters here. An optimising build could copy a member's body into its callers,
        // which would then never enter the replacement.
        auto module = compile(*compiler, dir + "/orig",
                              {"-emit-library", "-module-name", "Lib", "-Onone", "-Xfrontend", "-enable-implicit-dynamic",
                               "-Xfrontend", "-enable-private-imports", "-Xfrontend", "-enable-dynamic-replacement-chaining",
                               "-Xfrontend", "-disable-previous-implementation-calls-in-dynamic-replacements",
                               "-enable-testing", "-emit-module", "-emit-module-path", "Lib.swiftmodule", "Lib.swift",
                               "-o", "libLib.so"});
        ASSERT_TRUE(module.ok()) << module.err;
        const std::string library = dir + "/libPevraThunk1-Lib.so";
        auto thunk = compile(*compiler, dir,
                             {"-emit-library", "-module-name", "PevraThunk1_Lib", "-Onone", "-I", "orig", "-L", "orig",
                              "-lLib", "thunk.swift", "-o", library});
        // A failed compile shows the generated source and moves on to the next case, unlike the
        // module build above, whose failure ends the test.
        EXPECT_TRUE(thunk.ok()) << thunk.err << "\n---\n" << *plan.thunkSource;
        if (!thunk.ok() || !c.call) continue;
        // The host prints the call, loads the library named by its first argument and prints the
        // same call again: `Digits().first()` gives 1, then 2. If loading fails it prints the
        // loader's message and exits with 1, so both checks below fail and show why. The
        // `@_spi(Testing)` import is what makes `Probe.value()` visible.
        tmp.write("case" + std::to_string(i) + "/host.swift",
                  std::string("@_spi(Testing) import Lib\n#if canImport(Glibc)\nimport Glibc\n#endif\nprint(") + c.call +
                      ")\nguard dlopen(CommandLine.arguments[1], RTLD_NOW) != nil else { print(String(cString: dlerror())); exit(1) }\nprint(" +
                      c.call + ")\n");
        auto host = compile(*compiler, dir,
                            {"host.swift", "-Onone", "-I", "orig", "-L", "orig", "-lLib", "-Xlinker", "-rpath", "-Xlinker",
                             dir + "/orig", "-o", "host"});
        ASSERT_TRUE(host.ok()) << host.err;
        Shell::Options bounded;
        bounded.timeout = 60;
        auto run = Shell::run(dir + "/host", {library}, bounded);
        EXPECT_TRUE(run.ok()) << run.err;
        // The host calls nothing in the library, so a changed second line shows that loading it
        // was enough to switch the member over.
        EXPECT_EQ(run.out, c.output);
    }
}

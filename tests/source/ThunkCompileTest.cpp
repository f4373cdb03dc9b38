// The replacement sources of the hot fixture pairs compiled with the real Swift compiler against
// the module built from the "before" text, and loaded into a host program that sees the new
// behaviour. Pairs that use an Apple framework cannot be built here and are left out.
#include "EditPlanFixtures.h"

#include <gtest/gtest.h>

#include "platform/Shell.h"
#include "support/Text.h"
#include "TestKit.h"

using namespace pevra;
using namespace pevra::testing;

namespace {

std::optional<std::string> swiftc() {
    if (Files::exists("/opt/swift/usr/bin/swiftc")) return "/opt/swift/usr/bin/swiftc";
    auto found = Shell::run("/bin/sh", {"-c", "command -v swiftc"});
    std::string path(Text::trim(found.out));
    if (found.ok() && !path.empty()) return path;
    return std::nullopt;
}

bool usesAppleFramework(const std::string& text) {
    for (const char* framework : {"SwiftUI", "UIKit", "AppKit", "ObjectiveC", "Combine", "SwiftData", "CoreData"})
        for (const std::string& line : Text::split(text, '\n'))
            if (Text::startsWith(Text::trim(line), std::string("import ") + framework)) return true;
    return false;
}

ShellResult compile(const std::string& swiftc, const std::string& cwd, const std::vector<std::string>& args) {
    Shell::Options options;
    options.cwd = cwd;
    options.timeout = 600;
    return Shell::run(swiftc, args, options);
}

}  // namespace

TEST(ThunkCompile, HotPlansCompileAgainstTheBuiltModuleAndReplaceLive) {
    auto compiler = swiftc();
    if (!compiler) GTEST_SKIP() << "no swiftc";
    testkit::TempDir tmp;
    int compiled = 0, hosts = 0;
    for (const PlanCase& c : planCases()) {
        std::string dir = tmp / c.name;
        std::string path = dir + "/new/" + c.file;
        EditPlan plan = c.plan(path);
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
        ASSERT_TRUE(module.ok()) << module.err;

        std::string library = dir + "/libPevraThunk1-" + c.module + ".so";
        auto thunk = compile(*compiler, dir,
                             {"-emit-library", "-module-name", "PevraThunk1_" + c.module, "-I", "orig", "-L", "orig",
                              "-l" + c.module, "thunk.swift", "-o", library});
        ASSERT_TRUE(thunk.ok()) << thunk.err << "\n---\n" << *plan.thunkSource;
        ++compiled;

        auto host = Files::read(c.folder + "/host.swift");
        if (!host) continue;
        tmp.write(c.name + "/host.swift", *host);
        auto built = compile(*compiler, dir,
                             {"host.swift", "-I", "orig", "-L", "orig", "-l" + c.module, "-Xlinker", "-rpath", "-Xlinker",
                              dir + "/orig", "-o", "host"});
        ASSERT_TRUE(built.ok()) << built.err;
        Shell::Options bounded;
        bounded.timeout = 60;
        auto run = Shell::run(dir + "/host", {library}, bounded);
        EXPECT_TRUE(run.ok()) << run.err;
        EXPECT_EQ(run.out, c.json.at("hostOutput").get<std::string>());
        ++hosts;
    }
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
    std::string path = tmp / "we\"ird\\folder/Tally.swift";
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

/*
 * Pins down how a recorded Swift compile is reduced to reusable arguments, how its target name and
 * paths are derived, and how records travel through JSON. Most tests are tables: each row feeds
 * one input to a fresh record or a static function and compares the whole result. The argument,
 * target, path and JSON rules are independent of each other, and the record helper supplies the
 * fixed fields they share.
 */
#include "xcode/ModuleCompileInfo.h"

#include <gtest/gtest.h>

using pevra::ModuleCompileInfo;
using Args = std::vector<std::string>;

namespace {

// Initialises by position, so the values must follow the field order of ModuleCompileInfo: module
// name, arch, working directory, driver arguments, sources. Fields after those keep their
// defaults, which the JSON test relies on for its bare record.
ModuleCompileInfo record(Args driverArgs, Args sources = {}) {
    return ModuleCompileInfo{"App", "arm64", "/p", std::move(driverArgs), std::move(sources)};
}

}  // namespace

// Arguments are filtered from left to right. A known flag is kept, together with its value if it
// takes one; an unknown flag goes, and a following word without a hyphen goes with it. Sources and
// outputs are dropped because the caller supplies its own.
TEST(ModuleCompileInfo, ThunkBaseArgsKeepsContextAndDropsInputsAndOutputs) {
    struct Row {
        const char* what;
        Args in;
        Args out;
    };
    // Pairs behind -Xfrontend need care, since a flag and its value may each have their own
    // -Xfrontend. In the plug-in row the second pair holds /p/Plugin#Mod, which has no hyphen, so
    // both pairs go and -Onone is left. In the next row the second pair begins with a hyphen and
    // is judged as a flag of its own. A value flag at the very end is dropped for want of a value,
    // but -enable-upcoming-feature stays even there.
    const Row rows[] = {
        {"empty", {}, {}},
        {"chaining pair taken", {"-Xfrontend", "-enable-dynamic-replacement-chaining"},
         {"-Xfrontend", "-enable-dynamic-replacement-chaining"}},
        {"frontend flag with its value pair dropped",
         {"-Xfrontend", "-load-plugin-executable", "-Xfrontend", "/p/Plugin#Mod", "-Onone"}, {"-Onone"}},
        {"second pair begins with a hyphen, so it is not a value",
         {"-Xfrontend", "-warn-long-expression-type-checking=200", "-Xfrontend", "-enable-dynamic-replacement-chaining"},
         {"-Xfrontend", "-enable-dynamic-replacement-chaining"}},
        {"a value after the chaining pair goes too",
         {"-Xfrontend", "-enable-dynamic-replacement-chaining", "-Xfrontend", "stray", "-O"},
         {"-Xfrontend", "-enable-dynamic-replacement-chaining", "-O"}},
        {"lone -Xfrontend at the end", {"-Osize", "-Xfrontend"}, {"-Osize"}},
        {"first module cache path wins",
         {"-module-cache-path", "/a", "-module-cache-path", "/b", "-gnone"}, {"-module-cache-path", "/a", "-gnone"}},
        {"module cache path without value", {"-module-cache-path"}, {}},
        {"-DDEBUG taken", {"-DDEBUG"}, {"-DDEBUG"}},
        {"-D DEBUG pair taken", {"-D", "DEBUG"}, {"-D", "DEBUG"}},
        {"lone -D at the end dropped", {"-DX", "-D"}, {"-DX"}},
        {"-I pair taken", {"-I", "/inc"}, {"-I", "/inc"}},
        {"joined -I/inc dropped with its stray value", {"-I/inc", "/other", "-O"}, {"-O"}},
        {"value flag takes a hyphenated value", {"-Xcc", "-fmodule-map-file=/m", "-Xllvm", "-x"},
         {"-Xcc", "-fmodule-map-file=/m", "-Xllvm", "-x"}},
        {"-c before a source drops only -c", {"-c", "/p/A.swift", "-Onone"}, {"-Onone"}},
        {"-emit-module-path drops its output", {"-emit-module-path", "/o/App.swiftmodule", "-Onone"}, {"-Onone"}},
        {"unknown flag keeps a file list", {"-incremental", "@/p/list", "-O"}, {"-O"}},
        {"unknown flag before a hyphen", {"-enable-testing", "-g", "-O"}, {"-O"}},
        {"prefix flags",
         {"-strict-concurrency=complete", "-swift-version=6", "-enable-upcoming-feature=ExistentialAny",
          "-cxx-interoperability-mode=default", "-default-isolation=MainActor", "-enable-experimental-cxx-interop"},
         {"-strict-concurrency=complete", "-swift-version=6", "-enable-upcoming-feature=ExistentialAny",
          "-cxx-interoperability-mode=default", "-default-isolation=MainActor", "-enable-experimental-cxx-interop"}},
        {"upcoming feature with value, and alone at the end",
         {"-enable-upcoming-feature", "BareSlashRegexLiterals", "-enable-upcoming-feature"},
         {"-enable-upcoming-feature", "BareSlashRegexLiterals", "-enable-upcoming-feature"}},
        {"sdk, target, plug-ins, language mode",
         {"-sdk", "/sdk", "-target", "arm64-apple-ios17.0-simulator", "-swift-version", "5", "-plugin-path", "/pl",
          "-load-plugin-executable", "/m#M", "-enable-experimental-feature", "Macros", "-package-name", "pkg"},
         {"-sdk", "/sdk", "-target", "arm64-apple-ios17.0-simulator", "-swift-version", "5", "-plugin-path", "/pl",
          "-load-plugin-executable", "/m#M", "-enable-experimental-feature", "Macros", "-package-name", "pkg"}},
        {"sources and outputs dropped",
         {"/p/A.swift", "-o", "/o/A.o", "-output-file-map", "/o/map.json", "-module-name", "App", "-Onone"}, {"-Onone"}},
        {"lone flags", {"-enable-bare-slash-regex", "-no-color-diagnostics", "-validate-clang-modules-once",
                        "-enable-objc-interop", "-disable-objc-interop", "-enable-actor-data-race-checks",
                        "-warn-concurrency", "-Ounchecked"},
         {"-enable-bare-slash-regex", "-no-color-diagnostics", "-validate-clang-modules-once", "-enable-objc-interop",
          "-disable-objc-interop", "-enable-actor-data-race-checks", "-warn-concurrency", "-Ounchecked"}},
    };
    // Whole lists are compared, so the order of the kept arguments is checked as well; the label
    // tells which row failed.
    for (const auto& row : rows) EXPECT_EQ(record(row.in).thunkBaseArgs(), row.out) << row.what;
}

// The name is read from the path after the Intermediates.noindex marker, where the third folder
// must end in .build. For App.build/Debug-iphonesimulator/Widget.build/Objects-normal that folder
// is Widget.build, and the target is Widget.
TEST(ModuleCompileInfo, TargetNameComesFromTheIntermediateFolder) {
    struct Row {
        Args args;
        std::optional<std::string> target;
    };
    // The marker may sit inside an argument, as after -I, and empty components from doubled
    // slashes are skipped: //A.build//x/B.build/y reads as A.build, x, B.build and gives B. A
    // third folder without the .build ending, as in Debug/Widget, gives no name, and neither does
    // a path that stops after the configuration.
    const Row rows[] = {
        {{}, std::nullopt},
        {{"-o", "/DD/Build/Intermediates.noindex/App.build/Debug-iphonesimulator/Widget.build/Objects-normal/arm64/x.o"},
         "Widget"},
        {{"/DD/Intermediates.noindex/App.build/Debug-iphonesimulator/App.build/"}, "App"},
        {{"/DD/Intermediates.noindex/App.build/Debug-iphonesimulator"}, std::nullopt},
        {{"/DD/Intermediates.noindex/App.build/Debug/Widget"}, std::nullopt},
        // The first argument that gives a name decides; one that gives none is passed over.
        {{"/DD/Intermediates.noindex/only", "-I/DD/Intermediates.noindex//A.build//x/B.build/y"}, "B"},
        // Only the part up to a second marker counts.
        {{"/DD/Intermediates.noindex/A.build/x/Intermediates.noindex/C.build/d"}, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(record(row.args).targetName(), row.target) << ::testing::PrintToString(row.args);
}

// A folder may begin anywhere in the text, as after -I, but must end at a slash or at the end of
// the text. That is why /old/root is left alone inside /old/rootless.
TEST(ModuleCompileInfo, MapRewritesFolderPrefixesOnly) {
    using Pairs = std::vector<std::vector<std::string>>;
    struct Row {
        std::string text;
        Pairs pairs;
        std::string out;
    };
    // The hard case is a new root inside the old one, /old to /old/wt/t1. A plain replacement
    // would turn /old/wt/t1/a.swift into /old/wt/t1/wt/t1/a.swift; the row expects it unchanged,
    // while /old/a.swift in the same text is still moved.
    const Row rows[] = {
        {"/old/root", {{"/old/root", "/new/root"}}, "/new/root"},
        {"/old/root/a.swift", {{"/old/root", "/new/root"}}, "/new/root/a.swift"},
        {"/old/rootless/a.swift", {{"/old/root", "/new/root"}}, "/old/rootless/a.swift"},
        {"-I/old/root/include", {{"/old/root", "/new/root"}}, "-I/new/root/include"},
        // `to` lies under `from`: text already under `to` is not mapped twice.
        {"/old/wt/t1/a.swift", {{"/old", "/old/wt/t1"}}, "/old/wt/t1/a.swift"},
        {"/old/a.swift", {{"/old", "/old/wt/t1"}}, "/old/wt/t1/a.swift"},
        {"/old/a.swift /old/wt/t1/b.swift", {{"/old", "/old/wt/t1"}}, "/old/wt/t1/a.swift /old/wt/t1/b.swift"},
        // Pairs apply in turn, each to the previous result.
        {"/a/x", {{"/a", "/b"}, {"/b", "/c"}}, "/c/x"},
        // Malformed pairs and an empty `from` are ignored.
        {"/a/x", {{"/a"}, {"/a", "/b", "/c"}, {"", "/z"}}, "/a/x"},
        {"/a", {{"/a", ""}}, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ModuleCompileInfo::map(row.text, row.pairs), row.out) << ::testing::PrintToString(row.pairs) << " " << row.text;

    // Without a source map, mapped returns its input as it is.
    auto info = record({});
    EXPECT_EQ(info.mapped("/old/x"), "/old/x");
    // The one-element entry is skipped and does not stop the valid pair before it from being
    // applied.
    info.sourceMap = Pairs{{"/old", "/new"}, {"/only-one"}};
    EXPECT_EQ(info.mapped("/old/x"), "/new/x");
}

TEST(ModuleCompileInfo, PlainPathsUnescapeOnlyWhenSomeSourceIsEscaped) {
    // No source here contains a backslash, so the list comes back as it was, outer spaces
    // included.
    auto untouched = record({}, {"  /a/b.swift", "/a/c.swift "}).withPlainPaths();
    EXPECT_EQ(untouched.sourceFiles, (Args{"  /a/b.swift", "/a/c.swift "}));

    // One escaped path switches the whole list to cleaning: the first entry has no backslash, yet
    // it loses its leading spaces too. A backslash with nothing after it is dropped, as at the end
    // of the last entry, while a doubled one becomes a single backslash.
    auto escaped = record({"-x"}, {"  /a/b.swift", "/a/My\\ File.swift", "/a/b\\ ", "\t/a/back\\\\slash.swift\\"});
    escaped.swiftc = "/bin/swiftc";
    auto plain = escaped.withPlainPaths();
    EXPECT_EQ(plain.sourceFiles, (Args{"/a/b.swift", "/a/My File.swift", "/a/b", "/a/back\\slash.swift"}));
    EXPECT_EQ(plain.driverArgs, Args{"-x"});
    // Fields other than the sources have to survive the copy.
    EXPECT_EQ(plain.swiftc, escaped.swiftc);

    EXPECT_EQ(ModuleCompileInfo::plainPath("  \t  "), "");
    EXPECT_EQ(ModuleCompileInfo::plainPath("a\\'b\\\"c"), "a'b\"c");
}

TEST(ModuleCompileInfo, JSONWritesKeysInFieldOrderAndOptionalKeysOnlyWhenPresent) {
    auto bare = record({"-Onone"}, {"/p/A.swift"});
    // The exact text is compared, so a changed key order or an unset optional written as null
    // fails here.
    EXPECT_EQ(ModuleCompileInfo::encodeList({bare}),
              R"([{"moduleName":"App","arch":"arm64","workingDirectory":"/p","driverArgs":["-Onone"],"sourceFiles":["/p/A.swift"]}])");

    auto full = bare;
    full.sourceMap = std::vector<std::vector<std::string>>{{"/a", "/b"}};
    full.swiftc = "/usr/bin/swiftc";
    full.order = 42;
    full.recordedArgs = Args{"-Onone", "-cache-compile-job"};
    auto text = ModuleCompileInfo::encodeList({full, bare});
    // Cutting at the seam between the two records leaves the first without its closing brace,
    // which is why the expected text has none either.
    EXPECT_EQ(text.substr(0, text.find("},{")),
              R"([{"moduleName":"App","arch":"arm64","workingDirectory":"/p","driverArgs":["-Onone"],"sourceFiles":["/p/A.swift"],)"
              R"("sourceMap":[["/a","/b"]],"swiftc":"/usr/bin/swiftc","order":42,"recordedArgs":["-Onone","-cache-compile-job"])");

    auto back = ModuleCompileInfo::decodeList(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].sourceMap, full.sourceMap);
    EXPECT_EQ((*back)[0].swiftc, full.swiftc);
    EXPECT_EQ((*back)[0].order, 42);
    EXPECT_EQ((*back)[0].recordedArgs, full.recordedArgs);
    // Keys left out when writing come back as unset optionals, not as zero or empty values.
    EXPECT_FALSE((*back)[1].order);
    EXPECT_FALSE((*back)[1].swiftc);
    EXPECT_EQ((*back)[1].sourceFiles, bare.sourceFiles);
}

TEST(ModuleCompileInfo, JSONDecodingRules) {
    // Holds the five required keys without the outer braces, so that each row can append optional
    // keys before closing the object.
    const std::string base = R"("moduleName":"M","arch":"x86_64","workingDirectory":"","driverArgs":[],"sourceFiles":[])";
    struct Row {
        std::string json;
        bool decodes;
    };
    // Null counts as absent for an optional key but is refused for a required one, and an unknown
    // key is ignored. A number with a zero fraction is accepted as an order, so 7.0 decodes and
    // 7.5 does not. A wrong type inside an array rejects the whole record.
    const Row rows[] = {
        {"{" + base + "}", true},
        {"{" + base + R"(,"order":null,"swiftc":null,"sourceMap":null,"recordedArgs":null,"extra":1})", true},
        {"{" + base + R"(,"order":7.0})", true},
        {"{" + base + R"(,"order":"7"})", false},
        {"{" + base + R"(,"order":7.5})", false},
        {"{" + base + R"(,"swiftc":3})", false},
        {"{" + base + R"(,"sourceMap":[["/a",1]]})", false},
        {"{" + base + R"(,"recordedArgs":"-O"})", false},
        {R"({"moduleName":"M","arch":"x","workingDirectory":"","driverArgs":[]})", false},
        {R"({"moduleName":"M","arch":"x","workingDirectory":null,"driverArgs":[],"sourceFiles":[]})", false},
        {R"({"moduleName":"M","arch":"x","workingDirectory":"","driverArgs":[1],"sourceFiles":[]})", false},
        {"[]", false},
    };
    for (const auto& row : rows) {
        auto parsed = pevra::Json::parse(row.json);
        // Every row has to be valid JSON; otherwise a refusal by the parser could pass for one by
        // fromJSON.
        ASSERT_TRUE(parsed) << row.json;
        EXPECT_EQ(ModuleCompileInfo::fromJSON(*parsed).has_value(), row.decodes) << row.json;
    }
    auto decoded = ModuleCompileInfo::fromJSON(*pevra::Json::parse("{" + base + R"(,"order":null})"));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->order);

    // One bad element spoils the list; text that is not a list is no list.
    EXPECT_FALSE(ModuleCompileInfo::decodeList("[{" + base + "},{}]"));
    // Both unparsable text and a valid object give no value, whereas the empty array below is a
    // real list with no records.
    EXPECT_FALSE(ModuleCompileInfo::decodeList("not json"));
    EXPECT_FALSE(ModuleCompileInfo::decodeList("{}"));
    EXPECT_EQ(ModuleCompileInfo::decodeList("[]")->size(), 0u);
}

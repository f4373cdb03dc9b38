/*
 * Checks how compile steps are read out of an Xcode build log and turned into arguments that can
 * be run again. parseModules finds the step headers and reads the lines below each one for its
 * folder, compiler and arguments. uncached then strips the compilation cache flags, and
 * resolveFileList turns "@" arguments into source paths. The first test runs the whole path over a
 * fixture log, including storing and reloading the result, and the later ones take each part alone
 * with small inputs.
 */
#include "BuildLogFixture.h"
#include "xcode/BuildLog.h"

#include <gtest/gtest.h>

using namespace pevra;
using Args = std::vector<std::string>;
namespace fx = pevra::buildlogfixture;

namespace {
const std::string toolchain = "/Applications/Xcode.app/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/swiftc";
const std::string sdk =
    "/Applications/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator18.2.sdk";
}  // namespace

// The file lists are written to disk before parsing, because the log only names them and the
// sources are read from the lists themselves. The folder therefore has to live until the modules
// are parsed.
TEST(BuildLogModules, ReadsEveryNormalDriverStepOfAnAppBuild) {
    testkit::TempDir dir;
    const auto& root = dir.path();
    auto log = fx::appDebugLog(dir);
    auto modules = BuildLog::parseModules(log);

    // The code below indexes modules 0 to 3, so a wrong count must end the test here.
    ASSERT_EQ(modules.size(), 4u);
    // The driver and the compilation step of each module both count; requirements steps never do.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Widget", "SwiftDriver Widget normal"},
        {"Widget", "SwiftDriver\\ Compilation Widget normal"},
        {"My_App", "SwiftDriver App normal"},
        {"My_App", "SwiftDriver\\ Compilation App normal"},
    };
    // Each pair holds the -module-name value and the start of the header line. The two names
    // differ for the app: the header says App while the argument says My_App, and moduleName
    // follows the header.
    for (size_t k = 0; k < modules.size(); ++k) {
        const auto& m = modules[k];
        EXPECT_EQ(m.moduleName, headers[k].first == "My_App" ? "App" : "Widget");
        EXPECT_EQ(m.arch, "arm64");
        // The order is the zero-based line number of the header within the whole log, which lets
        // steps of different kinds be sorted against each other.
        EXPECT_EQ(m.order, fx::lineIndex(log, headers[k].second)) << k;
        // The folder keeps the escapes of its "cd" line, so it must be unescaped before it is used
        // as a real path.
        EXPECT_EQ(m.workingDirectory, root + "/My\\ App");
        EXPECT_EQ(m.swiftc, toolchain);
        EXPECT_FALSE(m.sourceMap);
        ASSERT_TRUE(m.recordedArgs);
        // Both forms are kept: recordedArgs as the log had them, driverArgs without the cache
        // flags.
        EXPECT_EQ(m.driverArgs, BuildLog::uncached(*m.recordedArgs));
        EXPECT_EQ(m.recordedArgs->at(1), headers[k].first);  // -module-name NAME
    }

    const auto& widget = modules[0];
    // The count catches what the names below cannot, such as a -Xfrontend left behind after its
    // flag was removed, or an ordinary argument removed by mistake.
    EXPECT_EQ(widget.recordedArgs->size() - widget.driverArgs.size(), 9u);
    for (const char* gone : {"-cache-compile-job", "-cas-fs", "llvmcas://7f3e", "-module-cache-key", "llvmcas://91aa"})
        EXPECT_EQ(std::count(widget.driverArgs.begin(), widget.driverArgs.end(), gone), 0) << gone;
    EXPECT_EQ(widget.sourceFiles,
              (Args{root + "/My App/Widget/Widget.swift", root + "/My App/Widget/Widget Style.swift",
                    root + "/DD/Build/Intermediates.noindex/My App.build/Debug-iphonesimulator/Widget.build/DerivedSources/"
                           "resource_bundle_accessor.swift"}));
    EXPECT_EQ(widget.targetName(), "Widget");

    const auto& app = modules[2];
    // Spaces and the apostrophe arrive as plain characters, ready to be opened as paths.
    EXPECT_EQ(app.sourceFiles, (Args{root + "/My App/App/AppMain.swift", root + "/My App/App/Content View.swift",
                                     root + "/My App/App/Don't Panic.swift"}));
    EXPECT_EQ(app.targetName(), "App");
    // The compilation steps name the same lists as the driver steps.
    EXPECT_EQ(modules[1].sourceFiles, widget.sourceFiles);
    EXPECT_EQ(modules[3].sourceFiles, app.sourceFiles);
    // The module name and the source lists are absent here, while settings such as the target,
    // search paths and defines stay in order. The working directory is the unescaped path, unlike
    // the recorded one.
    EXPECT_EQ(app.thunkBaseArgs(),
              (Args{"-Onone", "-DDEBUG", "-sdk", sdk, "-target", "arm64-apple-ios17.0-simulator", "-module-cache-path",
                    root + "/DD/ModuleCache.noindex", "-Xfrontend", "-enable-dynamic-replacement-chaining",
                    "-swift-version", "5", "-I", root + "/DD/Build/Products/Debug-iphonesimulator", "-F",
                    root + "/DD/Build/Products/Debug-iphonesimulator", "-working-directory", root + "/My App"}));

    // What the session stores reads back the same.
    auto text = ModuleCompileInfo::encodeList(modules);
    // Encoding the decoded list again and comparing the texts checks every stored field at once.
    auto back = ModuleCompileInfo::decodeList(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(ModuleCompileInfo::encodeList(*back), text);
}

TEST(BuildLogModules, HeadersMarkersAndCdLines) {
    struct Row {
        const char* what;
        std::string log;
        // module@order:workingDirectory:swiftc:args joined by commas
        std::vector<std::string> records;
    };
    auto describe = [](const ModuleCompileInfo& m) {
        std::string s = m.moduleName + "/" + m.arch + "@" + std::to_string(m.order.value_or(-1)) + ":" +
                        m.workingDirectory + ":" + m.swiftc.value_or("-") + ":";
        // The comma goes before every argument but the first, so an empty list leaves nothing
        // after the last colon.
        for (size_t i = 0; i < m.driverArgs.size(); ++i) (s += (i ? "," : "")) += m.driverArgs[i];
        return s;
    };
    // After a marker, the first word is the compiler and the rest are its arguments; with no
    // arguments left there is no record. In the three header forms the orders are 0, 3 and 6,
    // since each step takes a header, a command and an empty line. When two markers share a line,
    // the text is split at builtin-SwiftDriver, so the other marker stays among the arguments.
    const Row rows[] = {
        {"empty log", "", {}},
        {"only requirements steps",
         "SwiftDriver\\ Compilation\\ Requirements A normal arm64 x\n    cd /p\n    builtin-Swift-Compilation -- /s -c\n", {}},
        {"other variant skipped, its body read as plain lines",
         "SwiftDriver A profile arm64 x\n    cd /p\n    builtin-Swift-Compilation -- /s -c\n", {}},
        {"too few header words", "SwiftDriver A normal\n    builtin-SwiftDriver -- /s -c\n", {}},
        {"three header forms",
         "SwiftDriver\\ Compilation A normal arm64 (in target)\n    builtin-Swift-Compilation -- /s -a\n\n"
         "SwiftDriver Compilation B normal x86_64\n    builtin-SwiftDriver -- /s -b\n\n"
         "SwiftDriver C  normal  arm64e\n    builtin-SwiftDriver -- /s -c\n",
         {"A/arm64@0::/s:-a", "B/x86_64@3::/s:-b", "C/arm64e@6::/s:-c"}},
        {"one module, two architectures",
         "SwiftDriver A normal arm64\n    builtin-SwiftDriver -- /s -a\n\nSwiftDriver A normal x86_64\n    builtin-SwiftDriver -- /s -a\n",
         {"A/arm64@0::/s:-a", "A/x86_64@3::/s:-a"}},
        {"later marker line wins",
         "SwiftDriver A normal arm64\n    builtin-SwiftDriver -- /s1 -first\n    builtin-Swift-Compilation -- /s2 -second\n",
         {"A/arm64@0::/s2:-second"}},
        {"both markers in one line: the second marker is tried last",
         "SwiftDriver A normal arm64\n    builtin-SwiftDriver -- /s1 -x builtin-Swift-Compilation -- /s2 -y\n",
         {"A/arm64@0::/s1:-x,builtin-Swift-Compilation,--,/s2,-y"}},
        {"a later marker without words empties the arguments",
         "SwiftDriver A normal arm64\n    builtin-SwiftDriver -- /s -x\n    builtin-SwiftDriver --  \\\n", {}},
        {"compiler alone gives no record", "SwiftDriver A normal arm64\n    builtin-SwiftDriver -- /s\n", {}},
        {"cd keeps escapes; later cd wins",
         "SwiftDriver A normal arm64\n    cd /first\n\tcd /My\\ App  \n    builtin-SwiftDriver -- '/s w/swiftc' -x\n",
         {"A/arm64@0:/My\\ App:/s w/swiftc:-x"}},
        {"body ends at the first empty line",
         "SwiftDriver A normal arm64\n    cd /p\n\n    builtin-SwiftDriver -- /s -x\n", {}},
        {"a line of spaces does not end the body",
         "SwiftDriver A normal arm64\n    cd /p\n   \n    builtin-SwiftDriver -- /s -x\n", {"A/arm64@0:/p:/s:-x"}},
        {"cut off inside the body", "junk\nSwiftDriver A normal arm64\n    cd /p\n    builtin-SwiftDriver -- /s -x -y",
         {"A/arm64@1:/p:/s:-x,-y"}},
        {"header must start at the first column", " SwiftDriver A normal arm64\n    builtin-SwiftDriver -- /s -x\n", {}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> got;
        for (const auto& m : BuildLog::parseModules(row.log)) got.push_back(describe(m));
        // The whole list is compared, so an extra record fails the row as much as a missing one.
        EXPECT_EQ(got, row.records) << row.what;
    }
}

// A flag goes together with its value and with the -Xfrontend in front of either. From "-Xfrontend
// -cas-fs -Xfrontend VALUE -O" four words go and "-O" stays.
TEST(BuildLogModules, UncachedRemovesCompilationCacheArguments) {
    struct Row {
        Args in;
        Args out;
    };
    // A flag at the very end has no value to take, so the removal must stop at the end of the
    // list. Names must match in full: -module-cache-path stays although it begins like
    // -module-cache-key, and an unknown flag keeps its -Xfrontend.
    const Row rows[] = {
        {{"-Xfrontend", "-cas-fs", "-Xfrontend", "VALUE", "-O"}, {"-O"}},
        {{"-Xfrontend", "-cache-compile-job", "-O"}, {"-O"}},
        {{"-cas-fs", "VALUE", "-O"}, {"-O"}},
        {{"-O", "-cas-fs"}, {"-O"}},
        {{"-cache-compile-job", "-cache-disable-replay", "-allow-unstable-cache-key-for-testing"}, {}},
        {{"-Xfrontend", "-module-cache-key", "KEY", "-O"}, {"-O"}},
        {{"-Xfrontend", "-scanner-prefix-map", "-Xfrontend"}, {}},
        {{"-Xfrontend", "-scanner-prefix-map", "-Xfrontend", "V", "-g"}, {"-g"}},
        {{"-clang-include-tree-root", "R", "-clang-include-tree-filelist", "F", "-bridging-header-pch-key", "K",
          "-cache-replay-prefix-map", "M", "-scanner-prefix-map-sdk", "S", "-scanner-prefix-map-toolchain", "T", "-g"},
         {"-g"}},
        {{"-Xfrontend", "-serialize-debugging-options", "-Xfrontend"}, {"-Xfrontend", "-serialize-debugging-options", "-Xfrontend"}},
        {{"-module-cache-path", "/m"}, {"-module-cache-path", "/m"}},
        // A flag's length without its name, and a -Xfrontend passed to the frontend by another.
        {{"-cas-fx", "-Xfrontend", "-Xfrontend", "-cas-fs", "V"}, {"-cas-fx", "-Xfrontend"}},
        // A flag's length and its first and last four bytes, but not its middle.
        {{"-cache-XXXXXXX-job", "-cas-xs", "-Xfrontenx", "-scanner-prefiX-map", "V"},
         {"-cache-XXXXXXX-job", "-cas-xs", "-Xfrontenx", "-scanner-prefiX-map", "V"}},
        {{"-Xfrontend", "-module-cache-keY", "K"}, {"-Xfrontend", "-module-cache-keY", "K"}},
    };
    // PrintToString is needed because a vector of strings has no stream operator.
    for (const auto& row : rows) EXPECT_EQ(BuildLog::uncached(row.in), row.out) << ::testing::PrintToString(row.in);
}

TEST(BuildLogModules, FileListsAreReadAndUnescaped) {
    testkit::TempDir dir;
    // Blank lines are skipped and the others are trimmed and unescaped. Entries are not filtered
    // by extension, so the .h file stays.
    auto list = dir.write("Sources.SwiftFileList", "/a/My\\ File.swift\n\n   \n/a/B.swift\n/a/not-swift.h\n\t/a/C.swift  \n");
    // These two bytes are not valid UTF-8, and the expected result below has no entry from this
    // list.
    auto badUTF8 = dir.write("bad.SwiftFileList", std::string("/a/\xff\xfe.swift\n"));
    // An "@" argument that cannot be read gives nothing, unless it ends in .swift, when it is kept
    // as written with its "@". A folder and /dev/zero also give nothing; the latter never ends, so
    // reading it to its end would hang the test.
    EXPECT_EQ(BuildLog::resolveFileList({"-module-name", "App", "@" + list, "/x/Direct.swift", "@/missing/list",
                                         "@/missing/Kept.swift", "@" + dir.path(), "@" + badUTF8, "@/dev/zero", "-Onone"}),
              (Args{"/a/My File.swift", "/a/B.swift", "/a/not-swift.h", "/a/C.swift", "/x/Direct.swift",
                    "@/missing/Kept.swift"}));
    EXPECT_TRUE(BuildLog::resolveFileList({}).empty());
}

// The lists of a log whose build folder is gone are known missing from the first one under it; a list
// beside that folder, in one whose name merely begins the same, is still read.
TEST(BuildLogModules, ListsUnderAMissingFolderGiveNothingAndHideNoOtherList) {
    testkit::TempDir dir;
    // This folder is never created. Its path is also a plain text prefix of the Build-2 folder, so
    // a check for being under it has to include the slash.
    const std::string gone = dir.path() + "/Build";
    auto beside = dir.write("Build-2/Sources.SwiftFileList", "/a/Beside.swift\n");
    auto inside = dir.write("Kept/Sources.SwiftFileList", "/a/Inside.swift\n");
    // Results follow the order of the arguments. The missing folder hides only lists: its
    // Kept.swift is still returned, and asking for the first list again still gives nothing.
    EXPECT_EQ(BuildLog::resolveFileList({"@" + gone + "/A/One.SwiftFileList", "@" + gone + "/B/Two.SwiftFileList",
                                         "@" + beside, "@" + gone + "/C/Kept.swift", "@" + inside,
                                         "@" + gone + "/A/One.SwiftFileList"}),
              (Args{"/a/Beside.swift", "@" + gone + "/C/Kept.swift", "/a/Inside.swift"}));
}

TEST(BuildLogModules, EscapeAndUnescapePaths) {
    // Spaces, both kinds of quotes and backslashes get a backslash in front; the tab is left as it
    // is.
    EXPECT_EQ(BuildLog::escapePath("/a b/\"q\"/'s'/back\\slash\t.swift"), "/a\\ b/\\\"q\\\"/\\'s\\'/back\\\\slash\t.swift");
    // The path ending in a backslash comes back whole because escaping doubles it, so the last one
    // is itself escaped.
    for (std::string path : {"/plain.swift", "/My App/A B.swift", "/q\"uote's\\", "/ lead", "/\\ \\"})
        EXPECT_EQ(BuildLog::unescapePath(BuildLog::escapePath(path)), path) << path;
    // Unescaping trims first, so these do not come back.
    EXPECT_EQ(BuildLog::unescapePath(BuildLog::escapePath("\t/a")), "/a");
    // The escaped form ends in a backslash and a space. Trimming takes the space, and the
    // backslash then left at the end is dropped.
    EXPECT_EQ(BuildLog::unescapePath(BuildLog::escapePath("/a ")), "/a");
    EXPECT_EQ(BuildLog::unescapePath(BuildLog::escapePath("/a\t")), "/a");
    // A last backslash with nothing after it escapes nothing and is left out.
    EXPECT_EQ(BuildLog::unescapePath("/a/b\\"), "/a/b");
}

/*
 * Checks how BuildLog turns the text of an Xcode build log into link, asset catalog, resource and
 * module copy steps, and how those steps survive being stored as JSON. Input comes from two
 * places: a whole app build made by the fixture under a temporary folder, and short handwritten
 * logs held in tables. In the table tests a describe function flattens a parsed step into one
 * string, so a row can state the outcome of a rule, and an empty list means the text yields no
 * step. Later tests run the readers over one mixed log, over logs cut short and over logs read in
 * stretches, and compare the results. Two helpers that cut and match headers are tested directly
 * at the end.
 */
#include "BuildLogFixture.h"
#include "xcode/BuildLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace pevra;
using BuildLog::AssetStep;
using BuildLog::LinkStep;
using BuildLog::ResourceStep;
using Args = std::vector<std::string>;
using Kind = ResourceStep::Kind;
namespace fx = pevra::buildlogfixture;

namespace {
// Tool paths expected in the parsed steps. They are compared as whole strings, so they must agree
// with what the fixture writes into its log.
const std::string actool = "/Applications/Xcode.app/Contents/Developer/usr/bin/actool";
const std::string clang = "/Applications/Xcode.app/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/clang";
}  // namespace

// Follows three links of one app build: the framework, the debug dylib and the app binary, in the
// order the log has them. The project folder has a space in its name, so escaping is tested along
// the way.
TEST(BuildLogSteps, AppBuildLinkSteps) {
    testkit::TempDir dir;
    const auto& root = dir.path();
    auto log = fx::appDebugLog(dir);
    auto links = BuildLog::parseLinks(log);
    ASSERT_EQ(links.size(), 3u);
    const std::string products = root + "/DD/Build/Products/Debug-iphonesimulator/";
    EXPECT_EQ(links[0].output, products + "Widget.framework/Widget");
    EXPECT_EQ(links[1].output, products + "My App.app/My App.debug.dylib");
    EXPECT_EQ(links[2].output, products + "My App.app/My App");
    // The order is the line of the "Ld" header, not of the command below it. The search text keeps
    // the backslashes because the log is raw, while the parsed output path above has them removed.
    EXPECT_EQ(links[2].order, fx::lineIndex(log, "Ld " + products + "My\\ App.app/My\\ App normal"));
    for (const auto& link : links) {
        // A link step keeps the folder after "cd" exactly as the log spells it, backslash
        // included. Asset and resource steps give the same folder with a plain space, so the two
        // forms must not be compared directly.
        EXPECT_EQ(link.workingDirectory, root + "/My\\ App");
        EXPECT_EQ(link.executable, clang);
        // Without two arguments, size() - 2 would wrap around to a huge unsigned index in the next
        // line, so the test stops here instead.
        ASSERT_GE(link.args.size(), 2u);
        EXPECT_EQ(link.args[link.args.size() - 2], "-o");
        EXPECT_EQ(link.args.back(), link.output);
    }
    // Link steps and compile records share one numbering, so a rebuild can put them in order.
    auto modules = BuildLog::parseModules(log);
    ASSERT_EQ(modules.size(), 4u);
    // A module's order is optional and is dereferenced to compare it. The framework links after
    // the second module record and before the third, and the dylib links after the fourth.
    EXPECT_LT(*modules[1].order, links[0].order);
    EXPECT_LT(links[0].order, *modules[2].order);
    EXPECT_LT(*modules[3].order, links[1].order);

    auto text = LinkStep::encodeList(links);
    // The first 12 characters are the opening brackets, the key "output" and the quote that starts
    // its value, which pins "output" as the first key written.
    EXPECT_EQ(text.substr(0, 12), R"([{"output":")");
    // Decoding gives an optional, so a failed decode compares unequal to the list rather than
    // passing as an empty one.
    EXPECT_EQ(LinkStep::decodeList(text), links);
}

TEST(BuildLogSteps, LinkHeadersAndBodies) {
    struct Row {
        const char* what;
        std::string log;
        std::vector<std::string> steps;  // output|cd|executable|args...
    };
    // The header's line index is joined to the executable with "@", so "/bin/ld@4" means a header
    // on the fifth line. A step without a "cd" line leaves nothing between the first two bars.
    auto describe = [](const LinkStep& s) {
        std::string d = s.output + "|" + s.workingDirectory + "|" + s.executable + "@" + std::to_string(s.order);
        for (const auto& a : s.args) (d += "|") += a;
        return d;
    };
    const Row rows[] = {
        {"no normal", "Ld /o/App arm64\n    /bin/ld -o /o/App\n", {}},
        {"no -o or -r in the body", "Ld /o/App normal\n    cd /p\n    /bin/ld /a.o\n", {}},
        {"command must begin with a slash", "Ld /o/App normal\n    ld -o /o/App\n", {}},
        {"escaped spaces in the output", "Ld /o/My\\ App.app/My\\ App normal (in target 'A')\n    cd /My\\ P\n    /bin/ld -r /a.o '-o' /o/x\n",
         {"/o/My App.app/My App|/My\\ P|/bin/ld@0|-r|/a.o|-o|/o/x"}},
        {"later command wins", "Ld /o/A normal\n    /bin/ld1 -o /x\n    /bin/ld2 -o /y\n", {"/o/A||/bin/ld2@0|-o|/y"}},
        {"body ends at an empty line", "Ld /o/A normal\n\n    /bin/ld -o /x\n", {}},
        {"nothing between Ld and normal", "Ld normal\n    /bin/ld -o /x\n", {}},
        {"two steps", "x\nLd /o/A normal\n    /bin/ld -o /o/A\n\nLd /o/B normal\n    /bin/ld -o /o/B",
         {"/o/A||/bin/ld@1|-o|/o/A", "/o/B||/bin/ld@4|-o|/o/B"}},
    };
    // Whole lists are compared, so a surplus step, a missing one or a changed order fails the row,
    // and the row's label tells which rule broke.
    for (const auto& row : rows) {
        std::vector<std::string> got;
        for (const auto& s : BuildLog::parseLinks(row.log)) got.push_back(describe(s));
        EXPECT_EQ(got, row.steps) << row.what;
    }
}

// One asset record is joined from several log steps: the compile step gives the command, the link
// step the emplaced files and the symbol step the symbol command. They belong together when their
// headers list the same catalogs.
TEST(BuildLogSteps, AppBuildAssetStepsShareEmplacedFilesAndSymbols) {
    testkit::TempDir dir;
    const auto& root = dir.path();
    auto log = fx::appDebugLog(dir);
    auto assets = BuildLog::parseAssetCatalogs(log);
    // The thinned variant is the one replayed; the unthinned variant is not read.
    ASSERT_EQ(assets.size(), 1u);
    // Catalogs stand in header order. That order matters beyond this comparison, because link and
    // symbol steps attach only to a compile step with the same list in the same order.
    const Args catalogs = {root + "/My App/App/Assets.xcassets", root + "/My App/App/Preview Content/Preview Assets.xcassets"};
    const std::string outputs = root + "/DD/Build/Intermediates.noindex/My App.build/Debug-iphonesimulator/App.build/assetcatalog_output/";
    const Args emplaced = {root + "/DD/Build/Products/Debug-iphonesimulator/My App.app/Assets.car",
                           root + "/DD/Build/Products/Debug-iphonesimulator/My App.app/AppIcon60x60@2x.png"};
    EXPECT_EQ(assets[0].outputDir, outputs + "thinned");
    for (const auto& step : assets) {
        EXPECT_EQ(step.catalogs, catalogs);
        EXPECT_EQ(step.workingDirectory, root + "/My App");
        // The command must be known to hold something before front() is read, and likewise the
        // optional symbols must be set before they are dereferenced below.
        ASSERT_FALSE(step.command.empty());
        EXPECT_EQ(step.command.front(), actool);
        EXPECT_EQ(step.emplaced, emplaced);
        ASSERT_TRUE(step.symbols);
        // The symbol step is kept as a full command line, so the flag that asks for the symbols is
        // found among its words.
        EXPECT_NE(std::find(step.symbols->begin(), step.symbols->end(), "--generate-swift-asset-symbols"), step.symbols->end());
    }
    // The compiler's result lines at the first column are not part of the command.
    EXPECT_EQ(assets[0].command.back(), "iphonesimulator");

    auto text = AssetStep::encodeList(assets);
    // These 14 characters show that "catalogs" is the first key and that its value is written as
    // an array.
    EXPECT_EQ(text.substr(0, 14), R"([{"catalogs":[)");
    EXPECT_EQ(AssetStep::decodeList(text), assets);
}

TEST(BuildLogSteps, AssetStepRules) {
    // A complete compile step that several rows extend. It ends in one newline and no empty line,
    // so text joined directly to it also tests that the next header ends its body.
    const std::string compileA = "CompileAssetCatalog /out /p/A.xcassets (in target 'T' from project 'P')\n    cd /p\n    /x/actool /p/A.xcassets --compile /out\n";
    struct Row {
        const char* what;
        std::string log;
        std::vector<std::string> steps;  // catalogs,|outputDir|emplaced,|symbols?
    };
    // The working directory stands between the catalogs and the output folder. List items end in a
    // comma, so "/p/A.xcassets,|/p|/out||-" reads as one catalog, folder /p, output /out, no
    // emplaced files and no symbols.
    auto describe = [](const AssetStep& s) {
        std::string d;
        for (const auto& c : s.catalogs) d += c + ",";
        d += "|" + s.workingDirectory + "|" + s.outputDir + "|";
        for (const auto& e : s.emplaced) d += e + ",";
        d += s.symbols ? "|symbols" : "|-";
        return d;
    };
    // A compile step counts only with a catalog on its header, outside the target note, and an
    // actool command that has a value after "--compile". Its body needs four leading spaces: the
    // line with three ends it, so neither /early nor /late is taken. A link step's body is looser,
    // as its "note: Emplaced" lines start at the first column and are gathered past other notes
    // and indented lines. Emplaced files from several link steps add up in log order, whether
    // those steps come before or after the compile step.
    const Row rows[] = {
        {"plain compile", compileA, {"/p/A.xcassets,|/p|/out||-"}},
        {"no --compile", "CompileAssetCatalog /out /p/A.xcassets\n    /x/actool /p/A.xcassets --out /o\n", {}},
        {"--compile last", "CompileAssetCatalog /out /p/A.xcassets\n    /x/actool /p/A.xcassets --compile\n", {}},
        {"not actool", "CompileAssetCatalog /out /p/A.xcassets\n    /x/ibtool --compile /o\n", {}},
        {"no catalog on the header", "CompileAssetCatalog /out /p/A.car\n    /x/actool --compile /o\n", {}},
        {"catalog only inside the target note", "CompileAssetCatalog /out (in target 'A.xcassets')\n    /x/actool --compile /o\n", {}},
        {"body ends at a line without four spaces",
         "CompileAssetCatalog /out /p/A.xcassets\n    cd /p\n   /x/actool --compile /early\n    /x/actool --compile /late\n", {}},
        {"cd takes its first word",
         "CompileAssetCatalog /o /p/A.xcassets\n    cd '/My P' extra\n    /x/actool --compile /o\n", {"/p/A.xcassets,|/My P|/o||-"}},
        {"link and symbols for the same list, before or after",
         "LinkAssetCatalog /p/A.xcassets (in target 'T')\n    cd /p\nnote: Emplaced /app/A.car (in target 'T')\nnote: other\n    x\nnote: Emplaced /app/B.png\n\n" +
             compileA + "\nGenerateAssetSymbols /p/A.xcassets\n    /x/actool --generate-swift-asset-symbols /s.swift\n",
         {"/p/A.xcassets,|/p|/out|/app/A.car,/app/B.png,|symbols"}},
        {"two link steps add up; a variant shares them",
         "LinkAssetCatalog /p/A.xcassets\nnote: Emplaced /app/A.car\n" + compileA +
             "CompileAssetCatalogVariant thinned /out2 /p/A.xcassets\n    /x/actool --compile /out2\nLinkAssetCatalog /p/A.xcassets\nnote: Emplaced /app/C.png\n",
         {"/p/A.xcassets,|/p|/out|/app/A.car,/app/C.png,|-", "/p/A.xcassets,||/out2|/app/A.car,/app/C.png,|-"}},
        {"other catalog lists or order are not attached",
         "CompileAssetCatalog /o /p/A.xcassets /p/B.xcassets\n    /x/actool --compile /o\n"
         "LinkAssetCatalog /p/B.xcassets /p/A.xcassets\nnote: Emplaced /app/X.car\nLinkAssetCatalog /p/A.xcassets\nnote: Emplaced /app/Y.car\n"
         "GenerateAssetSymbols /p/A.xcassets\n    /x/actool --sym\n",
         {"/p/A.xcassets,/p/B.xcassets,||/o||-"}},
        {"symbol step must run actool",
         compileA + "GenerateAssetSymbols /p/A.xcassets\n    /x/other --sym\n", {"/p/A.xcassets,|/p|/out||-"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> got;
        for (const auto& s : BuildLog::parseAssetCatalogs(row.log)) got.push_back(describe(s));
        EXPECT_EQ(got, row.steps) << row.what;
    }
}

// Asking whether a step covers a path means asking whether a changed file belongs to that step's
// input. Both sides are resolved first, because the log and the caller may reach the same folder
// through different links.
TEST(BuildLogSteps, CoversComparesCanonicalPaths) {
    testkit::TempDir dir;
    auto real = dir.path() + "/real";
    dir.write("real/App/Assets.xcassets/Contents.json", "{}");
    ASSERT_EQ(symlink(real.c_str(), (dir.path() + "/link").c_str()), 0);

    // The fields are filled by position: catalogs, working directory, command, output folder,
    // emplaced files, symbols. The catalog is named through the link, while the questions below
    // use the real folder.
    AssetStep step{{dir.path() + "/link/App/Assets.xcassets"}, "", {}, "", {}, std::nullopt};
    EXPECT_TRUE(step.covers(real + "/App/Assets.xcassets"));
    EXPECT_TRUE(step.covers(real + "/App/./Assets.xcassets/Contents.json"));
    // This image was not written to disk. A path below the catalog is covered all the same, so a
    // newly added or deleted file can still be matched to its step.
    EXPECT_TRUE(step.covers(real + "/App/Assets.xcassets/New.imageset/new.png"));
    // The match goes by whole path components. "Assets.xcassets2" starts with the catalog's name
    // as text but is another folder, and a parent of the catalog is not covered either.
    EXPECT_FALSE(step.covers(real + "/App/Assets.xcassets2/x.png"));
    EXPECT_FALSE(step.covers(real + "/App"));
    // With no catalogs there is nothing to match, so the answer is no even for an existing folder.
    EXPECT_FALSE(AssetStep{}.covers(real));

    // The source is the same folder for each kind, so a different answer can only come from the
    // kind. Plain and bundle copies may carry a folder and cover what lies below it; the other
    // three cover just the source path itself.
    for (auto kind : {Kind::copy, Kind::copyBundle, Kind::copyStrings, Kind::copyPlist, Kind::xcstrings}) {
        ResourceStep r;
        r.kind = kind;
        r.source = dir.path() + "/link/App";
        bool folderCopy = kind == Kind::copy || kind == Kind::copyBundle;
        EXPECT_TRUE(r.covers(real + "/App")) << ResourceStep::kindName(kind);
        EXPECT_EQ(r.covers(real + "/App/Assets.xcassets/Contents.json"), folderCopy) << ResourceStep::kindName(kind);
        EXPECT_FALSE(r.covers(real + "/Apple")) << ResourceStep::kindName(kind);
    }
}

// A string catalog's compile step and its symbol step may name it differently: through a link, with
// "..", or missing on disk under a linked or missing folder. They match when the canonical paths do.
TEST(BuildLogSteps, StringCatalogsMatchTheirSymbolsByCanonicalPath) {
    testkit::TempDir dir;
    const std::string real = dir.path() + "/real", link = dir.path() + "/link";
    dir.write("real/App/L.xcstrings", "{}");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    struct Row {
        std::string compiled, symbols;
        bool matches;
    };
    // Existing folders are resolved through the link, and the missing rest of the path is kept
    // after them: link/Gone/Deeper/M.xcstrings becomes real/Gone/Deeper/M.xcstrings. Where nothing
    // exists, ".." is still worked out, so none/b/../a equals none/a. The false rows differ in a
    // missing folder or in the file name alone, which guards against matching too freely.
    const Row rows[] = {
        {link + "/App/L.xcstrings", real + "/App/L.xcstrings", true},
        {real + "/App/../App/L.xcstrings", link + "/App/L.xcstrings", true},
        {link + "/App/Gone.xcstrings", real + "/App/Gone.xcstrings", true},
        {link + "/Gone/Deeper/M.xcstrings", real + "/Gone/Deeper/M.xcstrings", true},
        {dir.path() + "/none/a/M.xcstrings", dir.path() + "/none/b/../a/M.xcstrings", true},
        {dir.path() + "/none/a/M.xcstrings", dir.path() + "/none/b/M.xcstrings", false},
        {link + "/App/L.xcstrings", real + "/App/Gone.xcstrings", false},
    };
    for (const auto& row : rows) {
        // Other catalogs first, so that the folders above are already known when the row's are resolved.
        std::string log;
        // These headers name a Z.xcstrings that no row compiles, so they cannot mark the step
        // under test. They have no command either.
        for (const auto& other : rows) log += "GenerateStringSymbols " + other.symbols + ".d/Z.xcstrings\n";
        log += "CompileXCStrings /out/ " + row.compiled + "\n    /x/xcstringstool compile\n";
        log += "GenerateStringSymbols " + row.symbols + "\n    /x/xcstringstool generate-symbols --output-directory /gen\n";
        auto steps = BuildLog::parseResources(log);
        // Symbol steps add to a compile step and make no record of their own, so the many symbol
        // headers still leave a single step.
        ASSERT_EQ(steps.size(), 1u) << row.compiled;
        // The symbol step here has one catalog and a complete command with an output folder, so
        // the mark and the folder appear together. Symbol steps that lack either one set the mark
        // alone.
        EXPECT_EQ(steps[0].generatesSymbols, row.matches) << row.compiled << " " << row.symbols;
        EXPECT_EQ(steps[0].symbolsDirectory.has_value(), row.matches) << row.compiled;
    }
}

TEST(BuildLogSteps, AppBuildResourcesAndModuleCopies) {
    testkit::TempDir dir;
    const auto& root = dir.path();
    auto log = fx::appDebugLog(dir);
    const std::string app = root + "/DD/Build/Products/Debug-iphonesimulator/My App.app";
    const std::string src = root + "/My App/App";
    const std::string appBuild = root + "/DD/Build/Intermediates.noindex/My App.build/Debug-iphonesimulator/App.build";

    auto resources = BuildLog::parseResources(log);
    // Kind, destination and source go into one tuple so that a single comparison covers all three
    // and the log order of the steps.
    std::vector<std::tuple<Kind, std::string, std::string>> got;
    for (const auto& r : resources) got.emplace_back(r.kind, r.dest, r.source);
    // The sounds folder is a plain copy like a file. The string catalog's destination is the
    // intermediate build folder, not the app, and keeps the trailing slash. The bundle comes last
    // and has a kind of its own.
    EXPECT_EQ(got, (std::vector<std::tuple<Kind, std::string, std::string>>{
                       {Kind::copy, app + "/seed.json", src + "/seed.json"},
                       {Kind::copy, app + "/Sounds", src + "/Sounds"},
                       {Kind::copyStrings, app + "/en.lproj/InfoPlist.strings", src + "/en.lproj/InfoPlist.strings"},
                       {Kind::copyPlist, app + "/Settings.plist", src + "/Settings.plist"},
                       {Kind::xcstrings, appBuild + "/", src + "/Localizable.xcstrings"},
                       {Kind::copyBundle, app + "/Widget_Widget.bundle",
                        root + "/DD/Build/Products/Debug-iphonesimulator/Widget_Widget.bundle"},
                   }));
    for (const auto& r : resources) {
        EXPECT_EQ(r.workingDirectory, root + "/My App");
        EXPECT_FALSE(r.command.empty());
        EXPECT_EQ(r.generatesSymbols, r.kind == Kind::xcstrings);
    }
    // The string catalog compiled before its symbol step still gets the symbol command.
    const auto& strings = resources[4];
    // Index 4 is the string catalog in the list above. The optional command is checked before it
    // is read, and word 1 is the subcommand that follows the tool's path, which tells the symbol
    // command from the compile command.
    ASSERT_TRUE(strings.symbolsCommand);
    EXPECT_EQ(strings.symbolsCommand->at(1), "generate-symbols");
    EXPECT_EQ(strings.symbolsDirectory, appBuild + "/DerivedSources");
    EXPECT_EQ(strings.command.at(1), "compile");

    auto text = ResourceStep::encodeList(resources);
    // 16 characters reach just past the first value, so they pin both the leading "kind" key and
    // the spelling of the kind.
    EXPECT_EQ(text.substr(0, 16), R"([{"kind":"copy",)");
    EXPECT_EQ(ResourceStep::decodeList(text), resources);

    auto copies = BuildLog::parseModuleCopies(log);
    const std::string objects = root + "/DD/Build/Intermediates.noindex/My App.build/Debug-iphonesimulator/Widget.build/Objects-normal/arm64/Widget";
    const std::string products = root + "/DD/Build/Products/Debug-iphonesimulator/Widget.swiftmodule/";
    // Keys are the files in the object folder and values the places they were copied to, the
    // reverse of the header, which names the destination first. The entries need not be listed in
    // name order here, because ModuleCopies sorts them when it is built.
    EXPECT_EQ(copies, (BuildLog::ModuleCopies{
                          {objects + ".swiftmodule", {products + "arm64-apple-ios-simulator.swiftmodule"}},
                          {objects + ".swiftdoc", {products + "arm64-apple-ios-simulator.swiftdoc"}},
                          {objects + ".abi.json", {products + "arm64-apple-ios-simulator.abi.json"}},
                          {objects + ".swiftsourceinfo", {products + "Project/arm64-apple-ios-simulator.swiftsourceinfo"}},
                      }));
    EXPECT_EQ(BuildLog::decodeModuleCopies(BuildLog::encodeModuleCopies(copies)), copies);
}

TEST(BuildLogSteps, ResourceStepRules) {
    struct Row {
        const char* what;
        std::string log;
        std::vector<std::string> steps;  // kind|dest|source|cd|command words joined by ,|symbols
    };
    // Optional parts are added only when present, so a row without "gen", "cmd:" or "dir:" also
    // states that they are absent. Of the symbol command just the first word is shown. Two bars at
    // the end mean neither a "cd" nor a command.
    auto describe = [](const ResourceStep& s) {
        std::string d = ResourceStep::kindName(s.kind) + "|" + s.dest + "|" + s.source + "|" + s.workingDirectory + "|";
        for (const auto& w : s.command) (d += w) += ",";
        if (s.generatesSymbols) d += "|gen";
        if (s.symbolsCommand) (d += "|cmd:") += s.symbolsCommand->front();
        if (s.symbolsDirectory) d += "|dir:" + *s.symbolsDirectory;
        return d;
    };
    // This step has no "cd" line on purpose: joined with the symbol step below, it takes over /sym
    // as its folder, while the row with its own "cd /own" keeps that.
    const std::string xcstrings = "CompileXCStrings /out/ /p/L.xcstrings (in target 'A')\n    /x/xcstringstool compile /p/L.xcstrings\n";
    // The generator's command and output folder are attached when the header names exactly one
    // catalog and "--output-directory" has a value. In the other rows, a header that names the
    // catalog or a loose generator line that mentions it still sets the mark, with no command.
    const std::string symbols =
        "GenerateStringSymbols /out/G.swift /p/L.xcstrings (in target 'A')\n    cd /sym\n    /x/xcstringstool generate-symbols --output-directory /gen /p/L.xcstrings\n";
    // Header words are the destination, then the source, and there must be exactly two. A "Copy"
    // step counts as a bundle when the source, once unquoted, ends in ".bundle" and the
    // destination lies in an app. The target note starts with a blank: in "CpResource (in targetx"
    // that blank already belongs to the prefix, so "(in" and "targetx" are ordinary words. The
    // note is cut before quotes are read, so /p/'a (in target' b' leaves /p/'a and gives /p/a.
    const Row rows[] = {
        {"bundle into the app", "Copy /o/My.app/R.bundle /b/R.bundle (in target 'A')\n    cd /p\n    builtin-copy /b/R.bundle /o/My.app\n",
         {"copyBundle|/o/My.app/R.bundle|/b/R.bundle|/p|builtin-copy,/b/R.bundle,/o/My.app,"}},
        {"bundle not into an app", "Copy /o/R.bundle /b/R.bundle\n", {}},
        {"module file copy is no resource", "Copy /o/M.swiftmodule/a.swiftmodule /d/Objects-normal/arm64/M.swiftmodule\n", {}},
        {"other copy", "Copy /o/My.app/F.framework /b/F.framework\n", {}},
        {"bundle ending behind quotes and escapes", "Copy /o/My.app/R.bundle /b/R.bu\\nd'le'\"\"\n",
         {"copyBundle|/o/My.app/R.bundle|/b/R.bundle||"}},
        {"bundle escaped in the middle of its dot and name", "Copy /o/My.app/R.bundle /b/R.\\b\"\"undle\n",
         {"copyBundle|/o/My.app/R.bundle|/b/R.bundle||"}},
        {"bundle quoted, blanks after it", "Copy /o/My.app/R.bundle '/b/R.bundle'\t \n",
         {"copyBundle|/o/My.app/R.bundle|/b/R.bundle||"}},
        {"bundle inside the last word only", "Copy /o/My.app/R.bundle /b/R.bundle/x\n", {}},
        {"bundle ending only before the last word", "Copy /o/My.app/R.bundle /b/R\n", {}},
        {"one header word", "CpResource /o/My\\ App.app/a\\ b.json\n    builtin-copy x\n", {}},
        {"three header words", "CpResource /o/a /p/a /p/b\n", {}},
        {"escaped spaces are one word", "CpResource /o/My\\ App.app/a\\ b.json /p/a\\ b.json\n",
         {"copy|/o/My App.app/a b.json|/p/a b.json||"}},
        {"cd only", "CopyPlistFile /o/I.plist /p/I.plist\n    cd /p\n", {"copyPlist|/o/I.plist|/p/I.plist|/p|"}},
        {"last command line wins, blank lines skipped",
         "CopyStringsFile /o/x.strings /p/x.strings\n    first\n        \n    second word\n",
         {"copyStrings|/o/x.strings|/p/x.strings||second,word,"}},
        {"body ends at an unindented line", "CpResource /o/a /p/a\n    cd /p\nnote: x\n    later\n", {"copy|/o/a|/p/a|/p|"}},
        {"string catalog then its symbols", xcstrings + symbols,
         {"xcstrings|/out/|/p/L.xcstrings|/sym|/x/xcstringstool,compile,/p/L.xcstrings,|gen|cmd:/x/xcstringstool|dir:/gen"}},
        {"symbols first, own cd kept", symbols + "CompileXCStrings /out/ /p/L.xcstrings\n    cd /own\n",
         {"xcstrings|/out/|/p/L.xcstrings|/own||gen|cmd:/x/xcstringstool|dir:/gen"}},
        {"two catalogs on a symbol header: marked, no command",
         xcstrings + "GenerateStringSymbols /p/L.xcstrings /p/M.xcstrings\n    /x/xcstringstool generate-symbols --output-directory /gen\n",
         {"xcstrings|/out/|/p/L.xcstrings||/x/xcstringstool,compile,/p/L.xcstrings,|gen"}},
        {"symbol command without an output folder",
         xcstrings + "GenerateStringSymbols /p/L.xcstrings\n    /x/xcstringstool generate-symbols --output-directory\n",
         {"xcstrings|/out/|/p/L.xcstrings||/x/xcstringstool,compile,/p/L.xcstrings,|gen"}},
        {"a stray generate-symbols line marks without a command",
         xcstrings + "/x/xcstringstool generate-symbols --output-directory /gen /p/L.xcstrings\n",
         {"xcstrings|/out/|/p/L.xcstrings||/x/xcstringstool,compile,/p/L.xcstrings,|gen"}},
        {"symbols for another catalog", xcstrings + "GenerateStringSymbols /p/Other.xcstrings\n", {"xcstrings|/out/|/p/L.xcstrings||/x/xcstringstool,compile,/p/L.xcstrings,"}},
        {"a note-like word right after the prefix is no note", "CpResource (in targetx\n", {"copy|(in|targetx||"}},
        {"a note cut before the words are split", "CpResource /o/a /p/'a (in target' b'\n", {"copy|/o/a|/p/a||"}},
        {"the same folder for steps in a row, none after",
         "CpResource /o/a /p/a\n    cd /p\\ q\nCpResource /o/b /p/b\n    cd /p\\ q\nCpResource /o/c /p/c\n    cd /r\nCpResource /o/d /p/d\n",
         {"copy|/o/a|/p/a|/p q|", "copy|/o/b|/p/b|/p q|", "copy|/o/c|/p/c|/r|", "copy|/o/d|/p/d||"}},
        {"empty log", "", {}},
    };
    // The rows with several steps rely on the whole list being compared. In the four-step row the
    // last step has no "cd" and must come out with an empty folder, not with /r from the step
    // before it.
    for (const auto& row : rows) {
        std::vector<std::string> got;
        for (const auto& s : BuildLog::parseResources(row.log)) got.push_back(describe(s));
        EXPECT_EQ(got, row.steps) << row.what;
    }
}

TEST(BuildLogSteps, ModuleCopiesAreDistinctAndInLogOrder) {
    const std::string m = "/d/Objects-normal/arm64/M";
    // Two lines count, plus a repeat of the first. The others fall out one by one: a
    // .swiftinterface file, a source outside Objects-normal, a third word, an indented header and
    // a CpResource header.
    auto copies = BuildLog::parseModuleCopies(
        "Copy /p2/M.swiftmodule " + m + ".swiftmodule (in target 'M')\n"
        "Copy /p1/M.swiftmodule " + m + ".swiftmodule\n"
        "Copy /p2/M.swiftmodule " + m + ".swiftmodule (in target 'M')\n"
        "Copy /p/M.swiftinterface " + m + ".swiftinterface\n"
        "Copy /p/M.swiftmodule /d/Other/M.swiftmodule\n"
        "Copy /p/M.swiftmodule " + m + ".swiftmodule extra\n"
        "    Copy /p/M.swiftdoc " + m + ".swiftdoc\n"
        "CpResource /p/M.swiftdoc " + m + ".swiftdoc\n"
        // The note begins at the header's first blank: nothing is left to copy.
        "Copy (in target/d/Objects-normal/arm64/N.swiftmodule\n");
    // /p2 stays ahead of /p1 because places keep the order of their first copy and are not sorted.
    // The second copy to /p2 adds nothing.
    EXPECT_EQ(copies, (BuildLog::ModuleCopies{{m + ".swiftmodule", {"/p2/M.swiftmodule", "/p1/M.swiftmodule"}}}));
    EXPECT_TRUE(BuildLog::parseModuleCopies("").empty());

    // Files that differ only far past their shared folder, copied in turn: each keeps its own places in
    // log order, later places before earlier ones when the log has them so.
    const std::string a = "/d/Objects-normal/arm64/LongModuleNameA", b = "/d/Objects-normal/arm64/LongModuleNameB";
    auto interleaved = BuildLog::parseModuleCopies(
        "Copy /z/B.swiftmodule " + b + ".swiftmodule\n"
        "Copy /z/A.swiftmodule " + a + ".swiftmodule\n"
        "Copy /a/A.swiftmodule " + a + ".swiftmodule\n"
        "Copy /a/B.swiftmodule " + b + ".swiftmodule\n"
        "Copy /z/A.swiftmodule " + a + ".swiftmodule\n"
        "Copy /m/A.swiftdoc " + a + ".swiftdoc\n"
        // The folder spelled with escapes and quotes is the same folder.
        "Copy /q/A.swiftdoc /d/Obj\\ects-'normal'/arm64/LongModuleNameA.swiftdoc\n"
        "Copy /r/A.swiftdoc /d'/'\\Objects-normal/arm64/LongModuleNameA.swiftdoc\n");
    // Files are in name order although B was copied first, while places follow the log: A has /z
    // before /a, and its second copy to /z is dropped. The three swiftdoc copies meet under one
    // key because escapes and quotes are removed before the source is compared.
    EXPECT_EQ(interleaved, (BuildLog::ModuleCopies{{a + ".swiftdoc", {"/m/A.swiftdoc", "/q/A.swiftdoc", "/r/A.swiftdoc"}},
                                                   {a + ".swiftmodule", {"/z/A.swiftmodule", "/a/A.swiftmodule"}},
                                                   {b + ".swiftmodule", {"/z/B.swiftmodule", "/a/B.swiftmodule"}}}));

    // The names live as long as any copy of the copies does.
    BuildLog::ModuleCopies kept;
    {
        // The log text is a temporary that is gone after this statement, and made is gone after
        // the block. What kept is asked for below must therefore be held by kept itself or shared
        // with it, not borrowed from either.
        auto made = BuildLog::parseModuleCopies("Copy /z/A.swiftmodule " + a + ".swiftmodule\n");
        kept = made;
    }
    EXPECT_EQ(BuildLog::encodeModuleCopies(kept), "{\"" + a + ".swiftmodule\":[\"/z/A.swiftmodule\"]}");
    // Made from a list: in name order, a file named twice is one, each of its places once, in order.
    EXPECT_EQ(BuildLog::encodeModuleCopies(BuildLog::ModuleCopies{{"/b", {"/x"}}, {"/a", {"/y", "/x"}}, {"/b", {"/x", "/z"}}}),
              R"({"/a":["/y","/x"],"/b":["/x","/z"]})");
}

// Pins the stored JSON. Decoding refuses the whole list when a required key is missing or a value
// has the wrong type, and encoding is compared character by character, so a renamed or reordered
// key shows up here.
TEST(BuildLogSteps, StoredFormsKeepTheirKeyRules) {
    struct Row {
        const char* what;
        std::string json;
        bool decodes;
    };
    // An empty folder and an empty argument list are valid values, but leaving a key out or
    // writing null for the list is not.
    const Row links[] = {
        {"all keys", R"([{"output":"/o","workingDirectory":"","executable":"/ld","args":[],"order":3}])", true},
        {"missing order", R"([{"output":"/o","workingDirectory":"","executable":"/ld","args":[]}])", false},
        {"null args", R"([{"output":"/o","workingDirectory":"","executable":"/ld","args":null,"order":3}])", false},
    };
    for (const auto& row : links) EXPECT_EQ(LinkStep::decodeList(row.json).has_value(), row.decodes) << row.what;

    // The keys shared by the rows, without braces and without "emplaced", so that a row can add
    // that key or leave it out.
    const std::string asset = R"("catalogs":["/a.xcassets"],"workingDirectory":"","command":["/actool"],"outputDir":"/o")";
    // "symbols" is the one optional key: missing and null both decode, but an array holding a
    // number does not.
    const Row assets[] = {
        {"without symbols", "[{" + asset + R"(,"emplaced":[]}])", true},
        {"null symbols", "[{" + asset + R"(,"emplaced":[],"symbols":null}])", true},
        {"missing emplaced", "[{" + asset + "}]", false},
        {"symbols not strings", "[{" + asset + R"(,"emplaced":[],"symbols":[1]}])", false},
    };
    for (const auto& row : assets) EXPECT_EQ(AssetStep::decodeList(row.json).has_value(), row.decodes) << row.what;

    // "kind" and "generatesSymbols" are left out of this shared part, since they are what the rows
    // vary.
    const std::string resource = R"("source":"/s","dest":"/d","workingDirectory":"","command":[])";
    // The two symbol fields may be null or missing. The flag has to be a real JSON boolean, so 0
    // is refused rather than read as false, and an unknown kind fails the list instead of falling
    // back to another kind.
    const Row resources[] = {
        {"plain", R"([{"kind":"copy",)" + resource + R"(,"generatesSymbols":false}])", true},
        {"null optionals", R"([{"kind":"xcstrings",)" + resource + R"(,"generatesSymbols":true,"symbolsCommand":null,"symbolsDirectory":null}])", true},
        {"missing generatesSymbols", R"([{"kind":"copy",)" + resource + "}]", false},
        {"unknown kind", R"([{"kind":"copyFolder",)" + resource + R"(,"generatesSymbols":false}])", false},
        {"number for a flag", R"([{"kind":"copy",)" + resource + R"(,"generatesSymbols":0}])", false},
    };
    for (const auto& row : resources) EXPECT_EQ(ResourceStep::decodeList(row.json).has_value(), row.decodes) << row.what;

    // Filled by position, in the same order in which the keys are written below. A field moved in
    // the struct would silently shift these values wherever the types still fit.
    AssetStep withSymbols{{"/a.xcassets"}, "/p", {"/actool"}, "/o", {"/e"}, Args{"/actool", "--sym"}};
    EXPECT_EQ(AssetStep::encodeList({withSymbols}),
              R"([{"catalogs":["/a.xcassets"],"workingDirectory":"/p","command":["/actool"],"outputDir":"/o","emplaced":["/e"],"symbols":["/actool","--sym"]}])");
    // Source comes before destination here, the opposite of the log's headers. The two unset
    // optionals are left out of the JSON altogether instead of being written as null.
    ResourceStep plain{Kind::copyBundle, "/s", "/d", "/p", {"cp"}, false, std::nullopt, std::nullopt};
    EXPECT_EQ(ResourceStep::encodeList({plain}),
              R"([{"kind":"copyBundle","source":"/s","dest":"/d","workingDirectory":"/p","command":["cp"],"generatesSymbols":false}])");
    // The flag stays false although a symbol command and folder are set. The encoder writes the
    // fields as they stand and does not work out one from another.
    auto full = plain;
    full.kind = Kind::xcstrings;
    full.symbolsCommand = Args{"gen"};
    full.symbolsDirectory = "/g";
    EXPECT_EQ(ResourceStep::encodeList({full}),
              R"([{"kind":"xcstrings","source":"/s","dest":"/d","workingDirectory":"/p","command":["cp"],"generatesSymbols":false,"symbolsCommand":["gen"],"symbolsDirectory":"/g"}])");
    EXPECT_EQ(BuildLog::encodeModuleCopies(BuildLog::ModuleCopies{}), "{}");
    // The value for a file must be a list of places even when there is a single one, and the
    // outermost value must be an object, so an empty array is no substitute for an empty set of
    // copies.
    EXPECT_FALSE(BuildLog::decodeModuleCopies(R"({"/a":"/b"})"));
    EXPECT_FALSE(BuildLog::decodeModuleCopies("[]"));
    // Going from name to kind and back must give the same name for the five kinds. Names are
    // case-sensitive, so "Copy", the word used in log headers, is not a kind.
    for (auto name : {"copy", "copyStrings", "copyPlist", "xcstrings", "copyBundle"})
        EXPECT_EQ(ResourceStep::kindName(*ResourceStep::kindNamed(name)), name);
    EXPECT_FALSE(ResourceStep::kindNamed("Copy"));
}

// The pass reads lines in blocks: where the symbol generator's command sits against the blocks and
// the end of the log must not matter, and it counts only whole and within one line.
TEST(BuildLogSteps, SymbolGeneratorIsFoundWhereverItSits) {
    const std::string xcstrings = "CompileXCStrings /out/ /p/L.xcstrings\n    /x/xcstringstool compile /p/L.xcstrings\n";
    // The compile step alone has no mark, so a mark can come only from the appended line.
    // Requiring exactly one step also shows that the line did not become a step itself.
    auto marked = [&](const std::string& line) {
        auto steps = BuildLog::parseResources(xcstrings + line);
        return steps.size() == 1 && steps[0].generatesSymbols;
    };
    // 140 starting positions, one byte apart, put the command at every offset of any block up to
    // 140 bytes long, including places where it straddles two blocks.
    for (size_t before = 0; before < 140; ++before) {
        const std::string pad(before, 'a');
        // The three endings put the command at the very end of the log, before a final newline,
        // and ahead of more than 100 further bytes, so both a short last block and a full one are
        // searched.
        for (const std::string& after : {std::string(), std::string("\n"), " --x\nnext\n" + std::string(100, 'b')}) {
            EXPECT_TRUE(marked(pad + " xcstringstool generate-symbols /p/L.xcstrings" + after)) << before << after;
            // A newline between the two words, or an underscore for the hyphen as in the next
            // line, must not count, even though nearly all the bytes agree.
            EXPECT_FALSE(marked(pad + " xcstringstool\ngenerate-symbols /p/L.xcstrings" + after)) << before << after;
            EXPECT_FALSE(marked(pad + " xcstringstool generate_symbols /p/L.xcstrings" + after)) << before << after;
        }
    }
}

TEST(BuildLogSteps, CutLogsGiveTheStepsTheyHold) {
    testkit::TempDir dir;
    auto log = fx::appDebugLog(dir);
    auto fullModules = BuildLog::parseModules(log);
    auto fullLinks = BuildLog::parseLinks(log);
    auto fullAssets = BuildLog::parseAssetCatalogs(log);
    auto fullResources = BuildLog::parseResources(log);
    // Cutting at every seventh byte lands inside headers, words and bodies. The steps found must
    // be a leading part of the full list, so there may be fewer of them but none that are new or
    // moved.
    for (size_t cut = 0; cut < log.size(); cut += 7) {
        // The view shares the full log's buffer, so the bytes after the cut are still the rest of
        // the log. A reader that ran past the end would pick up text that is not in its input.
        std::string_view part(log.data(), cut);
        auto modules = BuildLog::parseModules(part);
        ASSERT_LE(modules.size(), fullModules.size());
        for (size_t k = 0; k < modules.size(); ++k) EXPECT_EQ(modules[k].order, fullModules[k].order) << cut;
        auto links = BuildLog::parseLinks(part);
        ASSERT_LE(links.size(), fullLinks.size());
        for (size_t k = 0; k < links.size(); ++k) EXPECT_EQ(links[k].output, fullLinks[k].output) << cut;
        auto assets = BuildLog::parseAssetCatalogs(part);
        ASSERT_LE(assets.size(), fullAssets.size());
        for (size_t k = 0; k < assets.size(); ++k) EXPECT_EQ(assets[k].catalogs, fullAssets[k].catalogs) << cut;
        auto resources = BuildLog::parseResources(part);
        ASSERT_LE(resources.size(), fullResources.size());
        // The destination is compared rather than the source, because the source is the last word
        // before the target note and a cut may fall inside it. The fields compared for the other
        // kinds are likewise not those that later lines add to.
        for (size_t k = 0; k < resources.size(); ++k) EXPECT_EQ(resources[k].dest, fullResources[k].dest) << cut;
        // Nothing is compared for module copies; the call just has to get through the shortened
        // log.
        BuildLog::parseModuleCopies(part);
    }
}

namespace {
// Every kind of step, each inside or right after another's, the last one ending the log.
std::string interleavedLog() {
    const std::string target = " (in target 'App' from project 'P')";
    // Counted from 0, the lines are the driver step at 0 to 3, "Copy" at 4, the string catalog at
    // 5 to 7, "CpResource" at 8, the asset link at 10, the asset compile at 12 and "Ld" at 15.
    // There are no empty lines, and the last line has no newline.
    return
        "SwiftDriver App normal arm64 com.apple.xcode.tools.swift.compiler" + target + "\n"
        "    cd /p\n"
        "    builtin-SwiftDriver -- /usr/bin/swiftc -module-name App /p/A.swift\n"
        "    /usr/bin/xcstringstool generate-symbols --output-directory /p/gen /p/L.xcstrings\n"
        "Copy /p/DD/App.swiftmodule/arm64.swiftmodule /p/DD/App.build/Objects-normal/arm64/App.swiftmodule" + target + "\n"
        "CompileXCStrings /p/DD/App.build/ /p/L.xcstrings" + target + "\n"
        "    cd /p\n"
        "    /usr/bin/xcstringstool compile /p/L.xcstrings\n"
        "CpResource /p/DD/App.app/a.json /p/a.json" + target + "\n"
        "    builtin-copy /p/a.json /p/DD/App.app\n"
        "LinkAssetCatalog /p/A.xcassets" + target + "\n"
        "note: Emplaced /p/DD/App.app/Assets.car" + target + "\n"
        "CompileAssetCatalog /p/DD/App.app /p/A.xcassets" + target + "\n"
        "    cd /p\n"
        "    /usr/bin/actool /p/A.xcassets --compile /p/DD/App.app\n"
        "Ld /p/DD/App.app/App normal" + target + "\n"
        "    cd /p\n"
        "    /usr/bin/clang -o /p/DD/App.app/App";
}
}  // namespace

// Each reader finds its steps as if it read the log alone: lines inside another reader's step are
// still seen, a body ends at the next header without a blank line, and the last step may end the log.
TEST(BuildLogSteps, EachReaderSeesTheLinesOfTheOthersSteps) {
    const std::string log = interleavedLog();

    // The driver step runs to the end: no blank line closes it.
    auto modules = BuildLog::parseModules(log);
    ASSERT_EQ(modules.size(), 1u);
    // The compiler and its arguments are taken from after the "--". The generator line that
    // follows in the same body does not replace them, nor do the commands of later steps.
    EXPECT_EQ(modules[0].swiftc, "/usr/bin/swiftc");
    EXPECT_EQ(modules[0].recordedArgs, (Args{"-module-name", "App", "/p/A.swift"}));
    EXPECT_EQ(modules[0].order, 0);

    // The "Copy" header lies within the stretch the module reader treats as the driver step, and
    // it is found regardless.
    EXPECT_EQ(BuildLog::parseModuleCopies(log),
              (BuildLog::ModuleCopies{{"/p/DD/App.build/Objects-normal/arm64/App.swiftmodule",
                                       {"/p/DD/App.swiftmodule/arm64.swiftmodule"}}}));

    auto resources = BuildLog::parseResources(log);
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[0].kind, Kind::xcstrings);
    EXPECT_EQ(resources[0].source, "/p/L.xcstrings");
    EXPECT_TRUE(resources[0].generatesSymbols);  // from the line inside the driver step
    EXPECT_EQ(resources[0].workingDirectory, "/p");
    EXPECT_EQ(resources[1].kind, Kind::copy);
    EXPECT_EQ(resources[1].command, (Args{"builtin-copy", "/p/a.json", "/p/DD/App.app"}));
    // This step has no "cd", so its folder is empty. The /p of the string catalog step just before
    // it must not carry over.
    EXPECT_EQ(resources[1].workingDirectory, "");

    auto assets = BuildLog::parseAssetCatalogs(log);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].catalogs, Args{"/p/A.xcassets"});
    EXPECT_EQ(assets[0].outputDir, "/p/DD/App.app");
    // The path comes from the link step ahead of the compile step, with the target note removed
    // from its end.
    EXPECT_EQ(assets[0].emplaced, Args{"/p/DD/App.app/Assets.car"});

    auto links = BuildLog::parseLinks(log);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].output, "/p/DD/App.app/App");
    EXPECT_EQ(links[0].args, (Args{"-o", "/p/DD/App.app/App"}));
    // The order counts lines from the start of the whole log, not steps or link steps, which puts
    // this header at 15.
    EXPECT_EQ(links[0].order, 15);
}

// The records made in the one walk, a stretch of the log at a time, are those each kind's reader makes
// from all the steps at once, wherever the stretches end: inside steps, between a step's header and its
// body, after every line.
TEST(BuildLogSteps, RecordsReadInStretchesAreThoseOfTheWholeLog) {
    testkit::TempDir dir;
    const std::string small = interleavedLog();
    const std::string app = fx::appDebugLog(dir);
    // Doubling the app log makes later steps repeat earlier ones, so joining by catalog and
    // dropping repeated copies must also work when the two halves are read in different stretches.
    for (const auto& [name, log] : {std::pair{"small", small}, std::pair{"app", app + app}}) {
        // The reference result: all steps are read first, then each kind's records are made from
        // them with the full log in hand.
        const auto steps = BuildLog::readSteps(log);
        // Module records are compared through their encoded text, the other kinds directly as
        // values.
        const auto modules = ModuleCompileInfo::encodeList(BuildLog::modules(steps));
        const auto links = BuildLog::links(steps);
        const auto assets = BuildLog::assetCatalogs(steps);
        const auto resources = BuildLog::resources(steps);
        const auto copies = BuildLog::moduleCopies(steps);
        // Two empty results would be equal as well, so the test first makes sure there are assets
        // and copies to compare.
        ASSERT_FALSE(assets.empty());
        ASSERT_FALSE(copies.empty());
        // The sizes run from a stretch of 1, which ends after every line, to 1 << 20, or 1048576,
        // far more than the small log holds, so that log is then read in one go.
        for (size_t stretch : {size_t(1), size_t(64), size_t(4096), size_t(1) << 20}) {
            const auto records = BuildLog::readRecords(log, stretch);
            SCOPED_TRACE(std::string(name) + " in stretches of " + std::to_string(stretch));
            EXPECT_EQ(ModuleCompileInfo::encodeList(records.modules), modules);
            EXPECT_EQ(records.links, links);
            EXPECT_EQ(records.assetCatalogs, assets);
            EXPECT_EQ(records.resources, resources);
            EXPECT_EQ(records.moduleCopies, copies);
        }
    }
}

// A header is cut at its first " (in target" wherever that falls among the blocks the search reads at
// once: first place, block edges, the last place, and headers too short for a whole block.
TEST(BuildLogSteps, HeadersAreCutAtTheFirstTargetNoteAtAnyLength) {
    const std::string note = " (in target 'App' from project 'My App')";
    // The lengths sit around 16, 32 and 64. The note's fixed part, " (in target", has 11
    // characters, so after 21 bytes it ends exactly at 32, and after 22 it crosses that edge by
    // one.
    for (size_t before : {0, 1, 15, 16, 17, 21, 22, 31, 32, 33, 63, 64, 65, 100}) {
        std::string head(before, 'a');
        // Places 0, 14, 28 and so on become "t", and 7, 21, 35 and so on become blanks. A search
        // that looks for the note's first or last byte thus meets false starts and has to check
        // the bytes between.
        for (size_t k = 0; k < before; k += 7) head[k] = k % 2 ? ' ' : 't';  // near misses of the first and last bytes
        EXPECT_EQ(BuildLog::detail::beforeTarget(head + note), head) << before;
        // With two notes in a row the cut must be at the first, so the result is the same as with
        // one.
        EXPECT_EQ(BuildLog::detail::beforeTarget(head + note + note), head) << before;
        // A note that lacks its last letter is no note, and the header must come back whole,
        // without a read past its end to look for the rest.
        EXPECT_EQ(BuildLog::detail::beforeTarget(head + " (in targe"), head + " (in targe") << before;
        EXPECT_EQ(BuildLog::detail::beforeTarget(head), head) << before;
    }
}

TEST(BuildLogSteps, HeaderPrefixesMatchWholeAtEveryLength) {
    // Prefixes under and over the eight bytes read as one number, and lines that differ from them at each
    // place: within those eight bytes, past them, and at their last byte.
    struct Row {
        std::string_view line, prefix;
        bool begins;
    };
    // Prefixes end in a blank, and that blank is what keeps "CompileAssetCatalogVariant" from
    // matching "CompileAssetCatalog ". In "CompileXssetCatalog" the wrong letter is the eighth
    // byte, the last one of the first number compared, while 123456789 against 123456780 differs
    // just past it. A line shorter than its prefix, such as "1234567", must fail without its
    // missing bytes being read. An empty prefix matches any line, even an empty one.
    const Row rows[] = {
        {"", "", true},
        {"x", "", true},
        {"Ld /out normal", "Ld ", true},
        {"Ld", "Ld ", false},
        {"Le /out", "Ld ", false},
        {"CompileAssetCatalog /o", "CompileAssetCatalog ", true},
        {"CompileAssetCatalog", "CompileAssetCatalog ", false},
        {"CompileAssetCatalogVariant thinned /o", "CompileAssetCatalog ", false},
        {"CompileXssetCatalog /o", "CompileAssetCatalog ", false},
        {"Compilx", "Compile ", false},
        {"CompileC /o", "CompileAssetCatalog ", false},
        {"Copy /a /b", "Copy ", true},
        {"Copy", "Copy ", false},
        {"CpResource /a", "CpResource ", true},
        {"CpResourcf /a", "CpResource ", false},
        {"12345678", "12345678", true},
        {"12345679", "12345678", false},
        {"02345678", "12345678", false},
        {"123456789", "123456780", false},
        {"1234567", "12345678", false},
    };
    for (const auto& row : rows) EXPECT_EQ(BuildLog::detail::begins(row.line, row.prefix), row.begins) << row.line << " / " << row.prefix;
}

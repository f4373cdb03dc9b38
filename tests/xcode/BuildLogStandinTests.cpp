// Second source for the log readers: the log that the stand-in xcodebuild prints while it really
// builds the fixture app. What the readers record from it must replay with the real toolchain.
#include "BuildLogFixture.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/BuildLog.h"
#include "xcode/XcodeBuild.h"
#include "TestKit.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace pevra;
using testkit::StandinHome;
using testkit::TempDir;

namespace {

std::string folderOf(const std::string& path) { return Files::deletingLastComponent(path); }

/// The value after `flag` in the arguments, or empty.
std::string argumentAfter(const std::vector<std::string>& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    return it != args.end() && it + 1 != args.end() ? *(it + 1) : std::string();
}

std::vector<std::string> objectFiles(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& name : Files::list(folder).value_or(std::vector<std::string>{}))
        if (Text::endsWith(name, ".o")) out.push_back(folder + "/" + name);
    std::sort(out.begin(), out.end());
    return out;
}

/// The folder of a "cd " line as a program gets it.
std::string runFolder(const std::string& recorded) {
    auto words = Shell::tokenize(recorded);
    return words.empty() ? recorded : words.front();
}

}  // namespace

TEST(BuildLogStandin, RecordedCompilesAndLinksReplayWithTheRealToolchain) {
    StandinHome home;
    TempDir work;
    const std::string folder = work / "Greeter";
    std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/Greeter", folder, std::filesystem::copy_options::recursive);
    XcodeBuild build({XcodeContainer::Kind::project, folder + "/Greeter.xcodeproj"}, "Greeter", work / "DerivedData",
                     "platform=iOS Simulator,id=11111111-2222-3333-4444-555555555555");
    const std::string log = build.build(nullptr, [](const std::string&) {});

    // Through the stored forms, as the session keeps them and later rebuilds read them.
    auto modules = ModuleCompileInfo::decodeList(ModuleCompileInfo::encodeList(BuildLog::parseModules(log)));
    auto links = BuildLog::LinkStep::decodeList(BuildLog::LinkStep::encodeList(BuildLog::parseLinks(log)));
    ASSERT_TRUE(modules && links);
    ASSERT_EQ(modules->size(), 2u) << log;
    ASSERT_EQ(links->size(), 2u) << log;
    EXPECT_EQ((*modules)[0].moduleName, "GreeterKit");
    EXPECT_EQ((*modules)[1].moduleName, "Greeter");
    // Each module is compiled before the link that uses it.
    EXPECT_LT(*(*modules)[0].order, (*links)[0].order);
    EXPECT_LT((*links)[0].order, *(*modules)[1].order);
    EXPECT_LT(*(*modules)[1].order, (*links)[1].order);

    // Every compile, run again exactly as recorded without its objects, makes them again.
    for (const auto& module : *modules) {
        SCOPED_TRACE(module.moduleName);
        for (const auto& source : module.sourceFiles) EXPECT_TRUE(Files::exists(source)) << source;
        const std::string objects = folderOf(argumentAfter(module.driverArgs, "-emit-module-path"));
        auto before = objectFiles(objects);
        ASSERT_FALSE(before.empty()) << objects;
        for (const auto& o : before) Files::removeAll(o);
        ASSERT_TRUE(module.swiftc);
        Shell::Options options;
        options.cwd = runFolder(module.workingDirectory);
        options.timeout = 300;
        auto run = Shell::run(*module.swiftc, module.driverArgs, options);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(objectFiles(objects), before);
    }

    // Every link, replayed, makes its output again; the app still runs with the relinked framework.
    for (const auto& link : *links) {
        SCOPED_TRACE(link.output);
        ASSERT_TRUE(Files::exists(link.output));
        Files::removeAll(link.output);
        Shell::Options options;
        options.cwd = runFolder(link.workingDirectory);
        options.timeout = 300;
        auto run = Shell::run(link.executable, link.args, options);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Files::isExecutable(link.output));
    }
    const std::string app = (*links)[1].output;
    const std::string framework = (*links)[0].output;
    const std::string embedded = folderOf(app) + "/Frameworks/GreeterKit.framework/GreeterKit";
    ASSERT_TRUE(Files::exists(embedded));
    std::filesystem::copy_file(framework, embedded, std::filesystem::copy_options::overwrite_existing);
    auto greet = Shell::run(app, {"Pevra"});
    EXPECT_EQ(greet.out, "Hello, Pevra!\n") << greet.err;

    // The other readers find the stand-in's steps too.
    auto assets = BuildLog::parseAssetCatalogs(log);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].catalogs, std::vector<std::string>{folder + "/Greeter/Assets.xcassets"});
    EXPECT_TRUE(Text::endsWith(assets[0].outputDir, "/assetcatalog_output/thinned")) << assets[0].outputDir;
    EXPECT_EQ(assets[0].emplaced, std::vector<std::string>{folderOf(app) + "/Assets.car"});
    EXPECT_TRUE(assets[0].covers(folder + "/Greeter/Assets.xcassets/Logo.imageset/logo.png"));
    auto resources = BuildLog::parseResources(log);
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[0].source, folder + "/Greeter/Resources/greeting.txt");
    EXPECT_EQ(resources[0].dest, folderOf(app) + "/greeting.txt");
    for (const auto& [file, destinations] : BuildLog::parseModuleCopies(log)) {
        EXPECT_TRUE(Files::exists(std::string(file))) << file;
        for (const auto& d : destinations) EXPECT_TRUE(Files::exists(std::string(d))) << d;
    }
    EXPECT_EQ(BuildLog::parseModuleCopies(log).size(), 6u);
}

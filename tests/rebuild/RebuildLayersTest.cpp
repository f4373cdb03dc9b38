// Rerunning recorded steps on a real build: the Layers fixture (App imports B imports A, A and B
// prelinked objects) built once by the stand-in xcodebuild, then edited and rebuilt step by step.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include "TestKit.h"
#include "compile/FileInjection.h"
#include "compile/JobStore.h"
#include "rebuild/RebuildSteps.h"
#include "reload/HotReload.h"
#include "session/Session.h"
#include "source/SourceModel.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/BuildLog.h"
#include "xcode/XcodeBuild.h"

using namespace pevra;

namespace {

/// One build of Layers shared by the suite; each test puts back what it changes.
struct LayersBuild {
    testkit::StandinHome home;
    testkit::TempDir work;
    // Built from work, so work has to stay declared above it: members are initialised in the order
    // of declaration.
    std::string folder = work / "Layers";
    // The whole build output. The lists below are parsed from it, and SetUp prints it when they
    // are not as expected, since a failed build shows up there first.
    std::string log;
    std::vector<ModuleCompileInfo> modules;
    std::vector<BuildLog::LinkStep> links;
    std::vector<BuildLog::AssetStep> assets;
    std::vector<BuildLog::ResourceStep> resources;
    // Path of the built App.app folder. It stays empty when no link step produced the app, which
    // SetUp checks before a test uses it.
    std::string app;

    LayersBuild() {
        // The fixture is copied because the tests edit, move and delete its sources.
        std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/Layers", folder,
                              std::filesystem::copy_options::recursive);
        XcodeBuild build({XcodeContainer::Kind::project, folder + "/Layers.xcodeproj"}, "Layers", work / "DerivedData",
                         "platform=iOS Simulator,id=11111111-2222-3333-4444-555555555555");
        log = build.build(nullptr, [](const std::string&) {});
        modules = BuildLog::parseModules(log);
        links = BuildLog::parseLinks(log);
        assets = BuildLog::parseAssetCatalogs(log);
        resources = BuildLog::parseResources(log);
        // The app's link output ends in /App.app/App; dropping the last component leaves the
        // bundle. The prelinked objects are in this list too, and their names do not match.
        for (const auto& l : links)
            if (Text::endsWith(l.output, "/App.app/App")) app = Files::deletingLastComponent(l.output);
    }
};

// Made and deleted by the suite's set-up and tear-down. References into it, such as those module()
// returns, hold until the suite ends.
LayersBuild* layers = nullptr;

// The recorded folder is read as shell text, so that quoting is undone and its first word is the
// path. When that yields no words, the recorded text is used as it stands.
std::string runFolder(const std::string& recorded) {
    auto words = Shell::tokenize(recorded);
    return words.empty() ? recorded : words.front();
}

}  // namespace

// Each test gets a fresh session, which is never started but is handed the modules and steps of
// the shared build directly. Sources and products on disk are shared, so a test that leaves an
// edited body in the app would break the output the next one expects.
class RebuildLayers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { layers = new LayersBuild(); }
    static void TearDownTestSuite() {
        delete layers;
        layers = nullptr;
    }

    std::shared_ptr<Session> s;
    // Collected by the callback set in SetUp. Tests clear it before a step whose messages they
    // want to read alone.
    std::vector<Session::Event> events;

    void SetUp() override {
        // App, B and A. Fewer means the build or the parsing failed, and nothing after this would
        // make sense.
        ASSERT_EQ(layers->modules.size(), 3u) << layers->log;
        ASSERT_FALSE(layers->app.empty()) << layers->log;
        s = Session::create(Session::Config(layers->folder, std::nullopt, std::nullopt, "/r.so"));
        AppBuildSettings settings;
        settings.productPath = layers->app;
        settings.productName = "App";
        settings.targetName = "App";
        settings.moduleName = "App";
        s->setSettings(settings);
        s->setContainer(XcodeContainer{XcodeContainer::Kind::project, layers->folder + "/Layers.xcodeproj"});
        s->setModules(layers->modules);
        // The replays work from these records. A real build would have filled them; here they come
        // from the parsed log.
        s->records().links = layers->links;
        s->records().assetSteps = layers->assets;
        s->records().resourceSteps = layers->resources;
        s->setOnEvent([this](const Session::Event& e) { events.push_back(e); });
    }
    void TearDown() override {
        // The callback captures this fixture, so it is taken off before the session stops and can
        // still report something.
        s->setOnEvent(nullptr);
        s->stop(false);
    }

    // Throws for an unknown name, which ends the test with that message and spares each caller a
    // check.
    const ModuleCompileInfo& module(const std::string& name) {
        for (const auto& m : layers->modules)
            if (m.moduleName == name) return m;
        throw std::runtime_error("no module " + name);
    }
    // Error output is appended to the normal output, so a crash or loader message shows in the
    // failed comparison.
    std::string runApp() {
        auto r = Shell::run(layers->app + "/App", {});
        return r.out + r.err;
    }
    /// Relinks after module `name` was recompiled, the way a rebuild hands it over.
    std::vector<std::string> relinkAfter(const ModuleCompileInfo& m, const std::vector<std::string>& added = {}) {
        RebuildSupport::LinkInputs in;
        // The module's own link step is its prelink, the one that makes A.o or B.o. A module
        // linked straight into the app has none, and nothing is relinked for it here.
        auto own = s->linkReplay().linkStepFor(m);
        EXPECT_TRUE(own);
        if (!own) return {};
        in.moduleSteps = {RebuildSupport::linkStep(*own, added, s->rebuildDir())};
        // Whatever reads one of these paths must be linked again. The prelink's output is listed
        // next to the compiled objects, because the app's link reads A.o and not the objects that
        // went into it.
        for (const auto& o : RebuildSupport::objectPaths(m)) in.changed.insert(o);
        in.changed.insert(added.begin(), added.end());
        in.changed.insert(own->output);
        in.order = layers->modules;
        std::vector<std::string> ran;
        // File names in the order the steps ran: for A that is A.o and then App, with B's prelink
        // left alone.
        for (const auto& step : s->linkReplay().relink(in)) ran.push_back(Files::lastComponent(step.output));
        return ran;
    }
    // Joins the info events only, each ended by a newline, so a test can match a message up to its
    // end. Errors are not in here.
    std::string infoTexts() {
        std::string all;
        for (const auto& e : events)
            if (e.kind == Session::Event::Kind::info) all += e.text + "\n";
        return all;
    }
};

TEST_F(RebuildLayers, TheBuildPrelinksTheLayersAndTheAppRuns) {
    EXPECT_EQ(runApp(), "shelf on base\ncolour: Brand\n");
    ASSERT_TRUE(s->linkReplay().linkStepFor(module("A")));
    ASSERT_TRUE(s->linkReplay().linkStepFor(module("B")));
    // The app module goes into the app's own link and has no prelink, so there is no step to find.
    EXPECT_FALSE(s->linkReplay().linkStepFor(module("App")));
    EXPECT_FALSE(s->linkReplay().onlyForOtherApps(module("A")));
    ASSERT_EQ(layers->assets.size(), 1u);
    EXPECT_EQ(layers->assets[0].emplaced, std::vector<std::string>{layers->app + "/Assets.car"});
    EXPECT_TRUE(layers->assets[0].symbols);
}

TEST_F(RebuildLayers, BodyOnlyChangesWithThePlanner) {
    const auto& a = module("A");
    std::string file = a.sourceFiles.at(0);
    std::string original = *Files::read(file);
    // The snapshot of the built text is what the saved file is compared with; the planner judges
    // the difference between the two.
    s->snapshots().put(file, SourceModel(original, file).snapshot(0));
    // The first edit changes a string inside a function body. The second adds a declaration, which
    // other files could see, so it must be refused even though it is harmless to run.
    struct Case {
        std::string name, text;
        bool accepted;
    } cases[] = {
        {"body", Text::replacingAll(original, "\"base\"", "\"base two\""), true},
        {"new function", Text::replacingAll(original, "    public static func word", "    static func more() {}\n    public static func word"), false},
    };
    for (const auto& c : cases) {
        Files::writeAtomically(file, c.text);
        // A file of another module is passed along to show that it is filtered out and does not
        // cause a refusal.
        auto kept = s->stepReplays().bodyOnlyChanges(a, {"/elsewhere/Other.swift", file});
        EXPECT_EQ(kept.has_value(), c.accepted) << c.name;
        if (kept) {
            EXPECT_EQ(*kept, std::vector<std::string>{file});
        }
    }
    // With no file of this module among the changes the answer is no value, not an empty list.
    EXPECT_FALSE(s->stepReplays().bodyOnlyChanges(a, {"/elsewhere/Other.swift"}));
    Files::writeAtomically(file, original);
}

TEST_F(RebuildLayers, InPlaceCompileRewritesTheObjectAndTheRelinkedAppPrintsTheNewBody) {
    const auto& a = module("A");
    std::string file = a.sourceFiles.at(0);
    std::string original = *Files::read(file);
    Files::writeAtomically(file, Text::replacingAll(original, "\"base\"", "\"base two\""));
    // True means that the module's object was rewritten. The app still holds the old code until
    // the relink below.
    ASSERT_TRUE(s->stepReplays().compileInPlace({file}, a)) << infoTexts();
    EXPECT_EQ(relinkAfter(a), (std::vector<std::string>{"A.o", "App"}));
    EXPECT_EQ(runApp(), "shelf on base two\ncolour: Brand\n");
    // Only the final binary counts as relinked here; the intermediate A.o is not listed.
    EXPECT_EQ(s->linkReplay().lastRelinked, std::vector<std::string>{layers->app + "/App"});

    // A source error is the person's to fix, not a reason to fall back.
    Files::writeAtomically(file, Text::replacingAll(original, "\"base\"", "undefinedName"));
    // A source error arrives as an exception of kind compile. A plain false would send the caller
    // on to the driver, which would only meet the same error again.
    try {
        s->stepReplays().compileInPlace({file}, a);
        ADD_FAILURE() << "compiled";
    } catch (const FastRebuildError& e) {
        EXPECT_EQ(e.kind, FastRebuildError::Kind::compile);
        EXPECT_NE(std::string(e.what()).find("undefinedName"), std::string::npos);
    }
    // Putting the source back is not enough, since the object and the app still hold the other
    // body. Both are made again, and the output proves it.
    Files::writeAtomically(file, original);
    ASSERT_TRUE(s->stepReplays().compileInPlace({file}, a));
    relinkAfter(a);
    EXPECT_EQ(runApp(), "shelf on base\ncolour: Brand\n");
}

TEST_F(RebuildLayers, ASetupFailureLeavesItToTheDriver) {
    // The app imports B, whose module needs A's: without A's module the compile cannot be set up.
    const auto& app = module("App");
    std::string store = s->stateDir() + "/jobs.json";
    Files::createDirectories(s->stateDir());
    JobStore::open(store);
    // Fills the stored job list first, so that its absence at the end shows it was dropped by the
    // failure and had not simply been missing.
    FileInjection::jobs(app, s->stateDir());
    ASSERT_TRUE(JobStore::jobs(FileInjection::jobsKey(app), s->stateDir()));
    std::string products = Files::deletingLastComponent(layers->app);
    std::string aModule = products + "/A.swiftmodule", aside = products + "/A.swiftmodule.aside";
    ASSERT_EQ(::rename(aModule.c_str(), aside.c_str()), 0);
    // Starts as true, so that a call which throws cannot pass for one that returned false.
    bool compiled = true;
    std::string thrown;
    // Anything thrown is kept for later, because the module file must be renamed back first.
    // Without it the following tests could not compile what imports A.
    try {
        compiled = s->stepReplays().compileInPlace({app.sourceFiles.at(0)}, app);
    } catch (const std::exception& e) {
        thrown = e.what();
    }
    ::rename(aside.c_str(), aModule.c_str());
    EXPECT_EQ(thrown, "");
    EXPECT_FALSE(compiled);
    std::string info = infoTexts();
    // The message is checked in three pieces, since the compiler's own words in the brackets may
    // vary around the part that matters.
    EXPECT_TRUE(Text::startsWith(info, "  App: compiling the changed files alone didn't work (")) << info;
    EXPECT_NE(info.find("missing required module"), std::string::npos) << info;
    EXPECT_NE(info.find("); the driver takes it\n"), std::string::npos) << info;
    EXPECT_FALSE(JobStore::jobs(FileInjection::jobsKey(app), s->stateDir()));  // listed afresh next time
    JobStore::close(store);
}

TEST_F(RebuildLayers, DriverLineTakesAnAddedAndAMovedFile) {
    const auto& a = module("A");
    std::string base = a.sourceFiles.at(0);
    std::string moved = layers->folder + "/A/Moved/Base.swift", added = layers->folder + "/A/Extra.swift";
    Files::createDirectories(layers->folder + "/A/Moved");
    ASSERT_EQ(::rename(base.c_str(), moved.c_str()), 0);
    Files::writeAtomically(added, "extension Base {\n    static func extra() -> String { \"extra\" }\n}\n");

    // The recorded compile line is adapted to the two differences: a file that is new, and one
    // that is mapped from its old path to its new one. Only one object path comes back, and it is
    // handed to the relink as an added input.
    auto line = RebuildSupport::driverLine(a, {added}, {{base, moved}}, s->rebuildDir());
    ASSERT_EQ(line.objects.size(), 1u);
    // A module whose log named no compiler uses the default one. The folder must be the recorded
    // one, as relative paths in the arguments are resolved against it.
    auto run = s->stepRunner().run(a.swiftc.value_or(RebuildSupport::defaultCompiler()), line.args, runFolder(a.workingDirectory));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Files::exists(line.objects[0]));
    EXPECT_EQ(relinkAfter(a, line.objects), (std::vector<std::string>{"A.o", "App"}));
    EXPECT_EQ(runApp(), "shelf on base\ncolour: Brand\n");

    // Put the project back as it was built.
    ::rename(moved.c_str(), base.c_str());
    Files::removeAll(added);
    Files::removeAll(layers->folder + "/A/Moved");
}

// The driver compares modification times to the second: a save in the second of the last compile
// looks unchanged to it unless the object that may predate the save is gone.
TEST_F(RebuildLayers, ASaveInTheSecondOfTheLastCompileIsCompiled) {
    const auto& a = module("A");
    std::string base = a.sourceFiles.at(0);
    std::string original = *Files::read(base);
    auto objects = RebuildSupport::objectPaths(a);
    ASSERT_EQ(objects.size(), 1u);
    std::string object = objects[0];
    // Sets access and modification time alike. A time of 100.6 becomes 100 seconds and about
    // 600000000 nanoseconds.
    auto setTime = [](const std::string& path, double t) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(t);
        times[0].tv_nsec = times[1].tv_nsec = long((t - double(time_t(t))) * 1e9);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    };
    // Runs the recorded driver line as it is, so what gets compiled depends on the driver's own
    // view of which files changed.
    auto compile = [&] {
        auto run = s->stepRunner().run(a.swiftc.value_or(RebuildSupport::defaultCompiler()), a.driverArgs, runFolder(a.workingDirectory));
        ASSERT_EQ(run.status, 0) << run.output;
    };
    // String literals are stored as plain bytes in the object, so searching it tells which version
    // was compiled.
    auto holds = [&](const std::string& text) { return Text::contains(Files::read(object).value_or(""), text); };

    // A whole second in the past, so all the times set below share it whatever the clock says. If
    // the file was saved at 1000.7, second is 990 and the source is first dated 990.1.
    double second = std::floor(*Files::modificationTime(base)) - 10;
    setTime(base, second + 0.1);
    compile();  // the record now holds that second
    Files::writeAtomically(base, Text::replacingAll(original, "\"base\"", "\"base in the same second\""));
    // Set after the write, which would otherwise leave the present time. The source is now at .6
    // and the object at .5: older by a tenth, yet equal when compared by whole seconds.
    setTime(base, second + 0.6);
    setTime(object, second + 0.5);

    RebuildSupport::dropObjectsOlderThanSources(a.driverArgs, runFolder(a.workingDirectory), {});
    EXPECT_TRUE(Files::exists(object));  // only saved files are looked at
    // Now that the source is named as saved, its older object is removed, and the missing object
    // forces the driver to compile.
    RebuildSupport::dropObjectsOlderThanSources(a.driverArgs, runFolder(a.workingDirectory), {base});
    EXPECT_FALSE(Files::exists(object));
    compile();
    EXPECT_TRUE(holds("base in the same second"));

    // An object well after its source stays: nothing changed since.
    RebuildSupport::dropObjectsOlderThanSources(a.driverArgs, runFolder(a.workingDirectory), {base});
    EXPECT_TRUE(Files::exists(object));

    // This write keeps its present time, several seconds after the recorded one, so the driver
    // notices it without help.
    Files::writeAtomically(base, original);
    compile();
    EXPECT_FALSE(holds("base in the same second"));
}

TEST_F(RebuildLayers, ResourceReplays) {
    std::string strings = layers->folder + "/App/en.lproj/Localizable.strings";
    std::string plist = layers->folder + "/App/Settings.plist";
    std::string page = layers->folder + "/App/Content/page.txt";
    Files::writeAtomically(strings, "\"greeting\" = \"Hi\";\n");
    Files::writeAtomically(plist, Text::replacingAll(*Files::read(plist), "<integer>3</integer>", "<integer>4</integer>"));
    Files::writeAtomically(page, "second page\n");
    // Not named in the replay below. It must still arrive with its executable bit, because the
    // folder is placed as a whole.
    Files::writeAtomically(layers->folder + "/App/Content/run.sh", "#!/bin/sh\n", 0755);

    auto done = s->stepReplays().replayResourceSteps({strings, plist, page});
    ASSERT_TRUE(done) << infoTexts();
    // Compared as a set, so the test does not depend on the order in which the steps ran.
    std::set<std::string> placed(done->placed.begin(), done->placed.end());
    // The saved page.txt is reported as its folder Content, the unit that the recorded step
    // copies.
    EXPECT_EQ(placed, (std::set<std::string>{layers->app + "/en.lproj/Localizable.strings", layers->app + "/Settings.plist",
                                             layers->app + "/Content"}));
    EXPECT_TRUE(done->generated.empty());
    EXPECT_EQ(*Files::read(layers->app + "/en.lproj/Localizable.strings"), "\"greeting\" = \"Hi\";\n");
    auto converted = *Files::read(layers->app + "/Settings.plist");
    // The source is XML text; bplist00 is how a binary property list begins, so the recorded
    // conversion was rerun and the file was not just copied.
    EXPECT_TRUE(Text::startsWith(converted, "bplist00"));
    EXPECT_EQ(*Files::read(layers->app + "/Content/page.txt"), "second page\n");
    EXPECT_TRUE(Files::isExecutable(layers->app + "/Content/run.sh"));
    // No half-placed copy under the temporary name may be left in the app.
    EXPECT_FALSE(Files::exists(layers->app + "/Content.pevra-new"));
    EXPECT_NE(infoTexts().find("  Settings.plist: redone into the app\n"), std::string::npos);

    // A file no step takes changes nothing.
    auto none = s->stepReplays().replayResourceSteps({layers->folder + "/App/notes.txt"});
    // A present but empty result means there was nothing to do. No value at all would mean the
    // replay could not carry the change.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->placed.empty() && none->generated.empty());
}

TEST_F(RebuildLayers, AssetCatalogReplays) {
    std::string catalog = layers->folder + "/App/Assets.xcassets";
    std::string brand = catalog + "/Brand.colorset/Contents.json";
    std::string original = *Files::read(brand);
    std::string car = layers->app + "/Assets.car";
    ASSERT_EQ(layers->assets.size(), 1u);
    // The recorded symbol arguments include the path of the generated Swift file, recognised by
    // its ending.
    std::string symbols;
    for (const auto& arg : *layers->assets[0].symbols)
        if (Text::endsWith(arg, ".swift")) symbols = arg;

    // A colour's value: the compiled catalog is emplaced again; the symbols stay as they were.
    Files::writeAtomically(brand, Text::replacingAll(original, "\"0.800\"", "\"0.900\""));
    auto changed = s->stepReplays().replayAssetSteps({brand});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->placed, std::vector<std::string>{car});
    EXPECT_TRUE(changed->generated.empty());
    // In this build the compiled catalog keeps the colour values as text, so a plain search shows
    // whether it was made again.
    EXPECT_NE(Files::read(car)->find("0.900"), std::string::npos);
    EXPECT_FALSE(Files::exists(car + ".pevra-new"));
    EXPECT_NE(infoTexts().find("  Assets: recompiled (1 file in the app)\n"), std::string::npos) << infoTexts();

    // A new colour changes the Swift symbols, which the rebuild then compiles.
    std::string leaf = catalog + "/Leaf.colorset";
    Files::createDirectories(leaf);
    // Same contents as Brand, so only the name is new. Leaf becomes the Swift symbol leaf, and the
    // changed symbols file is reported as generated for the rebuild to compile.
    Files::writeAtomically(leaf + "/Contents.json", original);
    auto added = s->stepReplays().replayAssetSteps({leaf + "/Contents.json"});
    ASSERT_TRUE(added);
    EXPECT_EQ(added->generated, std::vector<std::string>{symbols});
    EXPECT_NE(Files::read(symbols)->find("static let leaf"), std::string::npos);

    // A C source that includes the generated header cannot be carried; one in a skipped folder is not looked at.
    Files::removeAll(leaf);
    Files::writeAtomically(layers->folder + "/build/Skipped.m", "#import \"GeneratedAssetSymbols.h\"\n");
    // Six characters are cut for ".swift", which turns GeneratedAssetSymbols.swift into the
    // header's name with .h.
    EXPECT_FALSE(s->stepReplays().cImports(symbols.substr(0, symbols.size() - 6) + ".h"));
    Files::writeAtomically(layers->folder + "/App/Bridge.m", "#import \"GeneratedAssetSymbols.h\"\n");
    // The colour save alone could be replayed, as shown above. The source that imports the header
    // is what makes it give up, since replaying would leave that source compiled against old
    // symbols.
    EXPECT_FALSE(s->stepReplays().replayAssetSteps({brand}));
    // Removed before the replay further down, which would be refused as well while this source is
    // there.
    Files::removeAll(layers->folder + "/App/Bridge.m");
    Files::removeAll(layers->folder + "/build");

    // Saves outside every catalog replay nothing.
    auto none = s->stepReplays().replayAssetSteps({layers->folder + "/App/main.swift"});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->placed.empty());

    Files::writeAtomically(brand, original);
    // Compiles the catalog from the original colours again, so the shared app is back to its first
    // state.
    ASSERT_TRUE(s->stepReplays().replayAssetSteps({brand}));
    EXPECT_EQ(Files::read(car)->find("0.900"), std::string::npos);
}

TEST_F(RebuildLayers, DirectRebuildTakesOnlyWhatTheChangeNeeds) {
    testkit::ScopedEnv env;
    env.set("PEVRA_DRIVERS_WAIT", "1");  // every driver run ends before the rebuild does
    const auto& a = module("A");
    std::string file = a.sourceFiles.at(0);
    std::string original = *Files::read(file);
    // Without the earlier text to compare with, the edit could not be recognised as one inside
    // bodies only.
    s->snapshots().put(file, SourceModel(original, file).snapshot(0));
    // Reading the names also clears the log, so each call returns only the steps since the
    // previous call.
    auto steps = [&] {
        std::vector<std::string> names;
        for (const auto& st : s->stepLog().entries()) names.push_back(st.name);
        s->stepLog().clear();
        return Text::joined(names, ", ");
    };
    // Events are cleared first, so the messages read afterwards belong to this rebuild alone. It
    // expects success, which is why the compile error below is written out by hand.
    auto rebuild = [&](const std::string& text) {
        events.clear();
        Files::writeAtomically(file, text);
        EXPECT_TRUE(s->fastRebuildLocked({file})) << infoTexts();
    };

    // A body edit: A in place, its importers skipped, only A's prelink and the app relinked.
    rebuild(Text::replacingAll(original, "\"base\"", "\"base two\""));
    auto said = infoTexts();
    EXPECT_TRUE(Text::contains(said, "rebuilding directly: A, B, App\n")) << said;
    EXPECT_TRUE(Text::contains(said, "s (1 file with changes inside bodies only; the interface is unchanged)\n")) << said;
    EXPECT_TRUE(Text::contains(said, "  B: skipped (its imports' interfaces are unchanged)\n")) << said;
    EXPECT_TRUE(Text::contains(said, "direct rebuild ok in ")) << said;
    // Three steps in all: B does not appear, neither compiled nor prelinked, because A's interface
    // is the same as before.
    EXPECT_EQ(steps(), "compile A, link A.o, link App");
    EXPECT_EQ(runApp(), "shelf on base two\ncolour: Brand\n");
    EXPECT_EQ(s->linkReplay().lastRelinked, std::vector<std::string>{layers->app + "/App"});
    EXPECT_TRUE(Files::exists(s->stateDir() + "/build-stamp"));
    // The state is still rebuilding when the call returns; leaving it is up to the caller.
    EXPECT_EQ(s->state(), Session::State::rebuilding);

    // A new public function changes A's interface: B goes to its driver in a level after A's
    // (which finds nothing of B's to recompile, as B uses none of it).
    rebuild(Text::replacingAll(original, "    public static func word", "    public static func more() {}\n    public static func word"));
    said = infoTexts();
    EXPECT_FALSE(Text::contains(said, "B: skipped")) << said;
    auto compiled = steps();
    // Only the start is compared: A has to come before B, which reads A's new interface.
    EXPECT_TRUE(Text::startsWith(compiled, "compile A, compile B")) << compiled;
    EXPECT_TRUE(Text::contains(said, "  A: interface copied for importers")) << said;
    EXPECT_TRUE(Text::contains(said, "  B: ")) << said;
    EXPECT_EQ(runApp(), "shelf on base\ncolour: Brand\n");

    // A compile error is the person's: the compiler output, nothing linked.
    events.clear();
    Files::writeAtomically(file, Text::replacingAll(original, "\"base\"", "undefinedName"));
    try {
        s->fastRebuildLocked({file});
        ADD_FAILURE() << "rebuilt";
    } catch (const FastRebuildError& e) {
        EXPECT_EQ(e.kind, FastRebuildError::Kind::compile);
        EXPECT_TRUE(Text::contains(e.what(), "undefinedName"));
    }
    EXPECT_FALSE(Text::contains(steps(), "link"));
    // The stamp left by the last good rebuild is gone, so a failed one cannot be mistaken for
    // products that match the sources.
    EXPECT_FALSE(Files::exists(s->stateDir() + "/build-stamp"));

    rebuild(original);
    EXPECT_EQ(runApp(), "shelf on base\ncolour: Brand\n");
}

TEST_F(RebuildLayers, WhatCompiledAheadIsTakenByTheRebuild) {
    testkit::ScopedEnv env;
    env.set("PEVRA_DRIVERS_WAIT", "1");
    // No value removes the switch, so the pass runs even if the variable is set where the tests
    // are started.
    env.set("PEVRA_NO_COMPILE_AHEAD", std::nullopt);
    const auto& a = module("A");
    std::string file = a.sourceFiles.at(0);
    std::string original = *Files::read(file);
    Files::writeAtomically(file, Text::replacingAll(original, "\"base\"", "\"base ahead\""));
    // The pass compiles for the files listed as waiting; with nothing pending it would have no
    // module to work on.
    Session::PendingRebuild pending;
    pending.byFile[file] = {"Base.swift: a change that needs a rebuild"};
    s->setPendingRebuild(pending);

    s->compileAhead();
    // The pass runs in the background. The rebuild must not begin before it is over, or there
    // might be no result to take yet.
    ASSERT_TRUE(s->compilingAhead().group.wait(120));
    EXPECT_TRUE(Text::contains(infoTexts(), "compiled A ahead while the rebuild waits")) << infoTexts();

    events.clear();
    s->stepLog().clear();
    ASSERT_TRUE(s->fastRebuildLocked({file})) << infoTexts();
    EXPECT_TRUE(Text::contains(infoTexts(), "  A: compiled ahead while the rebuild waited\n")) << infoTexts();
    ASSERT_FALSE(s->stepLog().entries().empty());
    // A step of zero seconds: the rebuild spent no time compiling A and only had to link.
    EXPECT_EQ(s->stepLog().entries()[0], (Session::ReloadRecord::Step{"compile A (ahead)", 0}));
    EXPECT_EQ(runApp(), "shelf on base ahead\ncolour: Brand\n");

    // Saved again after the pass: compiled anew, not taken.
    events.clear();
    // This save is newer than the result made ahead, so taking that result would put the old text
    // into the app.
    Files::writeAtomically(file, original);
    ASSERT_TRUE(s->fastRebuildLocked({file})) << infoTexts();
    EXPECT_FALSE(Text::contains(infoTexts(), "compiled ahead")) << infoTexts();
    EXPECT_EQ(runApp(), "shelf on base\ncolour: Brand\n");
}

// The switch counts as set with any value, the empty one included.
TEST_F(RebuildLayers, CompileAheadIsOffWhileTheSwitchIsSetEvenEmpty) {
    const auto& a = module("A");
    std::string file = a.sourceFiles.at(0);
    std::string original = *Files::read(file);
    Files::writeAtomically(file, Text::replacingAll(original, "\"base\"", "\"base not ahead\""));
    Session::PendingRebuild pending;
    pending.byFile[file] = {"Base.swift: a change that needs a rebuild"};
    s->setPendingRebuild(pending);
    for (const std::string value : {"", "1"}) {
        // Made anew in each round, so a value is undone before the next one is set.
        testkit::ScopedEnv env;
        env.set("PEVRA_NO_COMPILE_AHEAD", value);
        events.clear();
        s->compileAhead();
        // Waiting first makes sure that a pass which did start would have reported by the time the
        // events are read.
        ASSERT_TRUE(s->compilingAhead().group.wait(120));
        EXPECT_EQ(infoTexts(), "") << "'" << value << "'";
    }
    // Nothing was compiled in this test, so the source alone has to be put back.
    Files::writeAtomically(file, original);
}

// The app module's driver may leave its interface to finish in the background: the rebuild says
// so, owes the build stamp, and the settle before the next reload collects the run and stamps.
TEST_F(RebuildLayers, ADriverLeftFinishingItsInterfaceIsSettledBeforeTheNextReload) {
    testkit::ScopedEnv env;
    // The opposite of the other rebuild tests: here a driver may still be running when the rebuild
    // returns.
    env.set("PEVRA_DRIVERS_WAIT", std::nullopt);
    env.set("PEVRA_NO_COMPILE_AHEAD", "1");
    const auto& app = module("App");
    // A frontend that holds the interface alone until the test lets it go (two minutes at most),
    // so the objects are done first however loaded the machine is.
    auto compiler = std::filesystem::canonical(app.swiftc.value_or(RebuildSupport::defaultCompiler()));
    const std::string release = layers->work / "release-interface";
    // A release file left behind would let the interface through at once, and there would be
    // nothing to settle.
    Files::removeAll(release);
    // A call with -emit-module but without -c makes the interface alone. Only that one waits, at
    // most 1200 rounds of 0.1 s, which is 120 s, or until the release file appears. Every call
    // then goes on to the real frontend with its arguments unchanged.
    const std::string frontend = layers->work.write(
        "slow-interface",
        "#!/bin/sh\ncase \" $* \" in *\" -emit-module \"*) case \" $* \" in *\" -c \"*) ;; *)\n"
        "  i=0; while [ ! -e '" + release + "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done ;;\n"
        "esac ;; esac\nexec " + (compiler.parent_path() / "swift-frontend").string() + " \"$@\"\n");
    ::chmod(frontend.c_str(), 0755);
    // A copy, so the shared records keep the original arguments and can be handed back at the end.
    auto mods = layers->modules;
    for (auto& m : mods)
        if (m.moduleName == "App") {
            std::vector<std::string> args = m.driverArgs;
            args.push_back("-driver-use-frontend-path");
            args.push_back(frontend);
            m.driverArgs = args;
        }
    s->setModules(mods);
    std::string file = app.sourceFiles.at(0);
    std::string original = *Files::read(file);
    Files::writeAtomically(file, Text::replacingAll(original, "colour: ", "colour now: "));
    const std::string stamp = s->stateDir() + "/build-stamp";

    // Run on the work queue, like the settle and the look at the pending drivers below, so they
    // follow one another and do not overlap.
    bool rebuilt = s->workQueue->sync([&] { return s->fastRebuildLocked({file}); });
    ASSERT_TRUE(rebuilt) << infoTexts();
    auto said = infoTexts();
    EXPECT_TRUE(Text::contains(said, "  App: ")) << said;
    EXPECT_TRUE(Text::contains(said, "s (compiled; its interface finishes in the background)\n")) << said;
    EXPECT_TRUE(Text::contains(said, "; App finishing its interface in the background\n")) << said;
    // Exactly one run is still open, and the stamp is withheld as long as the interface is
    // unfinished.
    EXPECT_TRUE(s->workQueue->sync([&] { return s->drivers().pending.size() == 1 && !Files::exists(stamp); }));
    // The app can already run the new code, as linking needs only the objects.
    EXPECT_EQ(runApp(), "shelf on base\ncolour now: Brand\n");

    // The change intake's settle waits for the run when a saved file's module has one pending.
    layers->work.write("release-interface", "");
    s->workQueue->sync([&] { s->reloader().settleFinishedDrivers(true); });
    EXPECT_TRUE(s->workQueue->sync([&] { return s->drivers().pending.empty(); }));
    EXPECT_TRUE(Files::exists(stamp));
    EXPECT_TRUE(s->history().empty());  // a run that ended well needs no rebuild

    // From here on the rebuild waits for its drivers, so none is left running when the session is
    // torn down.
    env.set("PEVRA_DRIVERS_WAIT", "1");
    Files::writeAtomically(file, original);
    // The plain compile arguments have to be back before the last rebuild, or it would go through
    // the slow frontend again.
    s->setModules(layers->modules);
    ASSERT_TRUE(s->workQueue->sync([&] { return s->fastRebuildLocked({file}); })) << infoTexts();
    EXPECT_EQ(runApp(), "shelf on base\ncolour: Brand\n");
}

// A moved file saved after the pass compiled it makes the ahead result stale: its recorded path is
// gone, so the check must look at where the file is now.
TEST_F(RebuildLayers, AMovedFileSavedAfterThePassIsCompiledAnew) {
    testkit::ScopedEnv env;
    env.set("PEVRA_DRIVERS_WAIT", "1");
    env.set("PEVRA_NO_COMPILE_AHEAD", std::nullopt);
    const auto& a = module("A");
    std::string base = a.sourceFiles.at(0);
    std::string original = *Files::read(base);
    std::string moved = layers->folder + "/A/Moved/Base.swift";
    Files::createDirectories(layers->folder + "/A/Moved");
    ASSERT_EQ(::rename(base.c_str(), moved.c_str()), 0);
    // Ties the new path to the recorded one. The module's file list still names the old path,
    // which no longer exists.
    s->files().fileState(moved).movedFrom = base;
    // Says that module A owns the file at its new place, so a save there leads to a compile of A.
    s->files().setAdopted({{"A", {moved}}});
    Files::writeAtomically(moved, Text::replacingAll(original, "\"base\"", "\"base ahead\""));
    Session::PendingRebuild pending;
    pending.byFile[moved] = {"Base.swift: a change that needs a rebuild"};
    s->setPendingRebuild(pending);

    s->compileAhead();
    ASSERT_TRUE(s->compilingAhead().group.wait(120));
    ASSERT_TRUE(Text::contains(infoTexts(), "compiled A ahead while the rebuild waits")) << infoTexts();
    // Saved after the pass has finished, so the result made ahead holds "base ahead" and no longer
    // fits the file.
    Files::writeAtomically(moved, Text::replacingAll(original, "\"base\"", "\"base saved after\""));

    events.clear();
    ASSERT_TRUE(s->fastRebuildLocked({moved})) << infoTexts();
    EXPECT_FALSE(Text::contains(infoTexts(), "compiled ahead while the rebuild waited")) << infoTexts();
    EXPECT_EQ(runApp(), "shelf on base saved after\ncolour: Brand\n");

    // Put the project back as it was built.
    ::rename(moved.c_str(), base.c_str());
    Files::writeAtomically(base, original);
    Files::removeAll(layers->folder + "/A/Moved");
    // The move is forgotten before the rebuild, which would otherwise look for the source in the
    // folder just removed.
    for (auto& [_, file] : s->files().records()) file.movedFrom.reset();
    s->files().setAdopted({});
    // The rebuild brings object, prelink and app back to the original text for whichever test runs
    // next.
    ASSERT_TRUE(s->fastRebuildLocked({base})) << infoTexts();
    EXPECT_EQ(runApp(), "shelf on base\ncolour: Brand\n");
}

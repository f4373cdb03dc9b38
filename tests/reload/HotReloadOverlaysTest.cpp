#include <gtest/gtest.h>

#include "../session/TestSession.h"
#include "reload/HotReload.h"
#include "session/Session.h"
#include "support/Files.h"
#include "support/Text.h"

#include <filesystem>

using namespace pevra;

TEST(HotReloadOverlays, RegisteringSharesOneOverlayAndNothingForNone) {
    TestSession s;
    const std::string dir = s->reloader().thunksDir() + "/7";
    s->reloader().registerLoadOverlays({}, "App", dir, 7);
    // Even the folder must not appear when there is nothing to register.
    EXPECT_FALSE(Files::isDirectory(dir));
    EXPECT_TRUE(s->files().overlaysByModule().empty());

    // An older overlay, marked ready, that the new registration has to replace completely, its
    // ready mark included.
    s->files().setOverlay("/p/A.swift", "App", {"old", "/old", {}, {}, {}, true, false});
    s->reloader().registerLoadOverlays({{"/p/A.swift", "func a() {}\n", {"a"}, {}}, {"/p/B.swift", "public func b() {}\n", {"b"}, {"b"}}},
                            "App", dir, 7);
    const auto& a = *s->files().overlay("/p/A.swift", "App");
    const auto& b = *s->files().overlay("/p/B.swift", "App");
    EXPECT_EQ(a.name, "PevraOverlay7_App");
    EXPECT_EQ(a.dir, dir + "/overlay");
    // Both files are compiled into one overlay, so each entry lists both sources, while names and
    // api stay separate for each file.
    EXPECT_EQ(a.sources, (std::vector<std::string>{dir + "/overlay/A.overlay.swift", dir + "/overlay/B.overlay.swift"}));
    EXPECT_EQ(b.sources, a.sources);
    EXPECT_FALSE(a.ready);
    EXPECT_TRUE(a.load);
    EXPECT_EQ(a.names, std::set<std::string>{"a"});
    // a() is not public, so it is among the names but not in the api that other modules can use.
    EXPECT_TRUE(a.api.empty());
    EXPECT_EQ(b.api, std::set<std::string>{"b"});
    EXPECT_EQ(Files::read(dir + "/overlay/B.overlay.swift"), "public func b() {}\n");
}

// The module must be named as a whole word by an import that begins its line, after attributes at
// most. "import Struct Kit" fails because the kind of declaration is matched in lower case.
TEST(HotReloadOverlays, ImportForms) {
    for (auto [text, want] : std::vector<std::pair<std::string, bool>>{
             {"import Kit\n", true},
             {"import UIKit\n@testable import Kit\n", true},
             {"@_spi(X) @testable import Kit", true},
             {"  import struct Kit.Thing\n", true},
             {"import KitExtras\n", false},
             {"let k = Kit.make() // no import\n", false},
             {"import Struct Kit\n", false},
             {"// see Kit\nlet x = 1 import Kit", false}})
        EXPECT_EQ(HotReload::importsModule(text, "Kit"), want) << text;
}

TEST(HotReloadOverlays, FilesThatUseChangedTypesComeAlong) {
    // The paths here have no links to resolve, so each stands for itself.
    auto same = [](const std::string& p) { return p; };
    std::vector<std::pair<std::string, std::optional<std::string>>> candidates = {
        {"/p/Early.swift", "let v = Late()\n"},       // uses a type of a file pulled in later: next pass
        {"/p/Model.swift", "struct Model { var x = 0 }\n"},
        {"/p/Rows.swift", "struct Rows {}\n"},       // "Rows" is not the word "Model"
        {"/p/Late.swift", "struct Late { var m: Model }\n"},
        {"/p/After.swift", "let l: Late? = nil\n"},   // after Late in the same pass
        {"/p/Gone.swift", std::nullopt},
    };
    std::vector<std::string> files = {"/p/Model.swift"};
    // In the first pass Early is skipped because Late is not yet a changed type, Late joins for
    // using Model, and After joins for using Late. The second pass picks up Early. Gone has no
    // text and can't match.
    auto declared = HotReload::comeAlong(files, candidates, same);
    EXPECT_EQ(files, (std::vector<std::string>{"/p/Model.swift", "/p/Late.swift", "/p/After.swift", "/p/Early.swift"}));
    // After and Early declare no type and add nothing. The names come sorted, as Model was in the
    // list before Late.
    EXPECT_EQ(declared, (std::vector<std::string>{"Late", "Model"}));

    std::vector<std::string> alone = {"/p/Rows.swift"};
    // "Row" is no word of Rows.swift, and a file that is already in the list is not added a second
    // time.
    HotReload::comeAlong(alone, {{"/p/Row.swift", "struct Row {}\n"}, {"/p/Rows.swift", "struct Rows {}\n"}}, same);
    EXPECT_EQ(alone, std::vector<std::string>{"/p/Rows.swift"});
}

TEST(HotReloadOverlays, AdoptedFilesWithoutTypesGetAnOverlay) {
    TestSession s;
    const std::string funcs = s.folder + "/Helpers.swift", types = s.folder + "/Types.swift";
    Files::writeAtomically(funcs, "public func shout(_ s: String) -> String { s.uppercased() }\n"
                                  "func whisper(_ s: String) -> String { s.lowercased() }\n"
                                  "var loud: Bool { true }\n");
    Files::writeAtomically(types, "struct Point { var x = 0 }\nfunc near() {}\n");
    EXPECT_FALSE(s->reloader().adoptedOverlay(funcs, "App"));  // not adopted
    s->files().setAdopted({{"App", {funcs, types}}});
    // One type is enough to rule a file out, even though near() alone could have gone into an
    // overlay.
    EXPECT_FALSE(s->reloader().adoptedOverlay(types, "App"));
    auto entry = s->reloader().adoptedOverlay(funcs, "App");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->file, funcs);
    EXPECT_EQ(entry->names, (std::vector<std::string>{"shout", "whisper", "loud"}));
    EXPECT_EQ(entry->api, std::vector<std::string>{"shout"});
    EXPECT_NE(entry->source.find("shout"), std::string::npos);
}

namespace {
// Fills in just the name and the file list and leaves all else at its default.
ModuleCompileInfo moduleListing(std::string name, std::vector<std::string> sources) {
    ModuleCompileInfo m;
    m.moduleName = std::move(name);
    m.sourceFiles = std::move(sources);
    return m;
}
}  // namespace

TEST(HotReloadOverlays, StandInsRewriteOnlyTheModulesSideStoredFiles) {
    TestSession s;
    Files::createDirectories(s.folder + "/App");
    const std::string cell = s.folder + "/App/Cell.swift", other = s.folder + "/App/Other.swift",
                      kit = s.folder + "/Kit.swift";
    const std::string text = "final class Cell: UITableViewCell {\n    var badge = 0\n}\n";
    // The three files have the same text, so only the module and the keys can decide which one is
    // rewritten.
    for (const auto& p : {cell, other, kit}) Files::writeAtomically(p, text);
    std::filesystem::create_directory_symlink(s.folder + "/App", s.folder + "/link");
    s->setModules({moduleListing("App", {cell, other}), moduleListing("Kit", {kit})});
    const std::string key = "Cell|stored|badge||";
    const std::string dir = s->reloader().thunksDir() + "/5";

    auto made = s->reloader().standIns({{s.folder + "/link/Cell.swift", {key}}, {other, {}}, {kit, {key}}},
                            moduleListing("App", {cell, other}), dir);
    ASSERT_EQ(made.size(), 1u);
    // The result must be found by the file's real path, however the caller spelled it, or a lookup
    // with the module's own path would miss it.
    const std::string canonical = s->files().canon(cell);
    ASSERT_EQ(made.count(canonical), 1u) << "keyed by the canonical path";
    EXPECT_EQ(Text::split(made[canonical], '/').back(), "Cell.swift");
    EXPECT_TRUE(Text::startsWith(made[canonical], dir + "/stand-ins/"));
    auto written = Files::read(made[canonical]);
    ASSERT_TRUE(written);
    // The text has to change, yet the property must still be there by name for the code that uses
    // it.
    EXPECT_NE(*written, text);
    EXPECT_NE(written->find("badge"), std::string::npos);
}

TEST(HotReloadOverlays, WhichOverlaysACompileSees) {
    TestSession s;
    // Two files share this overlay, so it must show up once in the arguments. "shine" is public,
    // while "glow" is known only inside Kit.
    Session::Overlay kit{"PevraOverlay3_Kit", "/o3", {}, {"shine"}, {"shine", "glow"}, true, false};
    s->files().setOverlay("/p/K1.swift", "Kit", kit);
    s->files().setOverlay("/p/K2.swift", "Kit", kit);
    s->files().setOverlay("/p/A.swift", "App", {"PevraThunk4_App", "/o4", {}, {"helper"}, {"helper"}, true, false});
    const std::vector<std::string> kitArgs = {"-I", "/o3", "-import-module", "PevraOverlay3_Kit"};

    struct Case {
        const char* text;
        std::vector<std::string> args;
    };
    // Two things must hold together: the text imports the overlay's module, and one of that
    // overlay's public names occurs in it. The name may be part of a longer word, as in
    // "shineLater".
    for (const auto& c : std::vector<Case>{
             {"import Kit\nlet x = shineLater()\n", kitArgs},  // plain text is enough here, and one overlay once
             {"@testable import Kit\nshine()\n", kitArgs},
             {"import func Kit.shine\nshine()\n", kitArgs},
             {"let x = shine()\n", {}},                 // no import of Kit
             {"import Kit\nglow()\n", {}},              // not public
             {"import App\nhelper()\n", {}}})           // the module's own overlay is not an argument
        EXPECT_EQ(s->reloader().overlayArguments({c.text}, "App"), c.args) << c.text;

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const Pairs own = {{"PevraThunk4_App", "/o4"}};
    // Within the module a name must match as a whole word, so "helperish" does not count, though a
    // mention in a comment does.
    EXPECT_EQ(s->reloader().sameModuleOverlays({"helperish()\n"}, "App", {}), Pairs{});
    EXPECT_EQ(s->reloader().sameModuleOverlays({"// calls helper\n"}, "App", {}), own);
    // The last argument names files whose overlays are left out, here the very file that added
    // helper.
    EXPECT_EQ(s->reloader().sameModuleOverlays({"helper()\n"}, "App", {"/p/A.swift"}), Pairs{});
    EXPECT_EQ(s->reloader().sameModuleOverlays({"shine()\nglow()\n"}, "Kit", {}), (Pairs{{"PevraOverlay3_Kit", "/o3"}}));
}

TEST(HotReloadOverlays, ReadyingFailsQuietlyOrWithItsReason) {
    TestSession s;
    std::vector<std::string> infos;
    s->setOnEvent([&](const Session::Event& e) {
        if (e.kind == Session::Event::Kind::info) infos.push_back(e.text);
    });
    // Registered but not yet built: the ready mark is off, so readyOverlay would have to make the
    // library first.
    s->files().setOverlay("/p/K1.swift", "Kit", {"PevraOverlay3_Kit", s->reloader().thunksDir() + "/3/overlay", {}, {"shine"}, {"shine"},
                                             false, true});
    // With no overlay for the file there is nothing to make, so the answer is false without an
    // event.
    EXPECT_FALSE(s->reloader().readyOverlay("Kit", "/p/None.swift", "App"));
    EXPECT_FALSE(s->reloader().readyOverlay("Kit", "/p/K1.swift", "App"));  // no recorded module Kit
    EXPECT_TRUE(infos.empty());

    // A module whose compile cannot be learnt: the library never builds.
    s->setModules({moduleListing("Kit", {"/p/K1.swift"})});
    EXPECT_FALSE(s->reloader().readyOverlay("Kit", "/p/K1.swift", "App"));
    // Once the module is known a build is attempted, and its failure is told once, naming the file
    // and the module that wanted it.
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(Text::startsWith(infos[0], "couldn't make what K1.swift added live visible to App: ")) << infos[0];
    // A failed build must leave the mark off, or later compiles would be pointed at a library that
    // does not exist.
    EXPECT_FALSE(s->files().overlay("/p/K1.swift", "Kit")->ready);
}

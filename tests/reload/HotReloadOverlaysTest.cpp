#include <gtest/gtest.h>

#include "../session/TestSession.h"
#include "session/Session.h"
#include "support/Files.h"

using namespace pevra;

TEST(HotReloadOverlays, RegisteringSharesOneOverlayAndNothingForNone) {
    TestSession s;
    const std::string dir = s->thunksDir() + "/7";
    s->registerLoadOverlays({}, "App", dir, 7);
    EXPECT_FALSE(Files::isDirectory(dir));
    EXPECT_TRUE(s->liveOverlays.empty());

    s->liveOverlays["App"]["/p/A.swift"] = {"old", "/old", {}, {}, {}, true, false};
    s->registerLoadOverlays({{"/p/A.swift", "func a() {}\n", {"a"}, {}}, {"/p/B.swift", "public func b() {}\n", {"b"}, {"b"}}},
                            "App", dir, 7);
    const auto& a = s->liveOverlays["App"]["/p/A.swift"];
    const auto& b = s->liveOverlays["App"]["/p/B.swift"];
    EXPECT_EQ(a.name, "PevraOverlay7_App");
    EXPECT_EQ(a.dir, dir + "/overlay");
    EXPECT_EQ(a.sources, (std::vector<std::string>{dir + "/overlay/A.overlay.swift", dir + "/overlay/B.overlay.swift"}));
    EXPECT_EQ(b.sources, a.sources);
    EXPECT_FALSE(a.ready);
    EXPECT_TRUE(a.load);
    EXPECT_EQ(a.names, std::set<std::string>{"a"});
    EXPECT_TRUE(a.api.empty());
    EXPECT_EQ(b.api, std::set<std::string>{"b"});
    EXPECT_EQ(Files::read(dir + "/overlay/B.overlay.swift"), "public func b() {}\n");
}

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
        EXPECT_EQ(Session::importsModule(text, "Kit"), want) << text;
}

TEST(HotReloadOverlays, FilesThatUseChangedTypesComeAlong) {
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
    auto declared = Session::comeAlong(files, candidates, same);
    EXPECT_EQ(files, (std::vector<std::string>{"/p/Model.swift", "/p/Late.swift", "/p/After.swift", "/p/Early.swift"}));
    EXPECT_EQ(declared, (std::vector<std::string>{"Late", "Model"}));

    std::vector<std::string> alone = {"/p/Rows.swift"};
    Session::comeAlong(alone, {{"/p/Row.swift", "struct Row {}\n"}, {"/p/Rows.swift", "struct Rows {}\n"}}, same);
    EXPECT_EQ(alone, std::vector<std::string>{"/p/Rows.swift"});
}

TEST(HotReloadOverlays, AdoptedFilesWithoutTypesGetAnOverlay) {
    TestSession s;
    const std::string funcs = s.folder + "/Helpers.swift", types = s.folder + "/Types.swift";
    Files::writeAtomically(funcs, "public func shout(_ s: String) -> String { s.uppercased() }\n"
                                  "func whisper(_ s: String) -> String { s.lowercased() }\n"
                                  "var loud: Bool { true }\n");
    Files::writeAtomically(types, "struct Point { var x = 0 }\nfunc near() {}\n");
    EXPECT_FALSE(s->adoptedOverlay(funcs, "App"));  // not adopted
    s->adoptedFiles["App"] = {funcs, types};
    EXPECT_FALSE(s->adoptedOverlay(types, "App"));
    auto entry = s->adoptedOverlay(funcs, "App");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->file, funcs);
    EXPECT_EQ(entry->names, (std::vector<std::string>{"shout", "whisper", "loud"}));
    EXPECT_EQ(entry->api, std::vector<std::string>{"shout"});
    EXPECT_NE(entry->source.find("shout"), std::string::npos);
}

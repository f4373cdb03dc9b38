/*
 * Checks what a snapshot keeps of a parsed file and how it is stored as JSON. The first test takes
 * one from a model and looks at its hashes, inheritance and text; the second sends snapshots
 * through JSON and feeds the reader incomplete or wrongly typed input.
 */
#include <gtest/gtest.h>

#include "source/FileSnapshot.h"
#include "source/SourceModel.h"
#include "support/PevraError.h"

using namespace pevra;

TEST(FileSnapshot, MadeFromAModel) {
    const std::string text = R"(struct Outer: View, Equatable {
    struct Inner {}
    init(a: Int = 1) {}
    func f() { one() }
    func f() { two() }
}
protocol P: AnyObject {}
extension Outer: Hashable {}
enum E {}
)";
    SourceModel m(text, "/p/Outer.swift");
    FileSnapshot s = m.snapshot(1700000000.25);
    EXPECT_TRUE(s.isCurrent());
    EXPECT_EQ(s.version, 7);
    EXPECT_EQ(s.path, "/p/Outer.swift");
    EXPECT_EQ(s.mtime, 1700000000.25);
    // Two records that would share a key both stay: the later one is numbered.
    EXPECT_EQ(s.decls.at("Outer|func|f()|()"), hash("{ one() }"));
    EXPECT_EQ(s.decls.at("Outer|func|f()|()|#2"), hash("{ two() }"));
    // The default value is hashed apart from the declaration, and the key leaves it out, so
    // changing 1 to 2 would keep the key "(a: Int)".
    EXPECT_EQ(s.defaults.at("Outer|init|(a: Int)"), hash("1"));
    EXPECT_FALSE(s.defaults.count("|type|Outer"));
    // Only the list written on the type itself is kept: Hashable from the extension is not merged
    // in, and the protocol P has no entry.
    EXPECT_EQ(s.typeInheritance, (std::map<std::string, std::string>{
                                     {"Outer", "View, Equatable"}, {"Outer.Inner", ""}, {"E", ""}}));
    EXPECT_EQ(s.ownInits, (std::vector<std::string>{"Outer"}));
    // Without a source argument the model's own text is kept.
    EXPECT_EQ(s.source, text);
    EXPECT_EQ(m.snapshot(1, std::string("other")).source, "other");
}

TEST(FileSnapshot, JSONRoundTripAndRequiredKeys) {
    SourceModel m("struct T { func f(a: Int = 1) {} }", "/p/T.swift");
    FileSnapshot s = m.snapshot(12.5);
    JSONValue j = s.toJSON();
    EXPECT_EQ(FileSnapshot::fromJSON(j), s);
    // This second trip goes through text, so the fraction in 12.5 must survive printing and
    // parsing.
    EXPECT_EQ(FileSnapshot::fromJSON(JSONValue::parse(j.dump())), s);

    FileSnapshot bare("/p/T.swift", 3, {{"k", "h"}}, {}, {}, {}, std::nullopt);
    JSONValue bj = bare.toJSON();
    EXPECT_FALSE(bj.contains("source"));
    EXPECT_EQ(FileSnapshot::fromJSON(bj), bare);

    // Optional keys default; a missing version means an old snapshot.
    FileSnapshot old = FileSnapshot::fromJSON(JSONValue::parse(R"({"path": "/p/T.swift", "mtime": 3, "decls": {}})"));
    EXPECT_EQ(old.version, 0);
    EXPECT_FALSE(old.isCurrent());
    EXPECT_TRUE(old.defaults.empty() && old.typeInheritance.empty() && old.ownInits.empty());
    EXPECT_FALSE(old.source);

    for (const char* key : {"path", "mtime", "decls"}) {
        JSONValue broken = j;
        broken.erase(key);
        EXPECT_THROW(FileSnapshot::fromJSON(broken), PevraError) << key;
    }
    // Values of the wrong type are refused, not converted: the text "3" is no time.
    for (const char* text : {R"({"path": 1, "mtime": 3, "decls": {}})", R"({"path": "p", "mtime": "3", "decls": {}})",
                             R"({"path": "p", "mtime": 3, "decls": {"k": 1}})",
                             R"({"path": "p", "mtime": 3, "decls": {}, "ownInits": "T"})", "[]"})
        EXPECT_THROW(FileSnapshot::fromJSON(JSONValue::parse(text)), PevraError) << text;
}

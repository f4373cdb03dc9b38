/*
 * Covers reading, writing and editing of the old-style property lists that Xcode uses for project
 * files, together with the errors raised for bad text. Text is parsed into a tree of values whose
 * dictionaries keep their entries in file order, and the writer turns that tree back into text.
 * Comments are not part of the tree, so the writer has to be given them through its options.
 * Several tests write and parse again, which ties the two directions together.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "xcode/OldStylePlist.h"

using namespace pevra;
using OldStylePlist::Value;

namespace {

// A raw string, so the escapes in the display name reach the parser undecoded. The header follows
// the opening delimiter directly, because it has to be the first line of the text.
const char* kProject = R"PB(// !$*UTF8*$!
{
	archiveVersion = 1;
	classes = {
	};
	objectVersion = 77;
	objects = {

/* Begin PBXBuildFile section */
		AA0000000000000000000001 /* App.swift in Sources */ = {isa = PBXBuildFile; fileRef = AA0000000000000000000002 /* App.swift */; };
/* End PBXBuildFile section */
		AA0000000000000000000003 /* Debug */ = {
			isa = XCBuildConfiguration;
			buildSettings = {
				GCC_PREPROCESSOR_DEFINITIONS = (
					"DEBUG=1",
					"$(inherited)",
				);
				PRODUCT_BUNDLE_IDENTIFIER = com.example.Demo;
				SWIFT_OPTIMIZATION_LEVEL = "-Onone";
				INFOPLIST_KEY_CFBundleDisplayName = "Caf\U00e9 \"Demo\"\n";
				TARGETED_DEVICE_FAMILY = "1,2";
			};
			name = Debug;
		};
	};
	rootObject = AA0000000000000000000004 /* Project object */;
}
)PB";

}  // namespace

TEST(OldStylePlist, ReadsAProjectFileKeepingOrderAndEscapes) {
    Value root = OldStylePlist::parse(kProject);
    ASSERT_TRUE(root.isDictionary());
    std::vector<std::string> keys;
    // Entries are walked in sequence rather than looked up, which is how the test sees that file
    // order was kept.
    for (const auto& [k, v] : root.entries) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"archiveVersion", "classes", "objectVersion", "objects", "rootObject"}));
    EXPECT_EQ(root.stringValue("rootObject"), "AA0000000000000000000004");

    const Value* objects = root.get("objects");
    ASSERT_TRUE(objects && objects->isDictionary());
    ASSERT_EQ(objects->entries.size(), 2u);
    // The comment after the identifier is not part of the value.
    EXPECT_EQ(objects->entries[0].second.stringValue("fileRef"), "AA0000000000000000000002");

    const Value* settings = objects->get("AA0000000000000000000003")->get("buildSettings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->entries[1].first, "PRODUCT_BUNDLE_IDENTIFIER");
    EXPECT_EQ(settings->stringValue("SWIFT_OPTIMIZATION_LEVEL"), "-Onone");
    // The escape \U00e9 takes four hex digits and becomes the two UTF-8 bytes C3 A9; the escaped
    // quotes and newline are decoded as well.
    EXPECT_EQ(settings->stringValue("INFOPLIST_KEY_CFBundleDisplayName"), "Caf\xC3\xA9 \"Demo\"\n");
    const Value* defs = settings->get("GCC_PREPROCESSOR_DEFINITIONS");
    ASSERT_TRUE(defs && defs->isArray());
    // The comma after the last item adds no empty third item.
    EXPECT_EQ(defs->items, (std::vector<Value>{Value::string("DEBUG=1"), Value::string("$(inherited)")}));
}

// Parsing drops the header, the comments and the choice of one-line dictionaries, so the options
// below hand them back to the writer.
TEST(OldStylePlist, WritesWhatItReadsAndReadsItBack) {
    Value root = OldStylePlist::parse(kProject);
    OldStylePlist::WriteOptions options;
    options.utf8Header = true;
    options.singleLine = [](const Value& v) { return v.stringValue("isa") == "PBXBuildFile"; };
    options.commentFor = [](const std::string& s) -> std::optional<std::string> {
        if (s == "AA0000000000000000000002") return "App.swift";
        return std::nullopt;
    };
    std::string text = OldStylePlist::write(root, options);
    // Comments and layout leave no trace in the tree, so the reread value must equal the first
    // one.
    EXPECT_EQ(OldStylePlist::parse(text), root);
    EXPECT_EQ(text.rfind("// !$*UTF8*$!\n{\n\tarchiveVersion = 1;\n\tclasses = {\n\t};\n", 0), 0u);
    // The key has no comment here although the input had one: commentFor answers for the file
    // reference's identifier alone.
    EXPECT_NE(text.find("\t\tAA0000000000000000000001 = {isa = PBXBuildFile; fileRef = AA0000000000000000000002 "
                        "/* App.swift */; };\n"),
              std::string::npos);
    // Items sit one tab deeper than their key, and the last one also gets a comma.
    EXPECT_NE(text.find("\t\t\t\tGCC_PREPROCESSOR_DEFINITIONS = (\n\t\t\t\t\t\"DEBUG=1\",\n\t\t\t\t\t\"$(inherited)\",\n"
                        "\t\t\t\t);\n"),
              std::string::npos);
    EXPECT_NE(text.find("SWIFT_OPTIMIZATION_LEVEL = \"-Onone\";"), std::string::npos);
    EXPECT_NE(text.find("PRODUCT_BUNDLE_IDENTIFIER = com.example.Demo;"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

// Dots and digits stay bare, but a hyphen forces quotes: sourcecode.swift is written plain and
// com.apple.product-type.application is not.
TEST(OldStylePlist, QuotesOnlyWhatXcodeQuotes) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"Debug", "Debug"},
        {"5.0", "5.0"},
        {"$(TARGET_NAME)", "\"$(TARGET_NAME)\""},
        {"sourcecode.swift", "sourcecode.swift"},
        {"com.apple.product-type.application", "\"com.apple.product-type.application\""},
        {"", "\"\""},
        {"<group>", "\"<group>\""},
        {"a b", "\"a b\""},
        {"http://x", "\"http://x\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"tab\there", "\"tab\\there\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OldStylePlist::quote(c.in), c.out) << c.in;
        // A lone string is a complete document for the parser, so each quoted form can be read
        // back by itself.
        EXPECT_EQ(OldStylePlist::parse(OldStylePlist::quote(c.in)), Value::string(c.in)) << c.in;
    }
}

TEST(OldStylePlist, ReadsDataStringsFilesAndSurrogates) {
    // Spaces between hex digits are skipped, so six digits and two more make four bytes.
    EXPECT_EQ(OldStylePlist::parse("<0fbd77 0a>"), Value::data(std::string("\x0f\xbd\x77\x0a", 4)));
    // Without outer braces, a run of key and value pairs is read as a dictionary. Single quotes
    // work like double ones.
    Value strings = OldStylePlist::parse("/* greeting */\n\"hello\" = \"Hallo\";\nbye = 'Tsch\\U00fcss';\n");
    ASSERT_TRUE(strings.isDictionary());
    EXPECT_EQ(strings.stringValue("hello"), "Hallo");
    EXPECT_EQ(strings.stringValue("bye"), "Tsch\xC3\xBCss");
    // The two escapes are UTF-16 halves that must be joined into one character, U+1F600, before
    // being written as four UTF-8 bytes.
    EXPECT_EQ(OldStylePlist::parse("\"\\UD83D\\UDE00\""), Value::string("\xF0\x9F\x98\x80"));
    EXPECT_EQ(OldStylePlist::parse("( a, b )").items.size(), 2u);
    EXPECT_EQ(OldStylePlist::parse("{a=(b,c,);}//end").get("a")->items.size(), 2u);
    // Blank text gives an empty dictionary rather than an error.
    EXPECT_EQ(OldStylePlist::parse("  "), Value::dictionary());
}

TEST(OldStylePlist, BadTextNamesTheLine) {
    struct Case { const char* text; int line; const char* words; } cases[] = {
        {"{\n\ta = b;\n\tc = d\n}\n", 4, "expected ';' after the value of \"c\""},
        {"{\n\ta = \"open;\n}\n", 2, "never closed"},
        {"{\n\ta = (b, c;\n}", 2, "expected ',' or ')'"},
        {"{\n\ta = b;\n", 1, "never closed with '}'"},
        {"{ a = <12 3>; }", 1, "odd number"},
        {"{ a = b; } extra", 1, "after the end"},
        {"{\n\n /* never ends", 3, "unterminated comment"},
        {"{ = b; }", 1, "expected a key"},
    };
    for (const auto& c : cases) {
        try {
            OldStylePlist::parse(c.text);
            // Reached only if parse returns, which means the bad text was accepted.
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const OldStylePlist::ParseError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text << " -> " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(fmt::format("line {}", c.line)), std::string::npos) << e.what();
        }
    }
}

TEST(OldStylePlist, DeepNestingIsAnErrorNotACrash) {
    auto repeat = [](std::string_view piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    const int limit = OldStylePlist::maxNesting;
    // The position is that of the first bracket beyond the limit. Each {a= takes three columns, so
    // that bracket is at limit * 3 + 1. In the last case the outer dictionary uses up one level
    // and five columns, so the array numbered limit is already too deep, and it begins at 6 +
    // (limit - 1) * 4.
    struct Case { std::string text; int line; int column; } cases[] = {
        {repeat("(", 30000), 1, limit + 1},
        {repeat("{a=", 20000), 1, limit * 3 + 1},
        {repeat("(\n", limit + 10), limit + 1, 1},
        {"{a = " + repeat("(x, ", limit) + "y", 1, 6 + (limit - 1) * 4},
    };
    for (const auto& c : cases) {
        try {
            OldStylePlist::parse(c.text);
            ADD_FAILURE() << "parsed " << c.text.size() << " bytes";
        } catch (const OldStylePlist::ParseError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_EQ(e.column(), c.column) << e.what();
            EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos) << e.what();
        }
    }
    // Right at the limit still reads.
    Value deep = OldStylePlist::parse(repeat("(", limit) + repeat(")", limit));
    EXPECT_TRUE(deep.isArray());
}

TEST(OldStylePlist, EditsKeepTheOrder) {
    Value d = OldStylePlist::parse("{ b = 1; a = 2; }");
    // Setting an existing key replaces its value in place, so b stays first, while a new key goes
    // to the end. Remove tells whether the key was there.
    d.set("b", Value::string("3"));
    d.set("c", Value::array({Value::string("x")}));
    EXPECT_TRUE(d.remove("a"));
    EXPECT_FALSE(d.remove("zz"));
    EXPECT_EQ(OldStylePlist::write(d), "{\n\tb = 3;\n\tc = (\n\t\tx,\n\t);\n}\n");
}

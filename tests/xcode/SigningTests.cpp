/*
 * Exercises Signing, which reads and edits build settings directly in the text of project.pbxproj.
 * The tests write a fixture project into a temporary folder, change it through Signing::set or
 * Signing::writeEntitlements, then check both the raw text and what Signing::read gives back.
 * After most edits plutil confirms that the file still parses, and failed edits must leave the
 * text as it was. The list of teams comes from signing identities instead, which an environment
 * variable supplies here.
 */
#include "TestKit.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/PropertyList.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/Signing.h"

#include <gtest/gtest.h>

using namespace pevra;

namespace {

std::string signingFixture() { return Files::readOrThrow(pevra::testkit::fixturesDir() + "/projectfile/project.pbxproj"); }

// A project on disk that lives as long as the object. text() and lints() look at the default name
// App, so a test that passes another name to the constructor has to pass the same name to
// pbxproj() and read the file itself, as the Demo test does.
struct SignedProject {
    testkit::StandinHome home;
    testkit::TempDir dir;
    explicit SignedProject(const std::string& text = signingFixture(), const std::string& name = "App") {
        dir.write(name + ".xcodeproj/project.pbxproj", text);
    }
    std::string pbxproj(const std::string& name = "App") const { return dir / (name + ".xcodeproj/project.pbxproj"); }
    std::string text() const { return Files::readOrThrow(pbxproj()); }
    bool lints() const { return Shell::run("/usr/bin/plutil", {"-lint", pbxproj()}).status == 0; }
};

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(Signing, ReadsSettingsOfTheApp) {
    SignedProject p;
    auto info = Signing::read(p.dir.path());
    ASSERT_TRUE(info);
    // TEST_PRODUCT_BUNDLE_IDENTIFIER is shorter but is another setting.
    EXPECT_EQ(info->bundleID, "com.example.shop");
    // A setting that is missing reads as empty text here, whereas a missing entitlements path is
    // nullopt.
    EXPECT_EQ(info->team, "");
    EXPECT_EQ(info->style, "Automatic");
    EXPECT_EQ(info->version, "1.2");
    EXPECT_EQ(info->build, "7");
    EXPECT_EQ(info->deploymentTarget, "17.0");
    EXPECT_EQ(info->entitlementsPath, std::nullopt);
    EXPECT_EQ(Signing::displayName(p.dir.path()), "Shop Demo");
}

TEST(Signing, ValueTextRules) {
    // A key has to match as a whole name, so XA doesn't answer for A. A quoted value runs to its
    // closing quote, which lets it hold semicolons, and its escapes are undone. A lone opening
    // quote gives empty text instead of an error.
    EXPECT_EQ(Signing::value("A", "\t\tA = \"quoted value\";\n"), "quoted value");
    EXPECT_EQ(Signing::value("A", "\t\tA = \";\n"), "");
    EXPECT_EQ(Signing::value("A", "\t\tXA = 1;\n\t\tA = 2;\n"), "2");
    EXPECT_EQ(Signing::value("A", "\t\tA = \"semi;colon \\\"q\\\"\";\n"), "semi;colon \"q\"");
    EXPECT_EQ(Signing::values("ID", "ID = a;\nID = \"b c\";\nMY_ID = z;\n"), (std::vector<std::string>{"a", "b c"}));
    // Both IDs are equally long, and a.app is the answer although b.app stands first in the text.
    EXPECT_EQ(Signing::appBundleID("ID = x;\nPRODUCT_BUNDLE_IDENTIFIER = b.app;\nPRODUCT_BUNDLE_IDENTIFIER = a.app;\n"), "a.app");

    // Letters, digits, dots, hyphens and underscores stay bare in these cases. Empty text, blanks,
    // slashes, quotes, backslashes and letters outside ASCII need quotes, because a bare word
    // couldn't carry them or the writer chooses not to.
    struct {
        const char* in;
        const char* out;
    } quotes[] = {
        {"1.0", "1.0"}, {"com.example-app_2", "com.example-app_2"}, {"", "\"\""}, {"two words", "\"two words\""},
        {"App/App.entitlements", "\"App/App.entitlements\""}, {"a\"b\\c", "\"a\\\"b\\\\c\""}, {"Café", "\"Café\""},
    };
    for (const auto& q : quotes) EXPECT_EQ(Signing::quote(q.in), q.out) << q.in;
}

TEST(Signing, SetReplacesEverywhereOrAddsAfterSigningStyle) {
    SignedProject p;
    Signing::set("DEVELOPMENT_TEAM", "AB12CD34EF", p.dir.path());
    std::string text = p.text();
    // The fixture has four signing-style lines and no team, so the first call adds a line below
    // each of the four.
    EXPECT_EQ(count(text, "\t\t\t\tCODE_SIGN_STYLE = Automatic;\n\t\t\t\tDEVELOPMENT_TEAM = AB12CD34EF;\n"), 4u);
    // Now the setting exists, so its four values are replaced in place and no fifth line appears.
    Signing::set("DEVELOPMENT_TEAM", "ZZ99ZZ99ZZ", p.dir.path());
    EXPECT_EQ(count(p.text(), "DEVELOPMENT_TEAM = ZZ99ZZ99ZZ;"), 4u);
    EXPECT_EQ(count(p.text(), "AB12CD34EF"), 0u);

    // A typed value is taken literally: no template expansion, quotes and backslashes escaped.
    const std::string typed = "2.0 \"beta\" $1 \\ & done";
    Signing::set("MARKETING_VERSION", typed, p.dir.path());
    EXPECT_EQ(Signing::read(p.dir.path())->version, typed);
    // The version is set in two places, and both must change together.
    EXPECT_EQ(Signing::values("MARKETING_VERSION", p.text()), (std::vector<std::string>{typed, typed}));
    EXPECT_TRUE(p.lints());
}

TEST(Signing, BundleIDRenameKeepsSuffixes) {
    SignedProject p;
    Signing::set("PRODUCT_BUNDLE_IDENTIFIER", "org.new.store", p.dir.path());
    std::string text = p.text();
    // The app's ID com.example.shop is replaced where it stands alone and where a dot follows it,
    // which keeps the .Widget part. com.example.shopkeeper merely begins with the same letters and
    // must stay.
    EXPECT_EQ(Signing::values("PRODUCT_BUNDLE_IDENTIFIER", text),
              (std::vector<std::string>{"org.new.store", "org.new.store", "org.new.store.Widget", "com.example.shopkeeper"}));
    EXPECT_TRUE(Text::contains(text, "TEST_PRODUCT_BUNDLE_IDENTIFIER = com.other.thing;"));
    // Renaming to the ID already in place changes nothing, so the edit can be repeated.
    EXPECT_EQ(Signing::renameBundleID(text, "org.new.store"), text);
    EXPECT_TRUE(p.lints());
}

TEST(Signing, NoProject) {
    testkit::StandinHome home;
    testkit::TempDir dir;
    // A workspace alone doesn't count as a project: the reading calls answer nullopt, while set
    // has to throw because it has nothing to write to.
    Files::createDirectories(dir / "Only.xcworkspace");
    EXPECT_EQ(Signing::read(dir.path()), std::nullopt);
    EXPECT_EQ(Signing::displayName(dir.path()), std::nullopt);
    try {
        Signing::set("DEVELOPMENT_TEAM", "X", dir.path());
        FAIL() << "no error";
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "No Xcode project found");
    }
}

TEST(Signing, DamagedProjectIsLeftAsItWas) {
    // One closing brace too many makes the file unreadable as a property list.
    const std::string damaged = signingFixture() + "}\n";
    SignedProject p(damaged);
    EXPECT_THROW(Signing::set("DEVELOPMENT_TEAM", "AB12CD34EF", p.dir.path()), PevraError);
    EXPECT_EQ(p.text(), damaged);
    // A refused edit leaves no backup file behind either.
    EXPECT_FALSE(Files::exists(p.pbxproj() + ".pevra-backup"));
}

TEST(Signing, EntitlementsAreWrittenBeforeTheProjectPointsAtThem) {
    // The product is renamed along with the project, so that both say Demo.
    std::string text = Text::replacingAll(signingFixture(), "App.app", "Demo.app");
    SignedProject p(text, "Demo");
    JSONValue entitlements = {{"aps-environment", "development"}, {"com.apple.developer.healthkit", true}};
    // With nullopt for the path, the call picks the file's place itself, creates the folder and
    // points CODE_SIGN_ENTITLEMENTS at it.
    Signing::writeEntitlements(entitlements, p.dir.path(), std::nullopt);
    const std::string file = p.dir / "Demo/Demo.entitlements";
    ASSERT_TRUE(Files::exists(file));  // its folder did not exist before
    auto info = Signing::read(p.dir.path());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->entitlementsPath, file);
    EXPECT_EQ(info->entitlements, entitlements);
    // The setting is stored relative to the project folder, while read() above returns the full
    // path.
    EXPECT_EQ(Signing::value("CODE_SIGN_ENTITLEMENTS", Files::readOrThrow(p.pbxproj("Demo"))), "Demo/Demo.entitlements");

    // With a path in hand only that file changes.
    std::string before = Files::readOrThrow(p.pbxproj("Demo"));
    entitlements["com.apple.developer.siri"] = true;
    Signing::writeEntitlements(entitlements, p.dir.path(), info->entitlementsPath);
    EXPECT_EQ(Files::readOrThrow(p.pbxproj("Demo")), before);
    EXPECT_EQ(PropertyList::read(file), entitlements);

    // A relative setting naming a missing file: the path is known, the entitlements empty.
    Signing::set("CODE_SIGN_ENTITLEMENTS", "Demo/Missing.entitlements", p.dir.path());
    info = Signing::read(p.dir.path());
    EXPECT_EQ(info->entitlementsPath, p.dir / "Demo/Missing.entitlements");
    EXPECT_TRUE(info->entitlements.empty());
}

TEST(Signing, TeamsFromTheKeychain) {
    testkit::StandinHome home;
    testkit::ScopedEnv env;
    EXPECT_TRUE(Signing::teams().empty());
    testkit::TempDir dir;
    std::string keychain = dir.write("identities.json", R"js([
        {"sha1": "1111111111111111111111111111111111111111", "name": "Apple Development: Ana Lima (AB12CD34EF)"},
        {"sha1": "2222222222222222222222222222222222222222", "name": "Apple Distribution: Ana Lima (AB12CD34EF)"},
        {"sha1": "3333333333333333333333333333333333333333", "name": "Apple Development: Bay Studio (ZX98YW76VU)"},
        {"sha1": "4444444444444444444444444444444444444444", "name": "Apple Development: Gone (GG11GG11GG)", "valid": false},
        {"sha1": "5555555555555555555555555555555555555555", "name": "Client (CL11CL11CL)", "policies": ["ssl-client"]}
    ])js");
    env.set("PEVRA_SECURITY_IDENTITIES", keychain);
    auto teams = Signing::teams();
    // Two certificates share AB12CD34EF but yield one team. The identity marked invalid and the
    // one meant for ssl-client are left out. The ID is the part in brackets, and the name is what
    // stands between the certificate type and that bracket.
    EXPECT_EQ(teams, (std::vector<Signing::Team>{{"AB12CD34EF", "Ana Lima"}, {"ZX98YW76VU", "Bay Studio"}}));
    dir.write("identities.json", "not json");
    // The variable still names the same file, so this shows that the file is read again on each
    // call and that unreadable contents count as no teams.
    EXPECT_TRUE(Signing::teams().empty());
}

TEST(Signing, CapabilityTable) {
    // Values differ in type: some entries hold text or a list, others a plain true. The checks go
    // by position, so reordering the table breaks them.
    const auto& table = Signing::capabilities();
    ASSERT_EQ(table.size(), 12u);
    EXPECT_EQ(table.front().key, "aps-environment");
    EXPECT_EQ(table[5].value, JSONValue::array({"applinks:example.com"}));
    EXPECT_EQ(table.back().value, true);
}

TEST(Signing, ASettingSetNowhereGoesIntoTheAppTargetsConfigurations) {
    // Without a signing-style line to sit beside, the setting lands in each of the app target's
    // build configurations (the widget's and the project's stay as they were).
    std::string text;
    for (const auto& line : Text::split(signingFixture(), '\n'))
        if (!Text::contains(line, "CODE_SIGN_STYLE")) text += line + "\n";
    SignedProject p(text);
    Signing::set("CODE_SIGN_STYLE", "Manual", p.dir.path());
    // Two places instead of the four in the fixture, since only the app target's configurations
    // receive the setting.
    EXPECT_EQ(count(p.text(), "CODE_SIGN_STYLE = Manual;"), 2u);
    EXPECT_EQ(Signing::read(p.dir.path())->style, "Manual");
    EXPECT_TRUE(p.lints());
    // A quoted value with a semicolon keeps the project readable.
    Signing::set("DEVELOPMENT_TEAM", "A;B \"C\"", p.dir.path());
    EXPECT_EQ(Signing::read(p.dir.path())->team, "A;B \"C\"");
    EXPECT_TRUE(p.lints());

    // A project without an app target has nowhere to put it: an error, the file untouched.
    std::string noApp = Text::replacingAll(text, "com.apple.product-type.application", "com.apple.product-type.framework");
    SignedProject q(noApp);
    EXPECT_THROW(Signing::set("PROVISIONING_PROFILE_SPECIFIER", "x", q.dir.path()), PevraError);
    EXPECT_EQ(q.text(), noApp);
}

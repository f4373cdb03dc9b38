// Driver records: finding the priors file and its hash, and the priors rewrite that lets the
// engine's driver continue from xcodebuild's incremental state.
#include "TestKit.h"
#include "compile/DriverRecords.h"
#include "support/Files.h"

#include <gtest/gtest.h>

using namespace pevra;
using testkit::TempDir;

namespace {

const std::string hashX(64, 'a');  // what xcodebuild's driver leaves
const std::string hashP = std::string(63, 'b') + "1";  // what the engine's driver leaves

/// A module build folder with an output file map, its dependency record and a priors file.
struct ModuleFolder {
    TempDir dir;
    std::string map = dir.write("M-OutputFileMap.json",
                                R"({"": {"swift-dependencies": ")" + dir.path() + R"(/M-master.swiftdeps"}, "/s/A.swift": {"object": "/o/A.o"}})");
    std::string priors = dir / "M-master.priors";
    std::vector<std::string> line = {"-module-name", "M", "-output-file-map", map, "-incremental"};
    ModuleCompileInfo module;
    ModuleFolder() {
        module.moduleName = "M";
        module.driverArgs = line;
        module.recordedArgs = std::vector<std::string>{"-module-name", "M", "-output-file-map", map, "-from-xcodebuild"};
        writePriors(hashX);
    }
    void writePriors(const std::string& hash) const { Files::writeAtomically(priors, "\x01priors\x02" + hash + "\x03tail"); }
    std::string priorsHash() const { return DriverRecords::argsHash(*Files::read(priors)).value_or(""); }
};

}  // namespace

TEST(DriverRecords, PriorsPathFromTheOutputFileMap) {
    ModuleFolder f;
    EXPECT_EQ(DriverRecords::priorsPath(f.line), f.priors);
    TempDir other;
    const std::string noMain = other.write("a.json", R"({"/s/A.swift": {"object": "/o/A.o"}})");
    const std::string badShape = other.write("b.json", R"({"": {"swift-dependencies": 3}})");
    const std::vector<std::vector<std::string>> none = {
        {"-module-name", "M"}, {"-output-file-map"}, {"-output-file-map", other / "missing.json"},
        {"-output-file-map", noMain}, {"-output-file-map", badShape}};
    for (const auto& args : none) EXPECT_FALSE(DriverRecords::priorsPath(args)) << (args.size() > 1 ? args[1] : "");
}

TEST(DriverRecords, ArgsHashIsTheOneRunOfSixtyFourHexDigits) {
    struct Case {
        std::string bytes;
        std::optional<std::string> hash;
    };
    const std::vector<Case> cases = {
        {"x" + hashX + "y", hashX},
        {hashX + "0" , std::nullopt},                       // 65 digits
        {hashX + "-" + hashP, std::nullopt},                // two hashes
        {hashX + "-" + hashX, std::nullopt},                // the same one twice
        {std::string(64, 'A'), std::nullopt},               // upper case
        {"0123-" + hashP + "-beef", hashP},                 // shorter runs are ignored
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DriverRecords::argsHash(c.bytes), c.hash) << c.bytes;
}

TEST(DriverRecords, ThreeStepSequenceRewritesThePriorsAfterTheNextXcodebuild) {
    ModuleFolder f;
    TempDir state;
    const std::string path = state / "driver-records.json";
    DriverRecords records(path);
    EXPECT_TRUE(records.entries.empty());

    records.afterXcodebuild({f.module});
    EXPECT_EQ(records.entries["M"].xcode, hashX);
    EXPECT_EQ(records.entries["M"].xcodeKey, DriverRecords::key(*f.module.recordedArgs));
    EXPECT_FALSE(records.entries["M"].ran);

    // First engine run: nothing known of its own hash yet.
    EXPECT_FALSE(records.beforeDriver(f.module, f.line));
    EXPECT_EQ(records.entries["M"].ran, DriverRecords::key(f.line));
    f.writePriors(hashP);  // the driver ran and wrote its own hash

    // Second run of the same line learns that hash.
    EXPECT_FALSE(records.beforeDriver(f.module, f.line));
    EXPECT_EQ(records.entries["M"].pevra, hashP);
    EXPECT_EQ(records.entries["M"].pevraKey, DriverRecords::key(f.line));

    // xcodebuild builds again; the third run continues from its state.
    f.writePriors(hashX);
    records.afterXcodebuild({f.module});
    EXPECT_FALSE(records.entries["M"].ran);
    EXPECT_EQ(records.entries["M"].pevra, hashP);
    auto json = Json::parse(*Files::read(path));
    ASSERT_TRUE(json);
    EXPECT_FALSE((*json)["M"].contains("ran"));  // absent fields are left out
    EXPECT_TRUE(records.beforeDriver(f.module, f.line));
    EXPECT_EQ(f.priorsHash(), hashP);
    EXPECT_EQ(*Files::read(f.priors), "\x01priors\x02" + hashP + "\x03tail");

    // The records survive a restart.
    DriverRecords reread(path);
    EXPECT_EQ(reread.entries, records.entries);

    // Another xcodebuild argument list: the states no longer line up, nothing is rewritten.
    f.writePriors(hashX);
    records.afterXcodebuild({f.module});
    auto changed = f.module;
    std::vector<std::string> args = *changed.recordedArgs;
    args.push_back("-DNEW");
    changed.recordedArgs = args;
    EXPECT_FALSE(records.beforeDriver(changed, f.line));
    EXPECT_EQ(f.priorsHash(), hashX);
}

TEST(DriverRecords, NothingIsWrittenWithoutAPriorsHash) {
    ModuleFolder f;
    TempDir state;
    const std::string path = state / "driver-records.json";
    DriverRecords records(path);
    EXPECT_FALSE(records.beforeDriver(f.module, {"-module-name", "M"}));
    f.writePriors(hashX + " " + hashP);
    EXPECT_FALSE(records.beforeDriver(f.module, f.line));
    EXPECT_FALSE(Files::exists(path));
    EXPECT_TRUE(records.entries.empty());

    // A recorded own hash equal to what the file holds is not written again.
    f.writePriors(hashX);
    records.entries["M"] = {hashX, DriverRecords::key(*f.module.recordedArgs), hashX, DriverRecords::key(f.line), std::nullopt};
    EXPECT_FALSE(records.beforeDriver(f.module, f.line));
    EXPECT_EQ(records.entries["M"].ran, DriverRecords::key(f.line));

    // An undecodable records file gives no entries.
    Files::writeAtomically(path, "{\"M\": 3}");
    EXPECT_TRUE(DriverRecords(path).entries.empty());
}

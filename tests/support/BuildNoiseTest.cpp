// What the build prints is ours to keep quiet: Qt's import scan for deployment scripts, which this
// build does not use, only complains that the system's QtQml module has no qmldir.
#include "TestKit.h"
#include "support/Files.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace pevra;

TEST(BuildNoise, NoQmlImportScanRunsInTheBuild) {
    const auto ninja = Files::read(testkit::binaryDir() + "/build.ninja");
    if (!ninja) GTEST_SKIP() << "not a Ninja build";
    EXPECT_FALSE(Text::contains(*ninja, "Running qmlimportscanner for"));
}

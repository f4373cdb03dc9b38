/*
 * Boots one simulator per table row and checks that its services are disabled only when the name
 * carries the owned suffix and light simulators are on.
 */
#include <gtest/gtest.h>

#include "../simulator/SimTestKit.h"
#include "TestSession.h"
#include "simulator/SimulatorServices.h"

using namespace pevra;
using namespace pevra::testkit;

TEST(SessionBoot, OnlyOwnClonesAreTrimmedBeforeBooting) {
    struct Case {
        const char* name;
        std::string device;
        bool light;
        bool trimmed;
    };
    const std::vector<Case> cases = {
        {"own clone", "iPhone 16" + Simulator::ownedSuffix, true, true},
        {"the person's device", "iPhone 16", true, false},
        {"own clone, lighter simulators off", "iPhone 16" + Simulator::ownedSuffix, false, false},
    };
    // `auto` copies the shared limits, so the shorter poll can be undone after the loop; the
    // checks are EXPECTs, so a failing row still reaches that restore.
    auto saved = Simulator::bootLimits();
    Simulator::bootLimits().poll = 0.1;
    for (const auto& c : cases) {
        TestSession t;
        DeviceSet set;
        auto config = t->config();
        config.lightSimulators = c.light;
        t->setConfig(config);
        std::vector<std::string> lines;
        t->setOnEvent([&](const Session::Event& e) { lines.push_back(e.text); });
        auto udid = set.add(c.device);
        t->bootSimulator(DeviceSet::find(udid), nullptr);
        EXPECT_EQ(Simulator::isBooted(udid), true) << c.name;
        EXPECT_EQ(!SimulatorServices::disabled(udid).empty(), c.trimmed) << c.name;
        EXPECT_EQ(t->launcher().servicesPlan().has_value(), c.trimmed) << c.name;
        // An untrimmed boot must stay silent: a single event of any kind fails the two rows that
        // expect no trimming.
        EXPECT_EQ(!lines.empty(), c.trimmed) << c.name;
    }
    Simulator::bootLimits() = saved;
}

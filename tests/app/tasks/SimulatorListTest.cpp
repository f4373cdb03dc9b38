/*
 * Checks how a simulator name is chosen from a device listing, how long a fetched list is reused,
 * and which clones get shut down. Test devices are built as JSON text and go through
 * Simulator::parseListing. The choice is tested by passing such lists straight to chooseDevice,
 * while the cache tests reach SimulatorList through a fake backend. That backend and the manual
 * clock are set for the whole process, so each test that sets one clears it at its end.
 */
#include "tasks/SimulatorList.h"

#include "support/Clock.h"
#include "support/Json.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace pevra;

namespace {

// Appended to a plain device name to make its clone's name. The expected answers below leave it
// off, even when a clone is what was chosen.
const std::string owned = Simulator::ownedSuffix;

// A simctl device listing: (name, state) pairs on one runtime, or on two when `second` is given.
std::vector<SimDevice> listing(std::vector<std::pair<std::string, std::string>> devices,
                               std::vector<std::pair<std::string, std::string>> second = {}) {
    // The udid is the runtime's letter plus a position, such as "A0" or "B0", so equal names on
    // two runtimes are still two devices.
    auto entries = [](const std::vector<std::pair<std::string, std::string>>& ds, const std::string& runtime) {
        JSONValue a = JSONValue::array();
        int n = 0;
        for (auto& [name, state] : ds)
            a.push_back({{"udid", runtime + std::to_string(n++)}, {"name", name}, {"state", state}, {"isAvailable", true}});
        return a;
    };
    JSONValue j = {{"devices",
                    {{"com.apple.CoreSimulator.SimRuntime.iOS-26-0", entries(devices, "A")},
                     {"com.apple.CoreSimulator.SimRuntime.iOS-18-5", entries(second, "B")}}}};
    return Simulator::parseListing(j.dump());
}

}  // namespace

TEST(ChooseDevice, Table) {
    auto phones = std::vector<std::pair<std::string, std::string>>{
        {"iPhone 17", "Shutdown"}, {"iPhone 17 Pro", "Shutdown"}, {"iPhone 17 Pro Max", "Shutdown"},
        {"iPad Pro 13-inch", "Shutdown"}, {"iPhone 16e", "Shutdown"}};
    // Extra devices go after the five phones, so the first one gets udid "A5".
    auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
        auto all = phones;
        all.insert(all.end(), extra.begin(), extra.end());
        return listing(all);
    };
    struct Case {
        std::vector<SimDevice> devices;
        // Plain names, without the suffix, even where the device in use is a clone.
        std::vector<std::string> inUse;
        std::optional<std::string> preferred;
        std::string expected;
        const char* why;
    } cases[] = {
        {with({}), {}, std::nullopt, "iPhone 17 Pro", "nothing booted: first Pro in name order"},
        {listing({{"iPhone 17 Pro", "Shutdown"}}, {{"iPhone 17 Pro", "Shutdown"}, {"iPhone 11", "Shutdown"}}), {},
         std::nullopt, "iPhone 17 Pro", "same name on two runtimes counts once"},
        {with({{"iPhone 17 Pro" + owned, "Booted"}, {"iPhone 16e" + owned, "Booted"}}),
         {"iPhone 17 Pro", "iPhone 16e"}, std::nullopt, "iPhone 17 Pro Max",
         "two booted clones in use: an unused Pro phone"},
        {with({{"iPhone 17 Pro" + owned, "Booted"}, {"iPhone 16e" + owned, "Booted"}, {"iPhone 17" + owned, "Booted"}}),
         {"iPhone 17 Pro", "iPhone 16e", "iPhone 17"}, std::nullopt, "iPhone 16e",
         "three used clones: share the first booted one"},
        {with({{"iPhone 16e" + owned, "Booted"}}), {}, std::nullopt, "iPhone 16e", "an unused booted clone first"},
        {with({}), {"iPhone 17 Pro"}, std::string("iPhone 17 Pro"), "iPhone 17 Pro Max",
         "a preferred device in use is not returned early"},
        {with({}), {}, std::string("iPad Pro 13-inch"), "iPad Pro 13-inch", "a free preference wins"},
        {{}, {}, std::nullopt, "iPhone 17 Pro", "no list at all"},
        {{}, {"iPhone 17 Pro"}, std::string("iPhone 15"), "iPhone 15", "no list: a preference comes back"},
        {{}, {}, std::string(""), "", "no list: even an empty preference comes back"},
        {listing({{"iPhone 17 Pro", "Shutdown"}}), {"iPhone 17 Pro"}, std::nullopt, "iPhone 17 Pro",
         "everything in use: the first phone"},
        {with({{"iPhone 17 Pro" + owned, "Shutdown"}}), {}, std::nullopt, "iPhone 17 Pro",
         "a shut-down clone is not a booted one"},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseDevice(c.devices, c.inUse, c.preferred), c.expected) << c.why;
}

TEST(SimulatorListCache, ListsAtMostEveryMaxAgeAndKeepsTheListOnFailure) {
    auto clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    std::atomic<int> calls{0};
    std::atomic<bool> fail{false};
    SimulatorList::Backend b;
    b.list = [&] {
        // Counted before the throw, so failed attempts count too. The count also goes into the
        // device name, which tells which call produced a list.
        ++calls;
        if (fail) throw std::runtime_error("simctl list failed");
        return listing({{"iPhone " + std::to_string(calls.load()), "Shutdown"}});
    };
    SimulatorList::setBackend(b);

    EXPECT_EQ(SimulatorList::current(4).at(0).name, "iPhone 1");  // the first request lists
    clock->advance(3.9);
    EXPECT_EQ(SimulatorList::current(4).at(0).name, "iPhone 1");
    EXPECT_EQ(calls, 1);
    clock->advance(0.1);  // as old as the limit: list again
    EXPECT_EQ(SimulatorList::current(4).at(0).name, "iPhone 2");
    fail = true;
    clock->advance(10);
    EXPECT_EQ(SimulatorList::current(4).at(0).name, "iPhone 2");  // failure keeps the last list
    // The failure did not renew the list's age, so this request tries again at the same clock
    // time: calls 3 and 4 both fail.
    EXPECT_EQ(SimulatorList::current(4).at(0).name, "iPhone 2");
    EXPECT_EQ(calls, 4);  // and the next request lists again
    fail = false;
    // The kept list is 10 seconds old, well under the limit of 100 below, so only the invalidation
    // can cause the fifth call.
    SimulatorList::invalidate();
    EXPECT_EQ(SimulatorList::current(100).at(0).name, "iPhone 5");

    // The backend's lambda refers to this test's locals, so it must be gone before they are.
    SimulatorList::setBackend(std::nullopt);
    Clock::setCurrent(nullptr);
}

TEST(SimulatorListCache, ShutsDownOnlyABootedClone) {
    std::vector<std::string> shut;
    SimulatorList::Backend b;
    b.list = [] { return listing({}); };
    // Looks a clone up by its plain name and covers three outcomes: none exists, one exists but is
    // shut down, and one is booted.
    b.ownedIfExists = [](const std::string& name) -> std::optional<SimDevice> {
        if (name == "missing") return std::nullopt;
        SimDevice d;
        d.udid = "U-" + name;
        d.name = name + Simulator::ownedSuffix;
        d.state = name == "cold" ? "Shutdown" : "Booted";
        return d;
    };
    b.shutdown = [&](const SimDevice& d) { shut.push_back(d.udid); };
    SimulatorList::setBackend(b);
    for (const char* name : {"missing", "cold", "iPhone 17 Pro"}) SimulatorList::shutDownClone(name);
    // The udid is built from the plain name, so this one entry shows which of the three was shut
    // down.
    EXPECT_EQ(shut, std::vector<std::string>{"U-iPhone 17 Pro"});
    SimulatorList::setBackend(std::nullopt);
}

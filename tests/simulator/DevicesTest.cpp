/*
 * Covers reading simctl's device list and choosing the clone a session works on. The listing
 * becomes SimDevice values, a name suffix tells Pevra's clones from the person's own devices, and
 * a pick takes a free clone of the chosen base or makes one with the first free number. Whether a
 * clone is free depends on holds, which bind it to a living process and, within one process, to
 * one session. Several tests run real threads and processes to check that no two picks share a
 * clone.
 */
#include "SimTestKit.h"

#include "support/PevraError.h"
#include "platform/Subprocess.h"
#include "TestKit.h"

#include <gmock/gmock.h>
#include <set>
#include <thread>
#include <unordered_set>
#include <sys/time.h>
#include <unistd.h>

using namespace pevra;
using namespace pevra::testkit;

namespace {

// Builds a clone's name: n = 0 gives the bare suffix and n = 2 adds " 2". The bare name counts as
// the first clone, so numbers start at 2.
std::string owned(const std::string& base, int n = 0) {
    return base + Simulator::ownedSuffix + (n ? " " + std::to_string(n) : "");
}

// Writes a hold as if the process pid had taken the clone: a file named after the UDID with the
// pid as decimal text.
void holdFor(const std::string& udid, pid_t pid) {
    Files::writeAtomically(Simulator::devicesFolder() + "/" + udid + ".hold", std::to_string(pid));
}

}  // namespace

TEST(SimDeviceNames, SuffixAndDisplayName) {
    // Everything from the first suffix on is cut, so a doubled suffix or a trailing number still
    // gives "iPhone 16". The word Pevra without the dot before it does not make a device owned.
    struct Case {
        std::string name, display;
        bool owned;
    } cases[] = {
        {"iPhone 16", "iPhone 16", false},
        {"iPhone 16 \xC2\xB7 Pevra", "iPhone 16", true},
        {"iPhone 16 \xC2\xB7 Pevra 2", "iPhone 16", true},
        {"iPhone 16 \xC2\xB7 Pevra \xC2\xB7 Pevra", "iPhone 16", true},
        {"iPhone 16 Pevra", "iPhone 16 Pevra", false},
    };
    // Counted in bytes: a space, two bytes for the middle dot, a space and the five letters of
    // Pevra make 9.
    EXPECT_EQ(Simulator::ownedSuffix.size(), 9u);
    for (const auto& c : cases) {
        SimDevice d;
        d.name = c.name;
        EXPECT_EQ(d.displayName(), c.display) << c.name;
        EXPECT_EQ(d.isPevraOwned(), c.owned) << c.name;
    }
}

TEST(SimulatorListing, ParsesMembersAndOrders) {
    std::string json = R"({"devices": {
      "com.apple.CoreSimulator.SimRuntime.watchOS-11-5": [{"udid": "W", "name": "Watch", "state": "Booted"}],
      "com.apple.CoreSimulator.SimRuntime.iOS-18-5": [
        {"udid": "B", "name": "iPhone B", "state": "Shutdown", "deviceTypeIdentifier": "t", "lastUsedAt": "2025-03-01T09:30:00Z", "dataPathSize": 1234},
        {"udid": "A", "name": "iPhone A", "state": "Shutdown", "lastUsedAt": "2025-03-01T09:30:00.5Z", "dataPathSize": "12"},
        {"udid": "C", "name": 7, "state": "Booted", "lastUsedAt": "2025-03-01T11:30:00+02:00"}
      ]}})";
    auto list = Simulator::parseListing(json);
    // Four devices are listed, but the watchOS one is left out.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].udid, "C");  // booted first
    EXPECT_EQ(list[0].name, "");   // not a text: empty
    // A comes before B although B stands first in the text and is the only one of the two with a
    // readable last use.
    EXPECT_EQ(list[1].udid, "A");
    EXPECT_FALSE(list[1].lastUsed);  // fractional seconds are not read
    // The size is given as a text, "12", and is not converted.
    EXPECT_EQ(list[1].dataBytes, 0);
    EXPECT_EQ(list[2].dataBytes, 1234);
    EXPECT_EQ(list[2].deviceType, "t");
    EXPECT_EQ(list[2].runtime, "com.apple.CoreSimulator.SimRuntime.iOS-18-5");
    ASSERT_TRUE(list[2].lastUsed && list[0].lastUsed);
    EXPECT_EQ(*list[2].lastUsed, *list[0].lastUsed);  // 11:30+02:00 is 09:30Z

    EXPECT_THROW(Simulator::parseListing("not json"), std::exception);
    // All of these are valid JSON of the wrong shape and give the listing's own error. Text that
    // is not JSON may throw another type, so the check above asks only for std::exception.
    for (const char* bad : {"[]", "{}", R"({"devices": []})", R"({"devices": {"iOS": [1]}})"}) {
        try {
            Simulator::parseListing(bad);
            ADD_FAILURE() << bad;
        } catch (const PevraError& e) {
            EXPECT_STREQ(e.what(), "simctl list failed");
        }
    }
    // The entry has no UDID, but its runtime is not iOS, so the result is an empty list and not an
    // error.
    EXPECT_TRUE(Simulator::parseListing(R"({"devices": {"watchOS-11": [{"name": "w"}]}})").empty());
}

TEST(SimulatorListing, OutOfRangeDatesAndSizesReadAsAbsent) {
    using namespace std::chrono;
    // The clock counts nanoseconds in 64 bits, which reaches about 9223372036.85 seconds either
    // side of 1970. Dates beyond that must read as absent instead of wrapping round to a wrong
    // time.
    struct DateCase { const char* text; std::optional<int64_t> secondsSince1970; } dates[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2262-04-11T23:47:16Z", 9223372036},  // the last whole second the clock holds
        {"1677-09-21T00:12:44Z", -9223372036},
        {"1000-01-01T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"0000-01-01T00:00:00+23:59", std::nullopt},
    };
    for (const auto& c : dates) {
        auto d = Simulator::parseInternetDate(c.text);
        ASSERT_EQ(d.has_value(), c.secondsSince1970.has_value()) << c.text;
        if (d) {
            EXPECT_EQ(duration_cast<seconds>(d->time_since_epoch()).count(), *c.secondsSince1970) << c.text;
        }
    }
    // Fractions are cut off, so 1234.9 gives 1234. Negative numbers and those above INT64_MAX give
    // 0: 9223372036854775808 is one too many, and 9.3e18 lies above the limit of about 9.22e18.
    struct SizeCase { const char* json; int64_t bytes; } sizes[] = {
        {"1234", 1234},
        {"1234.9", 1234},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", 0},
        {"18446744073709551615", 0},
        {"-1", 0},
        {"-0.5", 0},
        {"1e300", 0},
        {"9.3e18", 0},
        {"null", 0},
    };
    for (const auto& c : sizes) {
        // Each entry also carries a date out of range, which shows that a bad date or size leaves
        // the device in the list.
        std::string json = std::string(R"({"devices": {"iOS-18": [{"udid": "U", "name": "n", "dataPathSize": )") + c.json +
                           R"(, "lastUsedAt": "1000-01-01T00:00:00Z"}]}})";
        auto list = Simulator::parseListing(json);
        ASSERT_EQ(list.size(), 1u) << c.json;
        EXPECT_EQ(list[0].dataBytes, c.bytes) << c.json;
        EXPECT_FALSE(list[0].lastUsed) << c.json;
    }
}

TEST(SimDeviceNames, EqualityAndHashCoverTheState) {
    SimDevice a;
    a.udid = "U";
    a.name = "iPhone 16";
    SimDevice b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<SimDevice>{}(a), std::hash<SimDevice>{}(b));
    b.state = "Booted";
    EXPECT_NE(a, b);
    std::unordered_set<SimDevice> set{a, b, a};
    // The second a is a duplicate, while b stays because its state differs. Code that follows one
    // device across a boot must therefore compare UDIDs, not whole values.
    EXPECT_EQ(set.size(), 2u);
}

// Runs of digits compare by value: 18 is above 9 although its first digit is lower, 4 is below 10,
// and 05 equals 5. A text that is the beginning of the other sorts first.
TEST(SimulatorListing, NumericRuntimeComparison) {
    EXPECT_GT(Text::compareNumeric("iOS-18-5", "iOS-9-3"), 0);
    EXPECT_LT(Text::compareNumeric("iOS-18-4", "iOS-18-10"), 0);
    EXPECT_EQ(Text::compareNumeric("iOS-18-05", "iOS-18-5"), 0);
    EXPECT_LT(Text::compareNumeric("iOS-18", "iOS-18-1"), 0);
}

class SimulatorDevicesTest : public ::testing::Test {
protected:
    // Declared before the device set, so the home exists when the set is built and is taken down
    // after it.
    StandinHome home;
    DeviceSet set;
};

TEST_F(SimulatorDevicesTest, ListsTheStandinDeviceSet) {
    auto a = set.add("iPhone 16");
    auto b = set.add(owned("iPhone 16"), kIPhone16, kIOS185, true, "2025-03-01T09:30:00Z");
    auto all = Simulator::allDevices();
    ASSERT_EQ(all.size(), 2u);
    // The clone was added second but is booted, so it leads the list.
    EXPECT_EQ(all[0].udid, b);
    EXPECT_TRUE(all[0].isBooted());
    ASSERT_TRUE(all[0].lastUsed);
    EXPECT_EQ(all[1].udid, a);
    // devices() leaves the clones out; they appear only in allDevices().
    auto mine = Simulator::devices();
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].udid, a);
    EXPECT_EQ(Simulator::ownedIfExists("iPhone 16")->udid, b);
    EXPECT_FALSE(Simulator::ownedIfExists("iPhone 15"));
}

TEST_F(SimulatorDevicesTest, NewClonesTakeTheFirstFreeNumber) {
    set.add("iPhone 16");
    auto base = DeviceSet::find(Simulator::devices()[0].udid);
    // Two clones of this display name on another runtime: numbering covers every runtime.
    set.add(owned("iPhone 16"), kIPhone16, kIOS175);
    set.add(owned("iPhone 16", 2), kIPhone16, kIOS175);
    auto c = Simulator::owned(base);
    // The bare name and number 2 are taken on iOS 17.5. Those clones do not fit a base on 18.5, so
    // a new one is made, with number 3.
    EXPECT_EQ(c.name, owned("iPhone 16", 3));
    EXPECT_EQ(c.state, "Shutdown");
    EXPECT_EQ(c.runtime, kIOS185);
    EXPECT_EQ(DeviceSet::find(c.udid).name, c.name);
    // Free clone of the same runtime and type is taken again rather than a new one made.
    EXPECT_EQ(Simulator::owned(base).udid, c.udid);
}

TEST_F(SimulatorDevicesTest, DeletedNumberIsReusedAndNamesStayUnique) {
    set.add("iPhone 16");
    auto base = Simulator::devices()[0];
    auto plain = set.add(owned("iPhone 16"));
    auto third = set.add(owned("iPhone 16", 3));
    auto other = pevraNamedProcess(home.home());
    // Both clones are held by another living process, so neither can be reused and a new one has
    // to be made.
    for (const auto& u : {plain, third}) holdFor(u, other->pid());
    auto made = Simulator::owned(base);
    // Numbers 1 (the bare name) and 3 exist, so the gap at 2 is filled first.
    EXPECT_EQ(made.name, owned("iPhone 16", 2));
    holdFor(made.udid, other->pid());
    // With 2 held as well, the first free number is 4.
    EXPECT_EQ(Simulator::owned(base).name, owned("iPhone 16", 4));
    // Our own hold is ours to take back.
    holdFor(third, ::getpid());
    // Number 4 was not held by the other process either, yet the lower number is chosen.
    EXPECT_EQ(Simulator::owned(base).udid, third);
    other->terminate();
    other->wait();
}

TEST_F(SimulatorDevicesTest, ClonesHeldElsewhereAreSkipped) {
    set.add("iPhone 16");
    auto base = Simulator::devices()[0];
    // Booted, so it would be the first choice if it were free; only the hold makes the pick pass
    // over it.
    auto held = set.add(owned("iPhone 16"), kIPhone16, kIOS185, true);
    auto other = pevraNamedProcess(home.home());
    holdFor(held, other->pid());
    auto c = Simulator::owned(base);
    EXPECT_NE(c.udid, held);
    EXPECT_EQ(c.name, owned("iPhone 16", 2));
    other->terminate();
    // Waiting matters: the hold lapses with its process, so that must be gone before the next
    // pick.
    other->wait();
    // Its process has gone: the clone is free again, and booted comes first.
    EXPECT_EQ(Simulator::owned(base).udid, held);
}

TEST_F(SimulatorDevicesTest, SessionsOfOneProcessPickDistinctClones) {
    set.add("iPhone 16");
    // Eight sessions of one process start together: each gets a clone no other one holds.
    std::vector<SimDevice> picked(8);
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed.
    // The index is captured by value because the loop goes on changing it.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < picked.size(); ++i)
        threads.emplace_back([&, i] { picked[i] = Simulator::pickAndHold(std::string("iPhone 16")); });
    for (auto& t : threads) t.join();
    std::set<std::string> udids, names;
    for (const auto& d : picked) {
        udids.insert(d.udid);
        names.insert(d.name);
        EXPECT_TRUE(Simulator::heldHere(d));
    }
    EXPECT_EQ(udids.size(), picked.size());
    // Names are checked as well as UDIDs: two threads that looked for a free number at the same
    // time could otherwise make two clones with the same name.
    EXPECT_EQ(names.size(), picked.size());
    // Released, a clone is taken again rather than a ninth made.
    Simulator::release(picked[3]);
    EXPECT_FALSE(Simulator::heldHere(picked[3]));
    // The other seven stay held and must be passed over although all sessions share one pid.
    EXPECT_EQ(Simulator::pickAndHold(std::string("iPhone 16")).udid, picked[3].udid);
    for (const auto& d : picked) Simulator::release(d);
}

TEST_F(SimulatorDevicesTest, PickOrder) {
    // Same name on two runtimes, no clones: the higher runtime by value wins.
    set.add("iPhone 16", kIPhone16, "com.apple.CoreSimulator.SimRuntime.iOS-9-3");
    auto newer = set.add("iPhone 16", kIPhone16, kIOS185);
    auto picked = Simulator::pick(std::string("iPhone 16"));
    EXPECT_EQ(picked.runtime, kIOS185);
    // The pick hands back a newly made clone, not the person's own device.
    EXPECT_EQ(picked.name, owned("iPhone 16"));
    (void)newer;
}

TEST_F(SimulatorDevicesTest, PickPrefersTheBaseWithClones) {
    set.add("iPhone 16", kIPhone16, kIOS185);
    set.add("iPhone 16", kIPhone16, kIOS175);
    auto clone = set.add(owned("iPhone 16"), kIPhone16, kIOS175);  // shut down, never used: still beats none
    // A base that already has a clone beats a newer runtime: the clone on 17.5 is taken although
    // the 18.5 device exists.
    EXPECT_EQ(Simulator::pick(std::string("iPhone 16")).udid, clone);
}

TEST_F(SimulatorDevicesTest, PickWithoutName) {
    set.add("iPhone 16", kIPhone16, kIOS175);
    set.add("iPhone 16 Pro", kIPhone16Pro, "com.apple.CoreSimulator.SimRuntime.iOS-9-3");
    set.add("Big iPhone", kIPhone16, kIOS175, true);
    // A booted device with "iPhone" anywhere in its name comes first, also for an owned clone's name.
    EXPECT_EQ(Simulator::pick(std::nullopt).name, owned("Big iPhone"));
    // A clone's name is not matched to its base: "iPhone 16" exists here, yet the choice is the
    // same as without a name.
    EXPECT_EQ(Simulator::pick(owned("iPhone 16")).name, owned("Big iPhone"));
}

TEST_F(SimulatorDevicesTest, PickWithoutBootedTakesNewestRuntimeByValue) {
    set.add("iPhone 16 Pro", kIPhone16Pro, "com.apple.CoreSimulator.SimRuntime.iOS-9-3");
    set.add("iPhone 16", kIPhone16, kIOS185);
    set.add("iPad Air", "com.apple.CoreSimulator.SimDeviceType.iPad-Air-11-inch-M2", kIOS185);
    // A name that matches nothing is treated like no name. Runtime 18-5 beats 9-3 by value, and
    // the iPad on the same runtime is not considered.
    EXPECT_EQ(Simulator::pick(std::string("nothing")).name, owned("iPhone 16"));
}

TEST_F(SimulatorDevicesTest, NoIPhoneIsAnError) {
    // An iPad alone does not count, as the choice is limited to iPhones.
    set.add("iPad Air", "com.apple.CoreSimulator.SimDeviceType.iPad-Air-11-inch-M2", kIOS185);
    try {
        Simulator::pick(std::nullopt);
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_STREQ(e.what(), "no iOS simulator available");
    }
}

TEST_F(SimulatorDevicesTest, CreateFailureCarriesTheToolsError) {
    SimDevice base;
    base.name = "iPhone 16";
    base.runtime = kIOS185;
    // simctl does not know this type, so creating the clone fails. Its own message follows Pevra's
    // prefix, and only the beginning is compared.
    base.deviceType = "com.apple.CoreSimulator.SimDeviceType.NoSuchPhone";
    try {
        Simulator::owned(base);
        FAIL();
    } catch (const PevraError& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("couldn't create a simulator for Pevra: Invalid device type"));
    }
    base.deviceType.clear();
    EXPECT_EQ(Simulator::owned(base), base);  // no type: the person's own device
}

TEST_F(SimulatorDevicesTest, TwoProcessesPickDifferentClones) {
    set.add("iPhone 16");
    std::vector<std::shared_ptr<Subprocess>> probes;
    for (int i = 0; i < 2; ++i) {
        // Both probes are started before the output of either is read, so their picks can overlap.
        probes.push_back(spawn(pevra::testkit::built(PEVRA_SIM_PROBE), {"iPhone 16"}, true));
    }
    std::vector<std::string> udids;
    for (auto& p : probes) {
        std::string out;
        // Reads up to the first newline and not to the end of the output, because a probe goes on
        // running with its clone held until its stdin is closed. A probe that ends early leaves an
        // incomplete or empty text.
        char buf[256];
        ssize_t n;
        while (out.find('\n') == std::string::npos && (n = ::read(p->stdoutFd(), buf, sizeof buf)) > 0) out.append(buf, n);
        udids.emplace_back(Text::trim(out));
    }
    EXPECT_EQ(udids.size(), 2u);
    EXPECT_FALSE(udids[0].empty());
    EXPECT_NE(udids[0], udids[1]);
    auto all = Simulator::allDevices();
    std::set<std::string> names;
    for (const auto& d : all)
        if (d.isPevraOwned()) names.insert(d.name);
    // Two clones with successive numbers show that the processes also agreed on the names, without
    // a duplicate or a gap.
    EXPECT_EQ(names, (std::set<std::string>{owned("iPhone 16"), owned("iPhone 16", 2)}));
    for (auto& p : probes) {
        // Closed only after the checks, so that both holds were in force while the clones were
        // compared.
        p->closeStdin();
        p->wait();
    }
}

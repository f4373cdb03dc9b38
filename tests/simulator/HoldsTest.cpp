/*
 * Checks how simulator clones are shared between processes by two small files per device: a .hold
 * file with the holder's pid and an .idle file whose modification time says when the clone was
 * released. The tests write these files directly, with chosen pids and times, and then ask
 * Simulator who holds a clone, which clones have been idle long enough, and what a sweep shuts
 * down. StandinHome is created first in each test that touches files, before any path is asked
 * for.
 */
#include "SimTestKit.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace pevra;
using namespace pevra::testkit;

namespace {

std::string file(const std::string& udid, const char* ext) { return Simulator::devicesFolder() + "/" + udid + ext; }

// Sets access and modification time alike, and drops any fraction of a second, so callers pass
// whole seconds when they compare the result exactly.
void setTime(const std::string& path, double seconds) {
    struct timeval tv[2];
    for (auto& t : tv) {
        t.tv_sec = static_cast<time_t>(seconds);
        t.tv_usec = 0;
    }
    ::utimes(path.c_str(), tv);
}

// Only a value, not added to any device set: enough for the calls that look at the name, the state
// and the files. The suffix in the name is what marks it as owned.
SimDevice clone(const std::string& udid, bool booted = true) {
    SimDevice d;
    d.udid = udid;
    d.name = "iPhone 16" + Simulator::ownedSuffix;
    d.state = booted ? "Booted" : "Shutdown";
    return d;
}

}  // namespace

TEST(SimulatorHolds, ParsesHoldFiles) {
    // White space around the number and a sign are accepted, anything after the digits is not.
    // 2147483647 is the largest value that still fits; 99999999999 gives no pid rather than a
    // cut-off one.
    struct Case {
        const char* text;
        std::optional<pid_t> pid;
    } cases[] = {
        {" 123\n", 123}, {"+77", 77}, {"-5", -5}, {"12a", std::nullopt}, {"", std::nullopt}, {" \n", std::nullopt},
        {"+", std::nullopt}, {"99999999999", std::nullopt}, {"2147483647", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(Simulator::parseHold(c.text), c.pid) << "'" << c.text << "'";
}

TEST(SimulatorHolds, HoldReleaseAndForeignHolders) {
    StandinHome home;
    auto d = clone("HOLD-1");
    EXPECT_FALSE(Simulator::holder(d));
    Simulator::hold(d);
    EXPECT_EQ(Simulator::holder(d), ::getpid());
    EXPECT_FALSE(Simulator::isHeld(d));  // held, but by us
    Simulator::release(d);
    EXPECT_FALSE(Files::exists(file("HOLD-1", ".hold")));
    ASSERT_TRUE(Files::exists(file("HOLD-1", ".idle")));
    // Moved to an old time, so that a second release rewriting the mark would show. A fresh time
    // there would start the grace period over again.
    setTime(file("HOLD-1", ".idle"), 1000);
    Simulator::release(d);  // no hold any more: the idle mark keeps its time
    EXPECT_EQ(Files::modificationTime(file("HOLD-1", ".idle")), 1000.0);

    // A live process running some other program (a reused pid) is no holder; a Pevra one is.
    auto sleeper = spawn("/bin/sleep", {"30"});
    Files::writeAtomically(file("HOLD-1", ".hold"), std::to_string(sleeper->pid()));
    EXPECT_FALSE(Simulator::holder(d));
    auto other = pevraNamedProcess(home.home());
    Files::writeAtomically(file("HOLD-1", ".hold"), std::to_string(other->pid()));
    EXPECT_EQ(Simulator::holder(d), other->pid());
    EXPECT_TRUE(Simulator::isHeld(d));
    Simulator::release(d);  // not ours to release
    EXPECT_TRUE(Files::exists(file("HOLD-1", ".hold")));
    for (auto& p : {sleeper, other}) {
        p->terminate();
        // Waiting matters: until it is reaped, an ended child keeps its pid, and a check by pid
        // could still find it.
        p->wait();
    }
    EXPECT_FALSE(Simulator::holder(d));
    Simulator::hold(d);
    EXPECT_EQ(Simulator::holder(d), ::getpid());
    EXPECT_FALSE(Files::exists(file("HOLD-1", ".idle")));
}

TEST(SimulatorHolds, IdleClonesAtTheGraceBoundary) {
    StandinHome home;
    Files::createDirectories(Simulator::devicesFolder());
    const double released = 1'700'000'000;
    auto at = [&](double s) { return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(s))); };

    auto idle = clone("IDLE");
    Files::writeAtomically(file("IDLE", ".idle"), "");
    setTime(file("IDLE", ".idle"), released);
    auto shut = clone("SHUT", false);
    Files::writeAtomically(file("SHUT", ".idle"), "");
    setTime(file("SHUT", ".idle"), released);
    auto neverReleased = clone("NEVER");
    SimDevice personal = clone("MINE");
    personal.name = "iPhone 16";
    Files::writeAtomically(file("MINE", ".idle"), "");
    setTime(file("MINE", ".idle"), released);
    // Held by a process that has gone, without an idle mark: released when the hold was written.
    auto gone = spawn("/bin/true", {});
    // Reaped here, so the pid written to the hold file below belongs to no running child of the
    // test.
    gone->wait();
    auto orphan = clone("ORPHAN");
    Files::writeAtomically(file("ORPHAN", ".hold"), std::to_string(gone->pid()));
    setTime(file("ORPHAN", ".hold"), released);
    // Held by us: never idle.
    auto held = clone("HELD");
    Simulator::hold(held);

    std::vector<SimDevice> all{idle, shut, neverReleased, personal, orphan, held};
    auto names = [](const std::vector<SimDevice>& v) {
        std::vector<std::string> out;
        for (const auto& d : v) out.push_back(d.udid);
        return out;
    };
    // One second short of the grace period nothing is idle; at exactly 300 seconds it is. SHUT is
    // left out as not booted, NEVER for having neither file, MINE for its name without the suffix,
    // and HELD because this process holds it.
    EXPECT_EQ(names(Simulator::idleClones(all, 300, at(released + 299))), std::vector<std::string>{});
    EXPECT_EQ(names(Simulator::idleClones(all, 300, at(released + 300))), (std::vector<std::string>{"IDLE", "ORPHAN"}));
    EXPECT_EQ(names(Simulator::idleClones(all, 0, at(released))), (std::vector<std::string>{"IDLE", "ORPHAN"}));
}

TEST(SimulatorHolds, SweepShutsDownIdleClones) {
    StandinHome home;
    DeviceSet set;
    auto idle = set.add("iPhone 16" + Simulator::ownedSuffix, kIPhone16, kIOS185);
    auto busy = set.add("iPhone 16" + Simulator::ownedSuffix + " 2", kIPhone16, kIOS185);
    for (const auto& u : {idle, busy}) ASSERT_TRUE(Shell::xcrun({"simctl", "boot", u}).ok());
    // Holding and then releasing leaves the idle mark. The device is looked up anew each time, so
    // the value passed shows the state after the boot.
    Simulator::hold(DeviceSet::find(idle));
    Simulator::release(DeviceSet::find(idle));
    Simulator::hold(DeviceSet::find(busy));
    // With a grace of 0 a clone released a moment ago already counts as idle, so the test need not
    // wait.
    auto done = Simulator::shutDownIdleClones(0);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].udid, idle);
    EXPECT_EQ(Simulator::isBooted(idle), false);
    EXPECT_EQ(Simulator::isBooted(busy), true);
    EXPECT_FALSE(Files::exists(file(idle, ".idle")));
    // A failing shutdown leaves the mark for the next sweep.
    Simulator::release(DeviceSet::find(busy));
    ScopedEnv env;
    env.set("PEVRA_SIMCTL_FAIL", "shutdown");
    EXPECT_TRUE(Simulator::shutDownIdleClones(0).empty());
    EXPECT_TRUE(Files::exists(file(busy, ".idle")));
}

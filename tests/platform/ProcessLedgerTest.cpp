// The process ledger: what a killed Pevra left running is ended by the next one, and nothing
// that is not what the ledger recorded is ever signalled.
#include "platform/ProcessLedger.h"
#include "platform/Subprocess.h"
#include "support/Files.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace pevra;
using testkit::eventually;

namespace {

std::shared_ptr<Subprocess> sleeper(bool recorded = false, bool group = false) {
    Subprocess::Options o;
    o.executable = "/bin/sh";
    // A group leader with a child of its own, as an agent with a tool running.
    o.arguments = {"-c", group ? "sleep 60 & wait" : "exec sleep 60"};
    o.newProcessGroup = group;
    o.recorded = recorded;
    return Subprocess::spawn(o);
}

ProcessLedger::Entry entryOf(const Subprocess& p, bool group = false) {
    return {p.pid(), *Processes::identity(p.pid()), group};
}

void writeLedger(const std::string& name, const ProcessLedger::Entry& owner, std::vector<ProcessLedger::Entry> processes) {
    Files::writeAtomically(ProcessLedger::folder() + "/" + name, Json::dump(ProcessLedger::Ledger{owner, processes}.toJSON()));
}

bool ended(Subprocess& p) { return p.waitFor(testkit::waitSeconds(10)).has_value(); }

}  // namespace

TEST(ProcessLedger, WhatAGoneOwnerLeftEndsAndNothingElseIsSignalled) {
    testkit::StandinHome home;
    auto me = *Processes::identity(::getpid());
    auto left = sleeper(), leader = sleeper(false, true), reused = sleeper(), others = sleeper(), lastBoot = sleeper();
    ASSERT_TRUE(eventually([&] { return ::getpgid(leader->pid()) == leader->pid(); }));
    std::string grandchild;  // the leader's own child, found once it runs
    ASSERT_TRUE(eventually([&] {
        grandchild = Files::read("/proc/" + std::to_string(leader->pid()) + "/task/" + std::to_string(leader->pid()) + "/children")
                         .value_or("");
        return !grandchild.empty();
    }));
    const pid_t grandchildPid = std::stoi(grandchild);

    // An owner whose pid now names another process (this one, started at another time) is gone.
    ProcessLedger::Entry gone{::getpid(), {me.boot, me.started + 1}, false};
    auto stale = entryOf(*reused);
    stale.identity.started += 1;  // the pid was handed to another program since
    writeLedger("41.json", gone, {entryOf(*left), entryOf(*leader, true), stale});
    // A running owner keeps its processes.
    writeLedger("42.json", {::getpid(), me, false}, {entryOf(*others)});
    // A ledger of an earlier boot names no process that runs now.
    auto earlier = entryOf(*lastBoot);
    earlier.identity.boot = "an-earlier-boot";
    writeLedger("43.json", {1, {"an-earlier-boot", 1}, false}, {earlier});
    Files::writeAtomically(ProcessLedger::folder() + "/44.json", "not a ledger");

    auto signalled = ProcessLedger::endLeftovers(testkit::waitSeconds(5));
    std::vector<int32_t> pids;
    for (const auto& e : signalled) pids.push_back(e.pid);
    EXPECT_EQ(pids, (std::vector<int32_t>{left->pid(), leader->pid()}));
    EXPECT_TRUE(ended(*left));
    EXPECT_TRUE(ended(*leader));
    EXPECT_TRUE(eventually([&] { return !Processes::identity(grandchildPid); }));  // the group went with it
    EXPECT_TRUE(reused->isRunning());
    EXPECT_TRUE(others->isRunning());
    EXPECT_TRUE(lastBoot->isRunning());
    EXPECT_EQ(Files::list(ProcessLedger::folder()), std::optional<std::vector<std::string>>({"42.json"}));
    for (auto* p : {&reused, &others, &lastBoot}) (*p)->terminate();
}

TEST(ProcessLedger, ARecordedChildIsListedWhileItRunsAndTheFileGoesWithTheLast) {
    testkit::StandinHome home;
    const std::string mine = ProcessLedger::folder() + "/" + std::to_string(::getpid()) + ".json";
    auto a = sleeper(true), b = sleeper(true);
    auto listed = [&] {
        std::vector<int32_t> out;
        if (auto l = ProcessLedger::Ledger::fromJSON(Json::parse(Files::read(mine).value_or("")).value_or(JSONValue())))
            for (const auto& e : l->processes) out.push_back(e.pid);
        return out;
    };
    EXPECT_EQ(listed(), (std::vector<int32_t>{a->pid(), b->pid()}));
    // This process runs: its own ledger is no leftover.
    EXPECT_TRUE(ProcessLedger::endLeftovers(0).empty());
    EXPECT_TRUE(a->isRunning());
    a->terminate();
    ASSERT_TRUE(ended(*a));
    EXPECT_EQ(listed(), std::vector<int32_t>{b->pid()});
    b->terminate();
    ASSERT_TRUE(ended(*b));
    EXPECT_FALSE(Files::exists(mine));
}

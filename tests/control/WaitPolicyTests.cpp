/*
 * Checks the rules that pick which reload record answers an agent's wait. The small decision
 * functions are called directly with hand-built histories and dates. After them, `select` runs
 * against a fake session that supplies the history, the last change, the clock and the pause, and
 * records the reloads and messages it is asked for. File times in the `select` cases come from a
 * real temporary file, while pauses advance a separate simulated clock, so the two time scales
 * must not be compared.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestKit.h"
#include "control/WaitPolicy.h"
#include "support/Files.h"

using namespace pevra;
using namespace pevra::WaitPolicy;

namespace {

const Date T0 = Date(std::chrono::seconds(1'000'000'000));
// Offsets are seconds from T0 and may be fractional or negative; the cast brings them to the tick
// `Date` uses.
Date at(double s) { return T0 + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(s)); }

// `took` is an offset from T0 like `date`, not a duration: `record(1, 8, {"/a"}, 11)` is dated T0
// + 8 s and took in saves until T0 + 11 s.
Record record(int64_t id, double date, std::vector<std::string> files, std::optional<double> took = std::nullopt) {
    Record r;
    r.id = id;
    r.date = at(date);
    r.files = std::move(files);
    if (took) r.tookInSavesUntil = at(*took);
    return r;
}

/// A session whose values the test sets; time moves only when the selection pauses.
class FakeSession : public Subject {
public:
    std::vector<Record> records;
    bool inFlight = false;
    Date lastChange = at(-100);
    std::vector<std::vector<std::string>> reloads;
    std::vector<std::string> infos;
    std::set<std::string> live;
    /// Records that arrive when the session settles.
    std::vector<Record> onQuiet;
    Date now = at(0);
    /// Called at every pause, to change the session while the selection waits.
    std::function<void(FakeSession&)> duringPause;

    std::vector<Record> history() const override { return records; }
    bool changesInFlight() const override { return inFlight; }
    Date lastChangeDate() const override { return lastChange; }
    void reloadNow(const std::vector<std::string>& files) override { reloads.push_back(files); }
    // Settles at once: the limit is ignored and the clock stays put, so time measured in a test
    // comes from pauses alone. Pending records are appended and then cleared, so a second call
    // cannot add them twice. The result is the last record in insertion order, whatever its date.
    std::optional<Record> waitForQuiet(double) override {
        inFlight = false;
        for (auto& r : onQuiet) records.push_back(r);
        onQuiet.clear();
        if (records.empty()) return std::nullopt;
        return records.back();
    }
    bool isLive(const std::string& path, Date) const override { return live.count(path) > 0; }
    void info(const std::string& text) override { infos.push_back(text); }

    // The callbacks capture `this`, so the session must outlive the returned Timing.
    Timing timing() {
        Timing t;
        t.now = [this] { return now; };
        // The clock advances before the hook runs, so `duringPause` sees the time at the end of
        // the pause.
        t.pause = [this](double s) {
            now = now + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(s));
            if (duringPause) duringPause(*this);
        };
        return t;
    }
};

}  // namespace

TEST(WaitPolicy, Answered) {
    // "/a" was saved at 10 and any other path at 5. A record dated 8 that took in saves until 11
    // therefore answers for both files, while one dated 9 without that field is too early for
    // "/a".
    auto saved = [](const std::string& f) { return f == "/a" ? at(10) : at(5); };
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::vector<std::string> files;
        std::optional<int64_t> want;
    };
    std::vector<Case> cases = {
        {"no files", {record(1, 20, {"/a"})}, {}, std::nullopt},
        {"took in saves before its date", {record(1, 8, {"/a", "/b"}, 11)}, {"/a", "/b"}, 1},
        {"too early", {record(1, 9, {"/a"})}, {"/a"}, std::nullopt},
        {"newer of two answers", {record(1, 20, {"/a"}), record(2, 21, {"/a"})}, {"/a"}, 2},
        {"must list every file", {record(1, 20, {"/a"})}, {"/a", "/b"}, std::nullopt},
        {"exact strings only", {record(1, 20, {"/x/../a"})}, {"/a"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = answered(c.records, c.files, saved);
        EXPECT_EQ(got ? std::optional<int64_t>(got->id) : std::nullopt, c.want) << c.name;
    }
}

TEST(WaitPolicy, NoticedAndRelevant) {
    // With no save time, a change slightly before the reference still counts: -1.9 s passes and
    // -2.1 s does not, unless the last argument is true. With a save time of 3, the change must
    // reach it: 3 passes, and 2.9 fails even with the flag set.
    EXPECT_TRUE(noticed(at(-1.9), at(0), std::nullopt, false));
    EXPECT_FALSE(noticed(at(-2.1), at(0), std::nullopt, false));
    EXPECT_TRUE(noticed(at(-50), at(0), std::nullopt, true));
    EXPECT_TRUE(noticed(at(3), at(0), at(3), false));
    EXPECT_FALSE(noticed(at(2.9), at(0), at(3), true));

    // A record dated at the reference time is relevant whatever files it lists.
    EXPECT_TRUE(relevant(record(1, 0, {"/other"}), at(0), at(5), at(-100)));
    // An older record qualifies when the saves it took in, or failing that its own date, reach the
    // save time: 5 meets 5 and -1 meets -1, but 4 falls short of 5 even with a last date of 100.
    EXPECT_TRUE(relevant(record(1, -1, {}, 5), at(0), at(5), at(-100)));
    EXPECT_TRUE(relevant(record(1, -1, {}), at(0), at(-1), at(-100)));
    EXPECT_FALSE(relevant(record(1, -1, {}, 4), at(0), at(5), at(100)));
    // Without a save time the last date decides, with the same slack as above: -1.5 is accepted
    // and -2.5 is not.
    EXPECT_TRUE(relevant(record(1, -10, {}), at(0), std::nullopt, at(-1.5)));
    EXPECT_FALSE(relevant(record(1, -10, {}), at(0), std::nullopt, at(-2.5)));
}

TEST(WaitPolicy, Covering) {
    testkit::TempDir dir;
    std::string a = dir.write("a.swift", "a");
    // The link points back at its own directory, so `link/a.swift` and `a.swift` are two spellings
    // of one file.
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
    std::string viaLink = dir / "link/a.swift";
    std::vector<Record> history = {record(1, 1, {viaLink}), record(2, 5, {a}), record(3, 9, {"/other"})};
    // Without a latest record there is no result, even though the history holds matches.
    EXPECT_EQ(covering(history, {a}, at(0), std::nullopt), std::nullopt);
    EXPECT_EQ(covering(history, {}, at(0), history[2])->id, 3);
    EXPECT_EQ(covering(history, {a}, at(100), history[0])->id, 1);  // latest covers through the link
    // The latest record does not list the file, so an earlier one is sought: record 2, dated 5, is
    // after 3. With a bound of 6 it is too old, and the latest record is returned instead.
    EXPECT_EQ(covering(history, {a}, at(3), history[2])->id, 2);
    EXPECT_EQ(covering(history, {a}, at(6), history[2])->id, 3);
    // The date would pass, 1 against a save at 0; the record is refused because `answered`
    // compares path strings and does not follow the link.
    EXPECT_FALSE(answered({history[0]}, {a}, [](const std::string&) { return at(0); }));
}

TEST(WaitPolicy, NamedFilesAndSavedTime) {
    // Commas separate the names, surrounding spaces and tabs are trimmed, and the empty entry
    // between two commas is dropped.
    EXPECT_EQ(namedFiles(JSONValue("/a, /b,,\t/c ")), (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(namedFiles(JSONValue::array({"/a", "/b"})), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(namedFiles(JSONValue(3)).empty());
    EXPECT_EQ(savedTime("/no/such/file"), distantPast);
    testkit::TempDir dir;
    std::string f = dir.write("f", "x");
    // The first entry is the access time, the second the modification time.
    timespec times[2] = {{100, 0}, {200, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    // the status change (now) is later than the modification time set to 1970
    EXPECT_GT(savedTime(f), Date(std::chrono::seconds(200)));
}

TEST(WaitPolicy, SelectionOnALiveSession) {
    testkit::TempDir dir;
    std::string a = dir.write("a.swift", "a");
    Date saved = savedTime(a);
    // T is one second after the save, so records dated `since(0.2)` precede T yet follow the save.
    // The fake's default `lastChange` lies far before both, so a case that leaves it alone has a
    // watcher that noticed nothing.
    Date T = saved + std::chrono::seconds(1);
    auto since = [&](double s) { return saved + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(s)); };

    {  // an answer already in the history, nothing in flight
        FakeSession s;
        s.records = {record(1, 0, {a})};
        s.records[0].date = since(0.2);
        auto got = select(s, T, JSONValue(a), 10, s.timing());
        EXPECT_EQ(got.record->id, 1);
        EXPECT_TRUE(got.relevant);
        EXPECT_TRUE(s.reloads.empty());
    }
    {  // found while changes are in flight: wait, then take the covering record without the test
        FakeSession s;
        s.records = {record(1, 0, {a})};
        s.records[0].date = since(0.2);
        s.inFlight = true;
        s.lastChange = since(0.1);
        Record newer = record(2, 0, {a});
        newer.date = since(0.3);
        // Record 1 would already answer; expecting record 2 shows that the choice is made again
        // after the session settles.
        s.onQuiet = {newer};
        auto got = select(s, T, JSONValue::array({a}), 10, s.timing());
        EXPECT_EQ(got.record->id, 2);
        EXPECT_TRUE(got.relevant);
    }
    {  // the watcher never notices: after the 1 s window the files are reloaded
        FakeSession s;
        Record reload = record(5, 0, {a});
        reload.date = T + std::chrono::seconds(2);
        s.onQuiet = {reload};
        auto got = select(s, T, JSONValue(a), 10, s.timing());
        EXPECT_EQ(s.now, at(0) + std::chrono::milliseconds(1000));
        ASSERT_EQ(s.reloads.size(), 1u);
        EXPECT_EQ(s.reloads[0], std::vector<std::string>{a});
        EXPECT_EQ(s.infos, std::vector<std::string>{"reloading 1 file(s) the agent named; the watcher had not noticed them"});
        EXPECT_EQ(got.record->id, 5);
        EXPECT_TRUE(got.relevant);
    }
    {  // noticed during the window: no reload
        FakeSession s;
        s.duringPause = [&](FakeSession& f) {
            // The change appears at 0.2 s on the simulated clock but carries the file's real save
            // time, which ends the window early.
            if (f.now >= at(0.2)) f.lastChange = saved;
        };
        select(s, T, JSONValue(a), 10, s.timing());
        EXPECT_TRUE(s.reloads.empty());
        EXPECT_LT(s.now, at(0.3));
    }
    {  // only missing files: newestSave is T - 0.5 s and nothing is reloaded
        FakeSession s;
        s.lastChange = T;
        s.records = {record(1, 0, {"/elsewhere"}, 0)};
        s.records[0].date = T - std::chrono::seconds(5);
        // The assumed save is at T - 0.5 s, so saves taken in until T - 0.4 s cover it, and T -
        // 0.6 s below does not.
        s.records[0].tookInSavesUntil = T - std::chrono::milliseconds(400);
        auto got = select(s, T, JSONValue("/no/such.swift"), 10, s.timing());
        EXPECT_TRUE(s.reloads.empty());
        EXPECT_EQ(got.record->id, 1);
        EXPECT_TRUE(got.relevant);
        s.records[0].tookInSavesUntil = T - std::chrono::milliseconds(600);
        EXPECT_FALSE(select(s, T, JSONValue("/no/such.swift"), 10, s.timing()).relevant);
    }
    {  // an old record that is not relevant, but the file is live: the newest covering record
        FakeSession s;
        s.lastChange = T;
        s.records = {record(1, 0, {a}), record(2, 0, {"/other"})};
        // Both records predate the save, so neither is relevant by date. Record 2 is returned as
        // the latest until the file is marked live; then record 1, which lists it, is chosen and
        // counts as relevant.
        s.records[0].date = saved - std::chrono::seconds(10);
        s.records[1].date = saved - std::chrono::seconds(5);
        auto notLive = select(s, T, JSONValue(a), 10, s.timing());
        EXPECT_EQ(notLive.record->id, 2);
        EXPECT_FALSE(notLive.relevant);
        s.live = {a};
        auto got = select(s, T, JSONValue(a), 10, s.timing());
        EXPECT_EQ(got.record->id, 1);
        EXPECT_TRUE(got.relevant);
    }
    {  // empty history: nothing
        FakeSession s;
        s.lastChange = T;
        // A null value names no files, and with no records even settling yields nothing to return.
        auto got = select(s, T, JSONValue(), 10, s.timing());
        EXPECT_FALSE(got.record);
        EXPECT_FALSE(got.relevant);
    }
}

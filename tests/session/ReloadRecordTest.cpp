/*
 * Takes a reload record to JSON and back, and checks that decoding refuses missing fields, unknown
 * outcomes and dates the clock can't hold. The tests start from sample() and change one thing at a
 * time, so a failure points at that field. Dates travel as seconds since 2001 in a double, which
 * is why their precision and range have tests of their own. The last test covers how a Session
 * trims the records it keeps.
 */
#include <gtest/gtest.h>

#include "TestSession.h"
#include "session/Session.h"
#include "support/Clock.h"
#include "support/PevraError.h"

#include <random>

using namespace pevra;
using Record = Session::ReloadRecord;

namespace {
Record sample() {
    Record r;
    r.id = 7;
    r.date = SessionTypes::dateFrom2001(800000000.5);
    r.files = {"/p/A.swift"};
    r.outcome = Record::Outcome::rebuilt;
    r.durationMs = 8460;
    r.detail = "rebuilt";
    r.reasons = {"A.swift: a stored property was added"};
    // Two steps tie at 90, which the test of slowest() relies on.
    r.steps = {{"compile App", 40}, {"link", 90}, {"xcodebuild", 90}, {"install", 10}};
    return r;
}
}  // namespace

TEST(ReloadRecord, JSONRoundTrip) {
    Record r = sample();
    JSONValue j = r.toJSON();
    // Unset optional fields are left out of the JSON, not written as null.
    for (const char* key : {"diagnostics", "logPath", "tookInSavesUntil"}) EXPECT_FALSE(j.contains(key)) << key;
    EXPECT_EQ(j["date"], 800000000.5);
    EXPECT_EQ(j["outcome"], "rebuilt");
    // Going through text also covers how the numbers are printed and parsed.
    EXPECT_EQ(Record::fromJSON(JSONValue::parse(j.dump())), r);

    r.diagnostics = "error: x";
    r.logPath = "/s/logs/reload-7.txt";
    r.tookInSavesUntil = SessionTypes::dateFrom2001(800000001.25);
    EXPECT_EQ(Record::fromJSON(r.toJSON()), r);
    EXPECT_EQ(r.toJSON()["tookInSavesUntil"], 800000001.25);
}

TEST(ReloadRecord, DecodingIsStrict) {
    JSONValue j = sample().toJSON();
    // These are required even when empty: sample() sets neither "replaced" nor "added", yet
    // leaving one out is an error.
    for (const char* key : {"id", "date", "files", "outcome", "durationMs", "detail", "replaced", "added", "reasons", "steps"}) {
        JSONValue broken = j;
        broken.erase(key);
        EXPECT_THROW(Record::fromJSON(broken), PevraError) << key;
    }
    for (const char* outcome : {"Hot", "REBUILT", "done", ""}) {
        JSONValue broken = j;
        broken["outcome"] = outcome;
        EXPECT_THROW(Record::fromJSON(broken), PevraError) << outcome;
    }
    JSONValue badStep = j;
    badStep["steps"][0].erase("ms");
    EXPECT_THROW(Record::fromJSON(badStep), PevraError);
}

TEST(ReloadRecord, DatesSurviveTheRoundTripExactly) {
    using namespace std::chrono;
    Record r = sample();
    // A real clock reading has an arbitrary fraction, unlike the .5 and .25 above, which a double
    // holds exactly.
    r.date = Clock::system().date();
    r.tookInSavesUntil = Clock::system().date() + microseconds(1);
    EXPECT_EQ(Record::fromJSON(JSONValue::parse(r.toJSON().dump())), r);

    // Microseconds from 1729 (2^33 s before 2001, where a double still holds them) to the clock's
    // last second read back as written.
    std::mt19937_64 random(42);
    // Below 2^33 s neighbouring doubles are at most 2^-20 s apart, about 0.95 µs. The coded value
    // is thus off by less than half a microsecond, and rounding to the nearest one restores the
    // date.
    std::uniform_int_distribution<int64_t> micros(-7'611'627'000'000'000, 9'223'372'035'000'000);
    for (int i = 0; i < 20000; ++i) {
        Session::Date d{duration_cast<Session::Date::duration>(microseconds(micros(random)))};
        double coded = JSONValue::parse(JSONValue(SessionTypes::secondsSince2001(d)).dump()).get<double>();
        ASSERT_EQ(SessionTypes::dateFrom2001(coded), d) << d.time_since_epoch().count();
    }
}

TEST(ReloadRecord, OutOfRangeDatesAreDecodingErrors) {
    JSONValue j = sample().toJSON();
    // The second key may be missing, but when it is present a bad value is still an error.
    for (const char* key : {"date", "tookInSavesUntil"}) {
        // A 64-bit nanosecond count ends about 9223372036 s either side of 1970, and 2001 began at
        // 978307200. So 9000000000 lands at 9978307200, past the end, and -10300000000 at
        // -9321692800, before the start.
        for (const char* seconds : {"1e300", "-1e300", "9000000000", "-10300000000", "1.7976931348623157e308"}) {
            JSONValue broken = j;
            broken[key] = JSONValue::parse(seconds);
            EXPECT_THROW(Record::fromJSON(broken), PevraError) << key << " " << seconds;
        }
        JSONValue fine = j;
        fine[key] = 8000000000.0;  // the year 2254 still fits the clock
        EXPECT_NO_THROW(Record::fromJSON(fine)) << key;
    }
}

TEST(ReloadRecord, SlowestStepIsTheFirstOfEquals) {
    EXPECT_EQ(sample().slowest(), (Record::Step{"link", 90}));
    EXPECT_FALSE(Record{}.slowest());
}

TEST(Session, HistoryKeepsAtMost200AndTrimsFifty) {
    TestSession owner;
    Session& session = *owner;
    for (int i = 1; i <= 200; ++i) {
        Record r;
        r.id = i;
        session.appendHistory(r);
    }
    EXPECT_EQ(session.history().size(), 200u);
    Record next;
    next.id = 201;
    session.appendHistory(next);
    auto history = session.history();
    // Record 201 goes over the limit, so the oldest fifty are dropped together: 201 - 50 = 151,
    // with ids 51 to 201.
    ASSERT_EQ(history.size(), 151u);
    EXPECT_EQ(history.front().id, 51);
    EXPECT_EQ(history.back().id, 201);
}

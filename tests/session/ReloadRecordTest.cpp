#include <gtest/gtest.h>

#include "TestSession.h"
#include "session/Session.h"
#include "support/PevraError.h"

using namespace pevra;
using Record = Session::ReloadRecord;

namespace {
Record sample() {
    Record r;
    r.id = 7;
    r.date = Session::dateFrom2001(800000000.5);
    r.files = {"/p/A.swift"};
    r.outcome = Record::Outcome::rebuilt;
    r.durationMs = 8460;
    r.detail = "rebuilt";
    r.reasons = {"A.swift: a stored property was added"};
    r.steps = {{"compile App", 40}, {"link", 90}, {"xcodebuild", 90}, {"install", 10}};
    return r;
}
}  // namespace

TEST(ReloadRecord, JSONRoundTrip) {
    Record r = sample();
    JSONValue j = r.toJSON();
    for (const char* key : {"diagnostics", "logPath", "tookInSavesUntil"}) EXPECT_FALSE(j.contains(key)) << key;
    EXPECT_EQ(j["date"], 800000000.5);
    EXPECT_EQ(j["outcome"], "rebuilt");
    EXPECT_EQ(Record::fromJSON(JSONValue::parse(j.dump())), r);

    r.diagnostics = "error: x";
    r.logPath = "/s/logs/reload-7.txt";
    r.tookInSavesUntil = Session::dateFrom2001(800000001.25);
    EXPECT_EQ(Record::fromJSON(r.toJSON()), r);
    EXPECT_EQ(r.toJSON()["tookInSavesUntil"], 800000001.25);
}

TEST(ReloadRecord, DecodingIsStrict) {
    JSONValue j = sample().toJSON();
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
    ASSERT_EQ(history.size(), 151u);
    EXPECT_EQ(history.front().id, 51);
    EXPECT_EQ(history.back().id, 201);
}

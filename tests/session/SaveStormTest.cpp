// Saves faster than the reloads they start, on a live app: the UIKit fixture with twenty extra
// files whose texts the item cells show, a quiet time long enough to save inside it, and the
// compile a save starts during that quiet time. One live app serves the suite.
#include <gtest/gtest.h>
#include <regex>

#include <algorithm>
#include <dirent.h>
#include <thread>

#include <fmt/format.h>

#include "CatalogProject.h"
#include "reload/HotReload.h"
#include "support/Files.h"
#include "support/Text.h"
#include "TestKit.h"

using namespace pevra;
using namespace pevra::testkit;
using Outcome = Session::ReloadRecord::Outcome;

namespace {

constexpr int kParts = 20;

struct Storm : CatalogProject {
    std::shared_ptr<Session> session;
    std::vector<std::string> parts;

    Storm() {
        // Twenty files the cells' detail line reads, one letter each (the element tree clips long texts).
        std::string calls;
        for (int i = 1; i <= kParts; ++i) {
            parts.push_back(fmt::format("{}/UIKitCatalog/Part{:02}.swift", folder, i));
            Files::writeAtomically(parts.back(), fmt::format("extension ItemCell {{\n    func part{:02}() -> String {{ \"a\" }}\n}}\n", i));
            calls += fmt::format("{}part{:02}()", i > 1 ? ", " : "", i);
        }
        auto text = Files::read(items).value_or("");
        Files::writeAtomically(items, Text::replacingAll(text, "detailTextLabel?.text = item.detail",
                                                         "detailTextLabel?.text = \"storm-0 \" + [" + calls +
                                                             "].joined()"));
        Session::Limits limits;
        // Long enough that a test saves again inside it, even on a loaded machine: there the
        // early compile a save starts was seen to begin four seconds after it. A stretched wait
        // stretches it too, within what a run of the suite allows.
        limits.watchDebounce = std::min(waitSeconds(6), 30.0);
        session = Session::create(Session::Config(folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY)), limits);
    }
    ~Storm() { session->stop(false); }

    std::string tree() {
        try {
            return session->runtimeCommand(JSONValue{{"cmd", "describe"}}, 20).dump();
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    void replace(const std::string& path, const std::string& from, const std::string& to) {
        auto text = Files::read(path);
        ASSERT_TRUE(text && Text::contains(*text, from)) << from;
        Files::writeAtomically(path, Text::replacingAll(*text, from, to));
    }
    /// Where the batches and the records stand before a test saves.
    struct Mark {
        int handled;
        size_t records;
    };
    Mark mark() { return {session->handledChangeCount(), session->history().size()}; }
    /// Waits until a batch after the mark was handled and nothing waits, then the records since.
    std::vector<Session::ReloadRecord> recordsSince(Mark m) {
        eventually([&] { return session->handledChangeCount() > m.handled; }, waitSeconds(300));
        session->waitForHandled(waitSeconds(120));
        auto all = session->history();
        return {all.begin() + std::min(m.records, all.size()), all.end()};
    }
    /// Processes whose command line names the session's replacement folder: compilers and linkers.
    std::vector<std::string> compilersRunning() {
        std::vector<std::string> found;
        const std::string thunks = session->reloader().thunksDir();
        DIR* dir = ::opendir("/proc");
        if (!dir) return found;
        while (auto* e = ::readdir(dir)) {
            std::string pid = e->d_name;
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            auto line = Files::read("/proc/" + pid + "/cmdline");
            if (line && Text::contains(*line, thunks)) found.push_back(pid + " " + line->substr(0, 200));
        }
        ::closedir(dir);
        return found;
    }
};

Storm* storm = nullptr;

}  // namespace

class SaveStorm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        storm = new Storm();
        storm->session->start();
    }
    static void TearDownTestSuite() {
        delete storm;
        storm = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(eventually([] { return storm->session->state() == Session::State::ready; }, waitSeconds(60)))
            << SessionTypes::rawValue(storm->session->state());
        ASSERT_TRUE(eventually([] { return Text::contains(storm->tree(), "storm-0 aaaaaaaaaaaaaaaaaaaa"); }, waitSeconds(60)))
            << storm->tree();
        storm->session->waitForHandled(waitSeconds(60));
    }
    void TearDown() override {
        // Whatever happened, no compiler outlives the batches.
        EXPECT_TRUE(eventually([] { return storm->compilersRunning().empty(); }, waitSeconds(20)))
            << Text::joined(storm->compilersRunning(), "\n");
    }
};

TEST_F(SaveStorm, AnEarlyCompileIsKeptReplacedOrEnded) {
    Storm& s = *storm;
    auto& session = *s.session;
    struct Case {
        const char* name;
        std::string first, second;  // the second is saved inside the quiet time, when not empty
        std::string shown;
        int started, taken;  // a negative count: at least its size
    } cases[] = {
        // Kept: one save, compiled while the quiet time ran out, and that library is the one loaded.
        {"kept", "\"storm-1 \"", "", "storm-1 aaaa", 1, 1},
        // Replaced: a second save ends the first compile; only the last text's library is loaded.
        {"replaced", "\"storm-2 \"", "\"storm-3 \"", "storm-3 aaaa", 2, 1},
        // Ended: the file goes back to what the app runs; the compile is ended and nothing loads.
        {"ended", "\"storm-4 \"", "\"storm-3 \"", "storm-3 aaaa", -1, 0},
    };
    std::string current = "\"storm-0 \"";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int started = session.reloader().earlyStarted.load(), taken = session.reloader().earlyTaken.load();
        const auto before = s.mark();
        const int batches = session.pendingChangeCount();
        s.replace(s.items, current, c.first);
        current = c.first;
        if (!c.second.empty()) {
            // The first compile is under way before the second save, and the quiet time is not over.
            ASSERT_TRUE(eventually([&] { return session.reloader().earlyStarted.load() > started; }, waitSeconds(30)));
            ASSERT_EQ(session.pendingChangeCount(), batches) << "the quiet time ran out before the second save";
            s.replace(s.items, current, c.second);
            current = c.second;
        }
        auto records = s.recordsSince(before);
        ASSERT_LE(records.size(), 1u);
        if (c.taken) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].files, std::vector<std::string>{s.items});
            EXPECT_EQ(records[0].outcome, Outcome::hot) << records[0].detail;
            // The parts are timed on the whole's clock: a library compiled during the quiet time
            // counts only for what this reload waited for it.
            static const std::regex parts(R"(^plan (\d+)ms, compile (\d+)ms)");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(records[0].detail, m, parts)) << records[0].detail;
            EXPECT_LE(std::stoll(m[1]) + std::stoll(m[2]), records[0].durationMs) << records[0].detail;
        }
        if (c.started < 0)
            EXPECT_GE(session.reloader().earlyStarted.load() - started, -c.started);
        else
            EXPECT_EQ(session.reloader().earlyStarted.load() - started, c.started);
        EXPECT_EQ(session.reloader().earlyTaken.load() - taken, c.taken);
        EXPECT_TRUE(eventually([&] { return Text::contains(s.tree(), c.shown); }, waitSeconds(30))) << s.tree();
        EXPECT_TRUE(s.compilersRunning().empty()) << Text::joined(s.compilersRunning(), "\n");
    }
    // Back to the text the next test starts from.
    const auto before = s.mark();
    s.replace(s.items, current, "\"storm-0 \"");
    ASSERT_FALSE(s.recordsSince(before).empty());
}

TEST_F(SaveStorm, FiftyQuickSavesAndTwentyFilesAtOnceShowTheLastTexts) {
    Storm& s = *storm;
    // Fifty saves of one file five milliseconds apart: only the last text is on screen.
    auto before = s.mark();
    std::string current = "\"storm-0 \"";
    for (int i = 1; i <= 50; ++i) {
        const std::string next = fmt::format("\"storm-{} \"", 100 + i);
        s.replace(s.items, current, next);
        current = next;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto records = s.recordsSince(before);
    ASSERT_FALSE(records.empty());
    for (const auto& r : records) EXPECT_NE(r.outcome, Outcome::failed) << r.detail;
    EXPECT_EQ(records.back().outcome, Outcome::hot) << records.back().detail;
    EXPECT_TRUE(eventually([&] { return Text::contains(s.tree(), "storm-150 aaaa"); }, waitSeconds(30))) << s.tree();
    EXPECT_FALSE(Text::contains(s.tree(), "storm-149 "));

    // Twenty files saved together: one body edit each, all of them on screen.
    before = s.mark();
    std::string all;
    for (int i = 1; i <= kParts; ++i) {
        const std::string letter(1, char('A' + i - 1));
        s.replace(s.parts[size_t(i - 1)], "\"a\"", "\"" + letter + "\"");
        all += letter;
    }
    records = s.recordsSince(before);
    ASSERT_FALSE(records.empty());
    std::set<std::string> reloaded;
    for (const auto& r : records) {
        EXPECT_NE(r.outcome, Outcome::failed) << r.detail;
        reloaded.insert(r.files.begin(), r.files.end());
    }
    EXPECT_EQ(records.back().outcome, Outcome::hot) << records.back().detail;
    EXPECT_EQ(reloaded, std::set<std::string>(s.parts.begin(), s.parts.end()));
    EXPECT_TRUE(eventually([&] { return Text::contains(s.tree(), "storm-150 " + all); }, waitSeconds(30))) << s.tree();
    EXPECT_TRUE(s.compilersRunning().empty()) << Text::joined(s.compilersRunning(), "\n");
}

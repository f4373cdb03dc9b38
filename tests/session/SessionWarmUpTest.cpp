// Warming the compiler at start: the order of the modules, the cap on interface builds, the probe
// compile only for modules without a stored template, and a stop that ends it between modules.
// The compiler steps are replaced by recorders; the real ones are exercised by the compile tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <semaphore>

#include "TestSession.h"
#include "support/Text.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

// A session whose warm-up steps only record their names. The constructor sets up modules and steps
// but starts nothing, so a test can replace single steps before it calls run() or start().
struct Warming {
    TestSession t{"Warm"};
    std::mutex lock;
    std::vector<std::string> calls;
    std::binary_semaphore done{0};

    // Modules A..E, each with one source file; `ages` gives each file's age in minutes.
    explicit Warming(const std::vector<int>& ages) {
        std::vector<ModuleCompileInfo> modules;
        for (size_t i = 0; i < ages.size(); ++i) {
            ModuleCompileInfo m;
            m.moduleName = std::string(1, char('A' + i));
            std::string file = t.folder + "/" + m.moduleName + ".swift";
            Files::writeAtomically(file, "let x = 1\n");
            // Sets the modification time back, which is what the newest-first order of the modules
            // rests on: ages {3, 2, 1} give C, B, A.
            std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() -
                                                       std::chrono::minutes(ages[i]));
            m.sourceFiles = {file};
            modules.push_back(m);
        }
        t->setModules(modules);
        auto& steps = t->warmUp().steps;
        steps.listJobs = [this](const ModuleCompileInfo& m) { note("jobs " + m.moduleName); };
        steps.buildMissingModules = [this](const ModuleCompileInfo& m) {
            note("interfaces " + m.moduleName);
            return 0;
        };
        steps.refreshBaseline = [](const ModuleCompileInfo&) {};
        steps.templateStored = [](const ModuleCompileInfo&, const std::string&) { return false; };
        steps.derive = [this](const ModuleCompileInfo& m, const std::string& dir, bool probe) {
            EXPECT_EQ(dir, t->stateDir() + "/thunks/warmup");
            note((probe ? "probe " : "template ") + m.moduleName);
        };
        steps.finished = [this] { done.release(); };
    }
    void note(const std::string& call) {
        std::lock_guard g(lock);
        calls.push_back(call);
    }
    // Starts the warm-up and waits up to 60 seconds for its finished step. A release that comes
    // before the wait is kept by the semaphore, so a quick run is not missed.
    std::vector<std::string> run() {
        t->warmUp().start();
        EXPECT_TRUE(done.try_acquire_for(std::chrono::seconds(60)));
        std::lock_guard g(lock);
        return calls;
    }
    // Picks the calls of one kind and drops the kind and its space: "probe C" gives "C". It takes
    // no lock itself, so call it once the warm-up has finished; a caller may hold the lock, which
    // is not recursive.
    std::vector<std::string> only(const std::string& kind) {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (Text::startsWith(c, kind + " ")) out.push_back(c.substr(kind.size() + 1));
        return out;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(SessionWarmUp, NewestEditedFirstAndInterfacesForTheFirstFourThatAnswer) {
    struct Case {
        const char* name;
        std::string silent;  // a module whose interface build fails
        Names interfaces;
    };
    // The cap of four counts modules that answered, not attempts. If all answer, C, A, E and B use
    // it up and D gets none; if A throws, only C, E and B have counted, so D is still built.
    for (const Case& c : std::vector<Case>{{"all answer", "", {"C", "A", "E", "B"}},
                                           {"one fails", "A", {"C", "A", "E", "B", "D"}}}) {
        SCOPED_TRACE(c.name);
        Warming w({20, 40, 5, 50, 30});  // newest first: C, A, E, B, D
        w.t->warmUp().steps.buildMissingModules = [&w, &c](const ModuleCompileInfo& m) {
            w.note("interfaces " + m.moduleName);
            if (m.moduleName == c.silent) throw std::runtime_error("no listing");
            return 2;
        };
        w.run();
        EXPECT_EQ(w.only("jobs"), (Names{"C", "A", "E", "B", "D"}));
        EXPECT_EQ(w.only("interfaces"), c.interfaces);
        // All five modules are probed, including the one whose interface build threw and the one
        // beyond the cap.
        EXPECT_EQ(w.only("probe"), (Names{"C", "A", "E", "B", "D"}));
        EXPECT_TRUE(Files::isDirectory(w.t->stateDir() + "/thunks/warmup"));
    }
}

TEST(SessionWarmUp, AStoredTemplateIsOnlyDerivedAgain) {
    Warming w({3, 2, 1});
    // B counts as stored, so derive runs for it with probe off and it is recorded as "template"; C
    // and A still get the probe.
    w.t->warmUp().steps.templateStored = [](const ModuleCompileInfo& m, const std::string&) { return m.moduleName == "B"; };
    w.run();
    EXPECT_EQ(w.only("probe"), (Names{"C", "A"}));
    EXPECT_EQ(w.only("template"), (Names{"B"}));
}

TEST(SessionWarmUp, AStopEndsItBeforeTheNextModule) {
    Warming w({3, 2, 1});
    // The two semaphores fix the order: the first module reports that it has begun, then waits
    // inside its step until the stop has been made.
    std::binary_semaphore inFirst{0}, stopped{0};
    w.t->warmUp().steps.listJobs = [&](const ModuleCompileInfo& m) {
        w.note("jobs " + m.moduleName);
        if (m.moduleName != "C") return;
        inFirst.release();
        EXPECT_TRUE(stopped.try_acquire_for(std::chrono::seconds(60)));
    };
    w.t->warmUp().start();
    ASSERT_TRUE(inFirst.try_acquire_for(std::chrono::seconds(60)));
    // stop must return while the first module is still held, because the step is let go only on
    // the next line.
    w.t->stop(false);
    stopped.release();
    ASSERT_TRUE(w.done.try_acquire_for(std::chrono::seconds(60)));
    std::lock_guard g(w.lock);
    // A and B would have left their own "jobs" entries, so C alone shows that the stop was seen
    // before the next module began.
    EXPECT_EQ(w.only("jobs"), (Names{"C"}));
    EXPECT_EQ(w.only("probe"), (Names{"C"}));  // the module under way finishes its steps
}

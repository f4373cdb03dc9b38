/*
 * Checks who may hold a project's session lock, a JSON file named session.lock in the session's
 * state folder. The tests write that file by hand, call takeProjectLock or releaseProjectLock, and
 * then look at the error or at the file left behind. Holders are real processes: copies of
 * /bin/sleep under chosen paths, an unreaped child, and this test program itself. The last test
 * starts two probe programs at once and compares their one-line answers.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSession.h"
#include "session/Session.h"
#include "platform/Processes.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Subprocess.h"
#include "support/Text.h"
#include "TestKit.h"

extern char** environ;

using namespace pevra;

namespace {

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        // Splits at the first '=' only, so "A=b=c" gives A the value "b=c"; an entry without '='
        // is dropped.
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

// The child gets a copy of this process's environment, and its stderr is discarded so that only
// stdout carries an answer. Pass stdinPipe when the test has to write to the child or close its
// input.
std::shared_ptr<Subprocess> spawn(const std::string& exe, std::vector<std::string> args, bool stdinPipe) {
    Subprocess::Options o;
    o.executable = exe;
    o.arguments = std::move(args);
    o.environment = currentEnvironment();
    o.stdinPipe = stdinPipe;
    o.stderrPath = "/dev/null";
    return Subprocess::spawn(o);
}

// Upper bound of a wait for a probe's answer; only reached when something is broken.
constexpr int kWaitMs = 20000;

// Reads in pieces until a newline has arrived. A timeout, a read error or the end of output stops
// it early, and whatever came so far is returned, possibly "". The timeout applies to each wait,
// not to the whole line.
std::string firstLine(Subprocess& p) {
    std::string out;
    char buf[64];
    while (out.find('\n') == std::string::npos) {
        pollfd fd{p.stdoutFd(), POLLIN, 0};
        if (::poll(&fd, 1, kWaitMs) <= 0) break;
        ssize_t n = ::read(p.stdoutFd(), buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return std::string(Text::trim(out));
}

/// A process that has ended but is not reaped yet.
pid_t zombie() {
    pid_t pid = ::fork();
    // _exit skips the exit handlers and stdio flushing that the forked copy of the test program
    // would otherwise run.
    if (pid == 0) ::_exit(0);
    // Wait (bounded) until it has ended; waitid with WNOWAIT leaves it unreaped.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    return pid;
}

// Puts any text in the lock's place, valid or not, without going through the session's own
// locking.
void writeLock(const Session& s, const std::string& text) { Files::writeAtomically(s.stateDir() + "/session.lock", text); }

/// A folder whose path has no product word in it (the test kit's temporary folders do).
struct PlainDir {
    std::string path;
    PlainDir() {
        // A writable array, because mkdtemp replaces the X's in place.
        char name[] = "/tmp/lockprobe-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~PlainDir() { Files::removeAll(path); }
};

/// A long-running program at <dir>/<folder>/<name>.
std::shared_ptr<Subprocess> sleeper(const PlainDir& dir, const std::string& folder, const std::string& name = "sleep") {
    std::string exe = dir.path + "/" + folder + "/" + name;
    Files::createDirectories(dir.path + "/" + folder);
    // A real copy, so the running process has its executable inside the chosen folder under the
    // chosen name. Mode 0755 is what lets it be started.
    Files::writeAtomically(exe, Files::read("/bin/sleep").value(), 0755);
    // Sleeps ten minutes, far longer than the cases need; the test ends it itself.
    return spawn(exe, {"600"}, false);
}

}  // namespace

// Runs each lock text against the same live processes. A refusal needs a live holder that either
// runs the executable it recorded or, with none recorded, is a program named pevra; the rest are
// taken over.
TEST(ProjectLock, TakenOverUnlessALivePevraProcessHoldsIt) {
    TestSession t;
    PlainDir dir;
    auto plain = sleeper(dir, "tools");
    auto ours = sleeper(dir, "bin", "pevra");
    // A checkout in a folder named "pevra" runs programs that are not Pevra.
    auto inFolder = sleeper(dir, "pevra");
    const std::string plainExe = dir.path + "/tools/sleep";
    // Stays unreaped until the end, which keeps its pid from being given to another process while
    // the cases run.
    pid_t dead = zombie();
    struct Case {
        std::string name;
        std::string lock;
        std::optional<std::string> refusal;
    };
    const std::string us = std::to_string(::getpid());
    // An empty lock text means no file at all, and an empty refusal means the lock must be taken.
    // The same pid can fall on either side: the "tools" sleeper is a reused pid when the lock has
    // no executable, but a holder when the lock records its path.
    const std::vector<Case> cases = {
        {"no file", "", std::nullopt},
        {"not JSON", "garbage", std::nullopt},
        {"not an object", "[1]", std::nullopt},
        {"no pid", R"({"name":"Pevra.app"})", std::nullopt},
        {"our own pid", R"({"pid":)" + us + "}", std::nullopt},
        {"pid 0", R"({"pid":0})", std::nullopt},
        {"negative pid", R"({"pid":-1})", std::nullopt},
        {"an unreaped holder", R"({"pid":)" + std::to_string(dead) + "}", std::nullopt},
        {"a reused pid", R"({"pid":)" + std::to_string(plain->pid()) + "}", std::nullopt},
        {"a program in a folder named pevra", R"({"pid":)" + std::to_string(inFolder->pid()) + "}", std::nullopt},
        {"a holder running the executable it recorded",
         R"({"pid":)" + std::to_string(plain->pid()) + R"(,"name":"Pevra.app","executable":")" + plainExe + R"("})",
         "Pevra.app already has this project open (process " + std::to_string(plain->pid()) +
             "). One Pevra session per project: stop it there first."},
        {"a pid reused by another program than the recorded one",
         R"({"pid":)" + std::to_string(ours->pid()) + R"(,"executable":")" + plainExe + R"("})", std::nullopt},
        {"a live Pevra process",
         R"({"pid":)" + std::to_string(ours->pid()) + R"(,"name":"The pevra command line","started":1})",
         "The pevra command line already has this project open (process " + std::to_string(ours->pid()) +
             "). One Pevra session per project: stop it there first."},
        {"no name",
         R"({"pid":)" + std::to_string(ours->pid()) + "}",
         "another Pevra process already has this project open (process " + std::to_string(ours->pid()) +
             "). One Pevra session per project: stop it there first."},
    };
    for (const auto& c : cases) {
        ::unlink((t->stateDir() + "/session.lock").c_str());
        if (!c.lock.empty()) writeLock(*t, c.lock);
        // A refused case ends here, since the file still describes the other holder and the checks
        // below expect our own entry.
        if (c.refusal) {
            try {
                t->takeProjectLock();
                ADD_FAILURE() << c.name << ": not refused";
            } catch (const PevraError& e) {
                EXPECT_EQ(std::string(e.what()), *c.refusal) << c.name;
            }
            continue;
        }
        EXPECT_NO_THROW(t->takeProjectLock()) << c.name;
        // A missing file becomes "", which does not parse, so it fails at the assertion below.
        auto written = Json::parse(Files::read(t->stateDir() + "/session.lock").value_or(""));
        ASSERT_TRUE(written) << c.name;
        EXPECT_EQ((*written)["pid"], ::getpid()) << c.name;
        EXPECT_EQ((*written)["name"], "Pevra.app") << c.name;  // the test program is not "pevra"
        EXPECT_TRUE((*written)["started"].is_number()) << c.name;
        // The recorded path is what later tells a true holder from another program that was given
        // the same pid.
        EXPECT_EQ((*written)["executable"], Processes::executablePath(::getpid())) << c.name;
    }
    for (auto* p : {&plain, &ours, &inFolder}) {
        (*p)->terminate();
        (*p)->wait();
    }
    ::waitpid(dead, nullptr, 0);
}

TEST(ProjectLock, ReleaseLeavesAnotherHoldersFile) {
    TestSession t;
    // The entry names pid 0, not this process, so the release has to leave the file where it is.
    writeLock(*t, R"({"pid":0})");
    t->releaseProjectLock();
    EXPECT_TRUE(Files::exists(t->stateDir() + "/session.lock"));
    t->takeProjectLock();  // pid 1 is no Pevra process
    t->releaseProjectLock();
    EXPECT_FALSE(Files::exists(t->stateDir() + "/session.lock"));
}

// Each round starts without a lock file and has two separate processes compete for the same
// project folder.
TEST(ProjectLock, TwoProcessesRacingNeverBothWin) {
    TestSession t;
    for (int round = 0; round < 50; ++round) {
        ::unlink((t->stateDir() + "/session.lock").c_str());
        auto a = spawn(pevra::testkit::built(PEVRA_LOCK_PROBE), {t.folder}, true);
        auto b = spawn(pevra::testkit::built(PEVRA_LOCK_PROBE), {t.folder}, true);
        // Both probes are already started when the go-ahead is written, which brings their
        // attempts close together. The cast and '!' discard write's result.
        for (auto& p : {a, b}) (void)!::write(p->stdinFd(), "go\n", 3);
        std::vector<std::string> results = {firstLine(*a), firstLine(*b)};
        // Either probe may win, so the answers are sorted: one "refused" and one "won" pass in any
        // order, while two of the same fail.
        std::sort(results.begin(), results.end());
        EXPECT_EQ(results, (std::vector<std::string>{"refused", "won"})) << "round " << round;
        // Input is closed only once both answers are in, so neither probe sees its end while the
        // other is still deciding.
        a->closeStdin();
        b->closeStdin();
        a->wait();
        b->wait();
    }
}

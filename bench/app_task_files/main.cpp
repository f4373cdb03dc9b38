// Times TaskVM::refreshFiles on a worktree with N changed files, from the call until the new list
// is published on the GUI thread, against the bare "git diff --numstat" of the same worktree run
// the same way, in the same run, and prints the ratio.
#include "BenchKit.h"
#include "tasks/ProjectStore.h"
#include "control/SessionRegistry.h"
#include "platform/Shell.h"
#include "support/Files.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace pevra;

namespace {

// Reports idle, refuses to start and ignores its commands, so the store gets the runner it asks
// for without an app running beside the timed work.
class IdleRunner : public TaskRunner {
public:
    Session::State state() const override { return Session::State::idle; }
    bool canStart() const override { return false; }
    bool isRunning() const override { return false; }
    std::optional<std::string> lastError() const override { return std::nullopt; }
    void startWhenPrepared() override {}
    void stop(bool) override {}
    void setDeviceName(const std::string&) override {}
    void setDisplayName(const std::string&) override {}
    void setScheme(const std::string&) override {}
    void setAutoRebuild(bool) override {}
    void settle(bool) override {}
};

// Ends the process with 1 when git fails, so callers use the output unchecked. The -c options
// supply an identity, without which the commit would depend on the machine's git configuration.
// args must not be empty: its first entry names the command in the error.
std::string git(const std::string& folder, std::vector<std::string> args) {
    Shell::Options o;
    o.cwd = folder;
    std::vector<std::string> all = {"-c", "user.name=b", "-c", "user.email=b@e"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = Shell::run("/usr/bin/git", all, o);
    if (!r.ok()) {
        std::fprintf(stderr, "git %s: %s\n", args[0].c_str(), r.err.c_str());
        std::exit(1);
    }
    return r.out;
}

// Wall time rather than CPU time, because git works in a process of its own.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processes this thread's events between tests of the condition, for about 5 ms a turn at most, so
// that results delivered through the event loop can arrive.
template <class F>
void until(F done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);  // the toasts' theme reads the application font
    std::string dir = std::filesystem::temp_directory_path() / ("pevra-task-files-" + std::to_string(::getpid()));
    std::string root = dir + "/app", wt = dir + "/wt";
    Files::createDirectories(root + "/Sources");
    for (int i = 0; i < n; ++i) Files::writeAtomically(root + "/Sources/File" + std::to_string(i) + ".swift", "let a = 1\n");
    git(root, {"init", "-q", "-b", "main"});
    git(root, {"add", "-A"});
    git(root, {"commit", "-qm", "files"});
    // The worktree starts at main's commit and the rewrite below stays uncommitted, so the diff
    // against the base lists all n files, each with one line added and one removed.
    git(root, {"worktree", "add", "-q", "-b", "pevra/bench", wt});
    for (int i = 0; i < n; ++i) Files::writeAtomically(wt + "/Sources/File" + std::to_string(i) + ".swift", "let a = 2\n");
    std::string base = git(root, {"merge-base", "main", "pevra/bench"});
    // Git ends its output with a newline, which would otherwise become part of the revision
    // argument: "abc\n" is cut from index 3 and leaves "abc".
    base.erase(base.find_last_not_of("\n") + 1);

    SessionRegistry registry;
    TaskStoreServices services;
    services.makeRunner = [](const std::string&) { return std::make_unique<IdleRunner>(); };
    services.write = [](const std::string&, const std::string&, const std::string&) {};
    services.toast = [](Toast) {};
    services.displayName = [](const std::string&) { return std::nullopt; };
    services.signable = [](const std::string&) { return false; };
    services.icon = [](const std::string&) { return std::nullopt; };
    ProjectStore store(root, registry, services);
    until([&] { return store.loaded(); });
    TaskRecord record;
    record.id = QUuid::createUuid();
    record.title = record.slug = "bench";
    record.branch = "pevra/bench";
    record.worktree = wt;
    TaskVM& task = store.append(record);
    int published = 0;
    QObject::connect(&task, &TaskVM::filesChanged, [&] { ++published; });

    // The round number becomes File0's line count: in round 3 it holds three empty lines, so its
    // diff has 3 added and 1 removed.
    int round = 0;
    auto listOnce = [&] {
        // One more line in one file, so every round publishes a list that differs.
        Files::writeAtomically(wt + "/Sources/File0.swift", std::string(size_t(++round), '\n'));
    };
    // Each side keeps its fastest of seven rounds; the huge start values lose to the first
    // measurement.
    double ours = 1e300, bare = 1e300;
    for (int r = 0; r < 7; ++r) {
        listOnce();
        int before = published;
        double start = nowMs();
        task.refreshFiles();
        until([&] { return published > before; });
        ours = std::min(ours, nowMs() - start);
        // The bare diff runs on the worktree just as refreshFiles saw it, so both sides of a round
        // face the same changes.
        start = nowMs();
        Shell::Options o;
        o.cwd = wt;
        Shell::run("/usr/bin/git", {"diff", "--numstat", "-z", base, "--"}, o);
        bare = std::min(bare, nowMs() - start);
    }
    std::printf("task files, %zu changed: refreshFiles to published %.1f ms, git diff --numstat %.1f ms, ratio %.2f "
                "(goal <= 1.5)\n",
                task.files().size(), ours, bare, ours / bare);
    // The store closes before its folder is deleted from under it.
    store.close();
    std::filesystem::remove_all(dir);
    return 0;
}

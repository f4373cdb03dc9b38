// Times TasksFile::encode of N records (what a save does on the GUI thread) against a plain
// compact nlohmann dump of the same records, in the same run, and prints the ratio.
#include "BenchKit.h"
#include "tasks/TaskRecord.h"
#include "support/Dates.h"

#include <cstdio>
#include <cstdlib>

using namespace pevra;

namespace {

// The index decides which optional fields a record has, so the list mixes full and sparse ones: 0
// and 15 are merged and have a pull request, 3 is merged only, 5 has only the pull request, 1 has
// neither.
std::vector<TaskRecord> records(int n) {
    std::vector<TaskRecord> out;
    for (int i = 0; i < n; ++i) {
        TaskRecord r;
        r.id = QUuid::createUuid();
        r.title = "Add the login screen number " + std::to_string(i);
        r.slug = "add-the-login-screen-" + std::to_string(i);
        r.branch = "pevra/" + r.slug;
        r.worktree = "/Users/someone/Projects/SampleTodos/.pevra/worktrees/" + r.slug;
        r.device = "iPhone 17 Pro";
        r.status = i % 3 ? TaskRecord::Status::idle : TaskRecord::Status::done;
        r.created = std::chrono::system_clock::now();
        if (i % 3 == 0) r.merged = r.created, r.outcome = "merged";
        // Starting at 100000 keeps this last group six digits long for any i below 900000.
        r.sessionID = "5b1f0c2e-8d8a-4d44-9a62-" + std::to_string(100000 + i);
        r.cost = 0.1234 * i;
        r.lastSummary = "I added the login form with its validation and wired it to the session store.";
        if (i % 5 == 0) {
            GitHub::PR pr;
            pr.number = i;
            pr.url = "https://github.com/someone/SampleTodos/pull/" + std::to_string(i);
            pr.headSHA = "0123456789abcdef0123456789abcdef01234567";
            pr.checkedAt = r.created;
            r.pr = pr;
        }
        out.push_back(std::move(r));
    }
    return out;
}

// The same records as a naive writer would put them: nlohmann's objects, compact, no escaping.
std::string plainDump(const std::vector<TaskRecord>& rs) {
    // The whole tree is built anew on each call, so the plain time covers the conversion from
    // records as well as the dump.
    JSONValue a = JSONValue::array();
    for (const auto& r : rs) {
        JSONValue o = {{"id", r.id.toString(QUuid::WithoutBraces).toStdString()},
                       {"title", r.title}, {"slug", r.slug}, {"projectSubpath", r.projectSubpath},
                       {"device", r.device}, {"status", toString(r.status)},
                       {"created", Dates::secondsSince2001(r.created)}, {"cost", r.cost},
                       {"lastSummary", r.lastSummary}, {"isBase", r.isBase}};
        // Empty optionals leave their key out instead of writing null: record 1 gets no merged,
        // outcome or pr.
        if (r.branch) o["branch"] = *r.branch;
        if (r.worktree) o["worktree"] = *r.worktree;
        if (r.merged) o["merged"] = Dates::secondsSince2001(*r.merged);
        if (r.sessionID) o["sessionID"] = *r.sessionID;
        if (r.outcome) o["outcome"] = *r.outcome;
        if (r.pr) o["pr"] = *r.pr;
        a.push_back(std::move(o));
    }
    return a.dump();
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 500;
    // Built once, outside the timing, so both writers get the same records.
    auto rs = records(n);
    // Adds up the output sizes and is tested in the final print, so the compiler cannot drop the
    // encoding as unused work. Even an empty list counts, since its plain dump is the two
    // characters "[]".
    size_t sink = 0;
    double ours = bench::bestCpuMs(15, [&] { sink += TasksFile::encode(rs)->size(); });
    double plain = bench::bestCpuMs(15, [&] { sink += plainDump(rs).size(); });
    std::printf("tasks file, %d records: encode %.3f ms, plain dump %.3f ms, ratio %.2f (goal <= 2)%s\n", n, ours,
                plain, ours / plain, sink ? "" : " ");
    return 0;
}

// The tasks file: what reads, writes back to a text that reads as the same records, and that text
// is the one written again.
#include "FuzzTarget.h"

#include "tasks/TaskRecord.h"
#include "support/PevraError.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(tasks_file) {
    std::vector<TaskRecord> records;
    try {
        records = TasksFile::decode(fuzz::text(data, size));
    } catch (const PevraError&) {
        return 0;  // unreadable: the store keeps the file aside
    }
    auto written = TasksFile::encode(records);
    FUZZ_CHECK(written);  // every value read can be written
    std::vector<TaskRecord> again;
    try {
        again = TasksFile::decode(*written);
    } catch (const PevraError&) {
        FUZZ_CHECK(!"what was written reads back");
    }
    FUZZ_CHECK(again == records);
    FUZZ_CHECK(TasksFile::encode(again) == written);
    return 0;
}

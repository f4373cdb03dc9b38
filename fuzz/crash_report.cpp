// Crash reports: a header line, then the report's JSON body.
#include "FuzzTarget.h"

#include "platform/CrashReports.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(crash_report) {
    std::string summary = CrashReports::summarize(std::string(fuzz::text(data, size)), "/r/App.ips");
    FUZZ_CHECK(summary.ends_with("/r/App.ips"));
    (void)CrashReports::isSimulatorCacheCrash(summary);
    return 0;
}

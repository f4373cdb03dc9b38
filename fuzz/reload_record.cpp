// Reload records of the session's history: what decodes is encoded and decoded again unchanged.
#include "FuzzTarget.h"

#include "session/Session.h"
#include "support/PevraError.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(reload_record) {
    auto json = Json::parse(fuzz::text(data, size));
    if (!json) return 0;
    Session::ReloadRecord record;
    try {
        record = Session::ReloadRecord::fromJSON(*json);
    } catch (const PevraError&) {
        return 0;
    }
    (void)record.slowest();
    auto reread = Json::parse(Json::dump(record.toJSON()));
    FUZZ_CHECK(reread.has_value());
    // Dates are kept to the microsecond, so the second reading equals the first.
    FUZZ_CHECK(Session::ReloadRecord::fromJSON(*reread) == record);
    return 0;
}

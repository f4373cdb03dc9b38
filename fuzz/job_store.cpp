// The compile job store's "jobs.json": what decodes is encoded and decoded again unchanged.
#include "FuzzTarget.h"

#include "compile/JobStore.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(job_store) {
    auto json = Json::parse(fuzz::text(data, size));
    if (!json) return 0;
    auto contents = JobStore::Contents::fromJSON(*json);
    if (!contents) return 0;
    JSONValue encoded = contents->toJSON();
    auto again = JobStore::Contents::fromJSON(*Json::parse(Json::dump(encoded)));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->toJSON() == encoded);
    return 0;
}

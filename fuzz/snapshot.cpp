// Stored file snapshots: what decodes is encoded and decoded again to the same snapshot.
#include "FuzzTarget.h"

#include "source/FileSnapshot.h"
#include "support/PevraError.h"

using namespace pevra;

PEVRA_FUZZ_TARGET(snapshot) {
    auto json = Json::parse(fuzz::text(data, size));
    if (!json) return 0;
    FileSnapshot snapshot;
    try {
        snapshot = FileSnapshot::fromJSON(*json);
    } catch (const PevraError&) {
        return 0;
    }
    auto encoded = Json::dump(snapshot.toJSON());
    auto reread = Json::parse(encoded);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(FileSnapshot::fromJSON(*reread) == snapshot);
    return 0;
}

// The simulator control tool's device listing, and the internet dates in it.
#include "FuzzTarget.h"

#include "simulator/Simulator.h"
#include "support/PevraError.h"

#include <exception>

using namespace pevra;

PEVRA_FUZZ_TARGET(sim_listing) {
    std::string text(fuzz::text(data, size));
    (void)Simulator::parseInternetDate(text);
    try {
        for (const auto& d : Simulator::parseListing(text)) {
            FUZZ_CHECK(d.dataBytes >= 0);
            (void)d.displayName();
        }
    } catch (const std::exception&) {
        // Not JSON, or not the listing's shape: both are the reader's stated errors.
    }
    return 0;
}

#include "support/Dates.h"

#include <cmath>
#include <cstdint>

namespace pevra::Dates {

namespace {

// 2001-01-01 00:00:00 UTC since 1970.
constexpr int64_t kReferenceSeconds = 978307200;

}  // namespace

double secondsSince2001(Date date) {
    using namespace std::chrono;
    // Whole seconds apart from the rest, so that no sum leaves the clock's range and the double is
    // the nearest to the true value.
    auto whole = floor<seconds>(date.time_since_epoch());
    auto rest = duration_cast<nanoseconds>(date.time_since_epoch() - whole);
    return double(whole.count() - kReferenceSeconds) + double(rest.count()) / 1e9;
}

std::optional<Date> from2001(double seconds) {
    using namespace std::chrono;
    if (!std::isfinite(seconds)) return std::nullopt;
    const double whole = std::floor(seconds);
    // Whole seconds since 1970 that leave room for the nanoseconds in 64 bits.
    constexpr double lowest = -9223372035.0, highest = 9223372035.0;
    const double since1970 = whole + double(kReferenceSeconds);
    if (since1970 < lowest || since1970 > highest) return std::nullopt;
    const auto fraction = nanoseconds(std::llround((seconds - whole) * 1e9));
    const nanoseconds total = duration_cast<nanoseconds>(std::chrono::seconds(int64_t(since1970))) + fraction;
    return Date(duration_cast<Date::duration>(total));
}

}  // namespace pevra::Dates

#pragma once
#include <chrono>
#include <optional>

/// Dates as the platform's JSON encoder writes them by default: a number of seconds, with fraction,
/// since 2001-01-01 00:00:00 UTC.
namespace pevra::Dates {

using Date = std::chrono::system_clock::time_point;

/// The nearest double to the date's seconds since 2001; exact to the nanosecond near our time.
double secondsSince2001(Date date);
/// The date of a count of seconds since 2001, to the nearest nanosecond; nothing for a number that
/// is not finite or that the clock cannot hold (its 64 bits of nanoseconds span 1677 to 2262). A
/// date read here writes back as a number that reads as the same date.
std::optional<Date> from2001(double seconds);

}  // namespace pevra::Dates

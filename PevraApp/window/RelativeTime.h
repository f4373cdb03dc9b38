#pragma once
#include <chrono>
#include <string>

namespace pevra {

/// "5 minutes ago", "in 2 days": the locale's relative wording of `when` seen from `now`, in the
/// largest whole unit that fits.
std::string relativeTime(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now);

}  // namespace pevra

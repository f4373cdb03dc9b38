#pragma once
#include <chrono>
#include <string>

/// Dates and times written for people, in the locale and time zone they use (ICU's defaults
/// unless a caller names them).
namespace pevra::LocaleTime {

using TimePoint = std::chrono::system_clock::time_point;

/// A time of day in the short style ("14:05", "2:05 PM").
std::string shortTime(TimePoint t);
/// A time of day in the medium style, with seconds ("14:05:09", "2:05:09 PM").
std::string mediumTime(TimePoint t);
/// A date in the medium style and a time in the short style ("Mar 4, 2026, 2:05 PM").
std::string mediumDateShortTime(TimePoint t);
/// A date and a time, both in the short style ("3/4/26, 2:05 PM").
std::string shortDateTime(TimePoint t);

/// How long ago (or ahead) `t` is from `now`, in the locale's relative words ("5 minutes ago",
/// "in 2 hours", "yesterday"): the largest whole unit from seconds to years.
std::string relative(TimePoint t, TimePoint now);

/// Makes the named locale (for example "en_US") and time zone (for example "UTC") the defaults of
/// every later call; an empty name keeps that default as it is. For tests and for a person's own
/// setting.
void setDefaults(const std::string& locale, const std::string& zone);

}  // namespace pevra::LocaleTime

/*
 * Words the gap between two moments by picking the largest unit that fits, cutting the amount to a
 * whole number and leaving the phrase to ICU.
 */
#include "window/RelativeTime.h"

#include <cmath>
#include <mutex>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

namespace pevra {

std::string relativeTime(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now) {
    // Negative for the past, and the sign survives to the formatter, which picks "ago" or "in" by
    // it.
    const double seconds = std::chrono::duration<double>(when - now).count();
    const double size = std::fabs(seconds);
    struct Unit { double seconds; URelativeDateTimeUnit unit; };
    // Largest first, because the first fit wins. Months count as 30 days: 45 days ago gives -1.5,
    // cut to -1, so "1 month ago".
    static constexpr Unit units[] = {
        {365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH},
        {7 * 86400.0, UDAT_REL_UNIT_WEEK},   {86400.0, UDAT_REL_UNIT_DAY},
        {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE}};
    double amount = std::trunc(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& u : units) {
        if (size >= u.seconds) {
            amount = std::trunc(seconds / u.seconds);
            unit = u.unit;
            break;
        }
    }
    // ICU's defaults are process-wide; the formatter is cheap enough to make per call.
    static std::mutex lock;
    std::lock_guard guard(lock);
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), status);
    // A failure in ICU yields an empty string, not an error.
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    formatter.formatNumeric(amount, unit, out, status);
    if (U_FAILURE(status)) return {};
    std::string text;
    out.toUTF8String(text);
    return text;
}

}  // namespace pevra

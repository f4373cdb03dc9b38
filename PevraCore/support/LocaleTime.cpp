/*
 * Turns time points into localized text through ICU. The absolute styles all go through one
 * helper, while relative() chooses a unit itself and hands the count to ICU's relative formatter.
 * Formatters are built anew on each call under the mutex that setDefaults also takes, so a changed
 * default shows from the next call on. A formatter that can't be made gives an empty string.
 */
#include "support/LocaleTime.h"

#include <memory>
#include <mutex>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

namespace pevra::LocaleTime {

namespace {

// ICU's defaults are process-wide and not safe to change while another thread formats.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::string format(TimePoint t, icu::DateFormat::EStyle date, icu::DateFormat::EStyle time) {
    std::lock_guard g(lock());
    std::unique_ptr<icu::DateFormat> formatter(
        date == icu::DateFormat::kNone ? icu::DateFormat::createTimeInstance(time)
                                       : icu::DateFormat::createDateTimeInstance(date, time));
    if (!formatter) return {};
    // UDate counts milliseconds from the 1970 epoch, the same epoch as system_clock, so only the
    // unit changes.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    icu::UnicodeString out;
    formatter->format(static_cast<UDate>(millis), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

}  // namespace

std::string shortTime(TimePoint t) { return format(t, icu::DateFormat::kNone, icu::DateFormat::kShort); }

std::string mediumTime(TimePoint t) { return format(t, icu::DateFormat::kNone, icu::DateFormat::kMedium); }

std::string mediumDateShortTime(TimePoint t) {
    return format(t, icu::DateFormat::kMedium, icu::DateFormat::kShort);
}

std::string shortDateTime(TimePoint t) {
    return format(t, icu::DateFormat::kShort, icu::DateFormat::kShort);
}

std::string relative(TimePoint t, TimePoint now) {
    using namespace std::chrono;
    // Negative means the past; the sign is kept through to ICU, which picks "ago" or "in" from it.
    const double seconds = duration_cast<milliseconds>(t - now).count() / 1000.0;
    const double magnitude = seconds < 0 ? -seconds : seconds;
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // Largest first, because the loop stops at the first unit that fits. Months count as 30 days
    // and years as 365.
    static const Unit units[] = {{365.0 * 86400, UDAT_REL_UNIT_YEAR}, {30.0 * 86400, UDAT_REL_UNIT_MONTH},
                                 {7.0 * 86400, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
                                 {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE}};
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double value = seconds;
    for (const auto& u : units)
        if (magnitude >= u.seconds) {
            unit = u.unit;
            // The cast drops the fraction toward zero: 90 minutes ago is -5400 / 3600 = -1.5,
            // which becomes -1 hour.
            value = double(static_cast<long long>(seconds / u.seconds));
            break;
        }
    if (unit == UDAT_REL_UNIT_SECOND) value = double(static_cast<long long>(seconds));
    std::lock_guard g(lock());
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    formatter.format(value, unit, out, status);
    if (U_FAILURE(status)) return {};
    std::string text;
    out.toUTF8String(text);
    return text;
}

void setDefaults(const std::string& locale, const std::string& zone) {
    std::lock_guard g(lock());
    UErrorCode status = U_ZERO_ERROR;
    if (!locale.empty()) icu::Locale::setDefault(icu::Locale(locale.c_str()), status);
    // adoptDefault takes ownership of the new zone, so it isn't deleted here.
    if (!zone.empty()) icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
}

}  // namespace pevra::LocaleTime

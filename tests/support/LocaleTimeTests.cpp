// Dates and times for people, in a locale and time zone the test fixes.
#include <gtest/gtest.h>

#include "support/LocaleTime.h"

using namespace pevra;

TEST(LocaleTime, EnglishInTheUnitedStates) {
    LocaleTime::setDefaults("en_US", "UTC");
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    EXPECT_EQ(LocaleTime::shortTime(t), "10:13\u202fPM");
    EXPECT_EQ(LocaleTime::mediumDateShortTime(t), "Nov 14, 2023, 10:13\u202fPM");
    LocaleTime::setDefaults("de_DE", "Europe/Berlin");
    EXPECT_EQ(LocaleTime::shortTime(t), "23:13");
    LocaleTime::setDefaults("en_US", "UTC");
}

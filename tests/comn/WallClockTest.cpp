/*
 * Checks the wall-clock helpers against clock_gettime. The seconds they report must fall between
 * two readings taken around the calls, and milliseconds must lie in 0 to 999. Null outputs must be
 * refused, or skipped where they are optional.
 */
#include "ClockTime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// The bounds come from the clock the code reads: std::time reads a coarser clock
// that can still show the previous second.
time_t realTimeSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

}  // namespace

TEST(WallClock, LocalAndUnixTimeGiveTheCurrentInstantWithItsMilliseconds) {
    const time_t before = realTimeSeconds();
    struct tm local {};
    int localMilliseconds = -1;
    ASSERT_EQ(0, comn::getLocalTime(&local, &localMilliseconds));
    int unixMilliseconds = -1;
    const time_t unixSeconds = comn::getUnixTime(&unixMilliseconds);
    const time_t after = realTimeSeconds();

    // mktime turns the broken-down local time back into seconds since the epoch, so it compares
    // directly with the clock readings.
    const time_t localSeconds = std::mktime(&local);
    EXPECT_GE(localSeconds, before);
    EXPECT_LE(localSeconds, after);
    EXPECT_GE(unixSeconds, before);
    EXPECT_LE(unixSeconds, after);
    EXPECT_GE(localMilliseconds, 0);
    EXPECT_LE(localMilliseconds, 999);
    EXPECT_GE(unixMilliseconds, 0);
    EXPECT_LE(unixMilliseconds, 999);
}

TEST(WallClock, NullOutputsAreRefusedOrSkipped) {
    EXPECT_EQ(-1, comn::getTimeOfDay(nullptr));
    EXPECT_EQ(-1, comn::getLocalTime(nullptr, nullptr));
    struct tm local {};
    EXPECT_EQ(0, comn::getLocalTime(&local, nullptr));
    // With no milliseconds output, the seconds are still returned.
    EXPECT_GT(comn::getUnixTime(nullptr), 0);
}

/*
 * Reads comn::ClockTime::now a thousand times and requires each reading to be no smaller than the
 * one before.
 */
#include "ClockTime.h"

#include <gtest/gtest.h>

TEST(ClockTime, NowNeverGoesBackwards) {
    uint64_t previous = comn::ClockTime::now();
    for (int i = 0; i < 1000; ++i) {
        uint64_t current = comn::ClockTime::now();
        ASSERT_GE(current, previous);
        previous = current;
    }
}

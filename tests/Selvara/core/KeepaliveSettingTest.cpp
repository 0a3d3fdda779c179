#include "KeepaliveSetting.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(KeepaliveSetting, ThePlatformsValuesAreBoundedAndTheValuesInForceAreReported) {
    struct Case {
        int interval;
        int count;
        int expectedInterval;
        int expectedCount;
    } cases[] = {
        {30, 5, 30, 5},                 // as asked
        {0, 0, 60, 3},                  // not given: the defaults stay
        {-30, -1, 60, 3},               // nonsense: ignored
        {1, 1, 5, 1},                   // too often: at most every 5 s
        {INT_MAX, INT_MAX, 3600, 100},  // beyond every sane period
        {3600, 100, 3600, 100},
        {0, 7, 60, 7},  // one of the two given
    };
    for (const Case& c : cases) {
        KeepaliveSetting setting;
        setting.apply(c.interval, c.count);
        int interval = 0;
        int count = 0;
        setting.get(interval, count);
        EXPECT_EQ(c.expectedInterval, interval) << c.interval << "/" << c.count;
        EXPECT_EQ(c.expectedCount, count) << c.interval << "/" << c.count;
        EXPECT_EQ(interval, setting.interval());
        EXPECT_EQ(count, setting.count());
    }
}

TEST(KeepaliveSetting, AValueNotGivenKeepsTheOneInForceNotTheDefault) {
    KeepaliveSetting setting;
    setting.apply(30, 5);
    setting.apply(0, 0);
    EXPECT_EQ(30, setting.interval());
    EXPECT_EQ(5, setting.count());
}

}  // namespace

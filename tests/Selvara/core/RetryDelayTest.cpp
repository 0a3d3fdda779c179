#include "RetryDelay.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint32_t> waits(RetryDelay& delay, int count) {
    std::vector<uint32_t> taken;
    for (int i = 0; i < count; ++i) {
        taken.push_back(delay.next());
    }
    return taken;
}

TEST(RetryDelay, TheWaitDoublesFromOneSecondUpToThirtyAndStartsAgainAfterAReset) {
    RetryDelay delay;
    EXPECT_EQ((std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}),
              waits(delay, 7));
    delay.reset();
    EXPECT_EQ((std::vector<uint32_t>{1000, 2000}), waits(delay, 2));
}

TEST(RetryDelay, TheLongestWaitHoldsForAnyFirstOne) {
    struct Case {
        uint32_t first;
        uint32_t longest;
        std::vector<uint32_t> waits;
    } cases[] = {
        {50, 200, {50, 100, 200, 200}},
        {3000000000u, 4000000000u, {3000000000u, 4000000000u, 4000000000u}},  // no overflow
        {500, 100, {500, 500}},  // a longest below the first is the first
    };
    for (Case& c : cases) {
        RetryDelay delay(c.first, c.longest);
        EXPECT_EQ(c.waits, waits(delay, static_cast<int>(c.waits.size()))) << c.first;
    }
}

}  // namespace

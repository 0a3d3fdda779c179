/*
 * Draws ten thousand values from comn::randomUnit, requiring each within [0, 1] and the extremes
 * within 0.01 of both ends.
 */
#include "Random.h"

#include <gtest/gtest.h>

TEST(Random, UnitValuesStayWithinZeroAndOneAndSpreadOverTheRange) {
    double lowest = 1.0;
    double highest = 0.0;
    for (int i = 0; i < 10000; ++i) {
        double value = comn::randomUnit();
        ASSERT_GE(value, 0.0);
        ASSERT_LE(value, 1.0);
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    EXPECT_LT(lowest, 0.01);
    EXPECT_GT(highest, 0.99);
}

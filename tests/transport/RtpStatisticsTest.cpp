/*
 * Drives RtpStatistics with a fake clock and chosen 16-bit sequence numbers to check its packet,
 * byte and loss counts, its rate and its reset. The clock is a lambda over the fixture's own
 * counter, so a test moves time by adding to clock.now before an update.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RtpStatistics.h"

namespace {

struct FakeClock {
    uint64_t now = 1000000;
};

class RtpStatisticsTest : public ::testing::Test {
protected:
    FakeClock clock;
    // Declared after clock so that the lambda reads a member already built; it reads the current
    // value on each call.
    av::RtpStatistics stats{[this] { return clock.now; }};

    void count(const std::vector<int>& sequences) {
        for (int s : sequences) {
            stats.update(static_cast<uint16_t>(s), 100);
        }
    }
};

TEST_F(RtpStatisticsTest, NumbersSkippedCountAsLostARepeatCountsNone) {
    // From 11 to 15 the numbers 12, 13 and 14 are skipped, so three are lost. The repeat of 15
    // then adds a packet and 100 bytes but no loss.
    count({10, 11, 15});
    EXPECT_EQ(3, stats.getPacketCount());
    EXPECT_EQ(3, stats.getLostCount());
    count({15});
    EXPECT_EQ(4, stats.getPacketCount());
    EXPECT_EQ(3, stats.getLostCount());
    EXPECT_EQ(400, stats.getTotalBytes());
}

struct LossCase {
    const char* name;
    std::vector<int> sequences;
    int64_t lost;
};

TEST_F(RtpStatisticsTest, LossFollowsTheSequenceNumbersWrapAware) {
    // Going from 65534 to 1 skips 65535 and 0. A packet one place late fills its own gap, and a
    // jump far back counts as a restart rather than tens of thousands lost.
    const LossCase cases[] = {
        {"in order across the wrap", {65534, 65535, 0, 1}, 0},
        {"a gap across the wrap", {65534, 1}, 2},
        {"one place late", {1, 3, 2, 4}, 0},
        {"late across the wrap", {65535, 1, 0, 2}, 0},
        {"sender started again far back", {30000, 30001, 5, 6}, 0},
    };
    for (const auto& c : cases) {
        stats.reset();
        count(c.sequences);
        EXPECT_EQ(c.lost, stats.getLostCount()) << c.name;
        EXPECT_EQ(static_cast<int64_t>(c.sequences.size()), stats.getPacketCount()) << c.name;
    }
}

TEST_F(RtpStatisticsTest, RateIsThousandsOfBytesPerWholeSecond) {
    EXPECT_FALSE(stats.isStarted());
    stats.update(1, 1000);
    EXPECT_TRUE(stats.isStarted());
    clock.now += 500;
    stats.update(2, 0);
    EXPECT_EQ(0.0, stats.getRate());  // below one whole second

    stats.reset();
    stats.update(1, 1000000);
    // 2500 clock units count as 2 whole seconds, so 2,000,000 bytes give 1000.
    clock.now += 2500;
    stats.update(2, 1000000);
    EXPECT_EQ(1000.0, stats.getRate());  // 2,000,000 bytes over 2 whole seconds
}

TEST_F(RtpStatisticsTest, ResetForgetsEverything) {
    count({1, 5});
    stats.reset();
    EXPECT_FALSE(stats.isStarted());
    EXPECT_EQ(0, stats.getPacketCount());
    EXPECT_EQ(0, stats.getLostCount());
    EXPECT_EQ(0, stats.getTotalBytes());
    EXPECT_EQ(0.0, stats.getRate());
    count({9, 10});  // the next packet starts afresh, nothing lost since 5
    EXPECT_EQ(0, stats.getLostCount());
}

}  // namespace

/*
 * Drives Keepalive against a fake clock to pin down how it counts misses and when it declares a
 * time-out. A time-out comes either from too many unanswered beats or from a long silence after
 * the first beat. The fixture hands the clock's function to Keepalive, so clock.advance moves
 * Keepalive's time without real waiting.
 */
#include "Keepalive.h"

#include <gtest/gtest.h>

#include "FakeTimerClock.h"

namespace {

class KeepaliveTest : public ::testing::Test {
protected:
    FakeTimerClock clock;
    gbt::Keepalive keepalive{clock.function()};
};

TEST_F(KeepaliveTest, MissesCountTheBeatsSentSinceTheLastAnswer) {
    // Right after construction or reset(), the first onSent only starts the silence clock. Each
    // later onSent before an answer adds one miss.
    keepalive.onSent();  // the first beat after a reset starts the clock
    EXPECT_EQ(0, keepalive.getMisses());
    keepalive.onAnswered();
    keepalive.onSent();
    keepalive.onSent();
    EXPECT_EQ(2, keepalive.getMisses());
    keepalive.onAnswered();
    EXPECT_EQ(0, keepalive.getMisses());
    keepalive.reset();
    keepalive.onSent();
    EXPECT_EQ(0, keepalive.getMisses());
}

TEST_F(KeepaliveTest, TimesOutWhenTheMissesReachTheLimitLessOne) {
    struct Case {
        int limit;
        int beatsAfterAnswer;
        bool timedOut;
    };
    // The case {3, 2, true} times out at 2 misses with a limit of 3, while {5, 3, false} stays
    // alive at 3 misses with a limit of 5. setLimit and onAnswered start each case afresh.
    const Case cases[] = {{3, 1, false}, {3, 2, true}, {5, 3, false}, {5, 4, true}};
    for (const Case& c : cases) {
        keepalive.setLimit(30, c.limit);
        keepalive.onAnswered();
        for (int i = 0; i < c.beatsAfterAnswer; ++i) {
            keepalive.onSent();
        }
        EXPECT_EQ(c.timedOut, keepalive.isTimedOut()) << c.limit << " " << c.beatsAfterAnswer;
    }
}

TEST_F(KeepaliveTest, SilenceLimitIsTheLargerOf180SecondsAndIntervalTimesLimit) {
    struct Case {
        int interval;
        int limit;
        int silentSeconds;
        bool timedOut;
    };
    // With 60 s x 3 = 180 s the 180 s floor applies, so 181 s times out. With 100 s x 3 = 300 s
    // the product wins, so 299 s does not. With 3600 s x 100 = 360000 s, 99 hours of silence stays
    // below the limit.
    const Case cases[] = {
        {60, 3, 180, false},           {60, 3, 181, true},   // 180 s rule
        {100, 3, 299, false},          {100, 3, 301, true},  // 300 s from interval x limit
        {3600, 100, 3600 * 99, false},
    };
    for (const Case& c : cases) {
        keepalive.setLimit(c.interval, c.limit);
        keepalive.onAnswered();
        keepalive.onSent();  // miss 1, below every limit here
        clock.advance(static_cast<uint64_t>(c.silentSeconds) * 1000);
        EXPECT_EQ(c.timedOut, keepalive.isTimedOut()) << c.interval << "x" << c.limit;
    }
}

TEST_F(KeepaliveTest, AKeepaliveNotStartedNeverTimesOutBySilence) {
    // No onSent was ever called, so even 10000 s of fake time gives no time-out.
    clock.advance(10'000'000);
    EXPECT_FALSE(keepalive.isTimedOut());
}

}  // namespace

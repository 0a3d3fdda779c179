/*
 * Drives util::CPollTimerQueue with a FakeTimerClock that moves only when the test advances it, so
 * every wait is exact. poll fires at most one due timer and returns 0; otherwise it returns the
 * milliseconds to the next due time, or -1 with no timers. A timer within 10 ms of its due time
 * counts as due. The cases cover due order and ties, replacing and removing ids, one-shot and
 * repeating timers, repeat timing after early, late or missed polls, and callbacks that change the
 * queue or throw.
 */
#include "CPollTimerQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeTimerClock.h"

namespace {

class PollTimerQueueTest : public ::testing::Test {
protected:
    // A callback that notes marker (default: the timer's id) and returns keep.
    util::PollTimerQueue::Callback note(bool keep = true, int marker = -1) {
        // The callback receives the id and interval, notes marker or, when marker is -1, the id,
        // and returns keep, which asks to keep a repeating timer.
        return [this, keep, marker](int id, int) {
            fired.push_back(marker == -1 ? id : marker);
            return keep;
        };
    }

    // Polls until nothing is due; fails when that takes more than limit polls.
    int64_t pollUntilIdle(int limit = 50) {
        // Returns the first nonzero wait, either -1 or the time to the next due timer; each 0
        // means one more timer fired.
        for (int i = 0; i < limit; ++i) {
            int64_t wait = queue.poll();
            if (wait != 0) {
                return wait;
            }
        }
        ADD_FAILURE() << "still firing after " << limit << " polls";
        return 0;
    }

    FakeTimerClock clock;
    // Members are built in declaration order, so clock exists before the queue takes its function.
    util::CPollTimerQueue queue{clock.function()};
    std::vector<int> fired;
};

TEST_F(PollTimerQueueTest, PollGivesMinusOneWhenEmptyTheWaitBeforeTheDueTimeAndZeroAfterFiring) {
    EXPECT_EQ(queue.poll(), -1);
    ASSERT_TRUE(queue.addOneShotTimer(1, 500, note()));
    EXPECT_EQ(queue.poll(), 500);
    clock.advance(200);
    EXPECT_EQ(queue.poll(), 300);
    EXPECT_TRUE(fired.empty());

    clock.advance(300);
    EXPECT_EQ(queue.poll(), 0);
    EXPECT_EQ(fired, std::vector<int>{1});
    EXPECT_EQ(queue.poll(), -1);
}

TEST_F(PollTimerQueueTest, ATimerFiresWhenItIsAtMostTenMillisecondsAway) {
    struct Case {
        uint32_t msAway;
        int64_t pollResult;
    };
    // Due now and 10 ms ahead both fire at once; 11 ms ahead is not due and poll returns the 11 ms
    // to wait.
    for (const Case& c : {Case{0, 0}, Case{10, 0}, Case{11, 11}}) {
        SCOPED_TRACE(c.msAway);
        fired.clear();
        queue.clearTimers();
        queue.addOneShotTimer(7, c.msAway, note());
        EXPECT_EQ(queue.poll(), c.pollResult);
        EXPECT_EQ(fired.size(), c.pollResult == 0 ? 1u : 0u);
    }
}

TEST_F(PollTimerQueueTest, EachPollFiresOneTimerInDueOrderAndEqualDueTimesInAddingOrder) {
    queue.addOneShotTimer(3, 100, note());
    queue.addOneShotTimer(1, 100, note());
    queue.addOneShotTimer(2, 50, note());
    // All three are due: 2 fires first by its earlier due time, then 3 before 1 because it was
    // added first, one per poll.
    clock.advance(100);

    for (const auto& expected : {std::vector<int>{2}, {2, 3}, {2, 3, 1}}) {
        EXPECT_EQ(queue.poll(), 0);
        EXPECT_EQ(fired, expected);
    }
    EXPECT_EQ(queue.poll(), -1);
}

TEST_F(PollTimerQueueTest, AddingAnIdThatIsPresentReplacesItsTimerAndReportsFalse) {
    EXPECT_TRUE(queue.addTimer(1, 100, note(true, 100)));
    // The one-shot replaces id 1's repeating timer and reports false; the wait becomes 300, and
    // after 10 s only marker 300 has fired, so the repeating timer is gone.
    EXPECT_FALSE(queue.addOneShotTimer(1, 300, note(true, 300)));
    EXPECT_EQ(queue.poll(), 300);

    clock.advance(10000);
    EXPECT_EQ(pollUntilIdle(), -1);
    EXPECT_EQ(fired, std::vector<int>{300});
}

TEST_F(PollTimerQueueTest, AnEmptyCallbackIsRefusedAndLeavesTheTimerOfThatIdInPlace) {
    ASSERT_TRUE(queue.addOneShotTimer(1, 100, note()));
    // Both empty callbacks return false; id 1 keeps its timer and id 2 gets none, as the later
    // wait of 100 and single firing show.
    EXPECT_FALSE(queue.addTimer(1, 5, nullptr));
    EXPECT_FALSE(queue.addOneShotTimer(2, 5, nullptr));

    EXPECT_EQ(queue.poll(), 100);
    clock.advance(100);
    EXPECT_EQ(pollUntilIdle(), -1);
    EXPECT_EQ(fired, std::vector<int>{1});
}

TEST_F(PollTimerQueueTest, RemovingReportsWhetherTheIdHadATimer) {
    queue.addTimer(1, 100, note());
    EXPECT_FALSE(queue.removeTimer(2));
    EXPECT_TRUE(queue.removeTimer(1));
    EXPECT_FALSE(queue.removeTimer(1));
    EXPECT_EQ(queue.poll(), -1);
}

TEST_F(PollTimerQueueTest, AOneShotTimerFiresOnceEvenWhenItsCallbackAsksToKeepIt) {
    queue.addOneShotTimer(1, 100, note(true));
    clock.advance(100);
    EXPECT_EQ(queue.poll(), 0);
    clock.advance(1000);
    EXPECT_EQ(queue.poll(), -1);
    EXPECT_EQ(fired, std::vector<int>{1});
}

TEST_F(PollTimerQueueTest, ARepeatingTimerFiresEachIntervalUntilItsCallbackReturnsFalse) {
    int calls = 0;
    // The callback sees its interval and asks to stop on its third call, so five periods give
    // three calls and the queue ends empty.
    queue.addTimer(1, 100, [&](int, int intervalMs) {
        EXPECT_EQ(intervalMs, 100);
        return ++calls < 3;
    });
    for (int round = 0; round < 5; ++round) {
        clock.advance(100);
        queue.poll();
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(queue.poll(), -1);
}

TEST_F(PollTimerQueueTest, ARepeatingTimerKeepsItsRhythmAndSkipsThePeriodsItMissed) {
    // Interval 100, first due at +100; the callback itself takes 40 ms.
    struct Case {
        const char* what;
        uint64_t polledAt;
        int64_t nextWait;  // after the firing, measured from the callback's end
    };
    // Polled at 95, inside the 10 ms early window, the timer fires and the clock reads 135 after
    // the callback; the next due time stays +200, a wait of 65. Polled at 130 it ends at 170, a
    // wait of 30. Polled at 3100 the missed periods are skipped and the next due time is 100 after
    // the callback ends.
    const Case cases[] = {
        {"5 ms early: next due at +200", 95, 200 - 135},
        {"30 ms late: next due at +200", 130, 200 - 170},
        {"3 s late: next due one interval after the callback", 3100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh queue per case hides the fixture's; the shared clock keeps its time, so offsets
        // are measured from start.
        util::CPollTimerQueue queue(clock.function());
        const uint64_t start = clock.now();
        int calls = 0;
        queue.addTimer(1, 100, [&](int, int) {
            ++calls;
            clock.advance(40);
            return true;
        });
        clock.advance(c.polledAt);
        EXPECT_EQ(queue.poll(), 0);
        EXPECT_EQ(queue.poll(), c.nextWait);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(clock.now() - start, c.polledAt + 40);
    }
}

TEST_F(PollTimerQueueTest, ARepeatingTimerWithIntervalZeroCannotFireInABusyLoop) {
    queue.addTimer(1, 0, note());
    // The clock stands still: the timer may run ahead by the early window, no further.
    EXPECT_GT(pollUntilIdle(100), 0);
    // At most 11 firings while the clock stands and at most 5 more after it moves 5 ms, so
    // interval 0 cannot keep firing without the clock moving.
    EXPECT_LE(fired.size(), 11u);

    clock.advance(5);
    pollUntilIdle(100);
    EXPECT_LE(fired.size(), 16u);
}

TEST_F(PollTimerQueueTest, ATimerRemovedOrReplacedWhileItsCallbackRunsIsNotPutBack) {
    struct Case {
        const char* what;
        std::function<bool(util::PollTimerQueue&, util::PollTimerQueue::Callback)> duringCallback;
        bool expectedResult;
        std::vector<int> expectedFired;  // 1: the first timer, 2: its replacement
    };
    // Each case acts inside timer 1's callback: removing it returns true, clearing returns true,
    // and adding id 1 again returns false because the id is present. The replacement is due at 600
    // and fires after the advance to 650; the original would have been due at 200 and never fires
    // again.
    const Case cases[] = {
        {"removes itself", [](auto& q, auto) { return q.removeTimer(1); }, true, {1}},
        {"clears the queue",
         [](auto& q, auto) {
             q.clearTimers();
             return true;
         },
         true,
         {1}},
        {"is replaced",
         [](auto& q, auto replacement) { return q.addTimer(1, 500, replacement); },
         false,
         {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fired.clear();
        std::optional<bool> result;
        queue.addTimer(1, 100, [&](int, int) {
            fired.push_back(1);
            result = c.duringCallback(queue, note(true, 2));
            return true;  // asks to keep the timer; the removal must still win
        });
        clock.advance(100);
        EXPECT_EQ(queue.poll(), 0);
        EXPECT_EQ(result, c.expectedResult);

        clock.advance(550);  // past the replacement's first due time only
        // Nonzero: -1 when the queue ended empty, or the wait for the replacement's next firing.
        EXPECT_NE(pollUntilIdle(), 0);
        EXPECT_EQ(fired, c.expectedFired);
        // Empties the queue so the next case starts without the replacement.
        queue.clearTimers();
    }
}

TEST_F(PollTimerQueueTest, ACallbackThatThrowsEndsItsTimerWithoutThrowingFromPoll) {
    // The exception does not leave poll, which still reports a firing with 0, and the timer is
    // dropped although it repeats.
    queue.addTimer(1, 100, [](int, int) -> bool { throw std::runtime_error("callback failed"); });
    clock.advance(100);
    EXPECT_NO_THROW(EXPECT_EQ(queue.poll(), 0));
    EXPECT_EQ(queue.poll(), -1);
}

}  // namespace

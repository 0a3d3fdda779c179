#include "CountingGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "../../comn/FakeTimerClock.h"
#include "Event.h"

namespace {

constexpr uint32_t kLongestTurnMs = 60000;

/// A caller of enter on a thread of its own; began is set once the gate first
/// looks at its giveUp, that is once it waits (the gate being full). Told to give
/// up when it goes, so that a failed test still ends.
struct Caller {
    CountingGate& gate;
    comn::Event began;
    std::atomic<bool> stop{false};
    std::future<CountingGate::Turn> turn;

    explicit Caller(CountingGate& target) : gate(target) {
        turn = std::async(std::launch::async, [this] {
            return gate.enter([this] {
                began.set();
                return stop.load();
            });
        });
    }
    ~Caller() {
        stop = true;
        gate.wake();
    }
    bool waits() { return began.waitAndReset(10000); }
    bool hasTurn() const {
        return turn.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    /// The turn it got, waiting at most 10 s for it; kNoTurn when it gave up or
    /// did not get one.
    CountingGate::Turn taken() {
        return turn.wait_for(std::chrono::seconds(10)) == std::future_status::ready
                   ? turn.get()
                   : CountingGate::kNoTurn;
    }
};

bool never() { return false; }

TEST(CountingGate, AtMostTheGivenNumberHaveATurnAndAWaiterGetsOneWhenATurnEnds) {
    FakeTimerClock clock;
    CountingGate gate(2, kLongestTurnMs, clock.function());
    const CountingGate::Turn first = gate.enter(&never);
    const CountingGate::Turn second = gate.enter(&never);
    ASSERT_NE(CountingGate::kNoTurn, first);
    ASSERT_NE(CountingGate::kNoTurn, second);
    Caller third(gate);
    ASSERT_TRUE(third.waits());
    EXPECT_EQ(1, gate.waiting());
    EXPECT_EQ(2, gate.inside());
    EXPECT_FALSE(third.hasTurn());

    gate.leave(first);
    const CountingGate::Turn last = third.taken();
    ASSERT_NE(CountingGate::kNoTurn, last);
    EXPECT_EQ(2, gate.inside());
    EXPECT_EQ(0, gate.waiting());
    gate.leave(second);
    gate.leave(last);
    EXPECT_EQ(0, gate.inside());
}

TEST(CountingGate, AWaiterToldToGiveUpLeavesWithoutATurn) {
    FakeTimerClock clock;
    CountingGate gate(1, kLongestTurnMs, clock.function());
    EXPECT_EQ(CountingGate::kNoTurn, gate.enter([] { return true; }))
        << "told before it waits, even with a turn free";
    EXPECT_EQ(0, gate.inside());

    const CountingGate::Turn held = gate.enter(&never);
    Caller second(gate);
    ASSERT_TRUE(second.waits());
    second.stop = true;
    gate.wake();
    EXPECT_EQ(CountingGate::kNoTurn, second.taken());
    EXPECT_EQ(1, gate.inside());
    EXPECT_EQ(0, gate.waiting());
    gate.leave(held);
}

// A turn stalled for good must not shut the gate: once it has lasted the longest
// turn it no longer counts, and ending it later frees no second turn.
TEST(CountingGate, ATurnThatLastsTooLongNoLongerCounts) {
    FakeTimerClock clock;
    CountingGate gate(1, kLongestTurnMs, clock.function());
    const CountingGate::Turn stalled = gate.enter(&never);
    Caller next(gate);
    ASSERT_TRUE(next.waits());
    clock.advance(kLongestTurnMs - 1);
    gate.wake();
    ASSERT_TRUE(next.waits());
    EXPECT_FALSE(next.hasTurn());
    clock.advance(1);
    gate.wake();
    const CountingGate::Turn nextTurn = next.taken();
    ASSERT_NE(CountingGate::kNoTurn, nextTurn);

    gate.leave(stalled);
    EXPECT_EQ(1, gate.inside());
    Caller third(gate);
    ASSERT_TRUE(third.waits());
    EXPECT_FALSE(third.hasTurn());
    gate.leave(nextTurn);
    const CountingGate::Turn thirdTurn = third.taken();
    EXPECT_NE(CountingGate::kNoTurn, thirdTurn);
    gate.leave(thirdTurn);
}

}  // namespace

/*
 * Checks CTimerQueue against a fake clock, so due times are exact and under the test's control.
 * Timers are added by name with a handler. RecordingHandler notes each firing's name, fake time
 * and thread, and its action may decide whether a repeating timer is kept or change its interval.
 * settleAfter advances the clock, adds a zero-delay one-shot timer and waits for it. Because the
 * queue fires from one thread in due order, that firing means every earlier-due timer has fired
 * and its handler has returned.
 */
#include "CTimerQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeTimerClock.h"

namespace {

constexpr uint32_t kQueueWaitLimitMs = 10000;

// Notes every firing (name and the fake time); an optional action decides the result.
class RecordingHandler : public comn::TimerHandler {
public:
    using Action = std::function<bool(const std::string& name, uint32_t& intervalMs)>;

    RecordingHandler(const FakeTimerClock& clock, Action action = nullptr)
        : m_clock(clock), m_action(std::move(action)) {}

    // The action runs first and outside the lock, so an action that blocks or calls the queue
    // holds no mutex, and one that throws leaves no record of the firing.
    bool onTimer(const std::string& name, uint32_t& intervalMs) override {
        bool keep = m_action ? m_action(name, intervalMs) : true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names.push_back(name);
        m_times.push_back(m_clock.now());
        m_threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
        return keep;
    }

    // Returns false if the count is not reached within kQueueWaitLimitMs.
    bool waitForFirings(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kQueueWaitLimitMs),
                                  [&] { return m_names.size() >= count; });
    }

    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_names;
    }

    std::vector<uint64_t> times() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }

    std::thread::id threadOf(size_t firing) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads.at(firing);
    }

private:
    const FakeTimerClock& m_clock;
    const Action m_action;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_names;
    std::vector<uint64_t> m_times;
    std::vector<std::thread::id> m_threads;
};

class SignallingHandler : public comn::TimerHandler {
public:
    bool onTimer(const std::string&, uint32_t&) override {
        m_fired.set();
        // Returning false keeps the settle timer from repeating.
        return false;
    }
    bool waitUntilFired() { return m_fired.waitAndReset(kQueueWaitLimitMs); }

private:
    comn::Event m_fired;
};

// Moves the clock by ms and returns once every timer due by then has fired and
// every running handler has returned: the queue's one thread fires in due order, and
// a one-shot timer due now comes after every timer due at or before now.
void settleAfter(uint64_t ms, FakeTimerClock& clock, comn::TimerQueue& queue,
                 SignallingHandler& settle) {
    clock.advance(ms);
    // A delay of 0 makes the timer due now; reusing the name replaces any earlier settle timer.
    queue.addOneShotTimer("settle", &settle, 0);
    ASSERT_TRUE(settle.waitUntilFired());
}

class TimerQueueTest : public ::testing::Test {
protected:
    void settleAfter(uint64_t ms) { ::settleAfter(ms, clock, queue, settle); }

    FakeTimerClock clock;
    // start holds the fake time before any advance; the expected firing times are offsets from it.
    const uint64_t start = clock.now();
    RecordingHandler recorder{clock};
    SignallingHandler settle;
    // Declared last, the queue is built after the clock and handlers it refers to and destroyed
    // before them.
    comn::CTimerQueue queue{clock.function()};
};

TEST_F(TimerQueueTest, ATimerAddedBeforeTheStartFiresOnTheQueueThreadOnceItRuns) {
    // The timer is added before the queue runs and made due by the clock; it must fire once the
    // thread starts, and on that thread.
    queue.addOneShotTimer("early", &recorder, 100);
    clock.advance(100);
    ASSERT_TRUE(queue.start());
    EXPECT_TRUE(queue.isRunning());

    ASSERT_TRUE(recorder.waitForFirings(1));
    EXPECT_NE(recorder.threadOf(0), std::this_thread::get_id());
}

TEST_F(TimerQueueTest, ATimerAddedToAnIdleRunningQueueWakesItsThread) {
    ASSERT_TRUE(queue.start());
    queue.addOneShotTimer("now", &recorder, 0);
    EXPECT_TRUE(recorder.waitForFirings(1));
}

// After 1000 ms "a" and "c", both due at 100, fire in the order they were added, then "b" at 200;
// "later" is not yet due.
TEST_F(TimerQueueTest, DueTimersFireInDueOrderAndThoseDueTogetherInAddingOrder) {
    ASSERT_TRUE(queue.start());
    queue.addOneShotTimer("b", &recorder, 200);
    queue.addOneShotTimer("a", &recorder, 100);
    queue.addOneShotTimer("c", &recorder, 100);
    queue.addOneShotTimer("later", &recorder, 5000);
    settleAfter(1000);

    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"a", "c", "b"}));
}

TEST_F(TimerQueueTest, ARepeatingTimerFiresEachIntervalUntilItsHandlerReturnsFalse) {
    int calls = 0;
    // The action returns true for calls 1 and 2 and false for call 3, so the timer fires at 1000,
    // 2000 and 3000 and not in the last two rounds.
    RecordingHandler handler(clock, [&](const std::string&, uint32_t&) { return ++calls < 3; });
    ASSERT_TRUE(queue.start());
    queue.addTimer("tick", &handler, 1000);
    for (int round = 0; round < 5; ++round) {
        settleAfter(1000);
    }
    EXPECT_EQ(handler.times(), (std::vector<uint64_t>{start + 1000, start + 2000, start + 3000}));
}

// The new 5000 ms interval counts from the first firing at start + 1000, so the next firing is due
// at start + 6000: nothing after 4980 ms more, one firing after 20 ms more.
TEST_F(TimerQueueTest, AHandlerThatChangesItsIntervalChangesThePeriodFromThatFiringOn) {
    RecordingHandler handler(clock, [](const std::string&, uint32_t& intervalMs) {
        intervalMs = 5000;
        return true;
    });
    ASSERT_TRUE(queue.start());
    queue.addTimer("tick", &handler, 1000);
    settleAfter(1000);
    settleAfter(4980);  // the old period would have fired four more times by now
    EXPECT_EQ(handler.times(), std::vector<uint64_t>{start + 1000});

    settleAfter(20);
    EXPECT_EQ(handler.times(), (std::vector<uint64_t>{start + 1000, start + 6000}));
}

// At start + 1050 the timer fires once, and its handler moves the clock to start + 1080, so the
// next due time is start + 1180. After 80 ms more the clock is at start + 1160, still early; 20 ms
// more reaches it.
TEST_F(TimerQueueTest, ARepeatingTimerThatFellBehindFiresOnceAndIsNextDueAfterItsHandler) {
    RecordingHandler slow(clock, [&](const std::string&, uint32_t&) {
        clock.advance(30);  // the handler itself takes 30 ms
        return true;
    });
    ASSERT_TRUE(queue.start());
    queue.addTimer("tick", &slow, 100);
    settleAfter(1050);  // nine periods missed
    ASSERT_EQ(slow.times().size(), 1u);

    settleAfter(80);  // 20 ms before one interval after the handler returned
    EXPECT_EQ(slow.times().size(), 1u);
    settleAfter(20);
    EXPECT_EQ(slow.times().size(), 2u);
}

TEST_F(TimerQueueTest, AddingANameThatIsPresentReplacesItsTimerAndReportsFalse) {
    RecordingHandler replacement(clock);
    ASSERT_TRUE(queue.start());
    EXPECT_TRUE(queue.addTimer("x", &recorder, 100));
    // The name is present, so addOneShotTimer reports false but installs its own handler and
    // delay. The replacement fires once at 300 and the original never does.
    EXPECT_FALSE(queue.addOneShotTimer("x", &replacement, 300));
    settleAfter(1000);

    EXPECT_TRUE(recorder.names().empty());
    EXPECT_EQ(replacement.names(), std::vector<std::string>{"x"});
}

TEST_F(TimerQueueTest, ANullHandlerIsRefusedAndLeavesTheTimerOfThatNameInPlace) {
    ASSERT_TRUE(queue.start());
    ASSERT_TRUE(queue.addOneShotTimer("x", &recorder, 100));
    // The refused null handler does not remove "x", which still fires at 100.
    EXPECT_FALSE(queue.addTimer("x", nullptr, 100));
    EXPECT_FALSE(queue.addOneShotTimer("y", nullptr, 0));
    settleAfter(100);

    EXPECT_EQ(recorder.names(), std::vector<std::string>{"x"});
}

TEST_F(TimerQueueTest, ATimerRemovedOrReplacedInsideItsOwnHandlerNeverComesBack) {
    struct Case {
        const char* what;
        std::function<bool(comn::TimerQueue&, comn::TimerHandler*)> duringHandler;
        bool expectedResult;
        size_t replacementFirings;
    };
    // Each case runs inside the first firing of a repeating "x" whose handler asks to be kept.
    // Replacing reports false because "x" is present. Within the next 5000 ms the replacement, due
    // 500 ms later, must fire exactly once, and the original must not fire again.
    const Case cases[] = {
        {"removes itself", [](auto& q, auto*) { return q.removeTimer("x"); }, true, 0},
        {"clears the queue",
         [](auto& q, auto*) {
             q.clearTimers();
             return true;
         },
         true, 0},
        {"is replaced", [](auto& q, auto* next) { return q.addOneShotTimer("x", next, 500); },
         false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This queue hides the fixture's, which stays unstarted. The free settleAfter is called
        // with it because the member one would use the fixture's queue.
        comn::CTimerQueue queue(clock.function());
        RecordingHandler replacement(clock);
        std::optional<bool> result;
        RecordingHandler handler(clock, [&](const std::string&, uint32_t&) {
            result = c.duringHandler(queue, &replacement);
            return true;  // asks to keep the timer; the removal must still win
        });
        ASSERT_TRUE(queue.start());
        queue.addTimer("x", &handler, 100);
        clock.advance(100);
        ASSERT_TRUE(handler.waitForFirings(1));
        ::settleAfter(0, clock, queue, settle);  // the handler has returned

        ::settleAfter(5000, clock, queue, settle);
        EXPECT_EQ(result, c.expectedResult);
        EXPECT_EQ(handler.names().size(), 1u);
        EXPECT_EQ(replacement.names().size(), c.replacementFirings);
    }
}

TEST_F(TimerQueueTest, ATimerRemovedFromAnotherThreadWhileItsHandlerRunsNeverComesBack) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> calls{0};
    RecordingHandler handler(clock, [&](const std::string&, uint32_t&) {
        if (++calls == 1) {
            entered.set_value();
            // The first firing blocks until released, so the removal below happens while the
            // handler is still running.
            released.wait_for(std::chrono::milliseconds(kQueueWaitLimitMs));
        }
        return true;
    });
    ASSERT_TRUE(queue.start());
    queue.addTimer("x", &handler, 100);
    clock.advance(100);
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::milliseconds(kQueueWaitLimitMs)),
              std::future_status::ready);

    EXPECT_TRUE(queue.removeTimer("x"));
    release.set_value();
    settleAfter(0);  // the handler has returned
    settleAfter(5000);
    EXPECT_EQ(calls, 1);
}

TEST_F(TimerQueueTest, StopRemovesEveryTimerEvenWhenTheQueueNeverRan) {
    queue.addOneShotTimer("before", &recorder, 100);
    // Stop before start must drop "before". After the restart and 1000 ms, neither timer fires.
    queue.stop();
    EXPECT_FALSE(queue.isRunning());

    ASSERT_TRUE(queue.start());
    queue.addTimer("running", &recorder, 100);
    queue.stop();
    EXPECT_FALSE(queue.isRunning());

    ASSERT_TRUE(queue.start());
    settleAfter(1000);
    EXPECT_TRUE(recorder.names().empty());
}

TEST_F(TimerQueueTest, AHandlerThatStopsItsOwnQueueReturnsAndTheThreadEndsByItself) {
    std::atomic<bool> returnedFromStop{false};
    RecordingHandler stopper(clock, [&](const std::string&, uint32_t&) {
        // The handler keeps its zero-interval timer, so only the stop ends its firings; stop must
        // return here rather than wait for the thread it runs on.
        queue.stop();
        returnedFromStop = true;
        return true;
    });
    ASSERT_TRUE(queue.start());
    queue.addTimer("stopper", &stopper, 0);
    queue.addTimer("other", &recorder, 50);
    ASSERT_TRUE(stopper.waitForFirings(1));

    // This second stop, from the test thread, must leave the queue no longer running.
    queue.stop();
    EXPECT_TRUE(returnedFromStop);
    EXPECT_FALSE(queue.isRunning());
    EXPECT_EQ(stopper.names().size(), 1u);
    EXPECT_TRUE(recorder.names().empty());
}

TEST_F(TimerQueueTest, AHandlerThatThrowsEndsItsTimerAndTheQueueGoesOn) {
    // The throw comes before RecordingHandler records anything, so names stay empty on every
    // firing. The test checks that the queue is still running after the throws.
    RecordingHandler thrower(clock, [](const std::string&, uint32_t&) -> bool {
        throw std::runtime_error("handler failed");
    });
    ASSERT_TRUE(queue.start());
    queue.addTimer("x", &thrower, 100);
    settleAfter(100);
    settleAfter(1000);
    EXPECT_TRUE(queue.isRunning());
    EXPECT_TRUE(thrower.names().empty());
}

}  // namespace

/*
 * Checks the life cycle of comn::Thread through two subclasses. WaitingThread records each hook it
 * runs and keeps its body asleep on an event until a stop is requested, so a test controls how
 * long the body lasts. OneShotThread runs a given function once and returns. Events signal when
 * the body has begun and when the exit hook has run, and each wait is limited to kWaitLimitMs so a
 * broken thread fails a test instead of hanging it. Hook names sit in a vector guarded by a mutex,
 * since the body thread writes them while the test thread reads.
 */
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Event.h"

namespace {

constexpr uint32_t kWaitLimitMs = 10000;

// Records its hooks and, in its body, waits until it is asked to stop.
class WaitingThread : public comn::Thread {
public:
    explicit WaitingThread(bool startResult = true) : m_startResult(startResult) {}
    // Stopping here makes the body, which waits on this class's events, end before those members
    // are destroyed.
    ~WaitingThread() override { stop(); }

    // The body sleeps on m_wake with no time limit, so setting it is what lets the body see a stop
    // request.
    void interrupt() override { m_wake.set(); }

    // waitAndReset clears the event, so each round of a restart test waits for a fresh entry.
    bool waitUntilBodyEntered() { return m_bodyEntered.waitAndReset(kWaitLimitMs); }
    bool waitUntilExited() { return m_exited.waitAndReset(kWaitLimitMs); }

    std::vector<std::string> hooks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hooks;
    }

    int count(const std::string& hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& h : m_hooks) {
            n += h == hook ? 1 : 0;
        }
        return n;
    }

    std::thread::id bodyThread() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bodyThread;
    }

protected:
    bool onStart() override {
        record("onStart");
        return m_startResult;
    }

    int run() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bodyThread = std::this_thread::get_id();
        }
        record("run");
        m_bodyEntered.set();
        // After every wake the stop flag is checked again, so a wake without a stop request only
        // loops back to sleep.
        while (!isStopRequested()) {
            m_wake.waitAndReset(comn::Event::kInfinite);
        }
        return 0;
    }

    void onExit() override {
        record("onExit");
        m_exited.set();
    }

private:
    void record(const char* hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hooks.push_back(hook);
    }

    const bool m_startResult;
    comn::Event m_wake;
    comn::Event m_bodyEntered;
    comn::Event m_exited;
    std::mutex m_mutex;
    std::vector<std::string> m_hooks;
    std::thread::id m_bodyThread;
};

// A thread whose body does one thing and ends by itself; its exit hook signals.
class OneShotThread : public comn::Thread {
public:
    explicit OneShotThread(std::function<void(OneShotThread&)> body) : m_body(std::move(body)) {}
    ~OneShotThread() override { stop(); }

    bool waitUntilExited() { return m_exited.waitAndReset(kWaitLimitMs); }
    using comn::Thread::stop;

protected:
    int run() override {
        m_body(*this);
        return 0;
    }
    void onExit() override { m_exited.set(); }

private:
    std::function<void(OneShotThread&)> m_body;
    comn::Event m_exited;
};

TEST(Thread, RunsItsHooksInOrderOnANewThreadUntilStopped) {
    WaitingThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitUntilBodyEntered());
    EXPECT_TRUE(thread.isRunning());
    EXPECT_NE(thread.bodyThread(), std::this_thread::get_id());

    thread.stop();

    EXPECT_FALSE(thread.isRunning());
    // onStart runs before the body and onExit after the body returns.
    EXPECT_EQ(thread.hooks(), (std::vector<std::string>{"onStart", "run", "onExit"}));
}

TEST(Thread, StartingARunningThreadMakesNoSecondThreadAndReportsTrue) {
    WaitingThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitUntilBodyEntered());

    // A second start while the body runs reports true without starting a second body.
    EXPECT_TRUE(thread.start());
    thread.stop();

    EXPECT_EQ(thread.count("run"), 1);
}

TEST(Thread, AStartHookThatRefusesSkipsTheBodyButNotTheExitHook) {
    WaitingThread thread(false);
    // start reports true even though onStart refused; the body is skipped and onExit still runs.
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitUntilExited());
    thread.stop();

    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.hooks(), (std::vector<std::string>{"onStart", "onExit"}));
}

TEST(Thread, StoppingANeverStartedThreadReturnsAtOnce) {
    WaitingThread thread;
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.hooks().empty());
}

TEST(Thread, AStoppedThreadRunsItsBodyAgainWhenRestarted) {
    WaitingThread thread;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(thread.start());
        ASSERT_TRUE(thread.waitUntilBodyEntered());
        thread.stop();
        EXPECT_FALSE(thread.isRunning());
    }
    EXPECT_EQ(thread.count("run"), 2);
}

TEST(Thread, AThreadStoppedRightAfterItsStartRunsAllOfItsHooksOrNoneAndEnds) {
    WaitingThread thread;
    // A stop right after start may come before or after the hooks run. The counts add up over
    // rounds, so after each stop every onStart must have its onExit, and run can never exceed
    // onStart.
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(thread.start());
        thread.stop();
        ASSERT_FALSE(thread.isRunning());
        ASSERT_EQ(thread.count("onStart"), thread.count("onExit"));
        ASSERT_LE(thread.count("run"), thread.count("onStart"));
    }
}

TEST(Thread, ABodyThatStopsItsOwnThreadReturnsFromStopAndEndsByItself) {
    std::atomic<bool> returnedFromStop{false};
    std::atomic<bool> restartRefused{false};
    OneShotThread thread([&](OneShotThread& self) {
        // A stop called from the body must return instead of waiting for its own thread. The start
        // after it returns true because the thread still counts as running.
        self.stop();
        returnedFromStop = true;
        restartRefused = self.start();  // a running thread is not started twice
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitUntilExited());
    EXPECT_TRUE(returnedFromStop);
    EXPECT_TRUE(restartRefused);

    thread.stop();
    EXPECT_FALSE(thread.isRunning());
}

TEST(Thread, TwoConcurrentStopsBothReturnOnlyAfterTheBodyEnded) {
    WaitingThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitUntilBodyEntered());

    std::atomic<int> stopsSeeingTheBodyEnded{0};
    auto stopper = [&] {
        thread.stop();
        // A stopper counts only if, once its own stop has returned, the exit hook was recorded
        // once and the thread no longer runs.
        if (thread.count("onExit") == 1 && !thread.isRunning()) {
            ++stopsSeeingTheBodyEnded;
        }
    };
    std::thread first(stopper);
    std::thread second(stopper);
    first.join();
    second.join();

    EXPECT_EQ(stopsSeeingTheBodyEnded, 2);
}

TEST(Thread, DestroyingAThreadWhoseBodyEndedWithoutAStopDoesNotTerminate) {
    // No subclass destructor stops this one: the base must join the finished thread.
    class BareThread : public comn::Thread {
    public:
        bool waitUntilExited() { return m_exited.waitAndReset(kWaitLimitMs); }

    protected:
        int run() override { return 0; }
        void onExit() override { m_exited.set(); }

    private:
        comn::Event m_exited;
    };
    auto thread = std::make_unique<BareThread>();
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(thread->waitUntilExited());
    // Destruction joins a thread that has already ended; a std::thread left unjoined would call
    // std::terminate.
    thread.reset();
}

TEST(Thread, AnExceptionFromTheBodyStaysInTheThreadAndTheExitHookStillRuns) {
    // The exception must be caught inside the thread: the exit hook still signals and stop still
    // returns.
    OneShotThread thread([](OneShotThread&) { throw std::runtime_error("body failed"); });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.waitUntilExited());
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
}

}  // namespace

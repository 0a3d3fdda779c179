#include "RtpSendLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TransportTestSupport.h"

namespace {

using av::RtpSendLoop;
using Clock = std::chrono::steady_clock;

/// A sender with a number of packets queued that notes every call: how many it sent,
/// in which round, and when. A held sender does not return from its calls until
/// released.
class NotingSender : public av::RtpPacedSender {
public:
    struct Call {
        int sent;
        uint64_t round;
        Clock::time_point at;
    };

    NotingSender(const RtpSendLoop& loop, int queued, bool held = false)
        : loop(loop), queued(queued), held(held) {}

    bool sendQueued(int budget) override {
        std::unique_lock<std::mutex> guard(lock);
        const int sent = std::min(budget, queued);
        queued -= sent;
        calls.push_back({sent, loop.rounds(), Clock::now()});
        changed.notify_all();
        changed.wait_for(guard, std::chrono::milliseconds(transport_test::kLongWaitMs),
                         [this] { return !held; });
        return queued > 0;
    }

    void release() {
        std::lock_guard<std::mutex> guard(lock);
        held = false;
        changed.notify_all();
    }
    /// Waits until count calls came; whether they did in time.
    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(transport_test::kLongWaitMs),
                                [&] { return calls.size() >= count; });
    }
    std::vector<Call> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }

private:
    const RtpSendLoop& loop;
    std::mutex lock;
    std::condition_variable changed;
    int queued;
    bool held;
    std::vector<Call> calls;
};

class RtpSendLoopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loop.start()); }

    void addAndWake(av::RtpPacedSender& sender) {
        loop.add(&sender);
        loop.wake(&sender);
    }

    RtpSendLoop loop;
};

// A burst leaves five packets a round, rounds at least a millisecond apart, and the
// senders due at the same time all send in the same round: one wake-up serves them.
TEST_F(RtpSendLoopTest, SendersDueTogetherSendInOneRoundFivePacketsEach) {
    // The first sender holds the loop in a round while the others become due.
    NotingSender first(loop, 1, true);
    addAndWake(first);
    ASSERT_TRUE(first.waitForCalls(1));
    std::vector<std::unique_ptr<NotingSender>> senders;
    for (int i = 0; i < 8; ++i) {
        senders.push_back(std::make_unique<NotingSender>(loop, 12));
        addAndWake(*senders.back());
    }
    first.release();

    const uint64_t firstRound = first.taken()[0].round + 1;
    for (auto& sender : senders) {
        ASSERT_TRUE(sender->waitForCalls(3));
        const auto calls = sender->taken();
        ASSERT_EQ(3u, calls.size());
        EXPECT_EQ(5, calls[0].sent);
        EXPECT_EQ(5, calls[1].sent);
        EXPECT_EQ(2, calls[2].sent);
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(firstRound + i, calls[i].round);
        }
        // A round starts a round's time after the one before started, and after it
        // ended: two rounds on, a sender's call is at least that much later.
        const auto apart =
            std::chrono::duration_cast<std::chrono::microseconds>(calls[2].at - calls[0].at);
        EXPECT_GE(apart.count(), RtpSendLoop::kRound.count());
    }
    EXPECT_EQ(firstRound + 2, loop.rounds());
    for (auto& sender : senders) {
        loop.remove(sender.get());
    }
    loop.remove(&first);
}

// Once remove returns, the sender is called no more, woken or not; remove waits
// for a call in progress.
TEST_F(RtpSendLoopTest, ARemovedSenderIsCalledNoMoreAndRemoveWaitsForItsCall) {
    NotingSender removed(loop, 100, true);
    addAndWake(removed);
    ASSERT_TRUE(removed.waitForCalls(1));
    auto removing = std::async(std::launch::async, [&] { loop.remove(&removed); });
    EXPECT_EQ(std::future_status::timeout, removing.wait_for(std::chrono::milliseconds(100)))
        << "remove returned while the sender was still sending";
    removed.release();
    ASSERT_EQ(std::future_status::ready,
              removing.wait_for(std::chrono::milliseconds(transport_test::kLongWaitMs)));

    // Rounds go on for another sender; the removed one, woken again, is not called.
    loop.wake(&removed);
    NotingSender other(loop, 20);
    addAndWake(other);
    ASSERT_TRUE(other.waitForCalls(4));
    EXPECT_EQ(1u, removed.taken().size());
    loop.remove(&other);
}

// With nothing due the loop sleeps: no rounds, no wake-ups.
TEST_F(RtpSendLoopTest, NothingDueMeansNoRounds) {
    NotingSender sender(loop, 3);
    addAndWake(sender);
    ASSERT_TRUE(sender.waitForCalls(1));
    const uint64_t after = loop.rounds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(after, loop.rounds());
    loop.remove(&sender);
}

}  // namespace

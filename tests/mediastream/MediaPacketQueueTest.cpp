/*
 * Tests MediaPacketQueue's first-in-first-out push and pop and its wake-up event: push, cancelWait
 * and clear set the event, and each timedWait or waiting pop takes it. It also covers the GOP
 * helpers, where only video or program stream packets with the key flag count as key frames, the
 * span of stamps and clear. Producer threads check that waits end on every push and that order
 * holds across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "MediaPacketQueue.h"

namespace {

// Made with make_shared, outside any pool, with only type, key flag and stamp set.
av::MediaPacketPtr makePacket(int type, bool key, int64_t pts = 0) {
    auto packet = std::make_shared<av::MediaPacket>();
    packet->setType(type);
    packet->setFlags(key ? av::MediaPacket::kKeyFrame : 0);
    packet->setPts(pts);
    return packet;
}

TEST(MediaPacketQueue, PushedPacketIsPoppedAtOnce) {
    av::MediaPacketQueue queue;
    auto packet = makePacket(av::MediaPacket::kVideo, false);
    // The first push gives 1.
    EXPECT_EQ(1, queue.push(packet));
    av::MediaPacketPtr out;
    // The packet is already queued, so the long timeout only matters if pop fails to see it.
    ASSERT_TRUE(queue.pop(out, 60000));
    EXPECT_EQ(packet, out);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(nullptr, queue.pop());
}

TEST(MediaPacketQueue, CancelWaitWakesAWaitingPopWithNothing) {
    av::MediaPacketQueue queue;
    // The cancel may land before pop starts waiting. The wake-up is kept until a wait takes it, as
    // TimedWaitWithoutEventTimesOut shows, so pop still returns false.
    std::thread canceller([&queue] { queue.cancelWait(); });
    av::MediaPacketPtr out;
    // Whether the wake-up comes before or during the wait, it ends it.
    EXPECT_FALSE(queue.pop(out, 60000));
    canceller.join();
    EXPECT_EQ(nullptr, out);
}

TEST(MediaPacketQueue, PopFromAnotherThreadGetsPacketsInOrder) {
    av::MediaPacketQueue queue;
    constexpr int kCount = 200;
    std::thread producer([&queue] {
        for (int i = 0; i < kCount; ++i) {
            queue.push(makePacket(av::MediaPacket::kVideo, false, i));
        }
    });
    int next = 0;
    // Capping attempts at 10 × kCount, each with a 1000 ms timeout, ends the loop even if packets
    // go missing.
    for (int attempts = 0; next < kCount && attempts < 10 * kCount; ++attempts) {
        av::MediaPacketPtr out;
        if (queue.pop(out, 1000)) {
            ASSERT_EQ(next, out->pts);
            ++next;
        }
    }
    producer.join();
    EXPECT_EQ(kCount, next);
}

// The consumer waits for each packet while the producer pushes the next only once
// the last was taken: a push that failed to wake it would leave the wait to time out.
TEST(MediaPacketQueue, EveryPushWakesAWaitingConsumer) {
    av::MediaPacketQueue queue;
    constexpr int kRounds = 500;
    std::atomic<int> taken{0};
    std::atomic<bool> stopped{false};
    std::thread producer([&] {
        for (int i = 0; i < kRounds && !stopped.load(); ++i) {
            // Packet i is pushed only after i packets have been taken, so each push meets a
            // consumer that is waiting or about to wait.
            while (taken.load() < i && !stopped.load()) {
                std::this_thread::yield();
            }
            queue.push(makePacket(av::MediaPacket::kVideo, false, i));
        }
    });
    // A wake-up that never came shows as a wait that ran to its time-out (the event
    // may still be found set at its end).
    constexpr int kTimeoutMs = 5000;
    int woken = 0;
    for (int i = 0; i < kRounds; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        // A wait that took the full timeout counts as a missed wake-up even when it returns true.
        const bool set = queue.timedWait(kTimeoutMs);
        if (!set ||
            std::chrono::steady_clock::now() - begin >= std::chrono::milliseconds(kTimeoutMs)) {
            break;
        }
        ++woken;
        av::MediaPacketPtr out;
        // After a wake-up a packet must be there at once, stamped with this round's number.
        if (!queue.pop(out) || out->pts != i) {
            break;
        }
        taken.store(i + 1);
    }
    // If the consumer broke out early, this frees the producer's spin so join does not hang.
    stopped.store(true);
    producer.join();
    EXPECT_EQ(kRounds, woken);
}

TEST(MediaPacketQueue, TimedWaitWithoutEventTimesOut) {
    av::MediaPacketQueue queue;
    EXPECT_FALSE(queue.timedWait(1));
    queue.cancelWait();
    EXPECT_TRUE(queue.timedWait(1));
    // The wake-up set by cancelWait served the second wait, so this third one times out.
    EXPECT_FALSE(queue.timedWait(1));  // one wake-up serves one wait
}

// removed is how many packets dropBeforeLastKeyFrame is expected to drop, and frontType is the
// type expected at the front afterwards.
struct TrimCase {
    const char* name;
    std::vector<std::pair<int, bool>> packets;  // type, key
    int removed;
    int frontType;
};

TEST(MediaPacketQueue, DropBeforeLastKeyFrameKeepsWholeGops) {
    const int V = av::MediaPacket::kVideo;
    const int A = av::MediaPacket::kAudio;
    const int P = av::MediaPacket::kProgramStream;
    // In the first case the last key frame is at index 3, so the audio unit, the first key frame
    // and its delta go and three are removed. Nothing is removed when the front is already the
    // last key frame or when no packet counts as one.
    const TrimCase cases[] = {
        {"video GOPs", {{A, false}, {V, true}, {V, false}, {V, true}, {V, false}}, 3, V},
        {"only the front is key", {{V, true}, {V, false}, {V, false}}, 0, V},
        {"no key frame", {{V, false}, {A, false}}, 0, V},
        {"a key-flagged audio unit is no GOP start", {{V, false}, {A, true}, {V, false}}, 0, V},
        {"program stream packs with the key flag",
         {{P, true}, {P, false}, {P, false}, {P, true}, {P, false}},
         3,
         P},
    };
    for (const auto& c : cases) {
        av::MediaPacketQueue queue;
        for (const auto& [type, key] : c.packets) {
            queue.push(makePacket(type, key));
        }
        EXPECT_EQ(c.removed, queue.dropBeforeLastKeyFrame()) << c.name;
        // Exactly the packets before the last key frame go; the rest remain.
        EXPECT_EQ(static_cast<int>(c.packets.size()) - c.removed, queue.size()) << c.name;
        const auto front = queue.pop();
        ASSERT_NE(nullptr, front) << c.name;
        EXPECT_EQ(c.frontType, front->type) << c.name;
        // Whenever something was dropped, the new front is the key frame that starts the kept GOP.
        if (c.removed > 0) {
            EXPECT_TRUE(front->isKeyFrame()) << c.name;
        }
    }
}

TEST(MediaPacketQueue, FindFirstKeyFrameGivesTheIndexOfTheFirstGopStart) {
    const int V = av::MediaPacket::kVideo;
    const int A = av::MediaPacket::kAudio;
    const int P = av::MediaPacket::kProgramStream;
    // index is -1 when no packet counts as a key frame.
    const struct {
        const char* name;
        std::vector<std::pair<int, bool>> packets;  // type, key
        int index;
    } cases[] = {
        {"empty", {}, -1},
        {"the front", {{V, true}, {V, false}, {V, true}}, 0},
        {"behind audio and a delta frame", {{A, false}, {V, false}, {V, true}, {V, true}}, 2},
        {"no key frame", {{V, false}, {A, false}}, -1},
        {"a key-flagged audio unit is no GOP start", {{A, true}, {V, false}, {V, true}}, 2},
        {"a program stream pack with the key flag", {{P, false}, {P, true}}, 1},
    };
    for (const auto& c : cases) {
        av::MediaPacketQueue queue;
        for (const auto& [type, key] : c.packets) {
            queue.push(makePacket(type, key));
        }
        EXPECT_EQ(c.index, queue.findFirstKeyFrame()) << c.name;
        // Searching leaves the queue unchanged.
        EXPECT_EQ(static_cast<int>(c.packets.size()), queue.size()) << c.name;
    }
}

TEST(MediaPacketQueue, PopWithoutAnOutArgumentTakesPacketsInOrderAndGivesNullWhenEmpty) {
    av::MediaPacketQueue queue;
    EXPECT_EQ(nullptr, queue.pop());
    for (int64_t pts : {1000, 2000, 3000}) {
        queue.push(makePacket(av::MediaPacket::kVideo, false, pts));
    }
    for (int64_t pts : {1000, 2000, 3000}) {
        const av::MediaPacketPtr packet = queue.pop();
        ASSERT_NE(nullptr, packet);
        EXPECT_EQ(pts, packet->pts);
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(nullptr, queue.pop());
}

TEST(MediaPacketQueue, DurationAndClear) {
    av::MediaPacketQueue queue;
    queue.push(makePacket(av::MediaPacket::kVideo, false, 1000));
    // The duration is the last stamp minus the first, so one packet gives 0 and 4600 − 1000 gives
    // 3600.
    EXPECT_EQ(0, queue.getDuration());
    queue.push(makePacket(av::MediaPacket::kVideo, false, 4600));
    EXPECT_EQ(3600, queue.getDuration());
    queue.clear();
    EXPECT_TRUE(queue.empty());
    // clear sets the wake-up event, so a consumer waiting on the emptied queue returns.
    EXPECT_TRUE(queue.timedWait(1));  // clearing wakes the consumer
}

}  // namespace

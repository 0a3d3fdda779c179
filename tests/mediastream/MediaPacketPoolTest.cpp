#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "MediaPacketPool.h"

namespace {

TEST(MediaPacketPool, AReleasedPacketComesBackEmptyWithItsRoom) {
    av::MediaPacketPool pool;
    av::MediaPacketPtr first = pool.get();
    ASSERT_TRUE(first->setData("0123456789", 10));
    first->setType(av::MediaPacket::kProgramStream);
    first->setPts(90000);
    first->setFlags(av::MediaPacket::kKeyFrame);
    first->setDuration(3600);
    const av::MediaPacket* address = first.get();
    const size_t room = first->capacity();
    first.reset();
    EXPECT_EQ(1u, pool.idleCount());

    const av::MediaPacketPtr again = pool.get();
    EXPECT_EQ(address, again.get());
    EXPECT_EQ(room, again->capacity());
    EXPECT_TRUE(again->isEmpty());
    EXPECT_EQ(0, again->size);
    EXPECT_EQ(av::MediaPacket::kVideo, again->type);
    EXPECT_EQ(0, again->pts);
    EXPECT_EQ(0, again->flags);
    EXPECT_EQ(0, again->duration);
    EXPECT_EQ(0u, pool.idleCount());
}

TEST(MediaPacketPool, KeepsNoMoreIdlePacketsThanAsked) {
    av::MediaPacketPool pool(2);
    std::vector<av::MediaPacketPtr> out;
    for (int i = 0; i < 5; ++i) {
        out.push_back(pool.get());
    }
    out.clear();
    EXPECT_EQ(2u, pool.idleCount());
}

// Sinks may hold packets past the producer's end; they are then simply freed (the
// sanitizer run shows neither a leak nor a use after free).
TEST(MediaPacketPool, PacketsOutliveTheirPool) {
    av::MediaPacketPtr kept;
    {
        av::MediaPacketPool pool;
        kept = pool.get();
        ASSERT_TRUE(kept->setData("abc", 3));
        pool.get();  // given back at once, freed with the pool
        EXPECT_EQ(1u, pool.idleCount());
    }
    EXPECT_EQ(3, kept->size);
    kept.reset();
}

// The pool goes on one thread while its packets are let go on another: the packets
// out stay whole, and each slot is freed once, by whichever comes last (the
// sanitizer runs check the freeing).
TEST(MediaPacketPool, APoolGoingWhileItsPacketsAreLetGoFreesEachOnce) {
    for (int round = 0; round < 200; ++round) {
        auto pool = std::make_unique<av::MediaPacketPool>(4);
        std::vector<av::MediaPacketPtr> out;
        for (int i = 0; i < 6; ++i) {
            out.push_back(pool->get());
            out.back()->setData("xy", 2);
        }
        out[3].reset();  // one idle when the pool goes
        int whole = 0;
        std::thread releaser([&out, &whole] {
            for (auto& packet : out) {
                if (packet && packet->size == 2 && std::memcmp(packet->data, "xy", 2) == 0) {
                    ++whole;
                }
                packet.reset();
            }
        });
        pool.reset();
        releaser.join();
        ASSERT_EQ(5, whole) << "round " << round;
    }
}

// Packets are taken on the producer's thread and let go on others.
TEST(MediaPacketPool, PacketsReleasedOnOtherThreadsComeBack) {
    av::MediaPacketPool pool(4);
    constexpr int kRounds = 2000;
    std::vector<std::thread> releasers;
    for (int t = 0; t < 3; ++t) {
        releasers.emplace_back([&pool] {
            for (int i = 0; i < kRounds; ++i) {
                av::MediaPacketPtr packet = pool.get();
                packet->setData("x", 1);
            }
        });
    }
    for (auto& thread : releasers) {
        thread.join();
    }
    EXPECT_LE(pool.idleCount(), 4u);
    EXPECT_GE(pool.idleCount(), 1u);
}

}  // namespace

#include "NotifyOutputCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NotifyOutputCache, TakeGivesTheBodiesOfADialogInTheOrderAdded) {
    gbt::NotifyOutputCache cache;
    std::string out = "untouched";
    EXPECT_FALSE(cache.take(7, out));
    EXPECT_EQ("untouched", out);
    cache.add(7, "first");
    cache.add(8, "other dialog");
    cache.add(7, "second");
    EXPECT_TRUE(cache.hasWaiting(7));
    ASSERT_TRUE(cache.take(7, out));
    EXPECT_EQ("first", out);
    ASSERT_TRUE(cache.take(7, out));
    EXPECT_EQ("second", out);
    EXPECT_FALSE(cache.take(7, out));
    EXPECT_FALSE(cache.hasWaiting(7));
    ASSERT_TRUE(cache.take(8, out));
    EXPECT_EQ("other dialog", out);
}

TEST(NotifyOutputCache, AFullQueueDropsItsOldestBody) {
    gbt::NotifyOutputCache cache;
    const int total = static_cast<int>(gbt::NotifyOutputCache::kMaxBodies) + 3;
    for (int i = 0; i < total; ++i) {
        cache.add(1, std::to_string(i));
    }
    std::vector<std::string> taken;
    std::string out;
    for (int i = 0; i < total && cache.take(1, out); ++i) {
        taken.push_back(out);
    }
    ASSERT_EQ(gbt::NotifyOutputCache::kMaxBodies, taken.size());
    EXPECT_EQ("3", taken.front());
    EXPECT_EQ(std::to_string(total - 1), taken.back());
}

TEST(NotifyOutputCache, ABodyPutBackLeavesFirstUnlessTheQueueFilledUp) {
    gbt::NotifyOutputCache cache;
    cache.add(1, "a");
    cache.add(1, "b");
    std::string out;
    ASSERT_TRUE(cache.take(1, out));
    cache.putBack(1, out);
    ASSERT_TRUE(cache.take(1, out));
    EXPECT_EQ("a", out);

    for (size_t i = 1; i < gbt::NotifyOutputCache::kMaxBodies; ++i) {
        cache.add(1, "later");
    }
    cache.putBack(1, "oldest");  // the queue is full: the oldest body goes
    ASSERT_TRUE(cache.take(1, out));
    EXPECT_EQ("b", out);
}

TEST(NotifyOutputCache, DropForgetsTheBodiesOfOneDialogOnly) {
    gbt::NotifyOutputCache cache;
    cache.add(1, "a");
    cache.add(2, "b");
    cache.drop(1);
    std::string out;
    EXPECT_FALSE(cache.take(1, out));
    EXPECT_TRUE(cache.take(2, out));
}

// What the end of the device waits for: a NOTIFY sent and not answered, or a body
// still to go, in a subscription that has not ended.
TEST(NotifyOutputCache, IsIdleOnlyOnceNoBodyWaitsAndEveryNotifySentWasAnswered) {
    gbt::NotifyOutputCache cache;
    EXPECT_TRUE(cache.waitUntilIdle(0));
    cache.sent(1);
    cache.add(1, "next");
    cache.sent(2);
    cache.drop(2);  // an ended subscription's answer never comes
    EXPECT_FALSE(cache.waitUntilIdle(0));
    std::string out;
    ASSERT_TRUE(cache.take(1, out));
    cache.sent(1);  // the next leaves before the answer to the first is noted
    cache.answered(1);
    EXPECT_FALSE(cache.waitUntilIdle(0));
    cache.answered(1);
    EXPECT_TRUE(cache.waitUntilIdle(0));

    // An answer that comes late, or twice, does not stand for a NOTIFY sent after it.
    cache.answered(1);
    cache.answered(2);
    cache.sent(1);
    cache.sent(2);
    EXPECT_FALSE(cache.waitUntilIdle(0));
}

}  // namespace

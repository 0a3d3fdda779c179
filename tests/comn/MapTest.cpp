/*
 * Checks comn::Map, a keyed map whose lookups report absence. put returns the value held before,
 * or the value just given for a new key. find and remove write their output only on success, at
 * walks entries by index in key order, and collect appends the values a predicate accepts and
 * returns how many. Shared pointers show which value object is held. A last test puts and removes
 * from four threads at once.
 */
#include "Map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Record = std::shared_ptr<std::string>;

class RecordMap : public comn::Map<std::string, Record> {};

Record record(const char* text) { return std::make_shared<std::string>(text); }

}  // namespace

TEST(Map, PutOfAPresentKeyGivesTheOldValueAndKeepsOneEntry) {
    RecordMap map;
    Record first = record("first");
    Record second = record("second");
    // A new key makes put return the value just given; a present key returns the old value and
    // stores the new one in the same entry, so index 1 is past the end.
    EXPECT_EQ(first, map.put("34020000001320000001", first));
    EXPECT_EQ(first, map.put("34020000001320000001", second));
    EXPECT_EQ(second, map.find("34020000001320000001"));
    std::string key;
    Record value;
    EXPECT_TRUE(map.at(0, key, value));
    EXPECT_FALSE(map.at(1, key, value));
}

TEST(Map, FindAndRemoveReportAbsentKeysAndLeaveTheOutputAlone) {
    RecordMap map;
    map.put("a", record("A"));
    Record out = record("unchanged");
    EXPECT_EQ(nullptr, map.find("b"));
    EXPECT_FALSE(map.find("b", out));
    EXPECT_FALSE(map.remove("b", out));
    EXPECT_EQ("unchanged", *out);

    EXPECT_TRUE(map.remove("a", out));
    EXPECT_EQ("A", *out);  // the removed value stays alive in the caller's hands
    EXPECT_FALSE(map.find("a", out));
}

TEST(Map, AtAndCollectWalkInKeyOrder) {
    RecordMap map;
    map.put("c", record("3"));
    map.put("a", record("1"));
    map.put("b", record("2"));
    std::string key;
    Record value;
    ASSERT_TRUE(map.at(0, key, value));
    EXPECT_EQ("a", key);
    ASSERT_TRUE(map.at(2, key, value));
    EXPECT_EQ("c", key);
    EXPECT_EQ("3", *value);

    std::vector<Record> out{record("kept")};
    // collect appends after what out already holds and returns only how many it added, 2, skipping
    // "2".
    EXPECT_EQ(2, map.collect([](const Record& r) { return *r != "2"; }, out));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ("kept", *out[0]);
    EXPECT_EQ("1", *out[1]);
    EXPECT_EQ("3", *out[2]);

    map.clear();
    EXPECT_FALSE(map.at(0, key, value));
}

TEST(Map, ConcurrentPutsAndRemovesLoseNoEntry) {
    comn::Map<int, int> map;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&map, t] {
            for (int i = 0; i < 1000; ++i) {
                const int key = t * 1000 + i;
                map.put(key, key);
                if (i % 2 == 1) {
                    int removed = 0;
                    map.remove(key, removed);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<int> all;
    // Each thread keeps its even i, 500 keys, and removes its odd ones: 4 × 500 = 2000 values, all
    // even because each value equals its key.
    EXPECT_EQ(2000, map.collect([](int) { return true; }, all));
    for (int value : all) {
        EXPECT_EQ(0, value % 2);
    }
}

/*
 * Tests GbtMediaDeviceMap, which holds shared devices keyed by device ID. The tests cover
 * inserting and replacing, lookup by ID, channel index or talk ID, removal by object identity,
 * access by position, and building the catalog. The fixture's three channels have key order,
 * channel index order and insertion order all different, so each test can tell which order a
 * method follows. The last test reads catalogs while another thread keeps renaming a channel and
 * checks that every name is copied whole.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CGbtMediaDevice.h"
#include "GbtMediaDeviceMap.h"

namespace {

using gbt::CGbtMediaDevice;
using gbt::GbtMediaDeviceExPtr;
using gbt::GbtMediaDeviceMap;

constexpr const char* kAgentId = "34020000001110000001";

// Gives the device its index and ID, then an entry named "Camera <index>" with status 1 and an
// optional parent and talk ID. strncpy into the zeroed fields, one byte short of their size, keeps
// each string terminated.
GbtMediaDeviceExPtr makeDevice(int index, const std::string& id, const char* talkId = nullptr,
                               const char* parent = "") {
    auto device = std::make_shared<CGbtMediaDevice>();
    device->setChannelIndex(index);
    device->setDeviceId(id.c_str());
    GBT_CatalogItem item{};
    std::strncpy(item.DeviceID, id.c_str(), sizeof(item.DeviceID) - 1);
    std::strncpy(item.ParentID, parent, sizeof(item.ParentID) - 1);
    std::snprintf(item.Name, sizeof(item.Name), "Camera %d", index);
    item.Status = 1;
    device->setCatalogItem(&item, talkId);
    return device;
}

// Three channels whose key order differs from their index order.
class MediaDeviceMapTest : public ::testing::Test {
protected:
    // The devices are put in the order 3, 1, 2, which differs from key order (1, 2, 3) and from
    // index order (cam2 = 0, cam3 = 1, cam1 = 2).
    void SetUp() override {
        map.put("34020000001320000003", cam3);
        map.put("34020000001320000001", cam1);
        map.put("34020000001320000002", cam2);
    }

    // cam1 is the only device with a talk ID; cam3 is the only one with its own parent.
    GbtMediaDeviceExPtr cam1 = makeDevice(2, "34020000001320000001", "34020000001370000001");
    GbtMediaDeviceExPtr cam2 = makeDevice(0, "34020000001320000002");
    GbtMediaDeviceExPtr cam3 =
        makeDevice(1, "34020000001320000003", nullptr, "34020000002000000009");
    GbtMediaDeviceMap map;
};

// put returns the device it replaced when the key already exists, and otherwise the device just
// stored.
TEST_F(MediaDeviceMapTest, PutReturnsTheNewDeviceOrTheOneItReplaced) {
    auto other = makeDevice(7, "34020000001320000001");
    EXPECT_EQ(cam1, map.put("34020000001320000001", other));
    EXPECT_EQ(other, map.find(std::string("34020000001320000001")));
    auto fresh = makeDevice(8, "34020000001320000008");
    EXPECT_EQ(fresh, map.put("34020000001320000008", fresh));
}

// putNew refuses a device whose ID is already a key or whose channel index is already used (index
// 1 belongs to cam3), and it refuses a null device. The first two cases store nothing, so the
// third does not clash with them.
TEST_F(MediaDeviceMapTest, PutNewRefusesATakenIdOrChannelIndex) {
    const struct {
        const char* name;
        int index;
        const char* id;
        bool put;
    } cases[] = {
        {"taken ID, free index", 9, "34020000001320000001", false},
        {"free ID, taken index", 1, "34020000001320000009", false},
        {"both free", 9, "34020000001320000009", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice(c.index, c.id);
        EXPECT_EQ(c.put, map.putNew(c.id, device));
        EXPECT_EQ(c.put, map.find(std::string(c.id)) == device);
    }
    EXPECT_FALSE(map.putNew("34020000001320000010", nullptr));
}

// takeDevice compares pointers: a twin with the same ID and index is not removed, and taking cam1
// a second time returns null.
TEST_F(MediaDeviceMapTest, TakeDeviceFindsTheEntryByIdentityOnly) {
    auto twin = makeDevice(2, "34020000001320000001");  // same ID and index, other object
    EXPECT_EQ(nullptr, map.takeDevice(twin.get()));
    EXPECT_EQ(nullptr, map.takeDevice(nullptr));
    EXPECT_EQ(cam1, map.takeDevice(cam1.get()));
    EXPECT_EQ(nullptr, map.find(std::string("34020000001320000001")));
    EXPECT_EQ(nullptr, map.takeDevice(cam1.get()));
    EXPECT_EQ(cam3, map.find(std::string("34020000001320000003")));
}

// find(index, id) tries the ID first; for example index 0 would give cam2, but ID …01 is present,
// so the result is cam1. Only an absent or null ID falls back to the index. findByIndex also
// returns the key through its pointer, which may be null.
TEST_F(MediaDeviceMapTest, FindByIdFallsBackToTheChannelIndex) {
    const struct {
        const char* name;
        int index;
        const char* id;
        GbtMediaDeviceExPtr expected;
    } cases[] = {
        {"present ID wins over the index", 0, "34020000001320000001", cam1},
        {"absent ID uses the index", 1, "34020000001320000099", cam3},
        {"null ID uses the index", 2, nullptr, cam1},
        {"neither", 5, "34020000001320000099", nullptr},
        {"negative index", -1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, map.find(c.index, c.id));
    }
    std::string id;
    EXPECT_EQ(cam2, map.findByIndex(0, &id));
    EXPECT_EQ("34020000001320000002", id);
    EXPECT_EQ(cam2, map.findByIndex(0, nullptr));
}

// Only an exact match of a device ID or talk ID is found, so the 19-character prefix of cam1's
// talk ID gives null, as do "" and nullptr.
TEST_F(MediaDeviceMapTest, FindByIdOrTalkIdMatchesEitherExactly) {
    EXPECT_EQ(cam1, map.findByIdOrTalkId("34020000001370000001"));
    EXPECT_EQ(cam2, map.findByIdOrTalkId("34020000001320000002"));
    EXPECT_EQ(nullptr, map.findByIdOrTalkId("3402000000137000000"));
    EXPECT_EQ(nullptr, map.findByIdOrTalkId(""));
    EXPECT_EQ(nullptr, map.findByIdOrTalkId(nullptr));
}

// getChannelIndex looks up device IDs only, so cam1's talk ID gets the fallback value.
TEST_F(MediaDeviceMapTest, ChannelIndexOfAnIdOrTheFallback) {
    EXPECT_EQ(1, map.getChannelIndex("34020000001320000003", -1));
    EXPECT_EQ(-1, map.getChannelIndex("34020000001370000001", -1));
    EXPECT_EQ(-2, map.getChannelIndex(nullptr, -2));
}

// at counts positions in key order: 0 is …01 (cam1) and 2 is …03 (cam3). getKeys appends to the
// vector, keeping "kept", and returns 3.
TEST_F(MediaDeviceMapTest, EntriesByPositionInKeyOrder) {
    std::string id;
    GbtMediaDeviceExPtr device;
    ASSERT_TRUE(map.at(0, id, device));
    EXPECT_EQ("34020000001320000001", id);
    EXPECT_EQ(cam1, device);
    ASSERT_TRUE(map.at(2, id, device));
    EXPECT_EQ(cam3, device);
    EXPECT_FALSE(map.at(3, id, device));
    EXPECT_FALSE(map.at(-1, id, device));

    std::vector<std::string> keys{"kept"};
    EXPECT_EQ(3, map.getKeys(keys));
    EXPECT_EQ((std::vector<std::string>{"kept", "34020000001320000001", "34020000001320000002",
                                        "34020000001320000003"}),
              keys);
}

// Three channels plus cam1's talk sub-device give 4 entries in key order. An empty parent becomes
// the agent ID with Parental 0, cam3 keeps its own parent, and the talk entry's parent is its
// channel with Parental 1. With a null agent ID, the empty parent stays empty.
TEST_F(MediaDeviceMapTest, CatalogListsEachChannelThenItsTalkSubDevice) {
    std::vector<GBT_CatalogItem> items;
    ASSERT_EQ(4, map.getCatalogItems(items, kAgentId));
    ASSERT_EQ(4u, items.size());
    const struct {
        const char* id;
        const char* parent;
        int parental;
        const char* name;
    } expected[] = {
        {"34020000001320000001", kAgentId, 0, "Camera 2"},
        {"34020000001370000001", "34020000001320000001", 1, "Camera 2"},
        {"34020000001320000002", kAgentId, 0, "Camera 0"},
        {"34020000001320000003", "34020000002000000009", 0, "Camera 1"},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(expected[i].id, items[i].DeviceID);
        EXPECT_STREQ(expected[i].parent, items[i].ParentID);
        EXPECT_EQ(expected[i].parental, items[i].Parental);
        EXPECT_STREQ(expected[i].name, items[i].Name);
    }

    items.clear();
    EXPECT_EQ(4, map.getCatalogItems(items, nullptr));
    EXPECT_STREQ("", items[0].ParentID);
    EXPECT_STREQ("34020000001320000001", items[1].ParentID);
}

// Catalog answers run on the SIP thread while the application renames channels:
// every copied name is one the application wrote, whole.
TEST_F(MediaDeviceMapTest, CatalogCopiesAreNeverTornByConcurrentWrites) {
    // The writer alternates a 127-character name and a 3-character name, and clears cam2's talk ID
    // every third pass. Every name read back for cam2 or its talk entry must be one of the two
    // names or the initial "Camera 0".
    const std::string names[] = {std::string(127, 'a'), std::string(3, 'b')};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            cam2->setName(names[i % 2].c_str());
            GBT_CatalogItem item{};
            std::strcpy(item.DeviceID, "34020000001320000002");
            std::strcpy(item.Name, names[(i + 1) % 2].c_str());
            cam2->setCatalogItem(&item, i % 3 == 0 ? "" : "34020000001370000002");
        }
        done = true;
    });
    std::set<std::string> seen;
    for (int round = 0; round < 2000 && !done; ++round) {
        std::vector<GBT_CatalogItem> items;
        map.getCatalogItems(items, kAgentId);
        for (const auto& item : items) {
            const std::string id = item.DeviceID;
            if (id == "34020000001320000002" || id == "34020000001370000002") {
                seen.insert(item.Name);
            }
        }
    }
    writer.join();
    for (const auto& name : seen) {
        EXPECT_TRUE(name == names[0] || name == names[1] || name == "Camera 0") << name;
    }
}

}  // namespace

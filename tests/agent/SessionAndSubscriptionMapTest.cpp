// The agent's maps of media sessions and subscriptions: which sessions the agent
// ends for a device, and the order in which it takes entries out.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CGbtMediaDevice.h"
#include "MediaSessionMap.h"
#include "SubscriptionCatalog.h"
#include "SubscriptionPosition.h"

namespace {

using gbt::MediaSessionPtr;

// Only these two devices get sessions; the third id in the cases matches none of them.
constexpr const char* kCamera1 = "34020000001320000011";
constexpr const char* kCamera2 = "34020000001320000012";

class MediaSessionMapTest : public ::testing::Test {
protected:
    // Five sessions are added out of handle order: 5 and 3 play, 4 playback, 1 download and 2
    // talk, with only handle 3 on camera2. The results then come back sorted by handle.
    void SetUp() override {
        camera1->setDeviceId(kCamera1);
        camera2->setDeviceId(kCamera2);
        add(5, camera1, SessionInfo::kPlay);
        add(3, camera2, SessionInfo::kPlay);
        add(4, camera1, SessionInfo::kPlayback);
        add(1, camera1, SessionInfo::kDownload);
        add(2, camera1, SessionInfo::kTalk);
    }

    void add(gbt::InviteHandle handle, const gbt::GbtMediaDeviceExPtr& device, int operation) {
        auto session = std::make_shared<gbt::MediaSession>();
        SessionInfo info;
        info.operation = operation;
        session->setSessionInfo(info);
        // Opening the session before putting it gives it the handle and device that the map's
        // queries filter on.
        session->open(handle, device);
        map.put(handle, session);
    }

    static std::vector<gbt::InviteHandle> handles(const std::vector<MediaSessionPtr>& sessions) {
        std::vector<gbt::InviteHandle> out;
        for (const MediaSessionPtr& session : sessions) {
            out.push_back(session->getHandle());
        }
        return out;
    }

    gbt::GbtMediaDeviceExPtr camera1 = std::make_shared<gbt::CGbtMediaDevice>();
    gbt::GbtMediaDeviceExPtr camera2 = std::make_shared<gbt::CGbtMediaDevice>();
    gbt::MediaSessionMap map;
};

TEST_F(MediaSessionMapTest, LiveAndRecordSessionsAreCollectedByDeviceAndTalkByNeither) {
    // A null or empty id matches every device. Play counts as live, while playback and download
    // count as record. Talk (handle 2) is in neither list. For example, kCamera1 gives live {5}
    // and record {1, 4}.
    const struct {
        const char* deviceId;
        std::vector<gbt::InviteHandle> live;
        std::vector<gbt::InviteHandle> record;
    } cases[] = {
        {"", {3, 5}, {1, 4}}, {nullptr, {3, 5}, {1, 4}},        {kCamera1, {5}, {1, 4}},
        {kCamera2, {3}, {}},  {"34020000001320000099", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId != nullptr ? c.deviceId : "null");
        std::vector<MediaSessionPtr> live;
        std::vector<MediaSessionPtr> record;
        // The returned count must equal the number of sessions written to the vector.
        EXPECT_EQ(static_cast<int>(c.live.size()), map.getLiveSessions(c.deviceId, live));
        EXPECT_EQ(static_cast<int>(c.record.size()), map.getRecordSessions(c.deviceId, record));
        EXPECT_EQ(c.live, handles(live));
        EXPECT_EQ(c.record, handles(record));
    }
}

TEST_F(MediaSessionMapTest, EntriesAreTakenOutInHandleOrderUntilNoneIsLeft) {
    // The first remove finds handle 4, and the second finds nothing.
    EXPECT_TRUE(map.remove(4));
    EXPECT_FALSE(map.remove(4));
    std::vector<gbt::InviteHandle> taken;
    MediaSessionPtr session;
    // takeFirst gives the lowest handle left each time and returns false once the map is empty.
    while (map.takeFirst(session)) {
        taken.push_back(session->getHandle());
    }
    EXPECT_EQ((std::vector<gbt::InviteHandle>{1, 2, 3, 5}), taken);
    // A handle that has been taken out can no longer be found.
    EXPECT_EQ(nullptr, map.find(1));
}

TEST(MediaSessionTest, CloseEndsAnOpenSessionOnceAndTheSessionKeepsItsDevice) {
    gbt::GbtMediaDeviceExPtr camera = std::make_shared<gbt::CGbtMediaDevice>();
    camera->setDeviceId(kCamera1);
    gbt::MediaSession session;
    // Closing a session that was never opened leaves it closed.
    session.close();
    EXPECT_FALSE(session.isOpened());
    EXPECT_TRUE(session.open(7, camera));
    EXPECT_TRUE(session.isOpened());
    EXPECT_EQ(kCamera1, session.getDeviceId());
    session.close();
    // A second close changes nothing, and the device is still kept after the session is closed.
    session.close();
    EXPECT_FALSE(session.isOpened());
    EXPECT_EQ(camera, session.getDevice());
}

TEST(SubscriptionMapTest, TheFirstSubscriptionByIdIsTakenFirst) {
    gbt::SubscriptionCatalogMap map;
    // The ids go in as 9, 4, 6; take(6) removes 6 by id, so takeFirst then gives the rest in
    // ascending order: 4, 9.
    for (int id : {9, 4, 6}) {
        gbt::SubscriptionCatalog record;
        record.subscriptionId = id;
        map.put(id, record);
    }
    gbt::SubscriptionCatalog out;
    EXPECT_TRUE(map.take(6, out));
    EXPECT_EQ(6, out.subscriptionId);
    EXPECT_FALSE(map.take(6, out));
    std::vector<int> order;
    while (map.takeFirst(out)) {
        order.push_back(out.subscriptionId);
    }
    EXPECT_EQ((std::vector<int>{4, 9}), order);
}

TEST(PositionIntervalTest, IntervalsAreBoundedToOneSecondAndAnHour) {
    const struct {
        int seconds;
        uint32_t ms;
    } cases[] = {{-5, 1000}, {0, 1000}, {1, 1000}, {5, 5000}, {3600, 3600000}, {99999, 3600000}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.ms, gbt::positionIntervalMs(c.seconds)) << c.seconds;
    }
}

}  // namespace

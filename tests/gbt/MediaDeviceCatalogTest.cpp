/*
 * Unit tests for how CGbtMediaDevice keeps its catalog entry, position, device info, talk ID and
 * talk audio format. setCatalogItem merges an incoming entry with what the device already holds:
 * its address, its parent, an earlier position and the talk ID. Each test sets state through
 * setters, then reads it back through copyCatalogItem, getPosition, makeCatalogItem or
 * copyDeviceInfo and compares field by field. Other tests check that text is cut to its array,
 * that null records are ignored, and that status and position callbacks reach only a handler that
 * is still registered.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CGbtMediaDevice.h"
#include "GbtCodes.h"

namespace {

using gbt::CGbtMediaDevice;

constexpr const char* kChannelId = "34020000001320000001";
constexpr const char* kTalkId = "34020000001370000001";

// Builds a zeroed entry with a fixed name, port 5060, status 1 and coordinates; strcpy needs every
// argument to fit its field.
GBT_CatalogItem makeItem(const char* id, const char* ip = "", const char* parent = "") {
    GBT_CatalogItem item{};
    std::strcpy(item.DeviceID, id);
    std::strcpy(item.Name, "Gate");
    std::strcpy(item.IPAddress, ip);
    std::strcpy(item.ParentID, parent);
    item.Port = 5060;
    item.Status = 1;
    item.Longitude = 116.397128;
    item.Latitude = 39.916527;
    return item;
}

// The IP and port travel together: when the entry has no IP, both come from the device, so the
// entry's 5060 becomes the device's port, or 0 when the device has no address.
TEST(MediaDeviceCatalog, EntryGetsTheDeviceAddressAndParentOnlyWhereItHasNone) {
    const struct {
        const char* name;
        const char* itemIp;
        const char* itemParent;
        const char* deviceIp;
        uint16_t devicePort;
        const char* deviceParent;
        const char* ip;
        uint16_t port;
        const char* parent;
        // The expected Parental flag is 1 only in the cases where the parent was taken from the
        // device.
        int parental;
    } cases[] = {
        {"nothing set on the device", "", "", "", 0, nullptr, "", 0, "", 0},
        {"device address fills an empty IP", "", "", "10.0.0.7", 8000, nullptr, "10.0.0.7", 8000,
         "", 0},
        {"entry's own IP and port stay", "10.0.0.9", "", "10.0.0.7", 8000, nullptr, "10.0.0.9",
         5060, "", 0},
        {"device parent fills an empty parent", "", "", "", 0, "34020000002000000001", "", 0,
         "34020000002000000001", 1},
        {"entry's own parent stays", "", "34020000002000000009", "", 0, "34020000002000000001", "",
         0, "34020000002000000009", 0},
        {"a parent equal to the entry's ID is not taken", "", "", "", 0, kChannelId, "", 0, "", 0},
        {"a long parent is cut to a device ID", "", "", "", 0, "3402000000200000000123", "", 0,
         "34020000002000000001", 1},
    };
    // Each case uses a fresh device, so an address or parent set by an earlier case cannot leak
    // into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CGbtMediaDevice device;
        device.setAddress(c.deviceIp, c.devicePort);
        device.setParentId(c.deviceParent);
        const GBT_CatalogItem item = makeItem(kChannelId, c.itemIp, c.itemParent);
        // setCatalogItem returns 0 for an accepted entry; a null entry gives 22, as checked
        // further down.
        EXPECT_EQ(0, device.setCatalogItem(&item, nullptr));
        GBT_CatalogItem stored{};
        device.copyCatalogItem(&stored);
        EXPECT_STREQ(c.ip, stored.IPAddress);
        EXPECT_EQ(c.port, stored.Port);
        EXPECT_STREQ(c.parent, stored.ParentID);
        EXPECT_EQ(c.parental, stored.Parental);
        EXPECT_STREQ("Gate", stored.Name);
    }
}

// A catalog entry replaces the ID, longitude and latitude of the stored position and stamps a new
// time, but keeps the speed, direction and altitude from the earlier updatePosition.
TEST(MediaDeviceCatalog, EntryMovesThePositionAndKeepsSpeedDirectionAndAltitude) {
    CGbtMediaDevice device;
    GBT_MobilePosition moving{};
    moving.Speed = 12.5;
    moving.Direction = 90;
    moving.Altitude = 40;
    device.updatePosition(&moving);

    // The time is read inside setCatalogItem, so the test can only check that it falls between
    // clock reads taken just before and just after the call.
    const int64_t before = gbtTimeNow();
    const GBT_CatalogItem item = makeItem(kChannelId);
    device.setCatalogItem(&item, nullptr);
    const int64_t after = gbtTimeNow();

    GBT_MobilePosition position{};
    device.getPosition(&position);
    EXPECT_STREQ(kChannelId, position.DeviceID);
    EXPECT_DOUBLE_EQ(116.397128, position.Longitude);
    EXPECT_DOUBLE_EQ(39.916527, position.Latitude);
    EXPECT_GE(position.Time, before);
    EXPECT_LE(position.Time, after);
    EXPECT_DOUBLE_EQ(12.5, position.Speed);
    EXPECT_DOUBLE_EQ(90, position.Direction);
    EXPECT_DOUBLE_EQ(40, position.Altitude);
}

// For the talk ID, nullptr keeps the stored value and "" clears it; while it is set,
// makeCatalogItem builds a sub-device entry whose parent is the device ID, with Parental 1 and the
// channel's name, IP and status.
TEST(MediaDeviceCatalog, TalkIdIsKeptByNullClearedByEmptyAndGivesTheSubDeviceEntry) {
    CGbtMediaDevice device;
    device.setDeviceId(kChannelId);
    const GBT_CatalogItem item = makeItem(kChannelId, "10.0.0.9");
    GBT_CatalogItem talk{};

    device.setCatalogItem(&item, kTalkId);
    EXPECT_TRUE(device.hasTalkId());
    EXPECT_STREQ(kTalkId, device.getTalkId());
    ASSERT_TRUE(device.makeCatalogItem(&talk));
    EXPECT_STREQ(kTalkId, talk.DeviceID);
    EXPECT_STREQ(kChannelId, talk.ParentID);
    EXPECT_EQ(1, talk.Parental);
    EXPECT_STREQ("Gate", talk.Name);
    EXPECT_STREQ("10.0.0.9", talk.IPAddress);
    EXPECT_EQ(1, talk.Status);

    device.setCatalogItem(&item, nullptr);
    EXPECT_TRUE(device.hasTalkId());
    EXPECT_STREQ(kTalkId, device.getTalkId());

    device.setCatalogItem(&item, "");
    EXPECT_FALSE(device.hasTalkId());
    // The output is filled with 0x5A so that any write by a failing makeCatalogItem would show.
    std::memset(&talk, 0x5A, sizeof(talk));
    EXPECT_FALSE(device.makeCatalogItem(&talk));
    EXPECT_EQ(0x5A, static_cast<unsigned char>(talk.DeviceID[0]));  // untouched
}

// Both 22-character IDs are cut to the first 20: "3402000000137000000188" becomes
// "34020000001370000001".
TEST(MediaDeviceCatalog, SubDeviceIdsLongerThanADeviceIdAreCut) {
    CGbtMediaDevice device;
    device.setDeviceId("3402000000132000000199");
    const GBT_CatalogItem item = makeItem(kChannelId);
    device.setCatalogItem(&item, "3402000000137000000188");
    GBT_CatalogItem talk{};
    ASSERT_TRUE(device.makeCatalogItem(&talk));
    EXPECT_STREQ("34020000001370000001", talk.DeviceID);
    EXPECT_STREQ("34020000001320000001", talk.ParentID);
}

// The 200-character name is stored as its first 127 characters; the next setName(nullptr) leaves
// "Lobby" in place.
TEST(MediaDeviceCatalog, NameIsCutTo127CharactersAndNullIsIgnored) {
    CGbtMediaDevice device;
    const std::string longName(200, 'n');
    device.setName(longName.c_str());
    GBT_CatalogItem stored{};
    device.copyCatalogItem(&stored);
    EXPECT_EQ(longName.substr(0, 127), stored.Name);

    device.setName("Lobby");
    device.setName(nullptr);
    device.copyCatalogItem(&stored);
    EXPECT_STREQ("Lobby", stored.Name);
}

// The application's records are plain arrays: a text that fills its field with no
// NUL must end at the field, not run into the next one.
TEST(MediaDeviceCatalog, TextsWithoutTheirEndAreCutAtTheField) {
    // Every byte of the entry is set to 'x', so no text field has a terminating NUL; each string
    // read back must be one shorter than its field.
    CGbtMediaDevice device;
    GBT_CatalogItem item{};
    std::memset(&item, 'x', sizeof(item));
    item.Status = 1;
    device.setCatalogItem(&item, nullptr);
    GBT_CatalogItem stored{};
    device.copyCatalogItem(&stored);
    EXPECT_EQ(static_cast<size_t>(GBT_ID_SIZE - 1), strlen(stored.DeviceID));
    EXPECT_EQ(static_cast<size_t>(GBT_TEXT_SIZE - 1), strlen(stored.Name));
    EXPECT_EQ(static_cast<size_t>(GBT_IP_SIZE - 1), strlen(stored.IPAddress));
    EXPECT_EQ(static_cast<size_t>(GBT_TEXT_SIZE - 1), strlen(stored.Password));
    GBT_MobilePosition position{};
    device.getPosition(&position);
    EXPECT_EQ(static_cast<size_t>(GBT_ID_SIZE - 1), strlen(position.DeviceID));

    // The device info gets the same check; Channel is reset so it can be compared, and
    // copyDeviceInfo must match getDeviceInfo byte for byte.
    GBT_DeviceInfo info;
    std::memset(&info, 'y', sizeof(info));
    info.Channel = 4;
    device.setDeviceInfo(&info);
    GBT_DeviceInfo copy{};
    device.copyDeviceInfo(&copy);
    EXPECT_EQ(static_cast<size_t>(GBT_TEXT_SIZE - 1), strlen(copy.Name));
    EXPECT_EQ(static_cast<size_t>(GBT_TEXT_SIZE - 1), strlen(copy.Firmware));
    EXPECT_EQ(4, copy.Channel);
    EXPECT_EQ(0, std::memcmp(&copy, device.getDeviceInfo(), sizeof(copy)));

    // A position with no NUL in its ID must also come back cut to GBT_ID_SIZE - 1 characters.
    GBT_MobilePosition moved;
    std::memset(&moved, 'z', sizeof(moved));
    device.updatePosition(&moved);
    device.getPosition(&position);
    EXPECT_EQ(static_cast<size_t>(GBT_ID_SIZE - 1), strlen(position.DeviceID));
}

// Null records must change nothing: with a null entry, "" does not clear the talk ID, and the
// stored entry still has the channel ID.
TEST(MediaDeviceCatalog, NullRecordsChangeNothing) {
    CGbtMediaDevice device;
    const GBT_CatalogItem item = makeItem(kChannelId);
    device.setCatalogItem(&item, kTalkId);
    EXPECT_EQ(22, device.setCatalogItem(nullptr, ""));
    EXPECT_TRUE(device.hasTalkId());
    device.setDeviceInfo(nullptr);
    device.updatePosition(nullptr);
    device.getPosition(nullptr);
    device.copyCatalogItem(nullptr);
    EXPECT_FALSE(device.makeCatalogItem(nullptr));
    GBT_CatalogItem stored{};
    device.copyCatalogItem(&stored);
    EXPECT_STREQ(kChannelId, stored.DeviceID);
}

// Writes each callback as a string in call order. The speed is formatted by std::to_string, so a
// speed of 4 appears as "4.000000".
class RecordingHandler : public gbt::GbtMediaDeviceHandler {
public:
    void onDeviceStatusChanged(gbt::GbtMediaDevice* device, bool online) override {
        calls.push_back(std::string(online ? "online:" : "offline:") + device->getDeviceId());
    }
    void onDevicePositionChanged(gbt::GbtMediaDevice* device,
                                 const GBT_MobilePosition* position) override {
        calls.push_back(std::string("position:") + device->getDeviceId() + ":" +
                        std::to_string(position->Speed));
    }
    std::vector<std::string> calls;
};

// The online change and position update made before a handler is registered must produce no calls.
// After detachCallbacks, setOnline still changes the state but adds no third call.
TEST(MediaDeviceCatalog, OnlineAndPositionAreStoredAndReachOnlyARegisteredHandler) {
    CGbtMediaDevice device;
    device.setDeviceId(kChannelId);
    GBT_MobilePosition position{};
    position.Speed = 3;

    device.setOnline(true);
    device.updatePosition(&position);
    EXPECT_TRUE(device.isOnline());

    RecordingHandler handler;
    device.setHandler(&handler);
    device.setOnline(false);
    EXPECT_FALSE(device.isOnline());
    position.Speed = 4;
    device.updatePosition(&position);
    GBT_MobilePosition stored{};
    device.getPosition(&stored);
    EXPECT_DOUBLE_EQ(4, stored.Speed);
    EXPECT_EQ((std::vector<std::string>{std::string("offline:") + kChannelId,
                                        std::string("position:") + kChannelId + ":4.000000"}),
              handler.calls);

    device.detachCallbacks();
    device.setOnline(true);
    EXPECT_EQ(2u, handler.calls.size());
}

// A new device starts with PCMA, 1 channel at 8000 Hz. A negative codec, or a channel count or
// sample rate of zero or below, is refused and leaves the format as it was; codec 0 is accepted.
TEST(MediaDeviceCatalog, TalkAudioFormatRefusesImpossibleValues) {
    CGbtMediaDevice device;
    const MAudioFormat initial = device.getAudioFormat();
    EXPECT_EQ(MCODEC_PCMA, initial.codec);
    EXPECT_EQ(1, initial.channels);
    EXPECT_EQ(8000, initial.sampleRate);

    const struct {
        int codec, channels, sampleRate;
        bool taken;
    } cases[] = {
        {-1, 1, 8000, false},       {MCODEC_PCMU, 0, 8000, false},
        {MCODEC_PCMU, 1, 0, false}, {MCODEC_PCMU, 1, -8000, false},
        {0, 1, 8000, true},         {MCODEC_PCMU, 2, 16000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codec) + "," + std::to_string(c.channels) + "," +
                     std::to_string(c.sampleRate));
        // The format is read again in each pass because accepted cases change it, and a refused
        // case must leave whatever the previous case stored.
        const MAudioFormat before = device.getAudioFormat();
        EXPECT_EQ(c.taken, device.setAudioFormat(c.codec, c.channels, c.sampleRate));
        const MAudioFormat after = device.getAudioFormat();
        const MAudioFormat expected =
            c.taken ? MAudioFormat{c.codec, c.channels, c.sampleRate} : before;
        EXPECT_EQ(expected.codec, after.codec);
        EXPECT_EQ(expected.channels, after.channels);
        EXPECT_EQ(expected.sampleRate, after.sampleRate);
    }
}

}  // namespace

// Bodies written by the encoders and read back by the decoders of the other
// direction give back the records they were made of.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "GbtCodes.h"
#include "GbtDecoder.h"
#include "GbtEncoder.h"
#include "GbtNames.h"
#include "ManscdpTestSupport.h"

namespace {

using namespace manscdp_test;

// Derives from ChinaTimeZone, so each test runs at UTC+8 and a time written as local text reads
// back as the same int64 (kTime is written as 2023-11-15T06:13:20).
class RoundTrip : public ChinaTimeZone {
protected:
    /// Encodes record under a head with deviceId, decodes the body and compares
    /// the result with expected byte by byte.
    template <typename Record>
    static void expectRoundTrip(const char* what, int type, const char* deviceId,
                                const Record& record, gbt::BodyEncoder<Record> encode,
                                bool (*decode)(const tinyxml2::XMLDocument&, Record*),
                                const Record& expected) {
        // Starts from all-zero bytes, so any field gbtCmdInit leaves alone is zero rather than
        // stack garbage.
        GBT_Cmd cmd = zeroed<GBT_Cmd>();
        // The head's type, SN and texts only shape the body; they never enter the comparison,
        // which covers the decoded record alone.
        gbtCmdInit(&cmd, type, 5, "Any", deviceId);
        std::string body;
        gbt::encodeManscdp<Record>(body, cmd, record, encode);
        // An empty complaint means xmllint found the body well-formed, which catches texts such as
        // "R&D lobby" written without escaping; EXPECT lets the decode below still run and report.
        EXPECT_EQ(xmllintComplaint(body), "") << what;
        // The decode target is zeroed like every expected record here, so bytes the decoder never
        // writes, such as the tail after a string's terminator, compare equal in the memcmp.
        Record decoded = zeroed<Record>();
        EXPECT_TRUE(decode(*parse(body), &decoded)) << what;
        // A byte-for-byte match needs every double to come back bit-identical, e.g. 116.397128
        // must be written in a form that parses to the same double; the body is printed to show
        // what was sent.
        EXPECT_EQ(std::memcmp(&decoded, &expected, sizeof(Record)), 0) << what << "\n" << body;
    }

    // For records whose every field the body carries back, the input itself is the expected
    // result.
    template <typename Record>
    static void expectRoundTrip(const char* what, int type, const char* deviceId,
                                const Record& record, gbt::BodyEncoder<Record> encode,
                                bool (*decode)(const tinyxml2::XMLDocument&, Record*)) {
        expectRoundTrip(what, type, deviceId, record, encode, decode, record);
    }
};

// 20 digits, the longest ID the ID fields keep; the reader test cuts a 25-character ID to these
// same 20.
constexpr char kId[] = "34020000001320000001";

// Priority, time and longitude change with i, so two alarms in one list differ; a swapped or
// repeated item then fails the memcmp.
GBT_Alarm makeAlarm(int i) {
    GBT_Alarm alarm = zeroed<GBT_Alarm>();
    setText(alarm.DeviceID, kId);
    alarm.AlarmMethod = 5;
    alarm.AlarmPriority = 1 + i;
    // One second per item: i = 1 gives 1700000001, written as 06:13:21.
    alarm.AlarmTime = kTime + i;
    alarm.Longitude = 116.397128 + i;
    alarm.Latitude = 39.916527;
    alarm.AlarmType = 2;
    // Angle brackets, ampersand and double quotes must all be escaped on the way out and restored
    // on the way in.
    setText(alarm.AlarmTypeParam, "zone <3> & \"4\"");
    setText(alarm.AlarmDescription, "Door opened at the R&D lobby");
    return alarm;
}

GBT_CatalogItem makeCatalogItem(int i) {
    GBT_CatalogItem item = zeroed<GBT_CatalogItem>();
    // "%02d" keeps the ID at 20 characters: i = 2 gives "34020000001320000002".
    std::snprintf(item.DeviceID, sizeof(item.DeviceID), "340200000013200000%02d", i);
    setText(item.Name, "R&D lobby, camera 1");
    setText(item.Manufacturer, "Pordexa Ltd");
    setText(item.Model, "PX 1");
    setText(item.Owner, "Owner");
    setText(item.CivilCode, "340200");
    setText(item.Block, "B2");
    setText(item.Address, "East gate");
    item.Parental = 1;
    setText(item.ParentID, kId);
    setText(item.IPAddress, "192.168.1.64");
    // 65535 is the largest value a 16-bit port holds, so the top of the range must survive the
    // text form.
    item.Port = 65535;
    setText(item.Password, "s3cret&");
    // Status alternates 0, 1, 0 over the three catalog items, so both words Status can take are
    // exercised.
    item.Status = i % 2;
    // A negative longitude with seven decimals checks the sign and the shortest exact notation
    // together.
    item.Longitude = -122.4194155;
    item.Latitude = 37.7749295;
    return item;
}

// Item 0 has Type 1 and a URL full of '&', '?' and ':'; item 1 has Type 4 and an empty Url, which
// must read back as an empty string. The reader table maps "time" to 1 and "manual" to 4.
GBT_RecordItem makeRecordItem(int i) {
    GBT_RecordItem item = zeroed<GBT_RecordItem>();
    setText(item.DeviceID, kId);
    setText(item.Name, "night record");
    setText(item.FilePath, "/record/2023 11/a.ps");
    setText(item.Address, "East gate");
    item.StartTime = kTime;
    item.EndTime = kLaterTime;
    item.Secrecy = 1;
    item.Type = i == 0 ? 1 : 4;
    setText(item.RecorderID, kId);
    setText(item.Url, i == 0 ? "http://192.168.1.2:8182/record/a.ps?x=1&y=2" : "");
    return item;
}

// Bodies a device sends: one notification and the answers to queries.
TEST_F(RoundTrip, AnswersAndNotificationsOfTheDeviceReadBackUnchanged) {
    expectRoundTrip<GBT_Alarm>("alarm", GBT_CMD_NOTIFY, kId, makeAlarm(0), gbt::encodeAlarmNotify,
                               gbt::decodeAlarmNotify);

    GBT_DeviceInfo info = zeroed<GBT_DeviceInfo>();
    setText(info.Name, "R&D lobby");
    setText(info.Manufacturer, "Pordexa Ltd");
    setText(info.Model, "PX 1");
    setText(info.Firmware, "V1.2 build 7");
    info.Channel = 4;
    expectRoundTrip<GBT_DeviceInfo>("device info", GBT_CMD_RESPONSE, kId, info,
                                    gbt::encodeDeviceInfoResponse, gbt::decodeDeviceInfoResponse);

    GBT_DeviceStatus status = zeroed<GBT_DeviceStatus>();
    status.Online = 1;
    status.Status = 1;
    status.Encode = 0;
    status.Record = 1;
    status.DeviceTime = kTime;
    status.AlarmStatusCount = 3;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(status.AlarmStatus[i].DeviceID, GBT_ID_SIZE, "340200000013400000%02d", i);
        // The comparison yields DutyStatus 0, 1, 0; the duty reader gives 1 only for "ONDUTY".
        status.AlarmStatus[i].DutyStatus = i == 1;
    }
    expectRoundTrip<GBT_DeviceStatus>("device status", GBT_CMD_RESPONSE, kId, status,
                                      gbt::encodeDeviceStatusResponse,
                                      gbt::decodeDeviceStatusResponse);
    // The same record again with Status 0, so the other Status word also reads back as its number.
    status.Status = 0;
    expectRoundTrip<GBT_DeviceStatus>("device status with a fault", GBT_CMD_RESPONSE, kId, status,
                                      gbt::encodeDeviceStatusResponse,
                                      gbt::decodeDeviceStatusResponse);

    GBT_BasicParam basic = zeroed<GBT_BasicParam>();
    setText(basic.Name, "Gate & yard");
    basic.Expiration = 3600;
    basic.HeartBeatInterval = 60;
    basic.HeartBeatCount = 3;
    basic.Longitude = 116.397128;
    basic.Latitude = 39.916527;
    expectRoundTrip<GBT_BasicParam>("basic param", GBT_CMD_RESPONSE, kId, basic,
                                    gbt::encodeBasicParam, gbt::decodeBasicParam);

    GBT_VideoParamOpt videoOpt = zeroed<GBT_VideoParamOpt>();
    setText(videoOpt.DownloadSpeed, "1/2/4");
    setText(videoOpt.Resolution, "6/4");
    setText(videoOpt.VideoFormat, "2/5");
    setText(videoOpt.FrameRate, "25");
    setText(videoOpt.VideoBitRate, "2048");
    setText(videoOpt.BitRateType, "1/2");
    expectRoundTrip<GBT_VideoParamOpt>("video options", GBT_CMD_RESPONSE, kId, videoOpt,
                                       gbt::encodeVideoParamOpt, gbt::decodeVideoParamOpt);

    GBT_VideoParamConfig video = {"main stream", 2, 6, 25, 4096, 1};
    expectRoundTrip<GBT_VideoParamConfig>("video config", GBT_CMD_RESPONSE, kId, video,
                                          gbt::encodeVideoParamConfig, gbt::decodeVideoParamConfig);

    GBT_AudioParamOpt audioOpt = zeroed<GBT_AudioParamOpt>();
    setText(audioOpt.AudioFormat, "1/2");
    setText(audioOpt.AudioBitRate, "8");
    setText(audioOpt.SamplingRate, "1/3");
    expectRoundTrip<GBT_AudioParamOpt>("audio options", GBT_CMD_RESPONSE, kId, audioOpt,
                                       gbt::encodeAudioParamOpt, gbt::decodeAudioParamOpt);

    GBT_AudioParamConfig audio = {"talk", 1, 64, 8000};
    expectRoundTrip<GBT_AudioParamConfig>("audio config", GBT_CMD_RESPONSE, kId, audio,
                                          gbt::encodeAudioParamConfig, gbt::decodeAudioParamConfig);

    GBT_MobilePosition position = zeroed<GBT_MobilePosition>();
    setText(position.DeviceID, kId);
    position.Time = kTime;
    // Eleven decimals, a tiny negative latitude and 1e-9 test the shortest plain notation at its
    // edges; 1e-7 is written as "0.0000001", with no exponent.
    position.Longitude = 116.39712834567;
    position.Latitude = -0.000123;
    position.Speed = 12.5;
    position.Direction = 359.99;
    position.Altitude = 1e-9;
    // The decoder leaves DeviceID zero, so the expected copy has it cleared to match the zeroed
    // target.
    GBT_MobilePosition positionRead = position;
    std::memset(positionRead.DeviceID, 0, sizeof(positionRead.DeviceID));  // the head's, not read
    expectRoundTrip<GBT_MobilePosition>("position", GBT_CMD_NOTIFY, kId, position,
                                        gbt::encodeMobilePosition, gbt::decodeMobilePosition,
                                        positionRead);

    // Both result values, 0 and 1, must survive the text written for them.
    for (int result : {0, 1}) {
        expectRoundTrip<int>("result", GBT_CMD_RESPONSE, kId, result, gbt::encodeResult,
                             gbt::decodeResult);
    }
}

TEST_F(RoundTrip, ListAnswersReadBackEveryItem) {
    // sumNum (10) is larger than count (3), so the total has to come from its own element; a
    // decoder that set it from the number of items read would fail the memcmp.
    gbt::CatalogAnswer<3> catalog = zeroed<gbt::CatalogAnswer<3>>();
    catalog.sumNum = 10;
    catalog.count = 3;
    for (int i = 0; i < 3; ++i) {
        catalog.items[i] = makeCatalogItem(i);
    }
    expectRoundTrip<gbt::CatalogAnswer<3>>("catalog", GBT_CMD_RESPONSE, kId, catalog,
                                           gbt::encodeCatalogResponse<3>,
                                           gbt::decodeCatalogResponse<3>);

    // A catalog notification gives back its items and the event of each.
    for (gbt::CatalogEvent event :
         {gbt::CatalogEvent::Add, gbt::CatalogEvent::Del, gbt::CatalogEvent::Update,
          gbt::CatalogEvent::On, gbt::CatalogEvent::Off, gbt::CatalogEvent::VLost,
          gbt::CatalogEvent::Defect, gbt::CatalogEvent::None}) {
        GBT_Cmd cmd = zeroed<GBT_Cmd>();
        gbtCmdInit(&cmd, GBT_CMD_NOTIFY, 5, "Catalog", kId);
        std::string body;
        // The notification overload takes the total, the item array, its length and one event
        // applied to every item.
        gbt::encodeManscdp(body, cmd, 10, catalog.items, 3, event);
        gbt::CatalogAnswer<3> read = zeroed<gbt::CatalogAnswer<3>>();
        // One slot per item; the decoder fills each with the event it read.
        gbt::CatalogEvent events[3] = {gbt::CatalogEvent::Defect, gbt::CatalogEvent::Defect,
                                       gbt::CatalogEvent::Defect};
        EXPECT_TRUE(gbt::decodeCatalogItems(*parse(body), &read.sumNum, read.items, 3, &read.count,
                                            events));
        // The whole answer is compared, so sumNum and count, written through the pointers, must
        // match as well.
        EXPECT_EQ(std::memcmp(&read, &catalog, sizeof(read)), 0) << body;
        for (gbt::CatalogEvent readEvent : events) {
            EXPECT_EQ(readEvent, event) << gbt::catalogEventName(event);
        }
    }

    // Two record items that differ in Type and Url, built by makeRecordItem.
    gbt::RecordInfoAnswer<2> records = zeroed<gbt::RecordInfoAnswer<2>>();
    records.sumNum = 2;
    records.count = 2;
    records.items[0] = makeRecordItem(0);
    records.items[1] = makeRecordItem(1);
    expectRoundTrip<gbt::RecordInfoAnswer<2>>("records", GBT_CMD_RESPONSE, kId, records,
                                              gbt::encodeRecordInfoResponse<2>,
                                              gbt::decodeRecordInfoResponse<2>);

    gbt::AlarmAnswer<2> alarms = zeroed<gbt::AlarmAnswer<2>>();
    // Again the total (5) exceeds the items carried (2).
    alarms.sumNum = 5;
    alarms.count = 2;
    alarms.items[0] = makeAlarm(0);
    alarms.items[1] = makeAlarm(1);
    expectRoundTrip<gbt::AlarmAnswer<2>>("alarms", GBT_CMD_RESPONSE, kId, alarms,
                                         gbt::encodeAlarmResponse<2>, gbt::decodeAlarmResponse<2>);

    gbt::PresetAnswer<8> presets = zeroed<gbt::PresetAnswer<8>>();
    presets.sumNum = 8;
    presets.count = 8;
    for (int i = 0; i < 8; ++i) {
        presets.items[i].PresetID = i + 1;
        // Names like "preset 3 <main>" put angle brackets into each of the eight items.
        std::snprintf(presets.items[i].PresetName, GBT_TEXT_SIZE, "preset %d <main>", i + 1);
    }
    expectRoundTrip<gbt::PresetAnswer<8>>("presets", GBT_CMD_RESPONSE, kId, presets,
                                          gbt::encodePresetQueryResponse<8>,
                                          gbt::decodePresetQueryResponse<8>);
}

// Bodies a platform sends: queries, a subscription, a broadcast and control commands.
TEST_F(RoundTrip, RequestsAndControlsOfAPlatformReadBackUnchanged) {
    // Brace initialisation with the start and end times only.
    gbt::CatalogQuery catalog{kTime, kLaterTime};
    expectRoundTrip<gbt::CatalogQuery>("catalog query", GBT_CMD_QUERY, kId, catalog,
                                       gbt::encodeCatalogQuery, gbt::decodeCatalogQuery);

    GBT_AlarmQuery alarm = zeroed<GBT_AlarmQuery>();
    setText(alarm.DeviceID, kId);
    alarm.StartAlarmPriority = 1;
    alarm.EndAlarmPriority = 4;
    // AlarmMethod and AlarmType are text fields here, so "25" travels as a string.
    setText(alarm.AlarmMethod, "25");
    setText(alarm.AlarmType, "2");
    alarm.StartAlarmTime = kTime;
    alarm.EndAlarmTime = kLaterTime;
    expectRoundTrip<GBT_AlarmQuery>("alarm query", GBT_CMD_QUERY, kId, alarm, gbt::encodeAlarmQuery,
                                    gbt::decodeAlarmQuery);

    GBT_RecordInfoQuery record = zeroed<GBT_RecordInfoQuery>();
    setText(record.DeviceID, kId);
    record.StartTime = kTime;
    record.EndTime = kLaterTime;
    // A space inside the path and '&' in the address must both survive.
    setText(record.FilePath, "/record/2023 11");
    setText(record.Address, "East gate & yard");
    record.Secrecy = 1;
    record.Type = 2;
    setText(record.RecorderID, kId);
    setText(record.IndistinctQuery, "1");
    expectRoundTrip<GBT_RecordInfoQuery>("record info query", GBT_CMD_QUERY, kId, record,
                                         gbt::encodeRecordInfoQuery, gbt::decodeRecordInfoQuery);

    GBT_MobilePositionQuery position = zeroed<GBT_MobilePositionQuery>();
    setText(position.DeviceID, kId);
    position.Interval = 30;
    expectRoundTrip<GBT_MobilePositionQuery>("position query", GBT_CMD_QUERY, kId, position,
                                             gbt::encodeMobilePositionQuery,
                                             gbt::decodeMobilePositionQuery);

    gbt::AlarmSubscriptionFilter filter = zeroed<gbt::AlarmSubscriptionFilter>();
    setText(filter.DeviceID, kId);
    filter.StartAlarmPriority = 2;
    filter.EndAlarmPriority = 3;
    setText(filter.AlarmMethod, "0");
    filter.StartTime = kTime;
    filter.EndTime = kLaterTime;
    expectRoundTrip<gbt::AlarmSubscriptionFilter>("alarm subscription", GBT_CMD_QUERY, kId, filter,
                                                  gbt::encodeAlarmSubscription,
                                                  gbt::decodeAlarmSubscription);

    gbt::BroadcastIds ids = zeroed<gbt::BroadcastIds>();
    setText(ids.SourceID, "34020000002000000001");
    setText(ids.TargetID, "34020000001370000001");
    expectRoundTrip<gbt::BroadcastIds>("broadcast", GBT_CMD_NOTIFY, kId, ids, gbt::encodeBroadcast,
                                       gbt::decodeBroadcast);

    GBT_DeviceConfig config = zeroed<GBT_DeviceConfig>();
    setText(config.BasicParam.Name, "Gate");
    config.BasicParam.Expiration = 0;
    config.BasicParam.HeartBeatInterval = 30;
    config.BasicParam.HeartBeatCount = 5;
    config.BasicParam.Longitude = 116.397128;
    config.BasicParam.Latitude = 39.916527;
    expectRoundTrip<GBT_DeviceConfig>("device config", GBT_CMD_CONTROL, kId, config,
                                      gbt::encodeDeviceConfig, gbt::decodeDeviceConfig);

    GBT_PtzCmd ptz = zeroed<GBT_PtzCmd>();
    // The PTZ code is built through the helpers, so the round trip covers whatever bytes they
    // store in code.
    gbtPtzInit(&ptz.code);
    gbtPtzSetPtz(&ptz.code, 1, 0x80);
    ptz.ControlPriority = 5;
    setText(ptz.Name, "night shift");
    expectRoundTrip<GBT_PtzCmd>("ptz", GBT_CMD_CONTROL, kId, ptz, gbt::encodePtzCmd,
                                gbt::decodePtzCmd);

    for (int mode : {0, 1}) {
        // The same geometry under both mode values 0 and 1, with a negative last value to check
        // the sign.
        GBT_DragZoom zoom = {mode, 1920, 1080, 960, 540, 200, -100};
        expectRoundTrip<GBT_DragZoom>("drag zoom", GBT_CMD_CONTROL, kId, zoom, gbt::encodeDragZoom,
                                      gbt::decodeDragZoom);
    }

    GBT_HomePosition home = {1, 30, 3};
    expectRoundTrip<GBT_HomePosition>("home position", GBT_CMD_CONTROL, kId, home,
                                      gbt::encodeHomePosition, gbt::decodeHomePosition);

    // Both the record command and the guard command must carry 0 and 1 through.
    for (int value : {0, 1}) {
        expectRoundTrip<int>("record command", GBT_CMD_CONTROL, kId, value, gbt::encodeRecordCmd,
                             gbt::decodeRecordCmd);
        expectRoundTrip<int>("guard command", GBT_CMD_CONTROL, kId, value, gbt::encodeGuardCmd,
                             gbt::decodeGuardCmd);
    }
}

}  // namespace

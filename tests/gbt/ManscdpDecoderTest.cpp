// Reading MANSCDP bodies into records: every request decoder the agent calls,
// the answer decoders of the other direction, bodies in the forms platforms send
// them, and the ConfigType splitter.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "GbtDecoder.h"
#include "GbtXml.h"
#include "ManscdpTestSupport.h"
#include "StringUtil.h"

namespace {

using namespace manscdp_test;

// Wraps body lines in a Query with SN 7 and a fixed DeviceID, which the decoders are expected to
// read back.
std::string query(const std::string& cmdType, const std::vector<std::string>& body) {
    return manscdpBody("Query", cmdType, 7, "34020000001320000001", body);
}

// Wraps body lines in a DeviceControl command with the same SN and DeviceID as query.
std::string control(const std::vector<std::string>& body) {
    return manscdpBody("Control", "DeviceControl", 7, "34020000001320000001", body);
}

// Uses the ChinaTimeZone fixture from the support header. The tests expect kTimeText and
// kLaterTimeText to read as kTime and kLaterTime under it.
class RequestDecoders : public ChinaTimeZone {};

// A missing time reads as 0. An empty StartTime and an unreadable EndTime also read as 0, and the
// decoder still returns true.
TEST_F(RequestDecoders, CatalogQueryReadsItsTimeRange) {
    const struct {
        const char* what;
        std::string body;
        int64_t start;
        int64_t end;
    } cases[] = {
        {"both",
         query("Catalog", {std::string("<StartTime>") + kTimeText + "</StartTime>",
                           std::string("<EndTime>") + kLaterTimeText + "</EndTime>"}),
         kTime, kLaterTime},
        {"none", query("Catalog", {}), 0, 0},
        {"empty start", query("Catalog", {"<StartTime/>", "<EndTime>bad</EndTime>"}), 0, 0},
    };
    for (const auto& c : cases) {
        gbt::CatalogQuery range = zeroed<gbt::CatalogQuery>();
        EXPECT_TRUE(gbt::decodeCatalogQuery(*parse(c.body), &range)) << c.what;
        EXPECT_EQ(range.StartTime, c.start) << c.what;
        EXPECT_EQ(range.EndTime, c.end) << c.what;
    }
}

// StartAlarmTime and EndAlarmTime win when present, so the 2000 StartTime is ignored. Without
// them, StartTime and EndTime fill the alarm times. The priorities are read as numbers,
// AlarmMethod as text, and the padded AlarmType comes out trimmed to "2".
TEST_F(RequestDecoders, AlarmQueryFallsBackToStartAndEndTime) {
    const struct {
        const char* what;
        std::vector<std::string> times;
        int64_t start;
        int64_t end;
    } cases[] = {
        {"alarm times",
         {std::string("<StartAlarmTime>") + kTimeText + "</StartAlarmTime>",
          std::string("<EndAlarmTime>") + kLaterTimeText + "</EndAlarmTime>",
          "<StartTime>2000-01-01T00:00:00</StartTime>"},
         kTime,
         kLaterTime},
        {"plain times",
         {std::string("<StartTime>") + kTimeText + "</StartTime>",
          std::string("<EndTime>") + kLaterTimeText + "</EndTime>"},
         kTime,
         kLaterTime},
        {"none", {}, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> body = {
            "<StartAlarmPriority>1</StartAlarmPriority>", "<EndAlarmPriority>4</EndAlarmPriority>",
            "<AlarmMethod>25</AlarmMethod>", "<AlarmType> 2 </AlarmType>"};
        body.insert(body.end(), c.times.begin(), c.times.end());
        GBT_AlarmQuery alarm = zeroed<GBT_AlarmQuery>();
        EXPECT_TRUE(gbt::decodeAlarmQuery(*parse(query("Alarm", body)), &alarm)) << c.what;
        EXPECT_STREQ(alarm.DeviceID, "34020000001320000001") << c.what;
        EXPECT_EQ(alarm.StartAlarmPriority, 1) << c.what;
        EXPECT_EQ(alarm.EndAlarmPriority, 4) << c.what;
        EXPECT_STREQ(alarm.AlarmMethod, "25") << c.what;
        EXPECT_STREQ(alarm.AlarmType, "2") << c.what;
        EXPECT_EQ(alarm.StartAlarmTime, c.start) << c.what;
        EXPECT_EQ(alarm.EndAlarmTime, c.end) << c.what;
    }
}

// Type words map to numbers: none gives 0, "time" gives 1, and "all" or an unknown word gives 255.
// The path is read only from an element spelled Filepath, so FilePath leaves it empty. Address
// keeps its inner comma and blanks, while RecorderID is trimmed.
TEST_F(RequestDecoders, RecordInfoQueryReadsFilepathAndNamesTheType) {
    const struct {
        const char* what;
        std::vector<std::string> extra;
        int type;
        const char* filePath;
    } cases[] = {
        {"no type", {}, 0, ""},
        {"time", {"<Type>time</Type>"}, 1, ""},
        {"unknown type", {"<Type>motion</Type>"}, 255, ""},
        {"Filepath",
         {"<Type>all</Type>", "<Filepath>/record/2023 11</Filepath>"},
         255,
         "/record/2023 11"},
        {"FilePath is another element", {"<FilePath>/record</FilePath>"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> body = {"<Secrecy>1</Secrecy>",
                                         "<Address>East gate, floor 2</Address>",
                                         std::string("<StartTime>") + kTimeText + "</StartTime>",
                                         std::string("<EndTime>") + kLaterTimeText + "</EndTime>",
                                         "<RecorderID> 34020000001320000009 </RecorderID>",
                                         "<IndistinctQuery>0</IndistinctQuery>"};
        body.insert(body.end(), c.extra.begin(), c.extra.end());
        GBT_RecordInfoQuery record = zeroed<GBT_RecordInfoQuery>();
        EXPECT_TRUE(gbt::decodeRecordInfoQuery(*parse(query("RecordInfo", body)), &record))
            << c.what;
        EXPECT_STREQ(record.DeviceID, "34020000001320000001") << c.what;
        EXPECT_EQ(record.Secrecy, 1) << c.what;
        EXPECT_STREQ(record.Address, "East gate, floor 2") << c.what;
        EXPECT_EQ(record.StartTime, kTime) << c.what;
        EXPECT_EQ(record.EndTime, kLaterTime) << c.what;
        EXPECT_STREQ(record.RecorderID, "34020000001320000009") << c.what;
        EXPECT_STREQ(record.IndistinctQuery, "0") << c.what;
        EXPECT_EQ(record.Type, c.type) << c.what;
        EXPECT_STREQ(record.FilePath, c.filePath) << c.what;
    }
}

// The ConfigType text is copied whole, slash included. Without the element the decoder returns
// false and leaves the buffer untouched. The preset query only yields the DeviceID of the head.
TEST_F(RequestDecoders, ConfigDownloadAndPresetQueryReadTheirWords) {
    char configType[GBT_TEXT_SIZE] = {};
    EXPECT_TRUE(gbt::decodeConfigDownloadQuery(
        *parse(query("ConfigDownload", {"<ConfigType>BasicParam/VideoParamOpt</ConfigType>"})),
        configType));
    EXPECT_STREQ(configType, "BasicParam/VideoParamOpt");
    char untouched[GBT_TEXT_SIZE] = "keep";
    EXPECT_FALSE(gbt::decodeConfigDownloadQuery(*parse(query("ConfigDownload", {})), untouched));
    EXPECT_STREQ(untouched, "keep");

    char deviceId[GBT_ID_SIZE] = {};
    gbt::decodePresetQuery(*parse(query("PresetQuery", {})), deviceId);
    EXPECT_STREQ(deviceId, "34020000001320000001");
}

// Interval defaults to 5 when it is absent or not a number. The last case spreads the DeviceID
// over indented lines, and it must still come out trimmed to the bare ID.
TEST_F(RequestDecoders, MobilePositionQueryDefaultsToFiveSecondsAndReadsTheIdAsAWord) {
    const struct {
        const char* what;
        std::string body;
        int interval;
    } cases[] = {
        {"no interval", query("MobilePosition", {}), 5},
        {"not a number", query("MobilePosition", {"<Interval>soon</Interval>"}), 5},
        {"ten", query("MobilePosition", {"<Interval>10</Interval>"}), 10},
        {"padded id",
         "<?xml version=\"1.0\"?>\n<Query>\n  <CmdType>MobilePosition</CmdType>\n  <SN>7</SN>\n"
         "  <DeviceID>\n    34020000001320000001\n  </DeviceID>\n  <Interval>10</Interval>\n"
         "</Query>\n",
         10},
    };
    for (const auto& c : cases) {
        GBT_MobilePositionQuery position = zeroed<GBT_MobilePositionQuery>();
        EXPECT_TRUE(gbt::decodeMobilePositionQuery(*parse(c.body), &position)) << c.what;
        EXPECT_EQ(position.Interval, c.interval) << c.what;
        EXPECT_STREQ(position.DeviceID, "34020000001320000001") << c.what;
    }
}

// An empty EndTime reads as 0. The other fields are read as in the alarm query.
TEST_F(RequestDecoders, AlarmSubscriptionReadsItsFilter) {
    gbt::AlarmSubscriptionFilter filter = zeroed<gbt::AlarmSubscriptionFilter>();
    EXPECT_TRUE(gbt::decodeAlarmSubscription(
        *parse(query("Alarm",
                     {std::string("<StartTime>") + kTimeText + "</StartTime>",
                      "<EndTime></EndTime>", "<StartAlarmPriority>1</StartAlarmPriority>",
                      "<EndAlarmPriority>4</EndAlarmPriority>", "<AlarmMethod>0</AlarmMethod>"})),
        &filter));
    EXPECT_STREQ(filter.DeviceID, "34020000001320000001");
    EXPECT_EQ(filter.StartTime, kTime);
    EXPECT_EQ(filter.EndTime, 0);
    EXPECT_EQ(filter.StartAlarmPriority, 1);
    EXPECT_EQ(filter.EndAlarmPriority, 4);
    EXPECT_STREQ(filter.AlarmMethod, "0");
}

TEST_F(RequestDecoders, DeviceConfigReadsTheGroupsThatArePresent) {
    // The name carries an entity, which must be decoded to "R&D lobby". PositionCapability is
    // present but expected to stay 0.
    const std::vector<std::string> basic = {"<BasicParam>",
                                            "<Name>R&amp;D lobby</Name>",
                                            "<Expiration>3600</Expiration>",
                                            "<HeartBeatInterval>60</HeartBeatInterval>",
                                            "<HeartBeatCount>3</HeartBeatCount>",
                                            "<Longitude>116.397128</Longitude>",
                                            "<Latitude>39.916527</Latitude>",
                                            "<PositionCapability>1</PositionCapability>",
                                            "</BasicParam>"};
    const std::vector<std::string> video = {"<VideoParamConfig>",
                                            "<StreamName>main stream</StreamName>",
                                            "<VideoFormat>2</VideoFormat>",
                                            "<Resolution>6</Resolution>",
                                            "<FrameRate>25</FrameRate>",
                                            "<BitRateType>1</BitRateType>",
                                            "<VideoBitRate>4096</VideoBitRate>",
                                            "</VideoParamConfig>"};

    GBT_DeviceConfig both = zeroed<GBT_DeviceConfig>();
    std::vector<std::string> all = basic;
    all.insert(all.end(), video.begin(), video.end());
    EXPECT_TRUE(gbt::decodeDeviceConfig(
        *parse(manscdpBody("Control", "DeviceConfig", 3, "3402", all)), &both));
    EXPECT_STREQ(both.BasicParam.Name, "R&D lobby");
    EXPECT_EQ(both.BasicParam.Expiration, 3600);
    EXPECT_EQ(both.BasicParam.HeartBeatInterval, 60);
    EXPECT_EQ(both.BasicParam.HeartBeatCount, 3);
    // Exact equality holds because the decimal text is parsed to the nearest double both here and
    // in the decoder.
    EXPECT_EQ(both.BasicParam.Longitude, 116.397128);
    EXPECT_EQ(both.BasicParam.Latitude, 39.916527);
    EXPECT_EQ(both.BasicParam.PositionCapability, 0) << "not read";
    EXPECT_STREQ(both.VideoParamConfig.StreamName, "main stream");
    EXPECT_EQ(both.VideoParamConfig.VideoFormat, 2);
    EXPECT_EQ(both.VideoParamConfig.Resolution, 6);
    EXPECT_EQ(both.VideoParamConfig.FrameRate, 25);
    EXPECT_EQ(both.VideoParamConfig.BitRateType, 1);
    EXPECT_EQ(both.VideoParamConfig.VideoBitRate, 4096);

    // Platforms send only what they change: what is left out reads as 0, "not given".
    const struct {
        const char* what;
        std::vector<std::string> body;
        GBT_BasicParam expected;
    } partial[] = {
        {"heartbeat interval alone",
         {"<BasicParam>", "<HeartBeatInterval>30</HeartBeatInterval>", "</BasicParam>"},
         {"", 0, 30, 0, 0, 0, 0}},
        {"name and expiration",
         {"<BasicParam>", "<Name>Gate</Name>", "<Expiration>7200</Expiration>", "</BasicParam>"},
         {"Gate", 7200, 0, 0, 0, 0, 0}},
        {"heartbeat count alone",
         {"<BasicParam>", "<HeartBeatCount>5</HeartBeatCount>", "</BasicParam>"},
         {"", 0, 0, 5, 0, 0, 0}},
        {"empty group", {"<BasicParam/>"}, {"", 0, 0, 0, 0, 0, 0}},
    };
    // Comparing the whole record with a zeroed one that has only BasicParam set shows the decoder
    // writes nothing else, not even in VideoParamConfig.
    for (const auto& c : partial) {
        GBT_DeviceConfig config = zeroed<GBT_DeviceConfig>();
        EXPECT_TRUE(gbt::decodeDeviceConfig(
            *parse(manscdpBody("Control", "DeviceConfig", 3, "3402", c.body)), &config))
            << c.what;
        GBT_DeviceConfig expected = zeroed<GBT_DeviceConfig>();
        expected.BasicParam = c.expected;
        EXPECT_EQ(std::memcmp(&config, &expected, sizeof(expected)), 0) << c.what;
    }

    // A body with only the video group leaves BasicParam entirely zero.
    GBT_DeviceConfig videoOnly = zeroed<GBT_DeviceConfig>();
    EXPECT_TRUE(gbt::decodeDeviceConfig(
        *parse(manscdpBody("Control", "DeviceConfig", 3, "3402", video)), &videoOnly));
    GBT_DeviceConfig expected = zeroed<GBT_DeviceConfig>();
    expected.VideoParamConfig = both.VideoParamConfig;
    EXPECT_EQ(std::memcmp(&videoOnly, &expected, sizeof(expected)), 0);
}

// Both IDs must be present for true. With TargetID missing the result is false, yet SourceID has
// already been copied.
TEST_F(RequestDecoders, BroadcastNeedsBothIds) {
    gbt::BroadcastIds ids = zeroed<gbt::BroadcastIds>();
    EXPECT_TRUE(
        gbt::decodeBroadcast(*parse(manscdpBody("Notify", "Broadcast", 3, "3402",
                                                {"<SourceID>34020000002000000001</SourceID>",
                                                 "<TargetID>34020000001370000001</TargetID>"})),
                             &ids));
    EXPECT_STREQ(ids.SourceID, "34020000002000000001");
    EXPECT_STREQ(ids.TargetID, "34020000001370000001");

    gbt::BroadcastIds half = zeroed<gbt::BroadcastIds>();
    EXPECT_FALSE(
        gbt::decodeBroadcast(*parse(manscdpBody("Notify", "Broadcast", 3, "3402",
                                                {"<SourceID>34020000002000000001</SourceID>"})),
                             &half));
    EXPECT_STREQ(half.SourceID, "34020000002000000001");
    EXPECT_STREQ(half.TargetID, "");

    // The platform's request has no DeviceID of its own: the head still reads, its
    // DeviceID is empty, and the channel it means stands in TargetID.
    const std::string noDeviceId =
        crlfLines({kDeclaration, "<Notify>", "<CmdType>Broadcast</CmdType>", "<SN>995</SN>",
                   "<SourceID>34020000002000000001</SourceID>",
                   "<TargetID>34020000001370000001</TargetID>", "</Notify>"});
    GBT_Cmd head = zeroed<GBT_Cmd>();
    EXPECT_TRUE(gbt::decodeCmdHead(*parse(noDeviceId), &head));
    EXPECT_STREQ(head.cmdType, "Broadcast");
    EXPECT_EQ(head.sn, 995);
    EXPECT_STREQ(head.deviceId, "");
    gbt::BroadcastIds platform = zeroed<gbt::BroadcastIds>();
    EXPECT_TRUE(gbt::decodeBroadcast(*parse(noDeviceId), &platform));
    EXPECT_STREQ(platform.TargetID, "34020000001370000001");
}

// The PTZCmd hex text becomes eight bytes in either letter case. Info with ControlPriority and
// Name is optional: without it both read 0 and "".
TEST_F(RequestDecoders, PtzCommandReadsTheInstructionAndOptionalInfo) {
    const uint8_t bytes[8] = {0xA5, 0x0F, 0x01, 0x08, 0x00, 0x40, 0x00, 0xFD};
    GBT_PtzCmd withInfo = zeroed<GBT_PtzCmd>();
    EXPECT_TRUE(gbt::decodePtzCmd(*parse(control({"<PTZCmd>a50f0108004000fd</PTZCmd>", "<Info>",
                                                  "<ControlPriority>5</ControlPriority>",
                                                  "<Name>night shift</Name>", "</Info>"})),
                                  &withInfo));
    EXPECT_EQ(std::memcmp(withInfo.code.bytes, bytes, 8), 0);
    EXPECT_EQ(withInfo.ControlPriority, 5);
    EXPECT_STREQ(withInfo.Name, "night shift");

    GBT_PtzCmd bare = zeroed<GBT_PtzCmd>();
    EXPECT_TRUE(gbt::decodePtzCmd(*parse(control({"<PTZCmd>A50F0108004000FD</PTZCmd>"})), &bare));
    EXPECT_EQ(std::memcmp(bare.code.bytes, bytes, 8), 0);
    EXPECT_EQ(bare.ControlPriority, 0);
    EXPECT_STREQ(bare.Name, "");
}

// Each decoder copies its element's text into the buffer. decodeIFrameCmd accepts all three
// spellings listed. Without the element, the result is false and the buffer keeps "keep".
TEST_F(RequestDecoders, TextControlsCopyTheirTextAndReportAbsence) {
    using TextDecoder = bool (*)(const tinyxml2::XMLDocument&, char*, size_t);
    const struct {
        const char* element;
        TextDecoder decode;
        const char* text;
    } cases[] = {
        {"TeleBoot", gbt::decodeTeleBoot, "Boot"},
        {"AlarmCmd", gbt::decodeAlarmCmd, "ResetAlarm"},
        {"IFrameCmd", gbt::decodeIFrameCmd, "Send"},
        {"IFameCmd", gbt::decodeIFrameCmd, "Send"},
        {"IFrame", gbt::decodeIFrameCmd, "Send"},
    };
    for (const auto& c : cases) {
        std::string line = std::string("<") + c.element + ">" + c.text + "</" + c.element + ">";
        char text[GBT_TEXT_SIZE] = {};
        EXPECT_TRUE(c.decode(*parse(control({line})), text, sizeof(text))) << c.element;
        EXPECT_STREQ(text, c.text) << c.element;
        char absent[GBT_TEXT_SIZE] = "keep";
        EXPECT_FALSE(c.decode(*parse(control({"<Other/>"})), absent, sizeof(absent))) << c.element;
        EXPECT_STREQ(absent, "keep") << c.element;
    }
}

// decodeCmdHead reports the first body element in bodyElement. isIFrameCmd matches exactly the
// three spellings, case included, and is false for other words, "" and null.
TEST_F(RequestDecoders, EverySpellingOfTheKeyFrameCommandIsKnownAsIt) {
    for (const char* name : {"IFrameCmd", "IFameCmd", "IFrame"}) {
        GBT_Cmd cmd = zeroed<GBT_Cmd>();
        const std::string body = control({std::string("<") + name + ">Send</" + name + ">"});
        ASSERT_TRUE(gbt::decodeCmdHead(*parse(body), &cmd)) << name;
        EXPECT_TRUE(gbt::isIFrameCmd(cmd.bodyElement)) << name;
    }
    for (const char* name : {"IFrameCMD", "Iframe", "TeleBoot", ""}) {
        EXPECT_FALSE(gbt::isIFrameCmd(name)) << name;
    }
    EXPECT_FALSE(gbt::isIFrameCmd(nullptr));
}

// Record gives 1 and StopRecord gives 0, and ResetGuard gives 1 and SetGuard gives 0. Blanks
// around the word are trimmed, but case must match. Any other or empty word, or a missing element,
// returns false and leaves value at -1.
TEST_F(RequestDecoders, RecordAndGuardCommandsNameTheirValuesAndRefuseOtherWords) {
    using NamedDecoder = bool (*)(const tinyxml2::XMLDocument&, int*);
    const struct {
        const char* line;
        NamedDecoder decode;
        bool result;
        int value;
    } cases[] = {
        {"<RecordCmd>Record</RecordCmd>", gbt::decodeRecordCmd, true, 1},
        {"<RecordCmd>StopRecord</RecordCmd>", gbt::decodeRecordCmd, true, 0},
        {"<RecordCmd> Record </RecordCmd>", gbt::decodeRecordCmd, true, 1},
        // A misspelt word must not stop recording: it is refused.
        {"<RecordCmd>record</RecordCmd>", gbt::decodeRecordCmd, false, -1},
        {"<RecordCmd>Recording</RecordCmd>", gbt::decodeRecordCmd, false, -1},
        {"<RecordCmd></RecordCmd>", gbt::decodeRecordCmd, false, -1},
        {"<Other/>", gbt::decodeRecordCmd, false, -1},
        {"<GuardCmd>ResetGuard</GuardCmd>", gbt::decodeGuardCmd, true, 1},
        {"<GuardCmd>SetGuard</GuardCmd>", gbt::decodeGuardCmd, true, 0},
        // A misspelt word must not arm the guard.
        {"<GuardCmd>Arm</GuardCmd>", gbt::decodeGuardCmd, false, -1},
        {"<GuardCmd>setguard</GuardCmd>", gbt::decodeGuardCmd, false, -1},
        {"<GuardCmd/>", gbt::decodeGuardCmd, false, -1},
        {"<Other/>", gbt::decodeGuardCmd, false, -1},
    };
    for (const auto& c : cases) {
        int value = -1;
        EXPECT_EQ(c.decode(*parse(control({c.line})), &value), c.result) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

// The first field is 1 for DragZoomOut and 0 for DragZoomIn. partial drops LengthY, the last
// value: the result is false, but the values read before it stay written.
TEST_F(RequestDecoders, DragZoomNeedsAllSixAreaValues) {
    const std::vector<std::string> area = {
        "<Length>1920</Length>",      "<Width>1080</Width>",    "<MidPointX>960</MidPointX>",
        "<MidPointY>540</MidPointY>", "<LengthX>200</LengthX>", "<LengthY>100</LengthY>"};
    std::vector<std::string> partial(area.begin(), area.end() - 1);
    auto wrap = [](const char* element, const std::vector<std::string>& inner) {
        std::vector<std::string> lines = {std::string("<") + element + ">"};
        lines.insert(lines.end(), inner.begin(), inner.end());
        lines.push_back(std::string("</") + element + ">");
        return control(lines);
    };
    const struct {
        const char* what;
        std::string body;
        bool result;
        GBT_DragZoom zoom;
    } table[] = {
        {"out", wrap("DragZoomOut", area), true, {1, 1920, 1080, 960, 540, 200, 100}},
        {"in", wrap("DragZoomIn", area), true, {0, 1920, 1080, 960, 540, 200, 100}},
        {"out without LengthY",
         wrap("DragZoomOut", partial),
         false,
         {1, 1920, 1080, 960, 540, 200, 0}},
        {"neither", control({"<Zoom/>"}), false, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : table) {
        GBT_DragZoom zoom = zeroed<GBT_DragZoom>();
        EXPECT_EQ(gbt::decodeDragZoom(*parse(c.body), &zoom), c.result) << c.what;
        EXPECT_EQ(std::memcmp(&zoom, &c.zoom, sizeof(zoom)), 0) << c.what;
    }
}

// A present group returns true even when it is empty. Any missing value reads as 0, and only a
// missing group gives false.
TEST_F(RequestDecoders, HomePositionReadsAbsentValuesAsZero) {
    const struct {
        const char* what;
        std::vector<std::string> body;
        bool result;
        GBT_HomePosition home;
    } cases[] = {
        {"full",
         {"<HomePosition>", "<Enabled>1</Enabled>", "<ResetTime>30</ResetTime>",
          "<PresetIndex>3</PresetIndex>", "</HomePosition>"},
         true,
         {1, 30, 3}},
        {"no preset",
         {"<HomePosition>", "<Enabled>1</Enabled>", "<ResetTime>30</ResetTime>", "</HomePosition>"},
         true,
         {1, 30, 0}},
        {"switched off with Enabled alone",
         {"<HomePosition>", "<Enabled>0</Enabled>", "</HomePosition>"},
         true,
         {0, 0, 0}},
        {"empty group", {"<HomePosition/>"}, true, {0, 0, 0}},
        {"absent", {"<Other/>"}, false, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        GBT_HomePosition home = zeroed<GBT_HomePosition>();
        EXPECT_EQ(gbt::decodeHomePosition(*parse(control(c.body)), &home), c.result) << c.what;
        EXPECT_EQ(home.Enabled, c.home.Enabled) << c.what;
        EXPECT_EQ(home.ResetTime, c.home.ResetTime) << c.what;
        EXPECT_EQ(home.PresetIndex, c.home.PresetIndex) << c.what;
    }
}

// ---- Answers and notifications of a device -------------------------------------

std::string response(const std::string& cmdType, const std::vector<std::string>& body) {
    // Wraps body lines in a Response with SN 9 and the same fixed DeviceID.
    return manscdpBody("Response", cmdType, 9, "34020000001320000001", body);
}

class AnswerDecoders : public ChinaTimeZone {};

// Name is used when present, and DeviceName only when Name is absent. Entities are decoded, and
// with neither element the name is "".
TEST_F(AnswerDecoders, DeviceInfoTakesDeviceNameWhenNameIsAbsent) {
    const struct {
        const char* what;
        std::vector<std::string> body;
        const char* name;
    } cases[] = {
        {"both", {"<Name>Gate</Name>", "<DeviceName>Other</DeviceName>"}, "Gate"},
        {"DeviceName alone", {"<DeviceName>R&amp;D lobby</DeviceName>"}, "R&D lobby"},
        {"neither", {"<Model>PX-1</Model>"}, ""},
    };
    for (const auto& c : cases) {
        GBT_DeviceInfo info = zeroed<GBT_DeviceInfo>();
        EXPECT_TRUE(gbt::decodeDeviceInfoResponse(*parse(response("DeviceInfo", c.body)), &info))
            << c.what;
        EXPECT_STREQ(info.Name, c.name) << c.what;
    }
}

// The names are exact upper-case words, and None has the name "". Lower or mixed case, empty,
// longer or null words all map to None.
TEST(CatalogEvent, NamesAreTheUpperCaseWordsAndOtherWordsAreNoEvent) {
    const struct {
        gbt::CatalogEvent event;
        const char* name;
    } cases[] = {
        {gbt::CatalogEvent::Add, "ADD"},       {gbt::CatalogEvent::Del, "DEL"},
        {gbt::CatalogEvent::Update, "UPDATE"}, {gbt::CatalogEvent::On, "ON"},
        {gbt::CatalogEvent::Off, "OFF"},       {gbt::CatalogEvent::VLost, "VLOST"},
        {gbt::CatalogEvent::Defect, "DEFECT"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(gbt::catalogEventName(c.event), c.name);
        EXPECT_EQ(gbt::catalogEventOf(c.name), c.event) << c.name;
    }
    EXPECT_STREQ(gbt::catalogEventName(gbt::CatalogEvent::None), "");
    for (const char* word : {"add", "Del", "", "ADDED", "DELETE"}) {
        EXPECT_EQ(gbt::catalogEventOf(word), gbt::CatalogEvent::None) << word;
    }
    EXPECT_EQ(gbt::catalogEventOf(nullptr), gbt::CatalogEvent::None);
}

// AlarmDescription keeps all its blanks. AlarmType and AlarmTypeParam come from the Info group,
// with its entity decoded. Without AlarmPriority the notify decoder returns false.
TEST_F(AnswerDecoders, AlarmDescriptionIsReadWholeNotCutAtTheFirstBlank) {
    GBT_Alarm alarm = zeroed<GBT_Alarm>();
    EXPECT_TRUE(gbt::decodeAlarmNotify(
        *parse(manscdpBody("Notify", "Alarm", 4, "34020000001340000009",
                           {"<AlarmPriority>1</AlarmPriority>", "<AlarmMethod>5</AlarmMethod>",
                            "<AlarmDescription>Door opened at the east gate</AlarmDescription>",
                            "<Info>", "<AlarmType>2</AlarmType>",
                            "<AlarmTypeParam>zone 3 &amp; 4</AlarmTypeParam>", "</Info>"})),
        &alarm));
    EXPECT_STREQ(alarm.DeviceID, "34020000001340000009");
    EXPECT_EQ(alarm.AlarmMethod, 5);
    EXPECT_EQ(alarm.AlarmPriority, 1);
    EXPECT_STREQ(alarm.AlarmDescription, "Door opened at the east gate");
    EXPECT_EQ(alarm.AlarmType, 2);
    EXPECT_STREQ(alarm.AlarmTypeParam, "zone 3 & 4");

    GBT_Alarm noPriority = zeroed<GBT_Alarm>();
    EXPECT_FALSE(gbt::decodeAlarmNotify(
        *parse(manscdpBody("Notify", "Alarm", 4, "3402", {"<AlarmMethod>5</AlarmMethod>"})),
        &noPriority));
}

// Builds a DeviceStatus body whose Num attribute may differ from the number of items. The first
// item is ONDUTY and the rest OFFDUTY. The IDs run from ...1000 upward.
std::vector<std::string> alarmStatusList(const char* element, int num, int items) {
    std::vector<std::string> lines = {"<Status>OFF</Status>", "<Online>ONLINE</Online>",
                                      "<Encode>ON</Encode>", "<Record>OFF</Record>",
                                      std::string("<DeviceTime>") + kTimeText + "</DeviceTime>"};
    lines.push_back(std::string("<") + element + " Num=\"" + std::to_string(num) + "\">");
    for (int i = 0; i < items; ++i) {
        lines.push_back("<Item>");
        lines.push_back("<DeviceID>3402000000134000" + std::to_string(1000 + i) + "</DeviceID>");
        lines.push_back(i == 0 ? "<DutyStatus>ONDUTY</DutyStatus>"
                               : "<DutyStatus>OFFDUTY</DutyStatus>");
        lines.push_back("</Item>");
    }
    lines.push_back(std::string("</") + element + ">");
    return lines;
}

// The count is the number of items stored, whatever Num says. The "Alarmstatus" spelling is read
// too, and 40 items stop at GBT_MAX_ALARM_STATUS. OFF and ERROR-like words give 0, while ONLINE
// and ON give 1. The last stored item is ONDUTY only when it is the first.
TEST_F(AnswerDecoders, DeviceStatusCountsTheAlarmStatusItemsItStoredNotThePeersNum) {
    const struct {
        const char* what;
        const char* element;
        int num;
        int items;
        int count;
    } cases[] = {
        {"Num says more", "AlarmStatus", 5, 2, 2},
        {"Num says fewer", "AlarmStatus", 1, 3, 3},
        {"other spelling", "Alarmstatus", 2, 2, 2},
        {"more than the record holds", "AlarmStatus", 40, 40, GBT_MAX_ALARM_STATUS},
    };
    for (const auto& c : cases) {
        GBT_DeviceStatus status = zeroed<GBT_DeviceStatus>();
        EXPECT_TRUE(gbt::decodeDeviceStatusResponse(
            *parse(response("DeviceStatus", alarmStatusList(c.element, c.num, c.items))), &status))
            << c.what;
        EXPECT_EQ(status.Status, 0) << c.what;
        EXPECT_EQ(status.Online, 1) << c.what;
        EXPECT_EQ(status.Encode, 1) << c.what;
        EXPECT_EQ(status.Record, 0) << c.what;
        EXPECT_EQ(status.DeviceTime, kTime) << c.what;
        EXPECT_EQ(status.AlarmStatusCount, c.count) << c.what;
        EXPECT_STREQ(status.AlarmStatus[0].DeviceID, "34020000001340001000") << c.what;
        EXPECT_EQ(status.AlarmStatus[0].DutyStatus, 1) << c.what;
        EXPECT_EQ(status.AlarmStatus[c.count - 1].DutyStatus, c.count > 1 ? 0 : 1) << c.what;
    }
}

// OK and ON give 1, and ERROR and OFF give 0. An empty or unknown word also gives 1, overwriting
// the 7 set beforehand.
TEST_F(AnswerDecoders, DeviceStatusReadsTheWorkingStateAsOkOrErrorAndTheCatalogWordsToo) {
    const struct {
        const char* text;
        int status;
    } cases[] = {{"OK", 1}, {"ERROR", 0}, {"ON", 1}, {"OFF", 0}, {"", 1}, {"BROKEN", 1}};
    for (const auto& c : cases) {
        GBT_DeviceStatus status = zeroed<GBT_DeviceStatus>();
        status.Status = 7;
        EXPECT_TRUE(gbt::decodeDeviceStatusResponse(
            *parse(response("DeviceStatus", {std::string("<Status>") + c.text + "</Status>",
                                             "<Online>ONLINE</Online>"})),
            &status));
        EXPECT_EQ(status.Status, c.status) << c.text;
        EXPECT_EQ(status.Online, 1) << c.text;
    }
}

// Builds a PresetQuery answer with its own SumNum and Num, and items numbered from 1 and named
// "preset <n>".
std::vector<std::string> presetList(int sumNum, int num, int items) {
    std::vector<std::string> lines = {"<SumNum>" + std::to_string(sumNum) + "</SumNum>",
                                      "<PresetList Num=\"" + std::to_string(num) + "\">"};
    for (int i = 1; i <= items; ++i) {
        lines.push_back("<Item>");
        lines.push_back("<PresetID>" + std::to_string(i) + "</PresetID>");
        lines.push_back("<PresetName>preset " + std::to_string(i) + "</PresetName>");
        lines.push_back("</Item>");
    }
    lines.push_back("</PresetList>");
    return lines;
}

// The answer holds at most 4 items, so 6 items give a count of 4. sumNum is copied from SumNum on
// its own, whatever the list holds. A catalog answer with no list still returns true with a count
// of 0.
TEST_F(AnswerDecoders, ListAnswersCountTheItemsTheyStoredWithinTheirCapacity) {
    const struct {
        const char* what;
        int num;
        int items;
        int count;
    } cases[] = {
        {"Num says more", 200, 2, 2},
        {"Num absent in effect", 0, 3, 3},
        {"more than the record holds", 6, 6, 4},
    };
    for (const auto& c : cases) {
        gbt::PresetAnswer<4> answer = zeroed<gbt::PresetAnswer<4>>();
        EXPECT_TRUE(gbt::decodePresetQueryResponse(
            *parse(response("PresetQuery", presetList(9, c.num, c.items))), &answer))
            << c.what;
        EXPECT_EQ(answer.sumNum, 9) << c.what;
        EXPECT_EQ(answer.count, c.count) << c.what;
        EXPECT_EQ(answer.items[c.count - 1].PresetID, c.count) << c.what;
        EXPECT_STREQ(answer.items[0].PresetName, "preset 1") << c.what;
    }
    gbt::CatalogAnswer<2> noList = zeroed<gbt::CatalogAnswer<2>>();
    EXPECT_TRUE(
        gbt::decodeCatalogResponse(*parse(response("Catalog", {"<SumNum>3</SumNum>"})), &noList));
    EXPECT_EQ(noList.sumNum, 3);
    EXPECT_EQ(noList.count, 0);
}

// Option elements ending in Opt fill the fields named without that suffix. Each group decoder
// returns false when its group is absent and true when the group is present but empty.
TEST_F(AnswerDecoders, ConfigurationGroupsAreRequiredAndOptionNamesOfEitherEditionRead) {
    GBT_VideoParamOpt opt = zeroed<GBT_VideoParamOpt>();
    EXPECT_TRUE(gbt::decodeVideoParamOpt(
        *parse(
            response("ConfigDownload",
                     {"<VideoParamOpt>", "<DownloadSpeedOpt>1/2</DownloadSpeedOpt>",
                      "<ResolutionOpt>6</ResolutionOpt>", "<VideoFormatOpt>2</VideoFormatOpt>",
                      "<FrameRateOpt>25</FrameRateOpt>", "<VideoBitRateOpt>1024</VideoBitRateOpt>",
                      "<BitRateTypeOpt>1</BitRateTypeOpt>", "</VideoParamOpt>"})),
        &opt));
    EXPECT_STREQ(opt.DownloadSpeed, "1/2");
    EXPECT_STREQ(opt.Resolution, "6");
    EXPECT_STREQ(opt.VideoFormat, "2");
    EXPECT_STREQ(opt.FrameRate, "25");
    EXPECT_STREQ(opt.VideoBitRate, "1024");
    EXPECT_STREQ(opt.BitRateType, "1");

    using Check = std::function<bool(const tinyxml2::XMLDocument&)>;
    const struct {
        const char* what;
        Check decode;
    } groups[] = {
        {"BasicParam",
         [](const tinyxml2::XMLDocument& d) {
             GBT_BasicParam r = zeroed<GBT_BasicParam>();
             return gbt::decodeBasicParam(d, &r);
         }},
        {"VideoParamOpt",
         [](const tinyxml2::XMLDocument& d) {
             GBT_VideoParamOpt r = zeroed<GBT_VideoParamOpt>();
             return gbt::decodeVideoParamOpt(d, &r);
         }},
        {"VideoParamConfig",
         [](const tinyxml2::XMLDocument& d) {
             GBT_VideoParamConfig r = zeroed<GBT_VideoParamConfig>();
             return gbt::decodeVideoParamConfig(d, &r);
         }},
        {"AudioParamOpt",
         [](const tinyxml2::XMLDocument& d) {
             GBT_AudioParamOpt r = zeroed<GBT_AudioParamOpt>();
             return gbt::decodeAudioParamOpt(d, &r);
         }},
        {"AudioParamConfig",
         [](const tinyxml2::XMLDocument& d) {
             GBT_AudioParamConfig r = zeroed<GBT_AudioParamConfig>();
             return gbt::decodeAudioParamConfig(d, &r);
         }},
    };
    for (const auto& group : groups) {
        EXPECT_FALSE(group.decode(*parse(response("ConfigDownload", {"<Other/>"})))) << group.what;
        std::string element = group.what;
        EXPECT_TRUE(group.decode(
            *parse(response("ConfigDownload", {"<" + element + ">", "</" + element + ">"}))))
            << group.what;
    }
}

TEST_F(AnswerDecoders, PositionAndResultReportMissingRequiredElements) {
    GBT_MobilePosition position = zeroed<GBT_MobilePosition>();
    EXPECT_FALSE(gbt::decodeMobilePosition(
        *parse(manscdpBody(
            "Notify", "MobilePosition", 1, "3402",
            {std::string("<Time>") + kTimeText + "</Time>", "<Longitude>116.397128</Longitude>"})),
        &position));
    EXPECT_EQ(position.Time, kTime);
    EXPECT_EQ(position.Longitude, 116.397128);

    int result = -1;
    EXPECT_TRUE(
        gbt::decodeResult(*parse(response("DeviceControl", {"<Result>ERROR</Result>"})), &result));
    EXPECT_EQ(result, 0);
    result = -1;
    EXPECT_FALSE(gbt::decodeResult(*parse(response("DeviceControl", {})), &result));
    EXPECT_EQ(result, -1);
}

// ---- Bodies as platforms send them ----------------------------------------------

struct Decoded {
    // Pairs a decoder's result with the raw bytes of the record it filled, so records from
    // different bodies can be compared byte for byte.
    bool result;
    std::string bytes;  // the record as the decoder left it
};

using DecodeToBytes = std::function<Decoded(const tinyxml2::XMLDocument&)>;

// Wraps a decoder that fills a Record into a DecodeToBytes, so one table can hold decoders of
// every record type.
template <typename Record, typename Decode>
DecodeToBytes into(Decode decode) {
    return [decode](const tinyxml2::XMLDocument& document) {
        Record record = zeroed<Record>();
        bool result = decode(document, &record);
        return Decoded{result, std::string(reinterpret_cast<const char*>(&record), sizeof(record))};
    };
}

/// The body in the forms platforms send: pretty-printed by xmllint, the same
/// with a GB2312 declaration, and the compact form with comments between elements.
std::vector<std::pair<std::string, std::string>> platformForms(const std::string& compact) {
    // The GB2312 form differs from the indented one only in its declaration, and only if the plain
    // declaration is found. The commented form inserts a comment line after every '\n' of the
    // compact body.
    std::string formatted = xmllintFormat(compact);
    std::string gb2312 = formatted;
    const std::string plain = "<?xml version=\"1.0\"?>";
    size_t at = gb2312.find(plain);
    if (at != std::string::npos) {
        gb2312.replace(at, plain.size(), "<?xml version=\"1.0\" encoding=\"GB2312\"?>");
    }
    std::string commented;
    for (char c : compact) {
        commented += c;
        if (c == '\n') {
            commented += "<!-- relayed by the platform -->\r\n";
        }
    }
    return {{"indented", formatted}, {"GB2312", gb2312}, {"commented", commented}};
}

class PlatformForms : public ChinaTimeZone {};

// For each body, the compact form's decoded bytes and head are the reference. Every platform form
// must pass xmllint with no complaint, decode to the same result and bytes, and give an identical
// head.
TEST_F(PlatformForms, IndentedGb2312AndCommentedBodiesDecodeLikeTheCompactOne) {
    const std::string times = std::string("<StartTime>") + kTimeText + "</StartTime>";
    const struct {
        const char* what;
        std::string compact;
        DecodeToBytes decode;
    } cases[] = {
        {"catalog", query("Catalog", {times, "<EndTime/>"}),
         into<gbt::CatalogQuery>(gbt::decodeCatalogQuery)},
        {"alarm query",
         query("Alarm", {"<StartAlarmPriority>1</StartAlarmPriority>",
                         "<AlarmMethod>2</AlarmMethod>", times}),
         into<GBT_AlarmQuery>(gbt::decodeAlarmQuery)},
        {"record info",
         query("RecordInfo", {times, "<Filepath>/record</Filepath>", "<Type>alarm</Type>",
                              "<Address>East gate</Address>"}),
         into<GBT_RecordInfoQuery>(gbt::decodeRecordInfoQuery)},
        {"mobile position", query("MobilePosition", {"<Interval>10</Interval>"}),
         into<GBT_MobilePositionQuery>(gbt::decodeMobilePositionQuery)},
        {"alarm subscription", query("Alarm", {times, "<AlarmMethod>0</AlarmMethod>"}),
         into<gbt::AlarmSubscriptionFilter>(gbt::decodeAlarmSubscription)},
        {"device config",
         manscdpBody("Control", "DeviceConfig", 3, "3402",
                     {"<BasicParam>", "<Name>Gate</Name>", "<Expiration>3600</Expiration>",
                      "<Longitude>116.397128</Longitude>", "</BasicParam>"}),
         into<GBT_DeviceConfig>(gbt::decodeDeviceConfig)},
        {"broadcast",
         manscdpBody("Notify", "Broadcast", 3, "3402",
                     {"<SourceID>34020000002000000001</SourceID>",
                      "<TargetID>34020000001370000001</TargetID>"}),
         into<gbt::BroadcastIds>(gbt::decodeBroadcast)},
        {"ptz",
         control({"<PTZCmd>A50F0108004000FD</PTZCmd>", "<Info>",
                  "<ControlPriority>5</ControlPriority>", "</Info>"}),
         into<GBT_PtzCmd>(gbt::decodePtzCmd)},
        {"drag zoom",
         control({"<DragZoomIn>", "<Length>1920</Length>", "<Width>1080</Width>",
                  "<MidPointX>960</MidPointX>", "<MidPointY>540</MidPointY>",
                  "<LengthX>200</LengthX>", "<LengthY>100</LengthY>", "</DragZoomIn>"}),
         into<GBT_DragZoom>(gbt::decodeDragZoom)},
        {"home position",
         control({"<HomePosition>", "<Enabled>1</Enabled>", "<ResetTime>30</ResetTime>",
                  "<PresetIndex>3</PresetIndex>", "</HomePosition>"}),
         into<GBT_HomePosition>(gbt::decodeHomePosition)},
        {"record command", control({"<RecordCmd>Record</RecordCmd>"}),
         into<int>(gbt::decodeRecordCmd)},
        {"config download", query("ConfigDownload", {"<ConfigType>BasicParam</ConfigType>"}),
         [](const tinyxml2::XMLDocument& document) {
             // The whole zeroed buffer is kept, so the bytes after the NUL are compared too.
             char text[GBT_TEXT_SIZE] = {};
             bool result = gbt::decodeConfigDownloadQuery(document, text);
             return Decoded{result, std::string(text, sizeof(text))};
         }},
    };
    for (const auto& c : cases) {
        auto compactDocument = parse(c.compact);
        const Decoded expected = c.decode(*compactDocument);
        GBT_Cmd expectedHead = zeroed<GBT_Cmd>();
        ASSERT_TRUE(gbt::decodeCmdHead(*compactDocument, &expectedHead)) << c.what;
        for (const auto& [form, body] : platformForms(c.compact)) {
            EXPECT_EQ(xmllintComplaint(body), "") << c.what << ", " << form;
            auto document = parse(body);
            Decoded decoded = c.decode(*document);
            EXPECT_EQ(decoded.result, expected.result) << c.what << ", " << form;
            EXPECT_EQ(decoded.bytes, expected.bytes) << c.what << ", " << form << "\n" << body;
            GBT_Cmd head = zeroed<GBT_Cmd>();
            EXPECT_TRUE(gbt::decodeCmdHead(*document, &head)) << c.what << ", " << form;
            EXPECT_EQ(std::memcmp(&head, &expectedHead, sizeof(head)), 0) << c.what << ", " << form;
        }
    }
}

// ---- ConfigType splitter ---------------------------------------------------------

TEST(ConfigTypeSplit, SplitAllAppendsEveryPartButATrailingEmptyOne) {
    // splitAll appends to the vector, so "kept" stays in front, and it returns how many parts it
    // appended. A trailing empty part is dropped, yet "/" still gives one empty part and "" gives
    // none.
    const struct {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"BasicParam/VideoParamOpt", {"BasicParam", "VideoParamOpt"}},
        {"A//B", {"A", "", "B"}},
        {"A/", {"A"}},
        {"/A", {"", "A"}},
        {"A", {"A"}},
        {"", {}},
        {"/", {""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> parts = {"kept"};
        EXPECT_EQ(comn::splitAll(c.text, '/', parts), static_cast<int>(c.parts.size())) << c.text;
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(parts, expected) << c.text;
    }
}

}  // namespace

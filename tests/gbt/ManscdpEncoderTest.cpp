// Every MANSCDP body the codec writes, kind by kind: a table of records and the
// exact text each gives, and xmllint's word that the text is well-formed XML.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "GbtEncoder.h"
#include "GbtNames.h"
#include "GbtVersion.h"
#include "ManscdpTestSupport.h"

namespace {

using namespace manscdp_test;

// Feeds hand-built records to the gbt MANSCDP body encoders and compares each result, line by
// line, with text that manscdpBody builds from a head (command type, cmdType, kSn, kDeviceId) and
// the expected body lines. expectBodies runs the single-record encoders through
// gbt::encodeManscdp, and expectLists runs the list overload that takes a SumNum and an item
// array. Both helpers also run xmllintComplaint on the output and check that the GBT_Cmd was
// pointed at the produced string. Small factories zero a record with zeroed and fill it with
// setText, and matching line builders give the text that record should produce. Two tests change
// process-wide state: one sets the TZ variable and one sets the gbt edition, and the edition test
// puts the saved edition back when it finishes.
constexpr char kDeviceId[] = "34020000001320000001";
// Serial number written into every head these helpers build, so the expected head must carry the
// same 11.
constexpr int kSn = 11;

// One table row: what is streamed after any failing expectation so the row can be found, record is
// handed to the encoder, and body holds the lines manscdpBody places after the head.
template <typename Record>
struct EncodeCase {
    const char* what;
    Record record;
    std::vector<std::string> body;  // the lines after the head
};

// The fixture gives the TEST_F cases the command builder and the expectBodies runner; the TEST
// cases below do not use it.
class Encoders : public ChinaTimeZone {
protected:
    // Zeroes the whole struct before gbtCmdInit, so that body, bodyLength and any field gbtCmdInit
    // leaves alone start at zero, and returns the command by value.
    static GBT_Cmd command(int type, const char* cmdType) {
        GBT_Cmd cmd;
        std::memset(&cmd, 0, sizeof(cmd));
        gbtCmdInit(&cmd, type, kSn, cmdType, kDeviceId);
        return cmd;
    }

    /// Encodes each case's record as a whole body and compares it line by line.
    template <typename Record>
    static void expectBodies(int type, const char* cmdType, gbt::BodyEncoder<Record> encode,
                             const std::vector<EncodeCase<Record>>& cases) {
        // Each row gets a fresh command, so a body pointer left by an earlier row cannot pass the
        // pointer checks below by accident.
        for (const EncodeCase<Record>& c : cases) {
            GBT_Cmd cmd = command(type, cmdType);
            std::string out;
            // encodeManscdp fills out and also sets the command's body. The address comparison on
            // the next line requires the returned reference to be out itself, not some other
            // string.
            std::string& returned = gbt::encodeManscdp<Record>(out, cmd, c.record, encode);
            EXPECT_EQ(&returned, &out) << c.what;
            // The head's root element name comes from gbtNameGetCommandType(type), so the tables
            // give only the numeric type and the cmdType text.
            EXPECT_EQ(out,
                      manscdpBody(gbtNameGetCommandType(type), cmdType, kSn, kDeviceId, c.body))
                << c.what;
            // An empty complaint means xmllint accepted the text as well-formed; a message names
            // what it rejected.
            EXPECT_EQ(xmllintComplaint(out), "") << c.what;
            // With two char pointers, gtest's EXPECT_EQ compares addresses. cmd.body must
            // therefore point into out's own buffer, so out has to outlive every use of cmd.body
            // and must not grow after encoding.
            EXPECT_EQ(cmd.body, out.c_str()) << c.what;
            // bodyLength is an int32_t byte count of out, with no terminating NUL counted.
            EXPECT_EQ(cmd.bodyLength, static_cast<int32_t>(out.size())) << c.what;
        }
    }
};

// ---- Answers and notifications of the device -----------------------------------

GBT_Alarm alarm(const char* deviceId, int method, int priority, int64_t time, double longitude,
                double latitude, const char* description, int type, const char* typeParam) {
    // Starting from zeroed leaves any text field the caller does not set as an empty string, and
    // empty text changes what some encoders write.
    GBT_Alarm a = zeroed<GBT_Alarm>();
    setText(a.DeviceID, deviceId);
    a.AlarmMethod = method;
    a.AlarmPriority = priority;
    a.AlarmTime = time;
    a.Longitude = longitude;
    a.Latitude = latitude;
    setText(a.AlarmDescription, description);
    a.AlarmType = type;
    setText(a.AlarmTypeParam, typeParam);
    return a;
}

// In a notification the alarm's own DeviceID is never written; only the head carries one, unlike
// the list answer further down. The "full" row shows &, < and > escaped as &amp;, &lt; and &gt;.
// In the "no time" row, time 0 gives an empty AlarmTime, -0.5 and 0 are written without padding
// zeros, and AlarmType 0 still appears inside Info. The empty AlarmTypeParam of the last two rows
// is dropped.
TEST_F(Encoders, AlarmNotificationWritesMethodBeforePriorityAndNoDeviceIdOfItsOwn) {
    // An empty AlarmTypeParam is left out: platforms would take the description
    // from inside it.
    expectBodies<GBT_Alarm>(
        GBT_CMD_NOTIFY, "Alarm", gbt::encodeAlarmNotify,
        {{"full",
          alarm("34020000001340000009", 5, 1, kTime, 116.397128, 39.916527, "R&D lobby: door <1>",
                2, "motion"),
          {"<AlarmMethod>5</AlarmMethod>", "<AlarmPriority>1</AlarmPriority>",
           std::string("<AlarmTime>") + kTimeText + "</AlarmTime>",
           "<Longitude>116.397128</Longitude>", "<Latitude>39.916527</Latitude>",
           "<AlarmDescription>R&amp;D lobby: door &lt;1&gt;</AlarmDescription>", "<Info>",
           "<AlarmType>2</AlarmType>", "<AlarmTypeParam>motion</AlarmTypeParam>", "</Info>"}},
         {"no time",
          alarm("", 2, 4, 0, -0.5, 0, "", 0, ""),
          {"<AlarmMethod>2</AlarmMethod>", "<AlarmPriority>4</AlarmPriority>",
           "<AlarmTime></AlarmTime>", "<Longitude>-0.5</Longitude>", "<Latitude>0</Latitude>",
           "<AlarmDescription></AlarmDescription>", "<Info>", "<AlarmType>0</AlarmType>",
           "</Info>"}},
         {"type without parameter",
          alarm("", 5, 1, kTime, 0, 0, "tamper", 3, ""),
          {"<AlarmMethod>5</AlarmMethod>", "<AlarmPriority>1</AlarmPriority>",
           std::string("<AlarmTime>") + kTimeText + "</AlarmTime>", "<Longitude>0</Longitude>",
           "<Latitude>0</Latitude>", "<AlarmDescription>tamper</AlarmDescription>", "<Info>",
           "<AlarmType>3</AlarmType>", "</Info>"}}});
}

// POSIX TZ strings count offsets westward, so "CST-8" is eight hours ahead of UTC and "EST5" five
// hours behind. For the same kTime, the UTC and EST5 texts differ by five hours (22:13:20 against
// 17:13:20).
TEST_F(Encoders, TimeTextsFollowTheProcessTimeZone) {
    // Platforms read the device's times as China Standard Time; the kit writes
    // the process's local time, so a host in another zone must run in that one.
    const struct {
        const char* zone;
        const char* text;
    } zones[] = {
        {"CST-8", kTimeText}, {"UTC0", "2023-11-14T22:13:20"}, {"EST5", "2023-11-14T17:13:20"}};
    // setenv's third argument 1 overwrites any earlier TZ. tzset then makes the C library read the
    // new value; without it, later local-time conversions may keep the zone that was read before.
    for (const auto& z : zones) {
        setenv("TZ", z.zone, 1);
        tzset();
        GBT_Cmd cmd = command(GBT_CMD_NOTIFY, "Alarm");
        std::string out;
        // Only the AlarmTime element matters here, so the check below searches the output instead
        // of comparing the whole body.
        gbt::encodeManscdp<GBT_Alarm>(out, cmd, alarm("", 5, 1, kTime, 0, 0, "", 2, ""),
                                      gbt::encodeAlarmNotify);
        EXPECT_NE(out.find(std::string("<AlarmTime>") + z.text + "</AlarmTime>"), std::string::npos)
            << z.zone << "\n"
            << out;
    }
}

// hasTimeText tells whether a time value yields text. 1 and kTime do; 0, -1 and the largest
// int64_t do not, and a time without text is written as an empty element (see the "no time" rows).
TEST(TimeElements, EmptyTimesAreToldBeforeTheyAreWritten) {
    EXPECT_TRUE(gbt::hasTimeText(kTime));
    EXPECT_TRUE(gbt::hasTimeText(1));
    EXPECT_FALSE(gbt::hasTimeText(0));
    EXPECT_FALSE(gbt::hasTimeText(-1));
    EXPECT_FALSE(gbt::hasTimeText(std::numeric_limits<int64_t>::max()));
}

// Manufacturer and Model are fixed, so each row varies only in name, firmware and channel count.
GBT_DeviceInfo deviceInfo(const char* name, const char* firmware, int channel) {
    GBT_DeviceInfo info = zeroed<GBT_DeviceInfo>();
    setText(info.Name, name);
    setText(info.Manufacturer, "Pordexa");
    setText(info.Model, "PX-1");
    setText(info.Firmware, firmware);
    info.Channel = channel;
    return info;
}

// Both Name and DeviceName are written from the single Name field, escaped the same way. The order
// is Name, DeviceName, Firmware, Manufacturer, Model, Channel. Channel 0 drops the Channel
// element, while an empty firmware or name is still written as an empty element.
TEST_F(Encoders, DeviceInfoWritesTheNameTwiceAndChannelOnlyWhenThereIsOne) {
    // Platforms read DeviceName; Name stays for those that read it.
    expectBodies<GBT_DeviceInfo>(
        GBT_CMD_RESPONSE, "DeviceInfo", gbt::encodeDeviceInfoResponse,
        {{"four channels",
          deviceInfo("Gate", "V1.2", 4),
          {"<Name>Gate</Name>", "<DeviceName>Gate</DeviceName>", "<Firmware>V1.2</Firmware>",
           "<Manufacturer>Pordexa</Manufacturer>", "<Model>PX-1</Model>", "<Channel>4</Channel>"}},
         {"no channel",
          deviceInfo("R&D lobby", "", 0),
          {"<Name>R&amp;D lobby</Name>", "<DeviceName>R&amp;D lobby</DeviceName>",
           "<Firmware></Firmware>", "<Manufacturer>Pordexa</Manufacturer>", "<Model>PX-1</Model>"}},
         {"no name",
          deviceInfo("", "V1", 1),
          {"<Name></Name>", "<DeviceName></DeviceName>", "<Firmware>V1</Firmware>",
           "<Manufacturer>Pordexa</Manufacturer>", "<Model>PX-1</Model>",
           "<Channel>1</Channel>"}}});
}

// count and stored are separate, so a row can claim a different number of alarm statuses than it
// fills. state defaults to 1 so the Num rows need not pass it.
GBT_DeviceStatus deviceStatus(int online, int64_t time, int count, int stored, int state = 1) {
    GBT_DeviceStatus status = zeroed<GBT_DeviceStatus>();
    status.Online = online;
    status.Status = state;
    status.Encode = 1;
    status.Record = 0;
    status.DeviceTime = time;
    // The bound GBT_MAX_ALARM_STATUS keeps a large stored value from writing past the AlarmStatus
    // array.
    for (int i = 0; i < stored && i < GBT_MAX_ALARM_STATUS; ++i) {
        // A fixed prefix plus the index padded to five digits; index 3 gives an ID ending in
        // 00003, the same IDs alarmStatusItems writes.
        std::snprintf(status.AlarmStatus[i].DeviceID, GBT_ID_SIZE, "340200000013400%05d", i);
        // Even indices are on duty (1) and odd ones off (0), so a two-item list has one of each.
        status.AlarmStatus[i].DutyStatus = i % 2 == 0 ? 1 : 0;
    }
    status.AlarmStatusCount = count;
    return status;
}

// Mirrors deviceStatus's filling: the same IDs, with DutyStatus 1 written as ONDUTY and 0 as
// OFFDUTY.
std::vector<std::string> alarmStatusItems(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        char id[GBT_ID_SIZE];
        std::snprintf(id, sizeof(id), "340200000013400%05d", i);
        lines.push_back("<Item>");
        lines.push_back(std::string("<DeviceID>") + id + "</DeviceID>");
        lines.push_back(i % 2 == 0 ? "<DutyStatus>ONDUTY</DutyStatus>"
                                   : "<DutyStatus>OFFDUTY</DutyStatus>");
        lines.push_back("</Item>");
    }
    return lines;
}

// Encode is always 1 and Record always 0 in deviceStatus, hence the fixed ON and OFF lines. Status
// comes before Online in the written order.
std::vector<std::string> statusHead(const char* online, const char* time,
                                    const char* state = "OK") {
    return {std::string("<Status>") + state + "</Status>",
            std::string("<Online>") + online + "</Online>", "<Encode>ON</Encode>",
            "<Record>OFF</Record>", std::string("<DeviceTime>") + time + "</DeviceTime>"};
}

// DeviceTime is empty because the rows using this builder pass time 0. Num equals the number of
// items appended.
std::vector<std::string> statusWithList(int num) {
    std::vector<std::string> lines = statusHead("ONLINE", "");
    lines.push_back("<AlarmStatus Num=\"" + std::to_string(num) + "\">");
    std::vector<std::string> items = alarmStatusItems(num);
    lines.insert(lines.end(), items.begin(), items.end());
    lines.push_back("</AlarmStatus>");
    return lines;
}

// With count 0 or -3 no AlarmStatus element is written at all. With count 2 and two stored items
// both appear. With count 40 and 32 stored, the expected text holds 32 items and Num="32", so Num
// follows the items written rather than the claimed count.
TEST_F(Encoders, DeviceStatusNumCountsTheAlarmStatusItemsActuallyWritten) {
    expectBodies<GBT_DeviceStatus>(
        GBT_CMD_RESPONSE, "DeviceStatus", gbt::encodeDeviceStatusResponse,
        {{"no items", deviceStatus(1, kTime, 0, 0), statusHead("ONLINE", kTimeText)},
         {"offline, negative count", deviceStatus(0, kTime, -3, 0),
          statusHead("OFFLINE", kTimeText)},
         {"two items", deviceStatus(1, 0, 2, 2), statusWithList(2)},
         {"count above the capacity", deviceStatus(1, 0, 40, 32), statusWithList(32)}});
}

// Status maps 1 to OK, 0 to ERROR and any other value, such as 2, to an empty element, whatever
// Online says.
TEST_F(Encoders, DeviceStatusWritesTheWorkingStateAsOkOrErrorBesideOnline) {
    // ON and OFF are a catalog entry's words: platforms read a device's state as OK
    // or ERROR.
    expectBodies<GBT_DeviceStatus>(
        GBT_CMD_RESPONSE, "DeviceStatus", gbt::encodeDeviceStatusResponse,
        {{"working", deviceStatus(1, kTime, 0, 0, 1), statusHead("ONLINE", kTimeText, "OK")},
         {"fault", deviceStatus(1, kTime, 0, 0, 0), statusHead("ONLINE", kTimeText, "ERROR")},
         {"offline and working", deviceStatus(0, kTime, 0, 0, 1),
          statusHead("OFFLINE", kTimeText, "OK")},
         {"offline with a fault", deviceStatus(0, kTime, 0, 0, 0),
          statusHead("OFFLINE", kTimeText, "ERROR")},
         {"unknown state", deviceStatus(1, kTime, 0, 0, 2), statusHead("ONLINE", kTimeText, "")}});
}

// Only expiration and name vary between rows; every other field is fixed, so basicParamLines can
// write them as constants.
GBT_BasicParam basicParam(int expiration, const char* name) {
    GBT_BasicParam param = zeroed<GBT_BasicParam>();
    setText(param.Name, name);
    param.Expiration = expiration;
    param.HeartBeatInterval = 60;
    param.HeartBeatCount = 3;
    param.PositionCapability = 1;
    param.Longitude = 116.397128;
    param.Latitude = 39.9;
    return param;
}

// expiration is a list so a row can give either no Expiration line or one. The remaining lines
// follow the encoder's order, which is not the order the fields are set in basicParam.
std::vector<std::string> basicParamLines(const std::vector<std::string>& expiration,
                                         const char* name) {
    std::vector<std::string> lines = {"<BasicParam>"};
    lines.insert(lines.end(), expiration.begin(), expiration.end());
    std::vector<std::string> rest = {"<HeartBeatCount>3</HeartBeatCount>",
                                     "<HeartBeatInterval>60</HeartBeatInterval>",
                                     std::string("<Name>") + name + "</Name>",
                                     "<Longitude>116.397128</Longitude>",
                                     "<Latitude>39.9</Latitude>",
                                     "<PositionCapability>1</PositionCapability>",
                                     "</BasicParam>"};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// In a configuration answer Expiration is written only for a value above zero: 3600 appears and 0
// drops the element. The DeviceConfig control below writes it even for 0.
TEST_F(Encoders, BasicParamWritesExpirationOnlyWhenAboveZero) {
    expectBodies<GBT_BasicParam>(
        GBT_CMD_RESPONSE, "ConfigDownload", gbt::encodeBasicParam,
        {{"with expiration", basicParam(3600, "Gate"),
          basicParamLines({"<Expiration>3600</Expiration>"}, "Gate")},
         {"without expiration", basicParam(0, "R&D"), basicParamLines({}, "R&amp;D")}});
}

// Only the download speed and resolution elements change name by edition. GBT_VERSION_2016 writes
// DownloadSpeed and Resolution, while 2011 and 2022 add the Opt suffix like the other four
// options.
TEST_F(Encoders, VideoParamOptNamesTwoElementsByEdition) {
    GBT_VideoParamOpt opt = zeroed<GBT_VideoParamOpt>();
    setText(opt.DownloadSpeed, "1/2/4");
    setText(opt.Resolution, "6/4");
    setText(opt.VideoFormat, "2");
    setText(opt.FrameRate, "25");
    setText(opt.VideoBitRate, "2048");
    setText(opt.BitRateType, "1/2");
    const std::vector<std::string> tail = {
        "<VideoFormatOpt>2</VideoFormatOpt>", "<FrameRateOpt>25</FrameRateOpt>",
        "<VideoBitRateOpt>2048</VideoBitRateOpt>", "<BitRateTypeOpt>1/2</BitRateTypeOpt>",
        "</VideoParamOpt>"};
    const struct {
        GBT_Version version;
        const char* speed;
        const char* resolution;
    } editions[] = {{GBT_VERSION_2016, "DownloadSpeed", "Resolution"},
                    {GBT_VERSION_2011, "DownloadSpeedOpt", "ResolutionOpt"},
                    {GBT_VERSION_2022, "DownloadSpeedOpt", "ResolutionOpt"}};
    // The edition is process-wide state. expectBodies uses only EXPECT checks, so the loop always
    // reaches the restore after it; an ASSERT added inside the loop would skip the restore and
    // leak the last edition into later tests.
    const GBT_Version saved = gbt::getGbtVersion();
    for (const auto& edition : editions) {
        gbt::setGbtVersion(edition.version);
        // The element names are built from this row's edition, so the same option texts are
        // checked under each name.
        std::vector<std::string> lines = {
            "<VideoParamOpt>", std::string("<") + edition.speed + ">1/2/4</" + edition.speed + ">",
            std::string("<") + edition.resolution + ">6/4</" + edition.resolution + ">"};
        lines.insert(lines.end(), tail.begin(), tail.end());
        expectBodies<GBT_VideoParamOpt>(GBT_CMD_RESPONSE, "ConfigDownload",
                                        gbt::encodeVideoParamOpt, {{"edition", opt, lines}});
    }
    gbt::setGbtVersion(saved);
}

// Integer settings are written as plain numbers. The audio option strings keep their slashes
// unchanged and take Opt-suffixed element names, like the video options.
TEST_F(Encoders, StreamConfigurationsWriteTheirGroups) {
    GBT_VideoParamConfig video = zeroed<GBT_VideoParamConfig>();
    setText(video.StreamName, "main");
    video.VideoFormat = 2;
    video.Resolution = 6;
    video.FrameRate = 25;
    video.VideoBitRate = 4096;
    video.BitRateType = 1;
    expectBodies<GBT_VideoParamConfig>(
        GBT_CMD_RESPONSE, "ConfigDownload", gbt::encodeVideoParamConfig,
        {{"video",
          video,
          {"<VideoParamConfig>", "<StreamName>main</StreamName>", "<VideoFormat>2</VideoFormat>",
           "<Resolution>6</Resolution>", "<FrameRate>25</FrameRate>",
           "<VideoBitRate>4096</VideoBitRate>", "<BitRateType>1</BitRateType>",
           "</VideoParamConfig>"}}});

    GBT_AudioParamOpt audioOpt = zeroed<GBT_AudioParamOpt>();
    setText(audioOpt.AudioFormat, "1/2");
    setText(audioOpt.AudioBitRate, "8");
    setText(audioOpt.SamplingRate, "1/3");
    expectBodies<GBT_AudioParamOpt>(
        GBT_CMD_RESPONSE, "ConfigDownload", gbt::encodeAudioParamOpt,
        {{"audio options",
          audioOpt,
          {"<AudioParamOpt>", "<AudioFormatOpt>1/2</AudioFormatOpt>",
           "<AudioBitRateOpt>8</AudioBitRateOpt>", "<SamplingRateOpt>1/3</SamplingRateOpt>",
           "</AudioParamOpt>"}}});

    GBT_AudioParamConfig audio = zeroed<GBT_AudioParamConfig>();
    setText(audio.StreamName, "talk");
    audio.AudioFormat = 1;
    audio.AudioBitRate = 64;
    audio.SamplingRate = 8000;
    expectBodies<GBT_AudioParamConfig>(
        GBT_CMD_RESPONSE, "ConfigDownload", gbt::encodeAudioParamConfig,
        {{"audio",
          audio,
          {"<AudioParamConfig>", "<StreamName>talk</StreamName>", "<AudioFormat>1</AudioFormat>",
           "<AudioBitRate>64</AudioBitRate>", "<SamplingRate>8000</SamplingRate>",
           "</AudioParamConfig>"}}});
}

// Direction and Altitude are fixed fractional values, so every row also checks that non-integer
// doubles keep their digits.
GBT_MobilePosition position(int64_t time, double longitude, double latitude, double speed) {
    GBT_MobilePosition p = zeroed<GBT_MobilePosition>();
    setText(p.DeviceID, "34020000001320000009");
    p.Time = time;
    p.Longitude = longitude;
    p.Latitude = latitude;
    p.Speed = speed;
    p.Direction = 270.25;
    p.Altitude = 43.5;
    return p;
}

// The written order is Time, Longitude, Latitude, Altitude, Speed, Direction, and the record's
// DeviceID does not appear in the body. Doubles keep every given digit without padding or exponent
// form: -122.4194155 keeps seven decimals, -0.000001 stays in fixed notation, and 12.5 and 0 stay
// short. Time 0 gives an empty Time element.
TEST_F(Encoders, MobilePositionKeepsEveryDigitOfItsCoordinates) {
    expectBodies<GBT_MobilePosition>(
        GBT_CMD_NOTIFY, "MobilePosition", gbt::encodeMobilePosition,
        {{"moving",
          position(kTime, 116.397128, 39.916527, 12.5),
          {std::string("<Time>") + kTimeText + "</Time>", "<Longitude>116.397128</Longitude>",
           "<Latitude>39.916527</Latitude>", "<Altitude>43.5</Altitude>", "<Speed>12.5</Speed>",
           "<Direction>270.25</Direction>"}},
         {"no time",
          position(0, -122.4194155, -0.000001, 0),
          {"<Time></Time>", "<Longitude>-122.4194155</Longitude>", "<Latitude>-0.000001</Latitude>",
           "<Altitude>43.5</Altitude>", "<Speed>0</Speed>", "<Direction>270.25</Direction>"}}});
}

// Both encoders map 1 to OK, 0 to ERROR and any other value, here 2, to an empty element.
// Keepalive writes that word inside Status, while the control answer writes it inside Result.
TEST_F(Encoders, ResultAndKeepaliveNameOneAndZeroAndLeaveOtherValuesEmpty) {
    const struct {
        const char* cmdType;
        int type;
        gbt::BodyEncoder<int> encode;
        const char* element;
    } kinds[] = {{"DeviceControl", GBT_CMD_RESPONSE, gbt::encodeResult, "Result"},
                 {"Keepalive", GBT_CMD_NOTIFY, gbt::encodeKeepalive, "Status"}};
    for (const auto& kind : kinds) {
        const std::string tag = kind.element;
        expectBodies<int>(kind.type, kind.cmdType, kind.encode,
                          {{"ok", 1, {"<" + tag + ">OK</" + tag + ">"}},
                           {"error", 0, {"<" + tag + ">ERROR</" + tag + ">"}},
                           {"unknown", 2, {"<" + tag + "></" + tag + ">"}}});
    }
}

// The notify type string is copied verbatim into NotifyType.
TEST_F(Encoders, MediaStatusWritesItsNotifyType) {
    expectBodies<std::string>(GBT_CMD_NOTIFY, "MediaStatus", gbt::encodeMediaStatus,
                              {{"end of file", "121", {"<NotifyType>121</NotifyType>"}}});
}

// ---- List answers --------------------------------------------------------------

template <typename Item>
struct ListCase {
    // sumNum is given apart from items, so a row can state a total larger than the number of items
    // in this message.
    const char* what;
    int sumNum;
    std::vector<Item> items;
    std::vector<std::string> body;
};

// Unlike expectBodies, this always builds a GBT_CMD_RESPONSE command, expects the "Response" root,
// and does not check the returned reference.
template <typename Item>
void expectLists(const char* cmdType, const std::vector<ListCase<Item>>& cases) {
    for (const ListCase<Item>& c : cases) {
        GBT_Cmd cmd;
        std::memset(&cmd, 0, sizeof(cmd));
        gbtCmdInit(&cmd, GBT_CMD_RESPONSE, kSn, cmdType, kDeviceId);
        std::string out;
        // This overload takes the item type from the pointer. For an empty vector data() may be
        // null, and it is always paired with count 0.
        gbt::encodeManscdp(out, cmd, c.sumNum, c.items.data(),
                           static_cast<unsigned>(c.items.size()));
        EXPECT_EQ(out, manscdpBody("Response", cmdType, kSn, kDeviceId, c.body)) << c.what;
        EXPECT_EQ(xmllintComplaint(out), "") << c.what;
        EXPECT_EQ(cmd.body, out.c_str()) << c.what;
        EXPECT_EQ(cmd.bodyLength, static_cast<int32_t>(out.size())) << c.what;
    }
}

// Block and Password are set empty on purpose: the expected lines show that empty catalog fields
// are still written as empty elements.
GBT_CatalogItem catalogItem(const char* id, const char* name, int status) {
    GBT_CatalogItem item = zeroed<GBT_CatalogItem>();
    setText(item.DeviceID, id);
    setText(item.Name, name);
    setText(item.Manufacturer, "Pordexa");
    setText(item.Model, "PX-1");
    setText(item.Owner, "Owner");
    setText(item.CivilCode, "340200");
    setText(item.Block, "");
    setText(item.Address, "East gate");
    item.Parental = 0;
    setText(item.ParentID, "34020000001110000001");
    setText(item.IPAddress, "192.168.1.64");
    item.Port = 5060;
    setText(item.Password, "");
    item.Status = status;
    item.Longitude = 116.397128;
    item.Latitude = 39.916527;
    return item;
}

// event stays null for query answers. When one is given, its line goes directly after DeviceID,
// ahead of Name.
std::vector<std::string> catalogItemLines(const char* id, const char* name, const char* status,
                                          const char* event = nullptr) {
    std::vector<std::string> eventLine;
    if (event != nullptr) {
        eventLine.push_back(std::string("<Event>") + event + "</Event>");
    }
    std::vector<std::string> lines = {"<Item>", std::string("<DeviceID>") + id + "</DeviceID>"};
    lines.insert(lines.end(), eventLine.begin(), eventLine.end());
    std::vector<std::string> rest = {std::string("<Name>") + name + "</Name>",
                                     "<Manufacturer>Pordexa</Manufacturer>",
                                     "<Model>PX-1</Model>",
                                     "<Owner>Owner</Owner>",
                                     "<CivilCode>340200</CivilCode>",
                                     "<Block></Block>",
                                     "<Address>East gate</Address>",
                                     "<Parental>0</Parental>",
                                     "<ParentID>34020000001110000001</ParentID>",
                                     "<IPAddress>192.168.1.64</IPAddress>",
                                     "<Port>5060</Port>",
                                     "<Password></Password>",
                                     std::string("<Status>") + status + "</Status>",
                                     "<Longitude>116.397128</Longitude>",
                                     "<Latitude>39.916527</Latitude>",
                                     "</Item>"};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// Concatenates the parts in order, so expected bodies can be assembled from fixed lines and
// builder output.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> lines;
    for (const auto& part : parts) {
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

// SumNum is written from the caller's total while Num counts the items passed: "one of five" gives
// SumNum 5 and Num 1. Status 1 is written ON and 0 OFF, and the empty list still writes both
// DeviceList tags with Num="0".
TEST_F(Encoders, CatalogAnswerCarriesSumNumAndTheEntriesOfThisMessage) {
    expectLists<GBT_CatalogItem>(
        "Catalog",
        {{"one of five",
          5,
          {catalogItem("34020000001320000001", "R&D lobby", 1)},
          joined({{"<SumNum>5</SumNum>", "<DeviceList Num=\"1\">"},
                  catalogItemLines("34020000001320000001", "R&amp;D lobby", "ON"),
                  {"</DeviceList>"}})},
         {"two",
          2,
          {catalogItem("34020000001320000001", "A", 1),
           catalogItem("34020000001320000002", "B", 0)},
          joined({{"<SumNum>2</SumNum>", "<DeviceList Num=\"2\">"},
                  catalogItemLines("34020000001320000001", "A", "ON"),
                  catalogItemLines("34020000001320000002", "B", "OFF"),
                  {"</DeviceList>"}})},
         {"empty", 0, {}, {"<SumNum>0</SumNum>", "<DeviceList Num=\"0\">", "</DeviceList>"}}});
}

// Each event is written under its upper-case name, and the same event is written into every item
// of the message.
TEST_F(Encoders, CatalogNotificationItemsCarryTheirEventAfterTheDeviceId) {
    const struct {
        gbt::CatalogEvent event;
        const char* name;
    } events[] = {
        {gbt::CatalogEvent::Add, "ADD"},       {gbt::CatalogEvent::Del, "DEL"},
        {gbt::CatalogEvent::Update, "UPDATE"}, {gbt::CatalogEvent::On, "ON"},
        {gbt::CatalogEvent::Off, "OFF"},       {gbt::CatalogEvent::VLost, "VLOST"},
        {gbt::CatalogEvent::Defect, "DEFECT"},
    };
    const std::vector<GBT_CatalogItem> items = {catalogItem("34020000001320000001", "A", 1),
                                                catalogItem("34020000001320000002", "B", 0)};
    for (const auto& e : events) {
        GBT_Cmd cmd = command(GBT_CMD_NOTIFY, "Catalog");
        std::string out;
        // The trailing argument selects the event; leaving it off gives the query answer form, as
        // compared below.
        gbt::encodeManscdp(out, cmd, 2, items.data(), 2, e.event);
        EXPECT_EQ(out,
                  manscdpBody("Notify", "Catalog", kSn, kDeviceId,
                              joined({{"<SumNum>2</SumNum>", "<DeviceList Num=\"2\">"},
                                      catalogItemLines("34020000001320000001", "A", "ON", e.name),
                                      catalogItemLines("34020000001320000002", "B", "OFF", e.name),
                                      {"</DeviceList>"}})))
            << e.name;
        EXPECT_EQ(xmllintComplaint(out), "") << e.name;
        // This loop does not check that cmd.body points at out, which expectBodies and expectLists
        // do.
        EXPECT_EQ(cmd.bodyLength, static_cast<int32_t>(out.size())) << e.name;
    }
    // Without an event a notification is written like the query answer.
    GBT_Cmd cmd = command(GBT_CMD_RESPONSE, "Catalog");
    std::string withoutEvent;
    // CatalogEvent::None has to give exactly the text of the overload without an event argument,
    // checked on the next lines.
    gbt::encodeManscdp(withoutEvent, cmd, 2, items.data(), 2, gbt::CatalogEvent::None);
    std::string answer;
    gbt::encodeManscdp(answer, cmd, 2, items.data(), 2);
    EXPECT_EQ(withoutEvent, answer);
    EXPECT_EQ(answer.find("<Event>"), std::string::npos);
}

// StartTime and EndTime are fixed to kTime and kLaterTime, so both times always have text in these
// rows.
GBT_RecordItem recordItem(const char* name, int type, const char* url) {
    GBT_RecordItem item = zeroed<GBT_RecordItem>();
    setText(item.DeviceID, "34020000001320000001");
    setText(item.Name, name);
    setText(item.FilePath, "/record/a.ps");
    setText(item.Address, "East gate");
    item.StartTime = kTime;
    item.EndTime = kLaterTime;
    item.Secrecy = 0;
    item.Type = type;
    setText(item.RecorderID, "34020000001320000001");
    setText(item.Url, url);
    return item;
}

// url holds either no line or the single Url line, placed just before the closing Item tag.
std::vector<std::string> recordItemLines(const char* name, const char* type,
                                         std::vector<std::string> url) {
    return joined(
        {{"<Item>", "<DeviceID>34020000001320000001</DeviceID>",
          std::string("<Name>") + name + "</Name>", "<FilePath>/record/a.ps</FilePath>",
          "<Address>East gate</Address>", std::string("<StartTime>") + kTimeText + "</StartTime>",
          std::string("<EndTime>") + kLaterTimeText + "</EndTime>", "<Secrecy>0</Secrecy>",
          std::string("<Type>") + type + "</Type>",
          "<RecorderID>34020000001320000001</RecorderID>"},
         url,
         {"</Item>"}});
}

// Type 1 is written as time, 2 as alarm, and 3 as an empty element. A non-empty Url is written and
// an empty one is dropped. SumNum 3 with two items shows the total and Num diverging, and "second
// & last" shows names escaped inside items.
TEST_F(Encoders, RecordInfoAnswerWritesUrlOnlyWhenThereIsOne) {
    expectLists<GBT_RecordItem>(
        "RecordInfo", {{"two of three",
                        3,
                        {recordItem("first", 1, "http://192.168.1.2:8182/record/a.ps"),
                         recordItem("second & last", 2, "")},
                        joined({{"<SumNum>3</SumNum>", "<RecordList Num=\"2\">"},
                                recordItemLines("first", "time",
                                                {"<Url>http://192.168.1.2:8182/record/a.ps</Url>"}),
                                recordItemLines("second &amp; last", "alarm", {}),
                                {"</RecordList>"}})},
                       {"unknown type",
                        1,
                        {recordItem("x", 3, "")},
                        joined({{"<SumNum>1</SumNum>", "<RecordList Num=\"1\">"},
                                recordItemLines("x", "", {}),
                                {"</RecordList>"}})}});
}

// Here each item carries its own DeviceID before AlarmMethod, unlike the notification, and
// otherwise matches the notify body line for line inside its Item.
TEST_F(Encoders, AlarmAnswerItemsCarryTheirOwnDeviceIdAndInfo) {
    expectLists<GBT_Alarm>(
        "Alarm",
        {{"one",
          1,
          {alarm("34020000001340000009", 5, 1, kTime, 116.397128, 39.9, "door open", 2, "p")},
          {"<SumNum>1</SumNum>", "<AlarmList Num=\"1\">", "<Item>",
           "<DeviceID>34020000001340000009</DeviceID>", "<AlarmMethod>5</AlarmMethod>",
           "<AlarmPriority>1</AlarmPriority>",
           std::string("<AlarmTime>") + kTimeText + "</AlarmTime>",
           "<Longitude>116.397128</Longitude>", "<Latitude>39.9</Latitude>",
           "<AlarmDescription>door open</AlarmDescription>", "<Info>", "<AlarmType>2</AlarmType>",
           "<AlarmTypeParam>p</AlarmTypeParam>", "</Info>", "</Item>", "</AlarmList>"}}});
}

GBT_PresetItem preset(int id, const char* name) {
    GBT_PresetItem item = zeroed<GBT_PresetItem>();
    item.PresetID = id;
    setText(item.PresetName, name);
    return item;
}

// Nine presets in total, two in this message: SumNum 9 and Num="2". PresetID is written as a
// number and names are escaped.
TEST_F(Encoders, PresetAnswerWritesIdAndName) {
    expectLists<GBT_PresetItem>(
        "PresetQuery",
        {{"two of nine",
          9,
          {preset(1, "Gate"), preset(2, "R&D")},
          {"<SumNum>9</SumNum>", "<PresetList Num=\"2\">", "<Item>", "<PresetID>1</PresetID>",
           "<PresetName>Gate</PresetName>", "</Item>", "<Item>", "<PresetID>2</PresetID>",
           "<PresetName>R&amp;D</PresetName>", "</Item>", "</PresetList>"}}});
}

// With a capacity of 2 and count 5, the expected text has Num="2" and only the two stored items,
// so the count is capped by the record's array. sumNum 7 passes through unchanged.
TEST_F(Encoders, ListRecordFormsWriteTheUsedItemsBoundedByTheirCapacity) {
    gbt::PresetAnswer<2> answer = zeroed<gbt::PresetAnswer<2>>();
    answer.sumNum = 7;
    answer.count = 5;  // more than the record holds
    answer.items[0] = preset(1, "a");
    answer.items[1] = preset(2, "b");
    expectBodies<gbt::PresetAnswer<2>>(
        GBT_CMD_RESPONSE, "PresetQuery", gbt::encodePresetQueryResponse<2>,
        {{"capped",
          answer,
          {"<SumNum>7</SumNum>", "<PresetList Num=\"2\">", "<Item>", "<PresetID>1</PresetID>",
           "<PresetName>a</PresetName>", "</Item>", "<Item>", "<PresetID>2</PresetID>",
           "<PresetName>b</PresetName>", "</Item>", "</PresetList>"}}});
}

// ---- Requests and controls of a platform ---------------------------------------

TEST_F(Encoders, QueriesWriteTheirConditions) {
    // The aggregate gives start time kTime and end time 0; the end time has no text but its
    // element is still written, empty.
    gbt::CatalogQuery catalog{kTime, 0};
    expectBodies<gbt::CatalogQuery>(
        GBT_CMD_QUERY, "Catalog", gbt::encodeCatalogQuery,
        {{"catalog",
          catalog,
          {std::string("<StartTime>") + kTimeText + "</StartTime>", "<EndTime></EndTime>"}}});

    GBT_AlarmQuery alarmQuery = zeroed<GBT_AlarmQuery>();
    // Method and type conditions are strings and are copied as given.
    setText(alarmQuery.AlarmMethod, "25");
    setText(alarmQuery.AlarmType, "2");
    alarmQuery.StartAlarmPriority = 1;
    alarmQuery.EndAlarmPriority = 4;
    alarmQuery.StartAlarmTime = kTime;
    alarmQuery.EndAlarmTime = kLaterTime;
    expectBodies<GBT_AlarmQuery>(
        GBT_CMD_QUERY, "Alarm", gbt::encodeAlarmQuery,
        {{"alarm",
          alarmQuery,
          {"<AlarmMethod>25</AlarmMethod>", "<AlarmType>2</AlarmType>",
           "<StartAlarmPriority>1</StartAlarmPriority>", "<EndAlarmPriority>4</EndAlarmPriority>",
           std::string("<StartAlarmTime>") + kTimeText + "</StartAlarmTime>",
           std::string("<EndAlarmTime>") + kLaterTimeText + "</EndAlarmTime>"}}});

    GBT_RecordInfoQuery recordQuery = zeroed<GBT_RecordInfoQuery>();
    recordQuery.Secrecy = 0;
    setText(recordQuery.Address, "East gate");
    recordQuery.StartTime = kTime;
    recordQuery.EndTime = kLaterTime;
    setText(recordQuery.FilePath, "/record");
    setText(recordQuery.RecorderID, "34020000001320000001");
    // Type 255 is written as the word all.
    recordQuery.Type = 255;
    setText(recordQuery.IndistinctQuery, "0");
    expectBodies<GBT_RecordInfoQuery>(
        GBT_CMD_QUERY, "RecordInfo", gbt::encodeRecordInfoQuery,
        {{"record info",
          recordQuery,
          {"<Secrecy>0</Secrecy>", "<Address>East gate</Address>",
           std::string("<StartTime>") + kTimeText + "</StartTime>",
           std::string("<EndTime>") + kLaterTimeText + "</EndTime>", "<Filepath>/record</Filepath>",
           "<RecorderID>34020000001320000001</RecorderID>", "<Type>all</Type>",
           "<IndistinctQuery>0</IndistinctQuery>"}}});

    GBT_MobilePositionQuery positionQuery = zeroed<GBT_MobilePositionQuery>();
    positionQuery.Interval = 10;
    expectBodies<GBT_MobilePositionQuery>(
        GBT_CMD_QUERY, "MobilePosition", gbt::encodeMobilePositionQuery,
        {{"position", positionQuery, {"<Interval>10</Interval>"}}});

    // The subscription filter is sent with the query type and the "Alarm" cmdType, like the alarm
    // query above, and writes its times before its priorities.
    gbt::AlarmSubscriptionFilter filter = zeroed<gbt::AlarmSubscriptionFilter>();
    filter.StartTime = kTime;
    filter.EndTime = kLaterTime;
    filter.StartAlarmPriority = 1;
    filter.EndAlarmPriority = 4;
    setText(filter.AlarmMethod, "0");
    expectBodies<gbt::AlarmSubscriptionFilter>(
        GBT_CMD_QUERY, "Alarm", gbt::encodeAlarmSubscription,
        {{"subscription",
          filter,
          {std::string("<StartTime>") + kTimeText + "</StartTime>",
           std::string("<EndTime>") + kLaterTimeText + "</EndTime>",
           "<StartAlarmPriority>1</StartAlarmPriority>", "<EndAlarmPriority>4</EndAlarmPriority>",
           "<AlarmMethod>0</AlarmMethod>"}}});

    gbt::BroadcastIds ids = zeroed<gbt::BroadcastIds>();
    setText(ids.SourceID, "34020000002000000001");
    setText(ids.TargetID, "34020000001370000001");
    expectBodies<gbt::BroadcastIds>(GBT_CMD_NOTIFY, "Broadcast", gbt::encodeBroadcast,
                                    {{"broadcast",
                                      ids,
                                      {"<SourceID>34020000002000000001</SourceID>",
                                       "<TargetID>34020000001370000001</TargetID>"}}});
}

// Each encoder copies the given text verbatim into its single element.
TEST_F(Encoders, TextAndNamedControlsWriteOneElement) {
    const struct {
        const char* cmdType;
        gbt::BodyEncoder<std::string> encode;
        const char* text;
        const char* line;
    } texts[] = {
        {"ConfigDownload", gbt::encodeConfigDownloadQuery, "BasicParam/VideoParamOpt",
         "<ConfigType>BasicParam/VideoParamOpt</ConfigType>"},
        {"DeviceControl", gbt::encodeTeleBoot, "Boot", "<TeleBoot>Boot</TeleBoot>"},
        {"DeviceControl", gbt::encodeAlarmCmd, "ResetAlarm", "<AlarmCmd>ResetAlarm</AlarmCmd>"},
        {"DeviceControl", gbt::encodeIFrameCmd, "Send", "<IFrameCmd>Send</IFrameCmd>"},
    };
    for (const auto& c : texts) {
        // The expected line doubles as the row's label, so a failure names the element that
        // differed.
        expectBodies<std::string>(GBT_CMD_CONTROL, c.cmdType, c.encode,
                                  {{c.line, c.text, {c.line}}});
    }
    // Named controls map a number to a word. RecordCmd writes 1 as Record and 0 as StopRecord;
    // GuardCmd writes 0 as SetGuard and 1 as ResetGuard, the other way round; an unmapped value
    // such as 7 gives an empty element.
    const struct {
        gbt::BodyEncoder<int> encode;
        int value;
        const char* line;
    } named[] = {
        {gbt::encodeRecordCmd, 1, "<RecordCmd>Record</RecordCmd>"},
        {gbt::encodeRecordCmd, 0, "<RecordCmd>StopRecord</RecordCmd>"},
        {gbt::encodeGuardCmd, 0, "<GuardCmd>SetGuard</GuardCmd>"},
        {gbt::encodeGuardCmd, 1, "<GuardCmd>ResetGuard</GuardCmd>"},
        {gbt::encodeGuardCmd, 7, "<GuardCmd></GuardCmd>"},
    };
    for (const auto& c : named) {
        expectBodies<int>(GBT_CMD_CONTROL, "DeviceControl", c.encode,
                          {{c.line, c.value, {c.line}}});
    }
}

TEST_F(Encoders, DeviceControlsWriteTheirGroups) {
    GBT_DeviceConfig config = zeroed<GBT_DeviceConfig>();
    // BasicParam with expiration 0 checks that the control writes <Expiration>0</Expiration>,
    // unlike the configuration answer.
    config.BasicParam = basicParam(0, "Gate");
    expectBodies<GBT_DeviceConfig>(GBT_CMD_CONTROL, "DeviceConfig", gbt::encodeDeviceConfig,
                                   {{"expiration always written", config,
                                     basicParamLines({"<Expiration>0</Expiration>"}, "Gate")}});

    GBT_PtzCmd ptz = zeroed<GBT_PtzCmd>();
    // Each byte is written as two upper-case hex digits in array order, without separators; 0x0F
    // becomes 0F, keeping its leading zero.
    const uint8_t bytes[8] = {0xA5, 0x0F, 0x01, 0x08, 0x00, 0x40, 0x00, 0xFD};
    std::memcpy(ptz.code.bytes, bytes, sizeof(bytes));
    // ControlPriority and Name are written inside an Info group after the PTZCmd text.
    ptz.ControlPriority = 5;
    setText(ptz.Name, "operator");
    expectBodies<GBT_PtzCmd>(
        GBT_CMD_CONTROL, "DeviceControl", gbt::encodePtzCmd,
        {{"ptz",
          ptz,
          {"<PTZCmd>A50F0108004000FD</PTZCmd>", "<Info>", "<ControlPriority>5</ControlPriority>",
           "<Name>operator</Name>", "</Info>"}}});

    // The first value is the mode: 1 gives a DragZoomOut group and 0, set on the copy below, gives
    // DragZoomIn. The other six values appear in the expected area lines in the same order.
    GBT_DragZoom zoom = {1, 1920, 1080, 960, 540, 200, 100};
    std::vector<std::string> area = {"<Length>1920</Length>",      "<Width>1080</Width>",
                                     "<MidPointX>960</MidPointX>", "<MidPointY>540</MidPointY>",
                                     "<LengthX>200</LengthX>",     "<LengthY>100</LengthY>"};
    GBT_DragZoom zoomIn = zoom;
    zoomIn.mode = 0;
    expectBodies<GBT_DragZoom>(
        GBT_CMD_CONTROL, "DeviceControl", gbt::encodeDragZoom,
        {{"out", zoom, joined({{"<DragZoomOut>"}, area, {"</DragZoomOut>"}})},
         {"in", zoomIn, joined({{"<DragZoomIn>"}, area, {"</DragZoomIn>"}})}});

    // Enabled is 1, ResetTime 30 and PresetIndex 3 according to the expected lines, and the
    // encoder writes PresetIndex before ResetTime.
    GBT_HomePosition home = {1, 30, 3};
    expectBodies<GBT_HomePosition>(
        GBT_CMD_CONTROL, "DeviceControl", gbt::encodeHomePosition,
        {{"home",
          home,
          {"<HomePosition>", "<Enabled>1</Enabled>", "<PresetIndex>3</PresetIndex>",
           "<ResetTime>30</ResetTime>", "</HomePosition>"}}});
}

// ---- The error answer of the public interface ------------------------------------

TEST_F(Encoders, ErrorResultFillsTheCallersBufferOrRefusesOneTooSmall) {
    // The request is given a body of its own so the refusal cases below can show that this body is
    // handed back.
    GBT_Cmd request = command(GBT_CMD_QUERY, "DeviceInfo");
    const char requestBody[] = "<Query/>";
    request.body = requestBody;
    // sizeof counts the terminating NUL, so the length is the 8 visible characters.
    request.bodyLength = sizeof(requestBody) - 1;
    // The error answer keeps the request's cmdType, serial number and device ID and sets only
    // Result to ERROR.
    const std::string expected =
        manscdpBody("Response", "DeviceInfo", kSn, kDeviceId, {"<Result>ERROR</Result>"});

    char buffer[512];
    GBT_Cmd response;
    std::memset(&response, 0, sizeof(response));
    // On success the return value is the body length, and the response is pointed at the caller's
    // buffer.
    int length = gbtCmdMakeErrorResult(&request, &response, buffer, sizeof(buffer));
    // ASSERT stops the test here, so the buffer is never read with a wrong length.
    ASSERT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(response.type, GBT_CMD_RESPONSE);
    // Address comparison: the response body must be the caller's buffer itself, not a copy.
    EXPECT_EQ(response.body, buffer);
    EXPECT_EQ(response.bodyLength, length);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), expected);
    EXPECT_EQ(xmllintComplaint(expected), "");

    // A buffer of exactly expected.size() bytes is refused, so the call needs one byte beyond the
    // text for a terminating NUL; 8 bytes and 0 bytes are refused too.
    const struct {
        const char* what;
        int size;
    } tooSmall[] = {
        {"one byte short of a NUL", static_cast<int>(expected.size())}, {"tiny", 8}, {"none", 0}};
    for (const auto& c : tooSmall) {
        std::memset(&response, 0, sizeof(response));
        // On refusal the call returns 0 but still sets the type to response and points body and
        // bodyLength back at the request's own body, so the return value is the only sign of
        // failure.
        EXPECT_EQ(gbtCmdMakeErrorResult(&request, &response, buffer, c.size), 0) << c.what;
        EXPECT_EQ(response.type, GBT_CMD_RESPONSE) << c.what;
        EXPECT_EQ(response.body, requestBody) << c.what;
        EXPECT_EQ(response.bodyLength, request.bodyLength) << c.what;
    }
    // A null request gives 0.
    EXPECT_EQ(gbtCmdMakeErrorResult(nullptr, &response, buffer, sizeof(buffer)), 0);
}

}  // namespace

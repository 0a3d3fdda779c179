#pragma once

// The plain records that cross the kit's boundary (everything but media, which
// travels as MFormat and MPacket). Most records mirror one MANSCDP body: each
// field feeds, or is fed by, the XML element of the same name.
//
// Rules shared by every record:
// - Plain data: no constructors, no pointer that owns memory (GBT_Cmd::body only
//   borrows text).
// - A text field is a fixed char array that always holds a NUL-terminated
//   string; its size includes the NUL, so whoever copies into it cuts the text
//   to the size less one. Texts are 8-bit as received.
// - Integers are 32-bit signed unless stated; times are 64-bit seconds since
//   1970-01-01 UTC (local time in the XML); coordinates, speed, direction and
//   altitude are doubles.
// - Whenever the kit hands a record to the application to fill, or decodes a
//   received body into one, it zeroes the whole record first.

#include <stdint.h>

/// Sizes of the text fields, NUL included.
enum {
    GBT_ID_SIZE = 21,            ///< a 20-digit GB/T 28181 code
    GBT_TEXT_SIZE = 128,         ///< names and other short texts
    GBT_IP_SIZE = 64,            ///< an IP address or host name
    GBT_PATH_SIZE = 512,         ///< file paths, URLs, alarm type parameters
    GBT_DESCRIPTION_SIZE = 1024  ///< alarm descriptions
};

/// Capacities of the lists the kit prepares for the application to fill.
enum {
    GBT_MAX_ALARM_STATUS = 32,  ///< GBT_DeviceStatus::AlarmStatus
    GBT_MAX_RECORD_ITEMS = 64,  ///< RecordInfo answers
    GBT_MAX_ALARMS = 64,        ///< Alarm query answers
    GBT_MAX_PRESETS = 255       ///< PresetQuery answers
};

/// The edition year of GB/T 28181 that the kit speaks. One value holds for the
/// whole process (2016 unless the application changes it). Any int may be
/// stored; only 2016 and "anything else" behave differently.
enum GBT_Version : int {
    GBT_VERSION_2011 = 2011,
    GBT_VERSION_2016 = 2016,
    GBT_VERSION_2022 = 2022
};

/// MANSCDP CommandType, the name of the XML root element.
enum {
    GBT_CMD_NONE = 0,
    GBT_CMD_CONTROL = 1,
    GBT_CMD_QUERY = 2,
    GBT_CMD_NOTIFY = 3,
    GBT_CMD_RESPONSE = 4
};

/// The header of one MANSCDP message. In a received request `body` points at
/// the received text and is valid during the callback only. In a record the
/// application fills as an answer, `body` must stay valid after the callback
/// returns (the kit copies it at once, on the same thread).
struct GBT_Cmd {
    int32_t type;                     ///< GBT_CMD_CONTROL ... GBT_CMD_RESPONSE, 0 for none
    char cmdType[GBT_TEXT_SIZE];      ///< CmdType: "Catalog", "DeviceControl" ...
    char deviceId[GBT_ID_SIZE];       ///< DeviceID
    int32_t sn;                       ///< SN
    char bodyElement[GBT_TEXT_SIZE];  ///< first element after CmdType, SN and DeviceID
    int32_t bodyLength;               ///< length of body in bytes
    const char* body;                 ///< the whole MANSCDP text (borrowed)
};

/// The platform the agent registers with.
struct GBT_ServerParam {
    char ip[GBT_IP_SIZE];          ///< SIP server IP
    int32_t port;                  ///< SIP server port, read as an unsigned 16-bit value
    char serverId[GBT_ID_SIZE];    ///< SIP server ID (a code or a domain)
    char user[GBT_TEXT_SIZE];      ///< the device's own ID, SIP user of every request
    char password[GBT_TEXT_SIZE];  ///< digest password
};

/// The catalog entry of the device or of one channel.
struct GBT_CatalogItem {
    char DeviceID[GBT_ID_SIZE];
    char Name[GBT_TEXT_SIZE];
    char Manufacturer[GBT_TEXT_SIZE];
    char Model[GBT_TEXT_SIZE];
    char Owner[GBT_TEXT_SIZE];
    char CivilCode[GBT_TEXT_SIZE];
    char Block[GBT_TEXT_SIZE];
    char Address[GBT_TEXT_SIZE];
    int32_t Parental;  ///< 1: the entry has children
    char ParentID[GBT_ID_SIZE];
    char IPAddress[GBT_IP_SIZE];
    uint16_t Port;
    char Password[GBT_TEXT_SIZE];
    int32_t Status;  ///< 1 "ON", 0 "OFF"
    double Longitude;
    double Latitude;
};

/// The DeviceInfo answer.
struct GBT_DeviceInfo {
    char Name[GBT_TEXT_SIZE];
    char Manufacturer[GBT_TEXT_SIZE];
    char Model[GBT_TEXT_SIZE];
    char Firmware[GBT_TEXT_SIZE];
    int32_t Channel;  ///< number of channels; written only when at least 1
};

/// One item of the AlarmStatus list of a DeviceStatus answer.
struct GBT_AlarmStatus {
    char DeviceID[GBT_ID_SIZE];
    int32_t DutyStatus;  ///< 1 "ONDUTY", 0 "OFFDUTY"
};

/// The DeviceStatus answer.
struct GBT_DeviceStatus {
    int32_t Online;  ///< 1 "ONLINE", 0 "OFFLINE"
    int32_t Status;  ///< working state: 1 "OK", 0 "ERROR" (a fault)
    int32_t Encode;  ///< 1 "ON", 0 "OFF"
    int32_t Record;  ///< 1 "ON", 0 "OFF"
    int64_t DeviceTime;
    GBT_AlarmStatus AlarmStatus[GBT_MAX_ALARM_STATUS];
    int32_t AlarmStatusCount;  ///< items used, 0 to GBT_MAX_ALARM_STATUS
};

/// A position report: the argument of updatePosition and the content of
/// MobilePosition notifications.
struct GBT_MobilePosition {
    char DeviceID[GBT_ID_SIZE];
    int64_t Time;
    double Longitude;
    double Latitude;
    double Speed;
    double Direction;
    double Altitude;
};

/// A MobilePosition query.
struct GBT_MobilePositionQuery {
    char DeviceID[GBT_ID_SIZE];
    int32_t Interval;  ///< seconds between reports; 5 when the query has none
};

/// One alarm: sent with sendAlarm and answered in Alarm queries.
struct GBT_Alarm {
    char DeviceID[GBT_ID_SIZE];
    int32_t AlarmPriority;
    int32_t AlarmMethod;
    int64_t AlarmTime;
    double Longitude;
    double Latitude;
    int32_t AlarmType;                   ///< Info element
    char AlarmTypeParam[GBT_PATH_SIZE];  ///< Info element
    char AlarmDescription[GBT_DESCRIPTION_SIZE];
};

/// An Alarm query.
struct GBT_AlarmQuery {
    char DeviceID[GBT_ID_SIZE];
    int32_t StartAlarmPriority;
    int32_t EndAlarmPriority;
    char AlarmMethod[GBT_TEXT_SIZE];
    char AlarmType[GBT_TEXT_SIZE];
    int64_t StartAlarmTime;
    int64_t EndAlarmTime;
};

/// The eight bytes of a front-end control (PTZ) instruction.
struct GBT_PtzCode {
    uint8_t bytes[8];
};

/// A PTZCmd control.
struct GBT_PtzCmd {
    GBT_PtzCode code;          ///< read from the 16 hex digits of PTZCmd
    int32_t ControlPriority;   ///< Info element
    char Name[GBT_TEXT_SIZE];  ///< Info element
};

/// A DragZoomIn or DragZoomOut control.
struct GBT_DragZoom {
    int32_t mode;  ///< 0 DragZoomIn, 1 DragZoomOut
    int32_t Length;
    int32_t Width;
    int32_t MidPointX;
    int32_t MidPointY;
    int32_t LengthX;
    int32_t LengthY;
};

/// A HomePosition control. A platform that switches the home position off may
/// send Enabled alone: the other fields are then 0.
struct GBT_HomePosition {
    int32_t Enabled;
    int32_t ResetTime;
    int32_t PresetIndex;
};

/// The BasicParam configuration. In a DeviceConfig control the platform sends
/// only what it changes: a field it left out is 0 (an empty Name), and 0 means
/// "not given", never "set to 0".
struct GBT_BasicParam {
    char Name[GBT_TEXT_SIZE];
    int32_t Expiration;         ///< seconds
    int32_t HeartBeatInterval;  ///< seconds
    int32_t HeartBeatCount;
    int32_t PositionCapability;
    double Longitude;
    double Latitude;
};

/// The VideoParamOpt configuration: slash-separated option lists.
struct GBT_VideoParamOpt {
    char DownloadSpeed[GBT_TEXT_SIZE];
    char Resolution[GBT_TEXT_SIZE];
    char VideoFormat[GBT_TEXT_SIZE];
    char FrameRate[GBT_TEXT_SIZE];
    char VideoBitRate[GBT_TEXT_SIZE];
    char BitRateType[GBT_TEXT_SIZE];
};

/// The VideoParamConfig configuration.
struct GBT_VideoParamConfig {
    char StreamName[GBT_TEXT_SIZE];
    int32_t VideoFormat;
    int32_t Resolution;
    int32_t FrameRate;
    int32_t VideoBitRate;
    int32_t BitRateType;
};

/// The AudioParamOpt configuration: slash-separated option lists.
struct GBT_AudioParamOpt {
    char AudioFormat[GBT_TEXT_SIZE];
    char AudioBitRate[GBT_TEXT_SIZE];
    char SamplingRate[GBT_TEXT_SIZE];
};

/// The AudioParamConfig configuration.
struct GBT_AudioParamConfig {
    char StreamName[GBT_TEXT_SIZE];
    int32_t AudioFormat;
    int32_t AudioBitRate;
    int32_t SamplingRate;
};

/// The DeviceConfig control. A group or field the request does not carry is 0:
/// "not given".
struct GBT_DeviceConfig {
    GBT_BasicParam BasicParam;
    GBT_VideoParamConfig VideoParamConfig;
};

/// A RecordInfo query.
struct GBT_RecordInfoQuery {
    char DeviceID[GBT_ID_SIZE];
    int64_t StartTime;
    int64_t EndTime;
    char FilePath[GBT_PATH_SIZE];  ///< element "Filepath"
    char Address[GBT_TEXT_SIZE];
    int32_t Secrecy;
    int32_t Type;  ///< 255 "all", 2 "alarm", 4 "manual", 1 "time"
    char RecorderID[GBT_TEXT_SIZE];
    char IndistinctQuery[GBT_TEXT_SIZE];
};

/// One recording of a RecordInfo answer. An empty Url gets one from the kit's
/// HTTP service.
struct GBT_RecordItem {
    char DeviceID[GBT_ID_SIZE];
    char Name[GBT_TEXT_SIZE];
    int64_t StartTime;
    int64_t EndTime;
    char FilePath[GBT_PATH_SIZE];
    char Address[GBT_TEXT_SIZE];
    int32_t Secrecy;
    int32_t Type;  ///< 255 "all", 2 "alarm", 4 "manual", 1 "time"
    char RecorderID[GBT_TEXT_SIZE];
    char Url[GBT_PATH_SIZE];
};

/// One preset of a PresetQuery answer.
struct GBT_PresetItem {
    int32_t PresetID;
    char PresetName[GBT_TEXT_SIZE];
};

/// One recording to play back or download. Handed to openRecord, it holds what the
/// platform's INVITE asked for: deviceId the Subject's sender (else the channel the
/// INVITE reached), the t= range in seconds since 1970, and url the u= text as the
/// platform wrote it. That text comes from the peer and is untrusted: look it up
/// among the application's own recordings, never open it as a path as it stands.
struct GBT_RecordUrl {
    char deviceId[GBT_ID_SIZE];
    int64_t startTime;
    int64_t endTime;
    char url[GBT_PATH_SIZE];  ///< the recording's file path or URI
};

/// The parts of a GB/T 28181 SSRC (the SDP y= field).
struct GBT_Ssrc {
    int32_t type;    ///< 0 live view, 1 any other stream
    char domain[6];  ///< the five domain digits
    int32_t seq;     ///< stream sequence, 1000 to 9998
};

/// The parts of the SIP Subject header of an INVITE.
struct GBT_Subject {
    int32_t type;
    char senderId[GBT_ID_SIZE];
    char sseq[GBT_ID_SIZE];
    char receiverId[GBT_ID_SIZE];
    char rseq[GBT_ID_SIZE];
};

/// The SDP f= media description. The audio fields hold f= codes, not physical
/// values; a value of 0 or less is an empty slot in the text.
struct GBT_Feature {
    int32_t videoCodec;  ///< 1 MPEG-4, 2 H.264, 3 SVAC, 4 3GP, 5 H.265
    int32_t resolution;  ///< 1 QCIF ... 6 1080p
    int32_t frameRate;
    int32_t bitrateType;   ///< 1 constant, 2 variable
    int32_t bitrate;       ///< kbit/s
    int32_t audioCodec;    ///< 1 G.711, 2 G.723.1, 3 G.729, 4 G.722.1
    int32_t audioBitrate;  ///< code 1 (5.3 kbit/s) to 8 (64 kbit/s)
    int32_t sampleRate;    ///< code 1 8 kHz, 2 14 kHz, 3 16 kHz, 4 32 kHz
};

/// One row of a name table: a MANSCDP word and the number the kit keeps for it.
struct GBT_TypeName {
    int32_t type;
    const char* name;  ///< static text
};

// A small application of the kit, built the way the gateway is: against the
// public headers and the shared library alone. It implements every callback
// interface, and the tests call it through the interfaces as the kit does.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Pordexa.h"

namespace {

// Records cross the library boundary as plain data: the kit zeroes and copies
// them with memset and memcpy.
template <typename... Records>
constexpr bool allPlain() {
    // The fold applies both traits to each record and joins the results with &&. An empty pack
    // folds to true. A single record that is not trivial or not standard-layout makes the whole
    // result false, for example one holding a std::string member.
    return ((std::is_trivial_v<Records> && std::is_standard_layout_v<Records>)&&...);
}
// Each record listed here must pass both traits. If one gains a constructor, a virtual function or
// a non-trivial member, the build stops at this assertion instead of a test failing at run time.
static_assert(allPlain<GBT_Cmd, GBT_ServerParam, GBT_CatalogItem, GBT_DeviceInfo, GBT_AlarmStatus,
                       GBT_DeviceStatus, GBT_MobilePosition, GBT_MobilePositionQuery, GBT_Alarm,
                       GBT_AlarmQuery, GBT_PtzCode, GBT_PtzCmd, GBT_DragZoom, GBT_HomePosition,
                       GBT_BasicParam, GBT_VideoParamOpt, GBT_VideoParamConfig, GBT_AudioParamOpt,
                       GBT_AudioParamConfig, GBT_DeviceConfig, GBT_RecordInfoQuery, GBT_RecordItem,
                       GBT_PresetItem, GBT_RecordUrl, GBT_Ssrc, GBT_Subject, GBT_Feature,
                       GBT_TypeName, MFormat, MPacket, MAudioFormat>());

// The order of the media records' fields is part of the interface.
static_assert(offsetof(MFormat, codec) == 0);
// Only the relative order of fields is pinned, not exact offsets. Padding or a wider field may
// move an offset, but reordering these fields breaks the build.
static_assert(offsetof(MFormat, audioClockRate) < offsetof(MFormat, propSize));
static_assert(offsetof(MFormat, propSize) < offsetof(MFormat, prop));
static_assert(offsetof(MFormat, prop) < offsetof(MFormat, configSize));
static_assert(offsetof(MFormat, config) < offsetof(MFormat, bitrate));
static_assert(offsetof(MFormat, bitrate) < offsetof(MFormat, audioBitrate));
static_assert(offsetof(MPacket, size) < offsetof(MPacket, pts));
static_assert(offsetof(MPacket, duration) < offsetof(MPacket, flags));
// The third test reads bytes[3] of a command code and the last test reads bytes[0], all within
// these 8 bytes.
static_assert(sizeof(GBT_PtzCode) == 8);
// The size equals three 32-bit values with nothing between them. The third test builds an
// MAudioFormat positionally from three values, which relies on this.
static_assert(sizeof(MAudioFormat) == 3 * sizeof(int32_t));

// The codec numbers are fixed forever.
static_assert(MCODEC_H264 == 28 && MCODEC_HEVC == 174 && MCODEC_MPEG4 == 13);
// The third test expects the log text "talk 65543", which depends on MCODEC_PCMA keeping this
// value.
static_assert(MCODEC_PCMU == 65542 && MCODEC_PCMA == 65543 && MCODEC_G722 == 69660);
static_assert(MCODEC_AAC == 86018);
static_assert(MEVENT_OPENING == 256 && MEVENT_STOPPED == 270);

/// A playback source of the application's own making.
class RecordingSource : public MStreamSource {
public:
    // A null url is stored as an empty string, so isOpen reports false for it. The second argument
    // is ignored. Opening never fails here, so openRecord always takes its success branch with
    // this source.
    int open(const char* url, const char*) override {
        url_ = url != nullptr ? url : "";
        return 0;
    }
    // Clearing the url is what makes isOpen report false afterwards.
    void close() override { url_.clear(); }
    bool isOpen() override { return !url_.empty(); }
    const char* getUrl() override { return url_.c_str(); }
    // The whole record is zeroed first, which the plain-data assertion above allows. Every field
    // except codec then reads as zero.
    bool getFormat(MFormat* out) override {
        std::memset(out, 0, sizeof(*out));
        out->codec = MCODEC_H264;
        return true;
    }
    // This source numbers its own states: play sets 2, pause sets 1 and stop sets 0. The second
    // test expects 2 after play.
    int play() override { return setState(2); }
    int pause() override { return setState(1); }
    int stop() override { return setState(0); }
    int getState() override { return state_; }
    void setSink(MStreamSink* sink) override { sink_ = sink; }
    bool isLive() override { return false; }
    int getDuration() override { return 60000; }
    int64_t getCurrentTime() override { return 0; }
    bool isSeekable() override { return true; }
    int seek(int64_t) override { return 0; }
    // The scale is only stored, and getScale returns it. Seeking ignores its position and reports
    // success.
    int setScale(double scale) override {
        scale_ = scale;
        return 0;
    }
    double getScale() override { return scale_; }
    // The end of the range is dropped, and the start goes through seek, which always returns 0.
    int seekRange(int64_t pts, int64_t) override { return seek(pts); }

private:
    // All three transitions share this setter, and it never fails.
    int setState(int state) {
        state_ = state;
        return 0;
    }

    // An empty url_ means closed, both before the first open and after close.
    std::string url_;
    int state_ = 0;
    double scale_ = 1.0;
    // The sink is only stored. The source neither owns it nor deletes it.
    MStreamSink* sink_ = nullptr;
};

/// The application: answers, controls, playback, play sessions and talk.
class DemoApplication : public gbt::GbtDeviceAgentSink,
                        public gbt::GbtDeviceMessageHandler,
                        public gbt::GbtDevicePlaybackHandler,
                        public gbt::GbtMediaDeviceSink,
                        public gbt::GbtMediaDeviceTalkHandler {
public:
    // Entries are appended in call order, and the tests compare the whole vector, so both order
    // and exact text matter.
    std::vector<std::string> calls;
    bool connected = false;
    int talkBytes = 0;
    // Incremented for each source openRecord hands out and decremented for each non-null one
    // closeRecord destroys. The second test expects it back at 0.
    int openSources = 0;

    void onConnectStatus(bool isConnected, int64_t) override { connected = isConnected; }

    // The log holds the channel id and byte 3 of the command code. The first test sets that byte
    // to 16 for channel 3, giving "ptz 3 16".
    void ptzCmd(int id, const char*, const GBT_PtzCmd* cmd) override {
        calls.push_back("ptz " + std::to_string(id) + " " + std::to_string(cmd->code.bytes[3]));
    }
    void TeleBoot(int, const char*, const char* text) override {
        calls.push_back(std::string("boot ") + text);
    }
    void forceKeyFrame(int id, const char*) override {
        calls.push_back("iframe " + std::to_string(id));
    }
    void dragZoom(int, const char*, int mode, const GBT_DragZoom*) override {
        calls.push_back("zoom " + std::to_string(mode));
    }
    // The command number is logged through the kit's name table. The first test passes 1 and
    // expects "Record". guardCmd passes 0 and expects "SetGuard", and it answers false so that the
    // refused path is exercised too.
    bool recordCmd(int, const GBT_Cmd*, const int* cmd) override {
        calls.push_back(gbtNameGetRecordCmd(*cmd));
        return true;
    }
    bool guardCmd(int, const GBT_Cmd*, const int* cmd) override {
        calls.push_back(gbtNameGetGuardCmd(*cmd));
        return false;
    }
    bool alarmCmd(int, const GBT_Cmd*, const char* alarmCmd) override {
        calls.push_back(alarmCmd);
        return true;
    }
    // Accepted only when Enabled is exactly 1.
    bool setHomePosition(int, const GBT_Cmd*, const GBT_HomePosition* position) override {
        return position->Enabled == 1;
    }
    // Accepted only when the expiration is positive. Zero or negative is refused.
    bool deviceConfig(int, const GBT_Cmd*, const GBT_DeviceConfig* config) override {
        return config->BasicParam.Expiration > 0;
    }
    // The output is filled on every call, but success is reported only for id -2. The first test
    // sees true for -2 and false for -1 with the same record. strcpy needs Name to hold at least
    // five bytes.
    bool QueryDeviceInfo(int id, const GBT_Cmd*, GBT_DeviceInfo* out) override {
        std::strcpy(out->Name, "Demo");
        out->Channel = 2;
        return id == -2;
    }
    bool QueryDeviceStatus(int, const GBT_Cmd*, GBT_DeviceStatus* out) override {
        out->Online = 1;
        out->AlarmStatusCount = 1;
        return true;
    }
    bool QueryDeviceConfig(int, const GBT_Cmd*, GBT_BasicParam* out) override {
        out->HeartBeatInterval = 60;
        return true;
    }
    // The kit formats the two rates into FrameRate, and the first test expects "25/30". A positive
    // result counts as success.
    bool QueryVideoParamOpt(int, const GBT_Cmd*, GBT_VideoParamOpt* out) override {
        const int rates[] = {25, 30};
        return gbtParamOptToString(rates, 2, out->FrameRate, sizeof(out->FrameRate)) > 0;
    }
    bool QueryVideoParamConfig(int, const GBT_Cmd*, GBT_VideoParamConfig* out) override {
        out->FrameRate = 25;
        return true;
    }
    // Both audio queries answer false, so the kit sees them as unsupported.
    bool QueryAudioParamOpt(int, const GBT_Cmd*, GBT_AudioParamOpt*) override { return false; }
    bool QueryAudioParamConfig(int, const GBT_Cmd*, GBT_AudioParamConfig*) override {
        return false;
    }
    // The reply is capped at two items or the capacity, whichever is smaller. Each item copies the
    // query's DeviceID, and the start times step by 60. With a StartTime of 1000, the items start
    // at 1000 and 1060.
    int QueryRecordInfo(int, const GBT_Cmd*, const GBT_RecordInfoQuery* query,
                        GBT_RecordItem* items, int capacity) override {
        int count = capacity < 2 ? capacity : 2;
        for (int i = 0; i < count; ++i) {
            std::strcpy(items[i].DeviceID, query->DeviceID);
            items[i].StartTime = query->StartTime + i * 60;
        }
        return count;
    }
    // No alarms are reported, whatever the query.
    int QueryAlarm(int, const GBT_Cmd*, const GBT_AlarmQuery*, GBT_Alarm*, int) override {
        return 0;
    }
    // A capacity of zero or less yields no items. Otherwise one preset with id 1 is written.
    int QueryPreset(int, const GBT_Cmd*, const char*, GBT_PresetItem* items,
                    int capacity) override {
        if (capacity < 1) {
            return 0;
        }
        items[0].PresetID = 1;
        return 1;
    }
    // Accepted only for a positive interval.
    bool QueryMobilePosition(int, const GBT_Cmd*, const GBT_MobilePositionQuery* query) override {
        return query->Interval > 0;
    }
    // gbtCmdMakeResponse fills the response from the request, and the first test sees its type
    // become GBT_CMD_RESPONSE. The body points into the member answer_, so it stays valid after
    // return until the next call or until the application is destroyed. bodyLength carries the
    // size, so readers need no terminator.
    bool handleMessage(int, const GBT_Cmd* req, GBT_Cmd* response) override {
        gbtCmdMakeResponse(req, response);
        answer_ = "<Response/>";
        response->body = answer_.c_str();
        response->bodyLength = static_cast<int32_t>(answer_.size());
        return true;
    }

    // On success, ownership of the new source passes out through *source and comes back through
    // closeRecord, which deletes it. On failure the source is deleted here, 2 is returned and
    // *source is left untouched.
    int openRecord(const GBT_RecordUrl* record, double, MStreamSource** source) override {
        auto* recording = new RecordingSource();
        if (recording->open(record->url, "") != 0) {
            delete recording;
            return 2;
        }
        ++openSources;
        *source = recording;
        return 0;
    }
    // A null source is ignored and leaves the count unchanged. The second test closes null after
    // the real source and still expects 0.
    void closeRecord(MStreamSource* source) override {
        if (source != nullptr) {
            source->close();
            delete source;
            --openSources;
        }
    }

    void onBeginPlay(gbt::GbtMediaDevice*, const char* peer) override {
        calls.push_back(std::string("play ") + peer);
    }
    void onEndPlay(gbt::GbtMediaDevice*, const char* peer) override {
        calls.push_back(std::string("end ") + peer);
    }

    // The codec is logged as its number, so PCMA appears as "talk 65543".
    void onBeginTalk(const MAudioFormat* format) override {
        calls.push_back("talk " + std::to_string(format->codec));
    }
    // Sizes are summed over packets, so two 160-byte packets give 320.
    void onTalkData(const MPacket* packet) override { talkBytes += packet->size; }
    void onEndTalk() override { calls.push_back("talk end"); }

private:
    // This member holds the text the response body points to, keeping it alive after handleMessage
    // returns.
    std::string answer_;
};

// Every call below goes through a reference to the interface, as the kit calls it, so the
// overrides must bind through virtual dispatch.
TEST(Application, ItsAnswersReachTheKitThroughTheMessageHandler) {
    DemoApplication app;
    gbt::GbtDeviceMessageHandler& handler = app;
    GBT_Cmd req{};
    gbtCmdInit(&req, GBT_CMD_QUERY, 5, "DeviceInfo", "34020000001320000001");

    GBT_DeviceInfo info{};
    EXPECT_TRUE(handler.QueryDeviceInfo(-2, &req, &info));
    EXPECT_STREQ(info.Name, "Demo");
    // The same record is reused. Name is still "Demo", but the answer now depends only on the id.
    EXPECT_FALSE(handler.QueryDeviceInfo(-1, &req, &info));

    GBT_RecordInfoQuery query{};
    std::strcpy(query.DeviceID, "34020000001310000001");
    query.StartTime = 1000;
    // The buffer holds the kit's maximum, and the application fills only two items.
    GBT_RecordItem items[GBT_MAX_RECORD_ITEMS] = {};
    ASSERT_EQ(handler.QueryRecordInfo(0, &req, &query, items, GBT_MAX_RECORD_ITEMS), 2);
    EXPECT_STREQ(items[1].DeviceID, "34020000001310000001");
    EXPECT_EQ(items[1].StartTime, 1060);

    GBT_VideoParamOpt options{};
    EXPECT_TRUE(handler.QueryVideoParamOpt(0, &req, &options));
    EXPECT_STREQ(options.FrameRate, "25/30");

    int record = 1;
    EXPECT_TRUE(handler.recordCmd(0, &req, &record));
    int guard = 0;
    EXPECT_FALSE(handler.guardCmd(0, &req, &guard));
    GBT_PtzCmd ptz{};
    ptz.code.bytes[3] = 16;
    handler.ptzCmd(3, "34020000001310000001", &ptz);
    // The ptz entry comes last because it is logged after the two command entries.
    EXPECT_EQ(app.calls, (std::vector<std::string>{"Record", "SetGuard", "ptz 3 16"}));

    GBT_Cmd response{};
    ASSERT_TRUE(handler.handleMessage(-1, &req, &response));
    EXPECT_EQ(response.type, GBT_CMD_RESPONSE);
    // The body is read by its length, because handleMessage sets no terminator in bodyLength.
    EXPECT_EQ(std::string(response.body, response.bodyLength), "<Response/>");
}

TEST(Application, APlaybackSourceItOpensIsHandedBackAndDestroyedByIt) {
    DemoApplication app;
    gbt::GbtDevicePlaybackHandler& playback = app;
    GBT_RecordUrl record{};
    std::strcpy(record.url, "/records/a.ps");
    MStreamSource* source = nullptr;
    ASSERT_EQ(playback.openRecord(&record, 1.0, &source), 0);
    ASSERT_NE(source, nullptr);
    // The url was copied into the source's own string, so it no longer depends on the record's
    // buffer.
    EXPECT_STREQ(source->getUrl(), "/records/a.ps");
    EXPECT_EQ(source->play(), 0);
    EXPECT_EQ(source->getState(), 2);
    EXPECT_EQ(app.openSources, 1);
    playback.closeRecord(source);
    // The null close must be a no-op, so one real close brings the count from 1 back to 0.
    playback.closeRecord(nullptr);
    EXPECT_EQ(app.openSources, 0);
}

TEST(Application, PlayAndTalkListenersAndTheAgentSinkAreCalledThroughTheirInterfaces) {
    DemoApplication app;
    gbt::GbtDeviceAgentSink& sink = app;
    gbt::GbtMediaDeviceSink& deviceSink = app;
    gbt::GbtMediaDeviceTalkHandler& talk = app;

    // The application ignores the second argument and keeps only the flag.
    sink.onConnectStatus(true, 1700000000000LL);
    EXPECT_TRUE(app.connected);
    // A null device works here because onBeginPlay only logs the peer.
    deviceSink.onBeginPlay(nullptr, "sip:34020000002000000001@3402000000");
    MAudioFormat format{MCODEC_PCMA, 1, 8000};
    talk.onBeginTalk(&format);
    const uint8_t audio[160] = {};
    // The values are positional. The third is the size (160), which sits before pts as asserted
    // above.
    MPacket packet{MPACKET_AUDIO, audio, sizeof(audio), 0, 20000, 0, 0};
    talk.onTalkData(&packet);
    talk.onTalkData(&packet);
    talk.onEndTalk();
    deviceSink.onEndPlay(nullptr, "sip:34020000002000000001@3402000000");
    // Two packets of 160 bytes each add up to 320.
    EXPECT_EQ(app.talkBytes, 320);
    EXPECT_EQ(app.calls,
              (std::vector<std::string>{"play sip:34020000002000000001@3402000000", "talk 65543",
                                        "talk end", "end sip:34020000002000000001@3402000000"}));
}

// These are free functions of the shared library. The test only links against them and does not
// define them.
TEST(Application, TheExportedFunctionsAreCalledFromTheSharedLibrary) {
    GBT_Feature feature;
    gbtFeatureInit(&feature);
    char text[64];
    // A return of 0 means the text fit into the 64-byte buffer.
    ASSERT_EQ(gbtFeatureToString(&feature, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "v/2/4/25/2/500/a/1/8/1");
    EXPECT_STREQ(gbtNameGetOnline(1), "ONLINE");
    EXPECT_EQ(gbtTypeGetRecordType("all", 0), 255);
    // A code-table function, which keeps C++ linkage, links as well.
    EXPECT_EQ(gbtIsUnicode("34020000001320000001", 20), 1);
    // The record is left uninitialised, so gbtPtzInit must write at least its first byte.
    GBT_PtzCode code;
    gbtPtzInit(&code);
    EXPECT_EQ(code.bytes[0], 0xA5);
}

}  // namespace

#include "DemoDevice.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <charconv>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeDeviceAgent.h"
#include "GbtCodes.h"
#include "LogCapture.h"
#include "PortCheck.h"
#include "SockAddr.h"
#include "Socket.h"
#include "TestSupport.h"

namespace gateway_test {
namespace {

constexpr char kDeviceId[] = "34020000001110000001";
constexpr char kSettings[] =
    "[Sip]\nIP=127.0.0.1\nPort=7070\n"
    "[Server]\nIP=10.0.0.5\nPort=15060\nDomain=3402000000\nUser=34020000001110000001\n"
    "Password=Pl4tformSecret\n";
constexpr uint16_t kHttpPort = 18182;
constexpr int kWaitMs = 20000;

std::string channelId(int index) {
    char id[GBT_ID_SIZE] = {};
    gbtCodeMakeSubEncoderDevice(kDeviceId, index, id, GBT_ID_SIZE - 1);
    return id;
}

/// A coordinate as "%f" gives it in the C locale.
std::string fixed(double value) {
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

class DemoDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.valid()); }

    /// The device with the fake agent, the settings file `settings` and a timer
    /// period of periodMs (an hour: the timer stays out of the test's way).
    std::unique_ptr<DemoDevice> makeDevice(const std::string& settings = kSettings,
                                           uint32_t periodMs = 3600000) {
        folder.write("DemoDevice.ini", settings);
        DemoEnvironment environment;
        environment.agent = &agent;
        environment.createSource = [this](const std::string& file) -> MStreamSource* {
            sourcePaths.push_back(file);
            return noSource ? nullptr : &source;
        };
        environment.destroySource = [this](MStreamSource* given) { destroyed.push_back(given); };
        environment.programFolder = folder.path();
        environment.talkFolder = folder.path();
        environment.alarmPeriodMs = periodMs;
        environment.httpPort = httpPort_;
        if (checkPorts) {
            environment.checkSipPort = &PortCheck::udp;
            environment.checkHttpPort = &PortCheck::tcp;
        }
        return std::make_unique<DemoDevice>(environment);
    }

    /// Addresses that open no stream: channels without media, and no thread for long.
    static std::vector<std::string> deadStreams(int count) {
        std::vector<std::string> urls;
        for (int i = 0; i < count; ++i) {
            urls.push_back("/nonexistent/camera" + std::to_string(i) + ".mp4");
        }
        return urls;
    }

    /// A stand-in playback source; only its address matters.
    class NoSource : public MStreamSource {
    public:
        int open(const char*, const char*) override { return 0; }
        void close() override {}
        bool isOpen() override { return true; }
        const char* getUrl() override { return ""; }
        bool getFormat(MFormat*) override { return false; }
        int play() override { return 0; }
        int pause() override { return 0; }
        int stop() override { return 0; }
        int getState() override { return 0; }
        void setSink(MStreamSink*) override {}
        bool isLive() override { return false; }
        int getDuration() override { return 0; }
        int64_t getCurrentTime() override { return 0; }
        bool isSeekable() override { return false; }
        int seek(int64_t) override { return 0; }
        int setScale(double) override { return 0; }
        double getScale() override { return 1; }
        int seekRange(int64_t, int64_t) override { return 0; }
    };

    testsupport::ScratchFolder folder;
    uint16_t httpPort_ = kHttpPort;
    bool checkPorts = false;  ///< whether the device checks its ports for real
    bool noSource = false;    ///< whether no playback source can be made
    FakeDeviceAgent agent;
    NoSource source;
    std::vector<std::string> sourcePaths;
    std::vector<MStreamSource*> destroyed;
};

TEST_F(DemoDeviceTest, StartConfiguresAndOpensTheAgentThenPublishesEveryStream) {
    auto device = makeDevice();
    EXPECT_TRUE(agent.calls().empty()) << "an idle device leaves the agent alone";
    EXPECT_EQ(0, device->start(deadStreams(2)));

    const std::vector<std::string> expected = {
        "setMessageHandler",
        "setSink",
        "setPlaybackHandler",
        "setExpires 3600",
        "setUserAgent Pordexa",
        "setKeepalive 60 3",
        "setCatalogItem",
        "open 127.0.0.1 7070",
        "createMediaDevice 1 " + channelId(0),
        "createMediaDevice 2 " + channelId(1),
        "addHttpFolder " + folder.file("record") + " /record",
        "startHttpServer " + std::to_string(kHttpPort) + " " + folder.file("webroot"),
    };
    EXPECT_EQ(expected, agent.calls());
    EXPECT_EQ(device.get(), agent.messageHandler());
    EXPECT_EQ(device.get(), agent.sink());
    EXPECT_EQ(device.get(), agent.playbackHandler());
    EXPECT_STREQ("Selvara网关", agent.ownItem().Name);

    const GBT_ServerParam server = agent.server();
    EXPECT_STREQ("10.0.0.5", server.ip);
    EXPECT_EQ(15060, server.port);
    EXPECT_STREQ("3402000000", server.serverId);
    EXPECT_STREQ(kDeviceId, server.user);
    EXPECT_STREQ("Pl4tformSecret", server.password);

    const auto devices = agent.devices();
    ASSERT_EQ(2u, devices.size());
    ASSERT_EQ(2u, device->getChannels().size());
    for (size_t i = 0; i < devices.size(); ++i) {
        const DemoMediaDevice& channel = *device->getChannels()[i];
        EXPECT_EQ(static_cast<int>(i), channel.getIndex());
        EXPECT_EQ(channelId(static_cast<int>(i)), devices[i]->catalogItem().DeviceID);
        EXPECT_EQ(channel.getTalkId(), devices[i]->talkId());
        EXPECT_FALSE(channel.getTalkId().empty());
        EXPECT_EQ(&channel, devices[i]->talkHandler());
        EXPECT_EQ(&channel, devices[i]->sink());
    }
}

TEST_F(DemoDeviceTest, StartRunsOnceAndASecondStartChangesNothing) {
    auto device = makeDevice();
    EXPECT_EQ(0, device->start(deadStreams(2)));
    const size_t calls = agent.calls().size();
    EXPECT_EQ(17, device->start(deadStreams(3)));
    EXPECT_EQ(calls, agent.calls().size());
    EXPECT_EQ(2u, device->getChannels().size());
}

TEST_F(DemoDeviceTest, AChannelTheAgentRefusesIsLeftOutAndTheOthersGoOn) {
    auto device = makeDevice();
    agent.refuseNextDevice();
    device->start(deadStreams(2));
    ASSERT_EQ(1u, device->getChannels().size());
    EXPECT_EQ(channelId(1), device->getChannels()[0]->getChannelId());
    ASSERT_EQ(1u, agent.devices().size());
    EXPECT_EQ(2, agent.devices()[0]->getChannelIndex());
    for (int i = 0; i < 20; ++i) {
        device->sendAlarm();  // only ever the channel that exists
    }
    EXPECT_EQ(20u, agent.alarms().size());
}

TEST_F(DemoDeviceTest, AFailedOpenStillStartsTheRest) {
    auto device = makeDevice();
    agent.setOpenResult(-3);
    EXPECT_EQ(-3, device->start(deadStreams(1)));
    EXPECT_EQ(1u, device->getChannels().size());
    EXPECT_EQ(1u, agent.count("startHttpServer"));
    device.reset();

    agent.setOpenResult(0);
    auto anyAddress = makeDevice("[Server]\nIP=10.0.0.5\nUser=34020000001110000001\n");
    EXPECT_EQ(0, anyAddress->start(deadStreams(1)));
    EXPECT_EQ(1u, agent.count("open (any) 7060"));
    EXPECT_EQ(2u, agent.count("startHttpServer"));
}

TEST_F(DemoDeviceTest, ARegistrationIsAnInfoLineAndALostOrFailedOneAWarningNamingThePlatform) {
    auto device = makeDevice();
    device->start(deadStreams(0));
    LogCapture log;
    device->onConnectStatus(true, 0);
    device->onConnectStatus(false, 0);
    EXPECT_EQ(1, log.countAt(2, std::string("--- connected: 1. url: ") +
                                    FakeDeviceAgent::kConnectionUrl + "\n"))
        << log.lines();
    EXPECT_EQ(1, log.countAt(3,
                             "--- connected: 0. no registration with the platform "
                             "10.0.0.5:15060\n"))
        << log.lines();
}

TEST_F(DemoDeviceTest, SettingsThatCannotWorkOrATakenPortAreRefusedWithNothingStarted) {
    // The ports the device needs, held by someone else.
    comn::Socket sipHolder;
    comn::Socket httpHolder;
    const int sipPort = testsupport::freePort(testsupport::Transport::kUdp);
    const int httpPort = testsupport::freePort(testsupport::Transport::kTcp);
    ASSERT_TRUE(sipHolder.open(SOCK_DGRAM));
    ASSERT_EQ(0, sipHolder.bind(comn::SockAddr("127.0.0.1", static_cast<uint16_t>(sipPort))));
    ASSERT_TRUE(httpHolder.open(SOCK_STREAM));
    ASSERT_EQ(0, httpHolder.bind(comn::SockAddr("0.0.0.0", static_cast<uint16_t>(httpPort))));
    ASSERT_EQ(0, httpHolder.listen(1));
    checkPorts = true;
    httpPort_ = static_cast<uint16_t>(httpPort);
    const std::string server = "[Server]\nIP=10.0.0.5\nUser=34020000001110000001\n";
    const std::string sip = "[Sip]\nIP=127.0.0.1\nPort=" + std::to_string(sipPort) + "\n";
    const std::string freeSip =
        "[Sip]\nIP=127.0.0.1\nPort=" +
        std::to_string(testsupport::freePort(testsupport::Transport::kUdp)) + "\n";
    struct Case {
        std::string settings;
        std::string refusal;
    } cases[] = {
        {"[Server]\nIP=10.0.0.5\n", "用户名为空: 需要20位数字的设备ID"},
        {"[Server]\nIP=10.0.0.256\nUser=34020000001110000001\n",
         "服务器IP \"10.0.0.256\" 不是IPv4地址"},
        {server + sip, "GBT本地通信端口 " + std::to_string(sipPort) + " 已被占用"},
        {server + "[Sip]\nIP=192.0.2.1\n",
         "GBT本地IP \"192.0.2.1\" 端口 7060 无法使用 (Cannot assign requested address)"},
        {server + freeSip, "HTTP端口 " + std::to_string(httpPort) + " 已被占用"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        auto device = makeDevice(c.settings);
        EXPECT_EQ(DemoDevice::kRefused, device->start(deadStreams(1))) << c.refusal;
        EXPECT_EQ(c.refusal + "\n", log.lines());
        EXPECT_TRUE(agent.calls().empty()) << c.refusal;
        EXPECT_TRUE(device->getChannels().empty()) << c.refusal;
    }

    // Once the port is free again, the same device starts.
    auto device = makeDevice(server + freeSip);
    EXPECT_EQ(DemoDevice::kRefused, device->start(deadStreams(1)));
    httpHolder.close();
    EXPECT_EQ(0, device->start(deadStreams(1)));
    EXPECT_EQ(1u, agent.count("open 127.0.0.1"));
    EXPECT_EQ(1u, device->getChannels().size());
}

TEST_F(DemoDeviceTest, ThePlatformsKeepaliveIsBoundedAndReportedAsInForce) {
    auto device = makeDevice();
    device->start({});
    struct Case {
        int interval;
        int count;
        int usedInterval;
        int usedCount;
    } cases[] = {
        {30, 5, 30, 5},
        {0, 0, 30, 5},  // not given: kept
        {100000, 1000, 3600, 100},
        {1, -4, 5, 100},
        {60, 3, 60, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " " + std::to_string(c.count));
        GBT_DeviceConfig config{};
        config.BasicParam.HeartBeatInterval = c.interval;
        config.BasicParam.HeartBeatCount = c.count;
        EXPECT_TRUE(device->deviceConfig(-2, nullptr, &config));
        EXPECT_EQ(
            "setKeepalive " + std::to_string(c.usedInterval) + " " + std::to_string(c.usedCount),
            agent.calls().back());
        GBT_BasicParam reported{};
        EXPECT_TRUE(device->QueryDeviceConfig(-2, nullptr, &reported));
        EXPECT_EQ(c.usedInterval, reported.HeartBeatInterval);
        EXPECT_EQ(c.usedCount, reported.HeartBeatCount);
        EXPECT_STREQ("demo", reported.Name);
        EXPECT_EQ(1, reported.PositionCapability);
    }
}

TEST_F(DemoDeviceTest, QueriesAreAnsweredWithTheDemonstrationData) {
    auto device = makeDevice();
    GBT_Cmd request{};
    std::snprintf(request.deviceId, sizeof(request.deviceId), "%s", kDeviceId);

    GBT_DeviceInfo info{};
    EXPECT_TRUE(device->QueryDeviceInfo(-2, &request, &info));
    EXPECT_STREQ("Nerit", info.Manufacturer);
    EXPECT_STREQ("demo", info.Model);
    EXPECT_STREQ("demo", info.Firmware);
    EXPECT_STREQ("", info.Name);
    EXPECT_EQ(0, info.Channel);

    GBT_DeviceStatus status{};
    const int64_t before = gbtTimeNow();
    EXPECT_TRUE(device->QueryDeviceStatus(1, &request, &status));
    EXPECT_EQ(1, status.Online);
    EXPECT_EQ(1, status.Status);
    EXPECT_EQ(1, status.Encode);
    EXPECT_EQ(1, status.Record);
    EXPECT_GE(status.DeviceTime, before);
    EXPECT_EQ(0, status.AlarmStatusCount);

    GBT_VideoParamOpt videoOpt{};
    GBT_VideoParamConfig videoConfig{};
    GBT_AudioParamOpt audioOpt{};
    GBT_AudioParamConfig audioConfig{};
    EXPECT_FALSE(device->QueryVideoParamOpt(-2, &request, &videoOpt));
    EXPECT_FALSE(device->QueryVideoParamConfig(-2, &request, &videoConfig));
    EXPECT_FALSE(device->QueryAudioParamOpt(-2, &request, &audioOpt));
    EXPECT_FALSE(device->QueryAudioParamConfig(-2, &request, &audioConfig));
    GBT_PresetItem presets[GBT_MAX_PRESETS];
    EXPECT_EQ(0, device->QueryPreset(1, &request, kDeviceId, presets, GBT_MAX_PRESETS));
    GBT_MobilePositionQuery position{};
    EXPECT_TRUE(device->QueryMobilePosition(1, &request, &position));
    GBT_Cmd response{};
    EXPECT_FALSE(device->handleMessage(-1, &request, &response));
    EXPECT_EQ(nullptr, response.body);
    EXPECT_TRUE(device->recordCmd(1, &request, nullptr));
    EXPECT_TRUE(device->guardCmd(1, &request, nullptr));
    EXPECT_TRUE(device->alarmCmd(1, &request, "ResetAlarm"));
    EXPECT_TRUE(device->setHomePosition(1, &request, nullptr));
}

TEST_F(DemoDeviceTest, RecordingsAndAlarmsNameTheFirstChannelOrElseTheDevice) {
    for (int streams : {0, 2}) {
        SCOPED_TRACE(streams);
        auto device = makeDevice();
        device->start(deadStreams(streams));
        const std::string named = streams == 0 ? kDeviceId : channelId(0);

        GBT_RecordItem items[GBT_MAX_RECORD_ITEMS] = {};
        const int64_t now = gbtTimeNow();
        ASSERT_EQ(2, device->QueryRecordInfo(-2, nullptr, nullptr, items, GBT_MAX_RECORD_ITEMS));
        const struct {
            const char* name;
            int64_t ago;
            int type;
            const char* recorder;
            const char* file;
        } records[] = {{"mp4", 3600, 4, "user_1234", "demo.mp4"},
                       {"ps", 7200, 1, "user_xxx", "demo.ps"}};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(named, items[i].DeviceID);
            EXPECT_STREQ(records[i].name, items[i].Name);
            EXPECT_STREQ(records[i].name, items[i].Address);
            EXPECT_NEAR(now - records[i].ago, items[i].StartTime, 5);
            EXPECT_EQ(items[i].StartTime + 30, items[i].EndTime);
            EXPECT_EQ(folder.file("record/") + records[i].file, items[i].FilePath)
                << "a file the HTTP route /record serves";
            EXPECT_EQ(records[i].type, items[i].Type);
            EXPECT_STREQ(records[i].recorder, items[i].RecorderID);
            EXPECT_STREQ("", items[i].Url) << "completed by the agent";
        }

        GBT_Alarm alarms[GBT_MAX_ALARMS] = {};
        ASSERT_EQ(2, device->QueryAlarm(-2, nullptr, nullptr, alarms, GBT_MAX_ALARMS));
        EXPECT_EQ(named, alarms[0].DeviceID);
        EXPECT_EQ(1, alarms[0].AlarmPriority);
        EXPECT_EQ(2, alarms[0].AlarmMethod);
        EXPECT_DOUBLE_EQ(120.0165, alarms[0].Longitude);
        EXPECT_DOUBLE_EQ(31.8238, alarms[0].Latitude);
        EXPECT_EQ(1, alarms[0].AlarmType);
        EXPECT_STREQ("video lost", alarms[0].AlarmDescription);
        EXPECT_NEAR(now - 7200, alarms[0].AlarmTime, 5);
        EXPECT_STREQ(kDeviceId, alarms[1].DeviceID);
        EXPECT_EQ(2, alarms[1].AlarmPriority);
        EXPECT_EQ(5, alarms[1].AlarmMethod);
        EXPECT_EQ(2, alarms[1].AlarmType);
        EXPECT_STREQ("motion detection", alarms[1].AlarmDescription);
        EXPECT_NEAR(now - 3600, alarms[1].AlarmTime, 5);
    }
}

TEST_F(DemoDeviceTest, TheAlarmTimerRaisesAlarmsOfTheChannels) {
    auto device = makeDevice(kSettings, 20);
    device->start(deadStreams(2));
    ASSERT_TRUE(agent.waitForCalls("sendAlarm", 3, kWaitMs));
    const std::set<std::string> channels = {channelId(0), channelId(1)};
    for (const GBT_Alarm& alarm : agent.alarms()) {
        EXPECT_EQ(1u, channels.count(alarm.DeviceID)) << alarm.DeviceID;
    }
}

TEST_F(DemoDeviceTest, EveryRandomPickLandsOnAChannelAndEveryChannelComesUp) {
    auto device = makeDevice();
    device->start(deadStreams(3));
    constexpr int kAlarms = 300;
    const int64_t before = gbtTimeNow();
    for (int i = 0; i < kAlarms; ++i) {
        device->sendAlarm();
    }
    const std::vector<GBT_Alarm> alarms = agent.alarms();
    ASSERT_EQ(static_cast<size_t>(kAlarms), alarms.size()) << "a pick outside the list is lost";
    std::set<std::string> picked;
    std::set<int> priorities;
    std::set<int> methods;
    for (const GBT_Alarm& alarm : alarms) {
        picked.insert(alarm.DeviceID);
        priorities.insert(alarm.AlarmPriority);
        methods.insert(alarm.AlarmMethod);
        EXPECT_EQ(1, alarm.AlarmType);
        EXPECT_GE(alarm.AlarmTime, before);
        EXPECT_EQ(fixed(alarm.Longitude) + "," + fixed(alarm.Latitude), alarm.AlarmDescription);
    }
    EXPECT_EQ((std::set<std::string>{channelId(0), channelId(1), channelId(2)}), picked);
    EXPECT_EQ((std::set<int>{1, 2, 3, 4}), priorities);
    EXPECT_EQ((std::set<int>{1, 2, 3, 4}), methods);

    // Each alarm stepped its channel, and so does updatePosition.
    size_t positions = 0;
    for (const auto& made : agent.devices()) {
        positions += made->positions().size();
    }
    EXPECT_EQ(static_cast<size_t>(kAlarms), positions);
    device->updatePosition();
    positions = 0;
    for (const auto& made : agent.devices()) {
        positions += made->positions().size();
    }
    EXPECT_EQ(static_cast<size_t>(kAlarms + 1), positions);
}

TEST_F(DemoDeviceTest, EveryPlaybackPlaysTheConfiguredDemonstrationFile) {
    struct Case {
        std::string extra;
        std::string file;
    } cases[] = {
        {"", folder.file("record/demo.ps")},
        {"[Demo]\nPlaybackFile=/srv/media/demo2.ps\n", "/srv/media/demo2.ps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        sourcePaths.clear();
        destroyed.clear();
        auto device = makeDevice(kSettings + c.extra);
        device->start({});
        EXPECT_EQ(c.file, device->getPlaybackFile());
        GBT_RecordUrl record{};
        std::snprintf(record.url, sizeof(record.url), "%s", "/anything/else.mp4");
        MStreamSource* given = nullptr;
        EXPECT_EQ(0, device->openRecord(&record, 4.0, &given));
        EXPECT_EQ(&source, given);
        EXPECT_EQ(std::vector<std::string>{c.file}, sourcePaths);
        device->closeRecord(given);
        EXPECT_EQ(std::vector<MStreamSource*>{&source}, destroyed);
        device->closeRecord(nullptr);
        EXPECT_EQ(1u, destroyed.size());
    }
}

TEST_F(DemoDeviceTest, APlaybackRecordThatCannotBePlayedIsAWarningWithItsPath) {
    folder.write("broken.ps", "no program stream");
    struct Case {
        std::string file;
        std::string warning;
    } cases[] = {
        {folder.file("record/demo.ps"),
         "DemoDevice: no playback: the record " + folder.file("record/demo.ps") + " is missing\n"},
        {folder.file("broken.ps"),
         "DemoDevice: no playback: the record " + folder.file("broken.ps") + " cannot be played\n"},
    };
    for (const Case& c : cases) {
        auto device = makeDevice(std::string(kSettings) + "[Demo]\nPlaybackFile=" + c.file + "\n");
        device->start({});
        noSource = true;
        LogCapture log;
        GBT_RecordUrl record{};
        MStreamSource* given = &source;
        EXPECT_EQ(0, device->openRecord(&record, 1.0, &given));
        EXPECT_EQ(nullptr, given) << "the agent refuses the INVITE";
        EXPECT_EQ(c.warning, log.lines());
    }
}

TEST_F(DemoDeviceTest, TalkAudioOfAChannelLandsInItsOwnFile) {
    auto device = makeDevice();
    device->start(deadStreams(2));
    const auto devices = agent.devices();
    ASSERT_EQ(2u, devices.size());
    gbt::GbtMediaDeviceTalkHandler* talk = devices[1]->talkHandler();
    ASSERT_NE(nullptr, talk);
    const MAudioFormat alaw = {MCODEC_PCMA, 1, 8000};
    talk->onBeginTalk(&alaw);
    MPacket packet{};
    packet.type = MPACKET_AUDIO;
    packet.data = reinterpret_cast<const uint8_t*>("\xd5\x55");
    packet.size = 2;
    talk->onTalkData(&packet);
    talk->onEndTalk();
    EXPECT_EQ("\xd5\x55", testsupport::ScratchFolder::read(folder.file("talk_1.pcma")));
}

TEST_F(DemoDeviceTest, DestructionUndoesStartAndLeavesTheAgentWithoutHandlers) {
    auto device = makeDevice(kSettings, 20);
    device->start(deadStreams(2));
    ASSERT_TRUE(agent.waitForCalls("sendAlarm", 1, kWaitMs));
    const auto devices = agent.devices();
    device.reset();

    EXPECT_EQ(2u, agent.destroyed()) << "every channel goes back to the agent";
    for (const auto& made : devices) {
        EXPECT_EQ(1, made->closes());
    }
    const std::vector<std::string> calls = agent.calls();
    const std::vector<std::string> ending(calls.end() - 5, calls.end());
    EXPECT_EQ((std::vector<std::string>{"stopHttpServer", "close", "setMessageHandler null",
                                        "setSink null", "setPlaybackHandler null"}),
              ending);

    // A device that never started leaves the agent alone.
    FakeDeviceAgent untouched;
    DemoEnvironment environment;
    environment.agent = &untouched;
    { DemoDevice idle(environment); }
    EXPECT_TRUE(untouched.calls().empty());
}

TEST_F(DemoDeviceTest, NeitherThePlatformPasswordNorCameraCredentialsReachTheLog) {
    LogCapture log;
    {
        auto device = makeDevice();
        device->start({"rtsp://admin:Cam3raSecret@127.0.0.1:1/live"});
        GBT_DeviceConfig config{};
        config.BasicParam.HeartBeatInterval = 30;
        device->deviceConfig(-2, nullptr, &config);
    }
    EXPECT_EQ(std::string::npos, log.lines().find("Pl4tformSecret")) << log.lines();
    EXPECT_EQ(std::string::npos, log.lines().find("Cam3raSecret")) << log.lines();
    EXPECT_NE(std::string::npos, log.lines().find("deviceConfig. id:-2")) << log.lines();
}

}  // namespace
}  // namespace gateway_test

// The gateway's core end to end: the demonstration device on the kit's own agent,
// fed by a live RTSP camera (GStreamer) and a local media file, against sipp playing
// the platform on 127.0.0.1. It registers through a digest challenge, lists one
// catalog entry per stream, raises its alarms, sends each channel's live picture as a
// program stream that ffprobe reads, and stores the platform's talk audio.

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CMediaReader.h"
#include "DemoDevice.h"
#include "DemoEnvironment.h"
#include "GatewayClips.h"
#include "GbtCodes.h"
#include "LogCapture.h"
#include "RtspCamera.h"
#include "SippPlatform.h"
#include "TestSupport.h"
#include "UdpPeer.h"

namespace gateway_test {
namespace {

using agent_test::contains;
using agent_test::kScenarioMs;
using agent_test::Traced;
using testsupport::ChildProcess;
using testsupport::Transport;

// The device the platform scenario of the agent's tests grants.
constexpr char kDeviceId[] = "34020000001320000001";
constexpr char kPassword[] = "12345678";
constexpr char kDomain[] = "3402000000";
constexpr char kCifClip[] = "h264_pcma_cif_long.mkv";
constexpr int kHoldMs = 4000;  // how long the platform watches or talks
constexpr int kAnHour = 3600000;
constexpr int kH264StreamType = 0x1B;  // in a program stream map
constexpr int kALawStreamType = 0x90;
constexpr double kStartLongitude = 114.33;  // where every channel starts
constexpr double kStartLatitude = 30.35;
/// What a loaded machine may add to the reader's silence limit before the channel
/// is OFF.
constexpr int kNoticeLateMs = 2500;

/// A scenario of the agent's tests or of this area's, by file name.
std::string agentScenario(const std::string& name) {
    return std::string(TEST_SOURCE_DIR) + "/../../agent/" + name;
}
std::string ownScenario(const std::string& name) {
    return std::string(TEST_SOURCE_DIR) + "/" + name;
}

/// A coordinate as "%f" gives it in the C locale.
std::string fixed(double value) {
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

std::string channelId(int index) {
    char id[GBT_ID_SIZE] = {};
    gbtCodeMakeSubEncoderDevice(kDeviceId, index, id, GBT_ID_SIZE - 1);
    return id;
}

std::string talkId(int index) {
    char id[GBT_ID_SIZE] = {};
    gbtCodeMakeSubTalkDevice(kDeviceId, index, id, GBT_ID_SIZE - 1);
    return id;
}

/// The text of the first element `name` at or after `from` in text; "" without one.
std::string element(const std::string& text, const std::string& name, size_t from = 0) {
    const std::string open = "<" + name + ">";
    const size_t start = text.find(open, from);
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t end = text.find("</" + name + ">", start);
    return end == std::string::npos ? std::string()
                                    : text.substr(start + open.size(), end - start - open.size());
}

/// The payload of an RTP packet (behind its header, CSRC list and extension); empty
/// for what is not RTP version 2.
std::string rtpPayload(const std::string& packet) {
    auto byte = [&packet](size_t at) { return static_cast<uint8_t>(packet[at]); };
    if (packet.size() < 12 || (byte(0) >> 6) != 2) {
        return std::string();
    }
    size_t start = 12 + 4 * (byte(0) & 0x0F);
    if ((byte(0) & 0x10) != 0 && packet.size() >= start + 4) {
        start += 4 + 4 * ((byte(start + 2) << 8) | byte(start + 3));
    }
    return start < packet.size() ? packet.substr(start) : std::string();
}

/// The stream types that the first program stream map of a program stream lists, in
/// order; empty without a whole one.
std::vector<int> mappedStreamTypes(const std::string& stream) {
    auto byte = [&stream](size_t at) { return static_cast<uint8_t>(stream[at]); };
    auto word = [&byte](size_t at) { return (byte(at) << 8) | byte(at + 1); };
    std::vector<int> types;
    const size_t map = stream.find(std::string("\0\0\1\xBC", 4));
    if (map == std::string::npos || map + 10 > stream.size() ||
        map + 6 + static_cast<size_t>(word(map + 4)) > stream.size()) {
        return types;
    }
    const size_t entries = map + 10 + word(map + 8);
    const size_t end = entries + 2 + word(entries);
    for (size_t at = entries + 2; at + 4 <= end && at + 4 <= stream.size();
         at += 4 + word(at + 2)) {
        types.push_back(byte(at));
    }
    return types;
}

/// An RTP packet of G.711 A-law (payload type 8).
std::string alawPacket(uint16_t sequence, uint32_t timestamp, const std::string& payload) {
    const uint8_t header[] = {0x80,
                              8,
                              static_cast<uint8_t>(sequence >> 8),
                              static_cast<uint8_t>(sequence),
                              static_cast<uint8_t>(timestamp >> 24),
                              static_cast<uint8_t>(timestamp >> 16),
                              static_cast<uint8_t>(timestamp >> 8),
                              static_cast<uint8_t>(timestamp),
                              0x12,
                              0x34,
                              0x56,
                              0x78};
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
}

class GatewaySippTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"sipp", "ffmpeg", "ffprobe"}) || !haveGstreamerRtsp()) {
            GTEST_SKIP() << "sipp, ffmpeg or GStreamer's RTSP server is not installed";
        }
        ASSERT_TRUE(folder.valid());
        ASSERT_TRUE(program().valid());
        platformPort = testsupport::freePort(Transport::kUdp);
        ASSERT_GT(platformPort, 0);
        platform = agent_test::startPlatform(agentScenario("sipp_device_platform.xml"),
                                             platformPort, platformTrace());
        ASSERT_NE(nullptr, platform);
        camera = std::make_unique<RtspCamera>(true);
        ASSERT_TRUE(camera->up());
        clip = GatewayClips::path(kCifClip);
        ASSERT_FALSE(clip.empty()) << GatewayClips::log();
    }

    /// The gateway on the kit's agent with its settings in the scratch folder, the
    /// camera as channel 0 and the file as channel 1, registered with the platform.
    void startGateway(uint32_t alarmPeriodMs = kAnHour) {
        // Named right before the gateway binds it, so that nobody else takes it meanwhile.
        devicePort = testsupport::freePort(Transport::kUdp);
        ASSERT_GT(devicePort, 0);
        program().write("DemoDevice.ini",
                        "[Sip]\nIP=127.0.0.1\nPort=" + std::to_string(devicePort) +
                            "\n[Server]\nIP=127.0.0.1\nPort=" + std::to_string(platformPort) +
                            "\nDomain=" + kDomain + "\nUser=" + kDeviceId +
                            "\nPassword=" + kPassword + "\n");
        DemoEnvironment environment = DemoEnvironment::kit();
        environment.programFolder = program().path();
        environment.talkFolder = program().path();
        environment.alarmPeriodMs = alarmPeriodMs;
        environment.httpPort = static_cast<uint16_t>(testsupport::freePort(Transport::kTcp));
        gateway = std::make_unique<DemoDevice>(environment);
        ASSERT_EQ(0, gateway->start({camera->url(RtspCamera::kUser, RtspCamera::kPassword), clip}));
        ASSERT_EQ(2u, gateway->getChannels().size());
        const std::vector<Traced> granted = agent_test::tracedMessages(
            platformTrace(),
            [](const std::string& entry) {
                return contains(entry, "message sent") && contains(entry, "SIP/2.0 200 OK") &&
                       contains(entry, " REGISTER");
            },
            1, kScenarioMs);
        ASSERT_FALSE(granted.empty()) << "the platform granted no registration";
    }

    std::string platformTrace() const { return folder.file("platform.log"); }

    /// The gateway's folder (settings, records, talk files). The kit's agent lives as
    /// long as the process and keeps serving the record folder it was first given, so
    /// every gateway of this test program has the same one.
    static const testsupport::ScratchFolder& program() {
        static testsupport::ScratchFolder shared;
        return shared;
    }

    /// The bodies of the MESSAGEs the platform received that hold every one of parts,
    /// one per Call-ID; waits up to timeoutMs for count of them.
    std::vector<std::string> received(const std::vector<std::string>& parts, size_t count,
                                      int timeoutMs = 10000) {
        std::vector<std::string> bodies;
        for (const std::string& message :
             agent_test::receivedRequests(platformTrace(), "MESSAGE", parts, count, timeoutMs)) {
            bodies.push_back(sipua_test::body(message));
        }
        return bodies;
    }

    /// The Status of the camera's channel in the answer to one catalog query; "" without one.
    std::string catalogStatus() {
        const std::string serial = std::to_string(++sn);
        std::unique_ptr<ChildProcess> query =
            platformCall(agentScenario("sipp_query.xml"),
                         {"-key", "root", "Query", "-key", "cmdtype", "Catalog", "-key", "sn",
                          serial, "-key", "target", kDeviceId, "-key", "elements", " ", "-d", "0"},
                         folder.file("catalog" + serial + ".log"));
        EXPECT_TRUE(query->waitExit(kScenarioMs));
        std::string status;
        for (const std::string& body :
             received({"<CmdType>Catalog</CmdType>", "<SN>" + serial + "</SN>"}, 5)) {
            const size_t item = body.find("<Item>");
            if (item != std::string::npos && element(body, "DeviceID", item) == channelId(0)) {
                status = element(body, "Status", item);
            }
        }
        return status;
    }

    /// catalogStatus asked again until it reads wanted (at most 30 times); the last one.
    std::string waitForStatus(const std::string& wanted) {
        std::string status;
        for (int attempt = 0; attempt < 30 && status != wanted; ++attempt) {
            status = catalogStatus();
        }
        return status;
    }

    /// The catalog entries that the NOTIFYs in trace carry, in order, each as
    /// "DeviceID Event Status"; waits up to kScenarioMs for count of them.
    static std::vector<std::string> catalogNotices(const std::string& trace, size_t count) {
        std::vector<std::string> entries;
        for (const Traced& entry : agent_test::tracedMessages(
                 trace,
                 [](const std::string& text) {
                     return contains(text, "message received") && contains(text, "\nNOTIFY sip:") &&
                            contains(text, "<Item>");
                 },
                 count, kScenarioMs)) {
            const size_t item = entry.text.find("<Item>");
            entries.push_back(element(entry.text, "DeviceID", item) + " " +
                              element(entry.text, "Event", item) + " " +
                              element(entry.text, "Status", item));
        }
        return entries;
    }

    /// sipp running scenario against the device once with the keys given, traced to
    /// traceFile, holding its pauses kHoldMs.
    std::unique_ptr<ChildProcess> platformCall(const std::string& scenario,
                                               const std::vector<std::string>& keys,
                                               const std::string& traceFile) {
        std::vector<std::string> extra = {"-d", std::to_string(kHoldMs)};
        extra.insert(extra.end(), keys.begin(), keys.end());
        return std::make_unique<ChildProcess>(
            agent_test::sippArgs(scenario, testsupport::freePort(Transport::kUdp),
                                 "127.0.0.1:" + std::to_string(devicePort), 1, traceFile, extra));
    }

    testsupport::ScratchFolder folder;
    int platformPort = 0;
    int devicePort = 0;
    std::unique_ptr<ChildProcess> platform;
    std::unique_ptr<RtspCamera> camera;
    std::string clip;
    std::unique_ptr<DemoDevice> gateway;
    int sn = 5000;  ///< of the last catalog query
};

TEST_F(GatewaySippTest, RegistersThroughADigestChallengeAndListsOneCatalogEntryPerStream) {
    startGateway();
    std::unique_ptr<ChildProcess> query =
        platformCall(agentScenario("sipp_query.xml"),
                     {"-key", "root", "Query", "-key", "cmdtype", "Catalog", "-key", "sn", "4711",
                      "-key", "target", kDeviceId, "-key", "elements", " "},
                     folder.file("query.log"));
    ASSERT_TRUE(query->waitExit(kScenarioMs));
    EXPECT_EQ(0, query->code());

    // The device itself, and per stream its channel and the channel's talk sub-device.
    const std::vector<std::string> answers =
        received({"<CmdType>Catalog</CmdType>", "<SN>4711</SN>"}, 5);
    ASSERT_EQ(5u, answers.size());
    std::multimap<std::string, std::string> names;  // by DeviceID
    for (const std::string& body : answers) {
        EXPECT_EQ("5", element(body, "SumNum"));
        const size_t item = body.find("<Item>");
        ASSERT_NE(std::string::npos, item) << body;
        names.emplace(element(body, "DeviceID", item), element(body, "Name", item));
    }
    EXPECT_EQ(1u, names.count(kDeviceId));
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE("channel " + std::to_string(index));
        const std::string name = "Tormivadevice" + std::to_string(index + 1);
        ASSERT_EQ(1u, names.count(channelId(index)));
        EXPECT_EQ(name, names.find(channelId(index))->second);
        ASSERT_EQ(1u, names.count(talkId(index)));
        EXPECT_EQ(name, names.find(talkId(index))->second);
    }
}

TEST_F(GatewaySippTest, AChannelIsOffInTheCatalogWhileItsCameraIsAwayAndOnOnceItIsBack) {
    startGateway();
    EXPECT_EQ("ON", waitForStatus("ON"));
    camera->stop();
    EXPECT_EQ("OFF", waitForStatus("OFF"));
    ASSERT_TRUE(camera->start());
    EXPECT_EQ("ON", waitForStatus("ON"));
}

// A camera that stops sending without closing its connection (it hangs, or loses
// its power or cable) is noticed: within the reader's silence limit its channel is
// OFF, with the warning, also in the platform's catalog, and it is ON again and
// its live view goes on once the camera sends again. A platform that subscribed to
// the catalog is told without asking: the channel's entry, and its talk
// sub-device's, each come once with Status and Event OFF and once with ON.
TEST_F(GatewaySippTest, ACameraThatFreezesDuringALiveViewIsOffWithinTheSilenceLimitAndOnOnceBack) {
    startGateway();
    LogCapture log;
    const std::string subscription = folder.file("subscriber.log");
    std::unique_ptr<ChildProcess> subscriber =
        platformCall(ownScenario("sipp_catalog_subscriber.xml"), {}, subscription);
    ASSERT_TRUE(subscriber->started());
    // The device, and per stream its channel and the channel's talk sub-device.
    ASSERT_EQ(5u, catalogNotices(subscription, 5).size()) << "the catalog was not notified";
    sipua_test::UdpPeer receiver;
    ASSERT_GT(receiver.port(), 0);
    std::unique_ptr<ChildProcess> call =
        platformCall(ownScenario("sipp_live.xml"),
                     {"-key", "target", channelId(0), "-key", "rtpport",
                      std::to_string(receiver.port()), "-d", std::to_string(kAnHour)},
                     folder.file("frozen.log"));
    ASSERT_TRUE(call->started());
    // Whether the live picture reaches the platform, bounded by count and time.
    auto pictureComes = [&receiver] {
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kScenarioMs);
        size_t bytes = 0;
        for (int i = 0; i < 100000 && bytes < 20000 && std::chrono::steady_clock::now() < giveUp;
             ++i) {
            bytes += rtpPayload(receiver.receive(200)).size();
        }
        return bytes >= 20000;
    };
    ASSERT_TRUE(pictureComes()) << "no live view";

    ASSERT_TRUE(camera->freeze());
    const auto frozen = std::chrono::steady_clock::now();
    const std::string warning =
        "channel " + channelId(0) + " is OFF, it lost its stream " +
        RtspUrl::masked(camera->url(RtspCamera::kUser, RtspCamera::kPassword)) +
        ": Connection timed out; next try in 1 s\n";
    ASSERT_TRUE(log.waitFor(warning, kScenarioMs)) << "a frozen camera stayed ON";
    const auto noticedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - frozen)
                               .count();
    EXPECT_LE(noticedMs, av::CMediaReader::kSilenceLimitMs + kNoticeLateMs);
    EXPECT_EQ("OFF", catalogStatus());
    for (int held = 0; held < 100000 && !receiver.receive(0).empty(); ++held) {
        // What came before the camera froze is not the picture after it.
    }

    camera->thaw();
    EXPECT_EQ("ON", waitForStatus("ON")) << log.lines();
    EXPECT_TRUE(pictureComes()) << "the live view did not go on";

    // The subscriber leaves once nothing came for a while after an ON.
    ASSERT_TRUE(subscriber->waitExit(kScenarioMs)) << "no ON was notified";
    EXPECT_EQ(0, subscriber->code());
    const std::vector<std::string> told = catalogNotices(subscription, 9);
    ASSERT_GE(told.size(), 5u);
    EXPECT_EQ((std::vector<std::string>{channelId(0) + " OFF OFF", talkId(0) + " OFF OFF",
                                        channelId(0) + " ON ON", talkId(0) + " ON ON"}),
              std::vector<std::string>(told.begin() + 5, told.end()));
}

TEST_F(GatewaySippTest, RaisesAnAlarmOfAChannelAtItsNextPositionEveryPeriod) {
    startGateway(300);
    const std::vector<std::string> alarms = received({"<CmdType>Alarm</CmdType>"}, 3);
    ASSERT_GE(alarms.size(), 3u);
    for (const std::string& body : alarms) {
        SCOPED_TRACE(body);
        const int priority = std::atoi(element(body, "AlarmPriority").c_str());
        const int method = std::atoi(element(body, "AlarmMethod").c_str());
        EXPECT_GE(priority, 1);
        EXPECT_LE(priority, 4);
        EXPECT_GE(method, 1);
        EXPECT_LE(method, 4);
        EXPECT_FALSE(element(body, "AlarmTime").empty());
        // Both channels start at the same place and walk east first.
        const double longitude = std::strtod(element(body, "Longitude").c_str(), nullptr);
        const double latitude = std::strtod(element(body, "Latitude").c_str(), nullptr);
        EXPECT_GT(longitude, kStartLongitude);
        EXPECT_LT(longitude, kStartLongitude + 0.05);
        EXPECT_DOUBLE_EQ(kStartLatitude, latitude);
        EXPECT_EQ(fixed(longitude) + "," + fixed(latitude), element(body, "AlarmDescription"));
    }
}

TEST_F(GatewaySippTest, TheRecordingsItListsAreServedByItsHttpService) {
    ASSERT_TRUE(testsupport::havePrograms({"curl"}));
    std::filesystem::create_directories(program().file("record"));
    const std::map<std::string, std::string> contents = {{"demo.mp4", "mp4 bytes of the demo"},
                                                         {"demo.ps", "ps bytes of the demo"}};
    for (const auto& [name, content] : contents) {
        program().write("record/" + name, content);
    }
    startGateway();
    std::unique_ptr<ChildProcess> query =
        platformCall(agentScenario("sipp_query.xml"),
                     {"-key", "root", "Query", "-key", "cmdtype", "RecordInfo", "-key", "sn",
                      "4712", "-key", "target", channelId(0), "-key", "elements",
                      "<StartTime>2000-01-01T00:00:00</StartTime>"
                      "<EndTime>2099-01-01T00:00:00</EndTime><Type>all</Type>"},
                     folder.file("query.log"));
    ASSERT_TRUE(query->waitExit(kScenarioMs));
    EXPECT_EQ(0, query->code());

    const std::vector<std::string> answers =
        received({"<CmdType>RecordInfo</CmdType>", "<SN>4712</SN>"}, 1);
    ASSERT_FALSE(answers.empty());
    std::set<std::string> fetchedFiles;
    for (const std::string& body : answers) {
        for (size_t item = body.find("<Item>"); item != std::string::npos;
             item = body.find("<Item>", item + 1)) {
            const std::string path = element(body, "FilePath", item);
            const std::string name = path.substr(path.rfind('/') + 1);
            SCOPED_TRACE(path);
            ASSERT_EQ(1u, contents.count(name));
            const std::string url = element(body, "Url", item);
            EXPECT_TRUE(contains(url, "/record/" + name)) << url;
            std::string fetched;
            EXPECT_EQ(0, testsupport::run("curl -sS --max-time 10 '" + url + "'", &fetched, 20000));
            EXPECT_EQ(contents.at(name), fetched);
            fetchedFiles.insert(name);
        }
    }
    EXPECT_EQ(2u, fetchedFiles.size());
}

TEST_F(GatewaySippTest, ALiveViewOfEachChannelIsAProgramStreamOfItsSourceThatFfprobeReads) {
    startGateway();
    const struct {
        int channel;
        int width;
        int height;
    } cases[] = {{0, 320, 240}, {1, 352, 288}};
    for (const auto& view : cases) {
        SCOPED_TRACE("channel " + std::to_string(view.channel));
        sipua_test::UdpPeer receiver;
        ASSERT_GT(receiver.port(), 0);
        std::unique_ptr<ChildProcess> call =
            platformCall(ownScenario("sipp_live.xml"),
                         {"-key", "target", channelId(view.channel), "-key", "rtpport",
                          std::to_string(receiver.port())},
                         folder.file("live" + std::to_string(view.channel) + ".log"));
        ASSERT_TRUE(call->started());
        std::string stream;
        // The picture comes until the platform hangs up; bounded by count and time.
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kScenarioMs);
        for (int i = 0; i < 100000 && !call->exited() && std::chrono::steady_clock::now() < giveUp;
             ++i) {
            stream += rtpPayload(receiver.receive(200));
        }
        ASSERT_TRUE(call->waitExit(kScenarioMs));
        EXPECT_EQ(0, call->code());
        ASSERT_FALSE(stream.empty()) << "no media reached the platform";
        const std::string file =
            folder.write("live" + std::to_string(view.channel) + ".mpg", stream);
        std::string report;
        const std::vector<testsupport::StreamFields> streams =
            testsupport::probeStreams(file, "codec_type,codec_name,width,height", &report);
        const testsupport::StreamFields* video = testsupport::findStream(streams, "video");
        ASSERT_NE(nullptr, video) << report;
        EXPECT_EQ("h264", video->at("codec_name"));
        EXPECT_EQ(std::to_string(view.width), video->at("width"));
        EXPECT_EQ(std::to_string(view.height), video->at("height"));
        ASSERT_NE(nullptr, testsupport::findStream(streams, "audio")) << report;
        // FFmpeg guesses the audio codec from the stream ID; the map names G.711 A-law.
        EXPECT_EQ((std::vector<int>{kH264StreamType, kALawStreamType}), mappedStreamTypes(stream));
    }
}

TEST_F(GatewaySippTest, TalkAudioOfThePlatformLandsInTheChannelsTalkFile) {
    startGateway();
    sipua_test::UdpPeer voice;
    ASSERT_GT(voice.port(), 0);
    const std::string trace = folder.file("talk.log");
    std::unique_ptr<ChildProcess> call = platformCall(
        ownScenario("sipp_talk.xml"),
        {"-key", "target", channelId(1), "-key", "rtpport", std::to_string(voice.port())}, trace);
    ASSERT_TRUE(call->started());
    const std::vector<Traced> answers = agent_test::tracedMessages(
        trace,
        [](const std::string& entry) {
            return contains(entry, "message received") && contains(entry, "SIP/2.0 200 OK") &&
                   contains(entry, " INVITE");
        },
        1, kScenarioMs);
    ASSERT_FALSE(answers.empty()) << "the device did not accept the talk";
    const std::string& answer = answers.front().text;
    const size_t media = answer.find("m=audio ");
    ASSERT_NE(std::string::npos, media) << answer;
    const int devicePortForAudio = std::atoi(answer.c_str() + media + 8);
    ASSERT_GT(devicePortForAudio, 0) << answer;
    // A platform sends its audio once it has acknowledged the answer: the talk starts then.
    ASSERT_FALSE(agent_test::tracedMessages(
                     trace,
                     [](const std::string& entry) {
                         return contains(entry, "message sent") && contains(entry, "\nACK sip:");
                     },
                     1, kScenarioMs)
                     .empty())
        << "the platform did not acknowledge the answer";

    // One second of A-law in 20-ms packets, each packet's bytes telling it apart.
    std::string sent;
    for (uint16_t n = 0; n < 50; ++n) {
        const std::string payload(160, static_cast<char>(0x10 + n));
        ASSERT_TRUE(voice.send(alawPacket(n + 1, n * 160u, payload), devicePortForAudio));
        sent += payload;
    }
    ASSERT_TRUE(call->waitExit(kScenarioMs));
    EXPECT_EQ(0, call->code());
    // The device answers the BYE before it ends the talk, and ending the talk hands
    // the last held unit to the file: wait for that end, not just for the answer.
    const std::string file = program().file("talk_1.pcma");
    std::string heard = testsupport::ScratchFolder::read(file);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < 500 && heard.size() < sent.size() &&
                    std::chrono::steady_clock::now() < giveUp;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        heard = testsupport::ScratchFolder::read(file);
    }
    EXPECT_EQ(sent, heard);
}

}  // namespace
}  // namespace gateway_test

// Live view end to end (label e2e): sipp plays the platform and asks a channel for its
// video; the channel is fed in real time with an ffmpeg-made H.264 clip and G.711
// audio; GStreamer receives the program stream over UDP, over TCP where the device
// connects and over TCP where it listens, and ffprobe reads what arrived.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceAgentTestSupport.h"
#include "SippPlatform.h"
#include "TestSupport.h"

namespace agent_test {
namespace {

using testsupport::ChildProcess;
using testsupport::Transport;

constexpr int kClipFrames = 50;
constexpr int64_t kFrameTicks = 3600;  // 25 frames per second in 90 kHz
constexpr int64_t kAudioTicks = 1800;  // 20 ms of 8 kHz G.711 per unit
constexpr size_t kAudioUnitBytes = 160;
constexpr int kWaitMs = 20000;
constexpr const char* kSsrc = "0100000123";

// An MPEG program stream over RTP as the depayloader takes it, over UDP and as the
// RFC 4571 stream of TCP.
const std::string kRtpCaps =
    "application/x-rtp,media=video,clock-rate=90000,encoding-name=MP1S,payload=96";
const std::string kStreamCaps =
    "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=MP1S";

/// One PES packet of a program stream: video or audio, and its time stamp in seconds.
struct StreamUnit {
    bool video = false;
    double seconds = 0;
};

/// The PES packets with a time stamp of a program stream in stream order, from its
/// first pack with a stream map on. The device writes a map with every key frame;
/// before the first one lies whatever its send queue held at the ACK.
std::vector<StreamUnit> streamUnits(const testsupport::Bytes& stream) {
    const uint8_t streamMap[] = {0x00, 0x00, 0x01, 0xBC};
    const uint8_t startCode[] = {0x00, 0x00, 0x01};
    constexpr std::ptrdiff_t kPtsEnd = 14;  // start code, id, length, flags, header length, PTS
    std::vector<StreamUnit> units;
    auto at = std::search(stream.begin(), stream.end(), std::begin(streamMap), std::end(streamMap));
    for (; stream.end() - at >= kPtsEnd;
         at = std::search(at + 3, stream.end(), std::begin(startCode), std::end(startCode))) {
        const uint8_t id = at[3];
        const bool video = id >= 0xE0 && id <= 0xEF;
        if ((!video && (id < 0xC0 || id > 0xDF)) || (at[7] & 0x80) == 0) {
            continue;
        }
        const int64_t pts = (static_cast<int64_t>(at[9] >> 1) & 7) << 30 |
                            static_cast<int64_t>(at[10]) << 22 |
                            static_cast<int64_t>(at[11] >> 1) << 15 |
                            static_cast<int64_t>(at[12]) << 7 | at[13] >> 1;
        units.push_back({video, static_cast<double>(pts) / 90000});
    }
    return units;
}

/// How far (seconds) the audio unit farthest from its neighbouring video lies from it:
/// each audio unit is compared with the nearer of the video packets just before and
/// just after it in the stream. *at := that unit's time stamp; -1 without audio or video.
double farthestFromVideo(const std::vector<StreamUnit>& units, double* at) {
    double farthest = -1;
    double before = -1;  // the last video time stamp seen
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].video) {
            before = units[i].seconds;
            continue;
        }
        const auto after = std::find_if(units.begin() + static_cast<std::ptrdiff_t>(i), units.end(),
                                        [](const StreamUnit& unit) { return unit.video; });
        double nearest = after != units.end() ? std::abs(after->seconds - units[i].seconds) : 1e9;
        if (before >= 0) {
            nearest = std::min(nearest, std::abs(units[i].seconds - before));
        }
        if (nearest < 1e9 && nearest > farthest) {
            farthest = nearest;
            *at = units[i].seconds;
        }
    }
    return farthest;
}

/// Whether the channel's application heard play end.
class EndSink : public gbt::GbtMediaDeviceSink {
public:
    void onBeginPlay(gbt::GbtMediaDevice*, const char*) override {}
    void onEndPlay(gbt::GbtMediaDevice*, const char*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    bool waitEnded(int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_ended; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
};

class LiveViewSippTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::havePrograms({"sipp", "gst-launch-1.0", "ffmpeg", "ffprobe"})) {
            GTEST_SKIP() << "sipp, GStreamer or FFmpeg is not installed";
        }
        ASSERT_TRUE(folder.valid());
        std::string log;
        clip =
            testsupport::makeTimedClip(folder.path(), "testsrc=size=320x240:rate=25", kClipFrames,
                                       "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 25", "h264", &log);
        ASSERT_EQ(static_cast<size_t>(kClipFrames), clip.size()) << log;

        // The platform's address takes no REGISTER: nothing listens there.
        const GBT_ServerParam server = platformRecord(testsupport::freePort(Transport::kUdp));
        ASSERT_EQ(0, agent.open("127.0.0.1", 0, &server));

        camera = agent.createMediaDevice(1, kChannel1);
        ASSERT_NE(nullptr, camera);
        GBT_CatalogItem item{};
        std::strcpy(item.DeviceID, kChannel1);
        item.Status = 1;
        camera->setCatalogItem(&item, nullptr);
        camera->setSink(&endSink);
        MFormat format{};
        format.codec = MCODEC_H264;
        format.width = 320;
        format.height = 240;
        format.framerate = 25;
        format.clockRate = 90000;
        format.audioCodec = MCODEC_PCMA;
        format.channels = 1;
        format.sampleRate = 8000;
        format.audioClockRate = 90000;
        ASSERT_TRUE(camera->setMediaFormat(&format));
        feeder = std::thread([this] { feed(); });
    }

    void TearDown() override {
        stopFeeding = true;
        if (feeder.joinable()) {
            feeder.join();
        }
        agent.close();
    }

    /// The clip over and over in real time, with 20 ms audio units between the frames,
    /// until the test ends (at most two minutes).
    void feed() {
        const std::vector<uint8_t> tone(kAudioUnitBytes, 0xD5);
        auto due = std::chrono::steady_clock::now();
        int64_t videoPts = 90000;
        int64_t audioPts = 90000;
        for (int n = 0; n < 25 * 120 && !stopFeeding; ++n) {
            const testsupport::TimedFrame& frame = clip[static_cast<size_t>(n) % clip.size()];
            // Each pass of the clip starts on its key frame, so the stream stays whole.
            MPacket video{};
            video.type = MPACKET_VIDEO;
            video.data = frame.bytes.data();
            video.size = static_cast<int32_t>(frame.bytes.size());
            video.pts = videoPts;
            video.flags = frame.key ? MPACKET_FLAG_KEY : 0;
            camera->inputPacket(&video);
            while (audioPts < videoPts + kFrameTicks) {
                MPacket audio{};
                audio.type = MPACKET_AUDIO;
                audio.data = tone.data();
                audio.size = static_cast<int32_t>(tone.size());
                audio.pts = audioPts;
                audio.flags = MPACKET_FLAG_KEY;
                camera->inputPacket(&audio);
                audioPts += kAudioTicks;
            }
            videoPts += kFrameTicks;
            due += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(due);
        }
    }

    /// sipp asking for the channel with the offer's protocol and extra attribute line,
    /// pausing pauseMs before the ACK and again before the BYE.
    std::unique_ptr<ChildProcess> invite(int mediaPort, const std::string& protocol,
                                         const std::string& attribute, int pauseMs) {
        return std::make_unique<ChildProcess>(
            sippArgs(scenarioPath("sipp_live_invite.xml"), testsupport::freePort(Transport::kUdp),
                     "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1,
                     folder.file("platform.log"),
                     {"-d", std::to_string(pauseMs), "-key", "channel", kChannel1, "-key",
                      "rtp_port", std::to_string(mediaPort), "-key", "protocol", protocol, "-key",
                      "attribute", attribute, "-key", "ssrc", kSsrc}));
    }

    /// gst-launch -v (which names the pads, and so the SSRC of the stream) writing the
    /// program stream it gets to file.
    std::unique_ptr<ChildProcess> receiver(const std::string& source, const std::string& caps,
                                           const std::string& chain, const std::string& file) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            "sh", "-c",
            "exec gst-launch-1.0 -v " + source + " ! '" + caps + "' ! " + chain +
                "rtpssrcdemux ! rtpmp1sdepay ! filesink buffer-mode=unbuffered location='" + file +
                "'"});
    }

    /// The port of the device's answer, read from sipp's trace; 0 when none came.
    int answeredPort() {
        const auto answers = tracedMessages(
            folder.file("platform.log"),
            [](const std::string& entry) {
                return contains(entry, "message received") && contains(entry, "SIP/2.0 200 OK") &&
                       contains(entry, "m=video ");
            },
            1, kWaitMs);
        std::smatch match;
        static const std::regex media("m=video (\\d+) ");
        return !answers.empty() && std::regex_search(answers[0].text, match, media)
                   ? std::stoi(match[1])
                   : 0;
    }

    /// Whether the process lets go of the port within five seconds (the session's channel
    /// goes when its last reference does).
    static bool waitReleased(Transport transport, int port) {
        for (int i = 0; i < 100; ++i) {
            if (!testsupport::processHoldsPort(transport, port)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    /// What the live view of one transport must show: sipp's call went through, the
    /// program stream holds H.264 of the clip's size for over a second and audio in step
    /// with the video, its RTP packets carried the offered SSRC, and once the BYE has
    /// been handled the device holds the channel's port no more.
    void expectLiveView(ChildProcess& sipp, ChildProcess& gst, const std::string& file,
                        Transport transport, int port) {
        ASSERT_TRUE(sipp.waitExit(kScenarioMs));
        EXPECT_EQ(0, sipp.code());
        ASSERT_TRUE(endSink.waitEnded(kWaitMs));
        EXPECT_TRUE(waitReleased(transport, port)) << "port " << port;

        std::string text;
        const auto streams = testsupport::probeStreams(
            file, "codec_type,codec_name,width,height,start_time,nb_read_frames", &text);
        const auto* video = testsupport::findStream(streams, "video");
        const auto* audio = testsupport::findStream(streams, "audio");
        ASSERT_NE(nullptr, video) << text;
        ASSERT_NE(nullptr, audio) << text;
        EXPECT_EQ("h264", video->at("codec_name")) << text;
        EXPECT_EQ("320", video->at("width")) << text;
        EXPECT_EQ("240", video->at("height")) << text;
        EXPECT_GE(std::stoi(video->at("nb_read_frames")), 25) << text;
        // The stream starts wherever the device stood at the ACK, often before its next
        // stream map, and FFmpeg then guesses the G.711 stream's codec (mp2): only the
        // audio's presence is taken from it. That the audio goes in step with the video
        // is read from the stream itself: each audio unit lies within a frame of the video
        // beside it. (Where the two start cannot be compared: a send queue that falls
        // behind keeps only its last GOP, or nothing past 60 packets, so on a loaded
        // machine one audio unit may go out and then the next key frame 0.2 s on, or the
        // first key frame and then the units of 0.8 s later.)
        double farthestAt = 0;
        const double farthest =
            farthestFromVideo(streamUnits(testsupport::readBytes(file)), &farthestAt);
        EXPECT_GE(farthest, 0) << "no audio beside video from the first stream map on";
        EXPECT_LE(farthest, kFrameTicks / 90000.0 + 0.005) << "audio at " << farthestAt << " s";
        const std::string pad = "src_" + std::to_string(std::stoul(kSsrc));
        const std::vector<std::string> lines = testsupport::PeerLog(gst).lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return contains(line, pad);
        })) << gst.output();
    }

    testsupport::ScratchFolder folder;
    LogCapture log;
    gbt::CGbtDeviceAgent agent;
    gbt::GbtMediaDevice* camera = nullptr;
    EndSink endSink;
    std::vector<testsupport::TimedFrame> clip;
    std::atomic<bool> stopFeeding{false};
    std::thread feeder;
};

TEST_F(LiveViewSippTest, UdpLiveViewReachesGstreamerWithTheOfferedSsrc) {
    const int port = testsupport::freePort(Transport::kUdp);
    const std::string file = folder.file("udp.ps");
    auto gst =
        receiver("udpsrc address=127.0.0.1 port=" + std::to_string(port), kRtpCaps, "", file);
    ASSERT_TRUE(testsupport::waitForPort(Transport::kUdp, port, kWaitMs, gst.get()));
    auto sipp = invite(port, "RTP/AVP", "recvonly", 3000);
    ASSERT_TRUE(sipp->started());
    const int local = answeredPort();
    ASSERT_GT(local, 0);
    expectLiveView(*sipp, *gst, file, Transport::kUdp, local);
}

TEST_F(LiveViewSippTest, TheDeviceConnectsToThePlatformsTcpServer) {
    const int port = testsupport::freePort(Transport::kTcp);
    const std::string file = folder.file("active.ps");
    auto gst = receiver("tcpserversrc host=127.0.0.1 port=" + std::to_string(port), kStreamCaps,
                        "rtpstreamdepay ! ", file);
    ASSERT_TRUE(testsupport::waitForPort(Transport::kTcp, port, kWaitMs, gst.get()));
    auto sipp = invite(port, "TCP/RTP/AVP", "setup:passive", 3000);
    ASSERT_TRUE(sipp->started());
    const int local = answeredPort();
    ASSERT_GT(local, 0);
    expectLiveView(*sipp, *gst, file, Transport::kTcp, local);
}

TEST_F(LiveViewSippTest, ThePlatformConnectsToThePortOfTheAnswer) {
    const std::string file = folder.file("passive.ps");
    // sipp waits a while before its ACK; the client connects meanwhile.
    auto sipp = invite(9, "TCP/RTP/AVP", "setup:active", 3000);
    ASSERT_TRUE(sipp->started());
    const int local = answeredPort();
    ASSERT_GT(local, 0);
    auto gst = receiver("tcpclientsrc host=127.0.0.1 port=" + std::to_string(local), kStreamCaps,
                        "rtpstreamdepay ! ", file);
    expectLiveView(*sipp, *gst, file, Transport::kTcp, local);
}

TEST_F(LiveViewSippTest, AnOfferWithoutPsIsRefused488) {
    ChildProcess sipp(sippArgs(scenarioPath("sipp_invite_without_ps.xml"),
                               testsupport::freePort(Transport::kUdp),
                               "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1,
                               folder.file("platform.log"), {"-key", "channel", kChannel1}));
    ASSERT_TRUE(sipp.waitExit(kScenarioMs));
    EXPECT_EQ(0, sipp.code());
}

// A CANCEL that crosses the 200 leaves the answer standing (it is final); without an
// ACK the device hangs up at the ACK time-out (about 32 s), and the session goes with
// its port.
TEST_F(LiveViewSippTest, ACancelCrossingTheAnswerWithoutAckLeavesNoSessionOrPort) {
    const int receiverPort = testsupport::freePort(Transport::kUdp);
    ChildProcess sipp(sippArgs(
        scenarioPath("sipp_invite_cancel_crossing.xml"), testsupport::freePort(Transport::kUdp),
        "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1,
        folder.file("platform.log"),
        {"-key", "channel", kChannel1, "-key", "rtp_port", std::to_string(receiverPort)}));
    const int local = answeredPort();
    ASSERT_GT(local, 0);
    EXPECT_TRUE(testsupport::processHoldsPort(Transport::kUdp, local));
    ASSERT_TRUE(sipp.waitExit(60000));
    EXPECT_EQ(0, sipp.code());
    ASSERT_TRUE(endSink.waitEnded(kWaitMs));
    EXPECT_TRUE(waitReleased(Transport::kUdp, local)) << "port " << local;
}

}  // namespace
}  // namespace agent_test

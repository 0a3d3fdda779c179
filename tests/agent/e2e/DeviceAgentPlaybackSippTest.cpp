// The device agent serving a recording to sipp playing the platform on 127.0.0.1
// (label e2e): the record file is made by the kit's own muxer from an ffmpeg clip,
// the application's playback handler opens it through the kit facade, GStreamer
// receives the stream and ffprobe reads what it got; under INFO control a receiver
// of the test's own notes when each packet came.
//
// The only times checked are lower bounds that pacing guarantees however slow the
// machine is: a paced recording cannot arrive faster than its speed allows.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CodecName.h"
#include "DeviceAgentTestSupport.h"
#include "PSMuxer.h"
#include "Pordexa.h"
#include "SippPlatform.h"
#include "TestSupport.h"

namespace agent_test {
namespace {

using testsupport::ChildProcess;
using testsupport::Transport;

constexpr int kFrames = 250;  // 10 s at 25 frames per second
constexpr double kSeconds = 10.0;
constexpr int64_t kStart = 1700000000;
constexpr int kPlayMs = 60000;
constexpr double kRtpClock = 90000.0;

/// The recording: an ffmpeg clip muxed into one program-stream file by the kit's
/// muxer (FFmpeg cannot write the map of the stream platforms expect). Large enough
/// that a seek measures the file's span instead of starting from its beginning.
std::string makeRecordFile(const testsupport::ScratchFolder& folder, std::string& log) {
    const auto frames = testsupport::makeTimedClip(
        folder.path(), "testsrc=size=320x240:rate=25", kFrames,
        "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 25 -b:v 400k", "h264", &log);
    if (frames.size() != static_cast<size_t>(kFrames)) {
        return "";
    }
    av::PSMuxer muxer;
    muxer.setCodec(av::kCodecH264, 0);
    av::MediaPacket packet;
    testsupport::Bytes record;
    for (const auto& frame : frames) {
        if (!muxer.muxVideo(frame.bytes.data(), static_cast<int>(frame.bytes.size()), frame.key,
                            frame.pts, frame.dts, packet)) {
            return "";
        }
        record.insert(record.end(), packet.data, packet.data + packet.size);
    }
    const std::string path = folder.file("record.ps");
    return testsupport::writeBytes(path, record) ? path : "";
}

/// One openRecord the application heard.
struct Opened {
    std::string deviceId;
    std::string url;
    int64_t startTime = 0;
    int64_t endTime = 0;
    double speed = 0;
};

/// The application's playback handler: every request plays the one record file,
/// through a source of the kit facade over the request's time range.
class RecordFileHandler : public gbt::GbtDevicePlaybackHandler {
public:
    void setFile(const std::string& path) { file = path; }

    int openRecord(const GBT_RecordUrl* record, double speed, MStreamSource** source) override {
        std::lock_guard<std::mutex> lock(mutex);
        opened.push_back(
            {record->deviceId, record->url, record->startTime, record->endTime, speed});
        // The u= text names the recording for the platform; the application decides
        // which file that is.
        GBT_RecordUrl entry = *record;
        std::snprintf(entry.url, sizeof entry.url, "%s", file.c_str());
        *source = gbt::Pordexa::createStreamSource(&entry, 1, record->startTime, record->endTime);
        return *source != nullptr ? 0 : 2;
    }

    void closeRecord(MStreamSource* source) override {
        gbt::Pordexa::destroyStreamSource(source);
        std::lock_guard<std::mutex> lock(mutex);
        ++closed;
        changed.notify_all();
    }

    /// Waits up to timeoutMs until count sources were given back; how many were.
    int waitClosed(int count, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return closed >= count; });
        return closed;
    }

    std::vector<Opened> calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return opened;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::string file;
    std::vector<Opened> opened;
    int closed = 0;
};

/// One RTP packet as it came: when (steady clock, seconds), its time stamp.
struct Arrival {
    double seconds = 0;
    uint32_t timestamp = 0;
};

/// Receives RTP on a UDP port of 127.0.0.1 on a thread of its own, noting when each
/// packet came and keeping the payloads (the program stream) in a file.
class RtpReceiver {
public:
    explicit RtpReceiver(std::string payloadFile) : file(std::move(payloadFile)) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
        thread = std::thread([this] { receive(); });
    }

    ~RtpReceiver() {
        stopping = true;
        if (thread.joinable()) {
            thread.join();
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    /// Stops receiving; what came stays readable.
    void finish() {
        stopping = true;
        if (thread.joinable()) {
            thread.join();
        }
        testsupport::writeBytes(file, payloads);
    }

    int port = 0;
    std::vector<Arrival> arrivals;  ///< after finish

private:
    void receive() {
        const auto origin = std::chrono::steady_clock::time_point();
        uint8_t packet[2048];
        while (!stopping) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(fd, packet, sizeof packet, 0);
            if (n <= 12) {
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            Arrival arrival;
            arrival.seconds = std::chrono::duration<double>(now - origin).count();
            arrival.timestamp = (uint32_t{packet[4]} << 24) | (uint32_t{packet[5]} << 16) |
                                (uint32_t{packet[6]} << 8) | packet[7];
            arrivals.push_back(arrival);
            payloads.insert(payloads.end(), packet + 12, packet + n);
        }
    }

    std::string file;
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    testsupport::Bytes payloads;
};

/// Seconds of media between two RTP time stamps (later minus earlier, signed).
double mediaSeconds(uint32_t earlier, uint32_t later) {
    return static_cast<int32_t>(later - earlier) / kRtpClock;
}

class DeviceAgentPlaybackSippTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        if (!testsupport::havePrograms({"sipp", "ffmpeg", "ffprobe", "gst-launch-1.0"})) {
            GTEST_SKIP() << "sipp, FFmpeg or GStreamer is not installed";
        }
        std::string log;
        const std::string file = makeRecordFile(folder, log);
        ASSERT_FALSE(file.empty()) << log;
        records.setFile(file);
        platformPort = testsupport::freePort(Transport::kUdp);
        ASSERT_GT(platformPort, 0);
        agent.setPlaybackHandler(&records);
        agent.setSink(&sink);
        openAgent();
    }

    void TearDown() override { agent.close(); }

    /// The platform at platformPort, the agent opened and registered with it, and one
    /// channel (no catalog status: playback does not ask whether it is online).
    void openAgent() {
        platform = startPlatform(scenarioPath("sipp_device_platform.xml"), platformPort,
                                 folder.file("platform.log"));
        ASSERT_NE(nullptr, platform);
        const GBT_ServerParam server = platformRecord(platformPort);
        ASSERT_EQ(0, agent.open("127.0.0.1", 0, &server));
        ASSERT_TRUE(sink.waitFor("connect", nullptr, kScenarioMs));
        ASSERT_NE(nullptr, agent.createMediaDevice(1, kChannel1));
    }

    /// sipp asks for the recording as session (Playback or Download) with the SDP
    /// attribute attr, the stream to rtpPort, steered by INFO when control; waits
    /// for its end and returns its exit code (-1 when it did not end in time).
    int play(const std::string& session, const std::string& attr, int rtpPort, bool control) {
        const int port = testsupport::freePort(Transport::kUdp);
        ChildProcess sipp(sippArgs(scenarioPath("sipp_playback.xml"), port,
                                   "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()),
                                   1, trace(), {"-key", "channel", kChannel1,
                                                "-key", "session", session,
                                                "-key", "attr",    attr,
                                                "-key", "rtpport", std::to_string(rtpPort),
                                                "-key", "start",   std::to_string(kStart),
                                                "-key", "end",     std::to_string(kStart + 10),
                                                "-key", "control", control ? "1" : "0"}));
        if (!sipp.started() || !sipp.waitExit(kPlayMs)) {
            return -1;
        }
        return sipp.code();
    }

    std::string trace() const { return folder.file("playback.log"); }

    /// Seconds from the 200 answer to the INVITE to the MediaStatus MESSAGE, as sipp
    /// saw them; -1 when one is missing.
    double secondsToMediaStatus() {
        auto answer = tracedMessages(
            trace(),
            [](const std::string& entry) {
                return contains(entry, "message received") && contains(entry, "SIP/2.0 200 OK") &&
                       contains(entry, "INVITE\r\n");
            },
            1);
        auto status = tracedMessages(
            trace(),
            [](const std::string& entry) {
                return contains(entry, "message received") && contains(entry, "MediaStatus");
            },
            1);
        if (answer.empty() || status.empty()) {
            return -1;
        }
        return status.front().seconds - answer.front().seconds;
    }

    /// ffprobe's video stream of file once it holds at least frames frames (bounded).
    testsupport::StreamFields probeVideo(const std::string& file, int frames, std::string& text) {
        testsupport::StreamFields video;
        for (int attempt = 0; attempt < 50; ++attempt) {
            const auto streams = testsupport::probeStreams(
                file, "codec_type,codec_name,width,nb_read_frames", &text);
            const auto* found = testsupport::findStream(streams, "video");
            if (found != nullptr) {
                video = *found;
                if (std::stoi(video["nb_read_frames"]) >= frames) {
                    break;
                }
            }
            // The receiver writes as packets come; nothing tells when the last did.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return video;
    }

    testsupport::ScratchFolder folder;
    LogCapture log;
    TestAgentSink sink;
    RecordFileHandler records;
    gbt::CGbtDeviceAgent agent;
    int platformPort = 0;
    std::unique_ptr<ChildProcess> platform;
};

/// How the platform asks and how fast the recording must come at most.
struct Request {
    const char* session;
    const char* attr;
    double speed;
};

class PlaybackAndDownload : public DeviceAgentPlaybackSippTest,
                            public ::testing::WithParamInterface<Request> {};

// Playback at speed 1, download at speed 4: the whole recording reaches GStreamer
// paced, the MediaStatus comes in the dialog after it, BYE gives the source back.
TEST_P(PlaybackAndDownload, TheWholeRecordingArrivesPacedThenMediaStatusThenBye) {
    const Request request = GetParam();
    const int rtpPort = testsupport::freePort(Transport::kUdp);
    ASSERT_GT(rtpPort, 0);
    const std::string received = folder.file("received.ps");
    ChildProcess gst(
        {"sh", "-c",
         "exec gst-launch-1.0 -q udpsrc address=127.0.0.1 port=" + std::to_string(rtpPort) +
             " ! 'application/x-rtp,media=video,clock-rate=90000,"
             "encoding-name=MP1S,payload=96' ! rtpmp1sdepay ! "
             "filesink buffer-mode=unbuffered location='" +
             received + "'"});
    ASSERT_TRUE(testsupport::waitForPort(Transport::kUdp, rtpPort, kSippBindMs, &gst));

    ASSERT_EQ(0, play(request.session, request.attr, rtpPort, false))
        << testsupport::ScratchFolder::read(trace());
    EXPECT_EQ(1, records.waitClosed(1, kWaitMs));

    const auto calls = records.calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(kChannel1, calls[0].deviceId);
    EXPECT_EQ(std::string(kChannel1) + ":0", calls[0].url);
    EXPECT_EQ(kStart, calls[0].startTime);
    EXPECT_EQ(kStart + 10, calls[0].endTime);
    EXPECT_DOUBLE_EQ(request.speed, calls[0].speed);

    const double seconds = secondsToMediaStatus();
    RecordProperty("seconds_to_media_status", std::to_string(seconds));
    EXPECT_GE(seconds, 0.8 * kSeconds / request.speed) << "a burst, not paced";

    std::string text;
    auto video = probeVideo(received, kFrames, text);
    EXPECT_EQ("h264", video["codec_name"]) << text;
    EXPECT_EQ("320", video["width"]) << text;
    EXPECT_EQ(std::to_string(kFrames), video["nb_read_frames"]) << text;
}

INSTANTIATE_TEST_SUITE_P(Sessions, PlaybackAndDownload,
                         ::testing::Values(Request{"Playback", "recvonly", 1.0},
                                           Request{"Download", "downloadspeed:4", 4.0}),
                         [](const ::testing::TestParamInfo<Request>& info) {
                             return std::string(info.param.session);
                         });

// Speed 2, a pause of 2 s, play on at speed 1 (paced, not a burst of what the pause
// held back), then a seek to 5 s; the rest plays to the end, then MediaStatus.
TEST_F(DeviceAgentPlaybackSippTest, InfoChangesSpeedPausesResumesPacedAndSeeks) {
    RtpReceiver receiver(folder.file("received.ps"));
    ASSERT_GT(receiver.port, 0);
    ASSERT_EQ(0, play("Playback", "recvonly", receiver.port, true))
        << testsupport::ScratchFolder::read(trace());
    EXPECT_EQ(1, records.waitClosed(1, kWaitMs));
    receiver.finish();
    const auto& got = receiver.arrivals;
    ASSERT_GT(got.size(), 100u);

    // The pause: the longest silence, and the only one of a second or more.
    size_t resumed = 1;
    for (size_t i = 1; i < got.size(); ++i) {
        if (got[i].seconds - got[i - 1].seconds > got[resumed].seconds - got[resumed - 1].seconds) {
            resumed = i;
        }
    }
    EXPECT_GE(got[resumed].seconds - got[resumed - 1].seconds, 1.0) << "no pause";
    // Before it: 1.5 s at speed 1 and 2 s at speed 2 give 5.5 s of media (3.5 s at
    // speed 1 alone).
    EXPECT_GE(mediaSeconds(got[0].timestamp, got[resumed - 1].timestamp), 4.5)
        << "speed 2 did not play faster";

    // The seek: time stamps step back to 5 s of the recording.
    size_t seeked = resumed + 1;
    while (seeked < got.size() &&
           mediaSeconds(got[seeked - 1].timestamp, got[seeked].timestamp) >= 0) {
        ++seeked;
    }
    ASSERT_LT(seeked, got.size()) << "no seek";
    EXPECT_NEAR(5.0, mediaSeconds(got[0].timestamp, got[seeked].timestamp), 1.0);
    EXPECT_NEAR(5.0, mediaSeconds(got[seeked].timestamp, got.back().timestamp), 1.0);

    // Resumed paced: between the pause and the seek, media and wall clock go together.
    const double media = mediaSeconds(got[resumed].timestamp, got[seeked - 1].timestamp);
    EXPECT_GE(media, 0.5);
    EXPECT_GE(got[seeked - 1].seconds - got[resumed].seconds, media - 0.2) << "a burst";
    // And after the seek, at speed 1 to the end.
    EXPECT_GE(got.back().seconds - got[seeked].seconds,
              mediaSeconds(got[seeked].timestamp, got.back().timestamp) - 0.2);

    std::string text;
    const auto streams =
        testsupport::probeStreams(folder.file("received.ps"), "codec_type,codec_name", &text);
    const auto* video = testsupport::findStream(streams, "video");
    ASSERT_NE(nullptr, video) << text;
    EXPECT_EQ("h264", video->at("codec_name"));
}

}  // namespace
}  // namespace agent_test

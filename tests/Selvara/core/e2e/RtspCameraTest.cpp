// The gateway's stream reader and channel against a real RTSP camera: GStreamer's
// RTSP server on 127.0.0.1 (rtsp_camera.py) streaming live H.264 and G.711 A-law,
// once open to anyone and once behind a digest login, over TCP or over UDP.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <set>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CMediaReader.h"
#include "DemoMediaDevice.h"
#include "FakeDeviceAgent.h"
#include "FfmpegUtil.h"
#include "GatewayClips.h"
#include "LogCapture.h"
#include "MediaRecords.h"
#include "RtspCamera.h"
#include "RtspUrl.h"
#include "TestSupport.h"

namespace gateway_test {
namespace {

using av::CMediaReader;

constexpr const char* kUser = RtspCamera::kUser;
constexpr const char* kPassword = RtspCamera::kPassword;
constexpr int kStreamMs = 60000;

/// Interrupts the reader when the time is up, so that a camera that stops sending
/// cannot hold the test.
class Watchdog {
public:
    Watchdog(CMediaReader& reader, int timeoutMs)
        : thread_([this, &reader, timeoutMs] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [this] { return done_; })) {
                  reader.interrupt();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

/// Reads packets until count of the video stream came; false on a read error.
bool readVideo(CMediaReader& reader, int count) {
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          &ffmpeg::Util::freePacket);
    int video = 0;
    for (int i = 0; i < 10 * count && video < count; ++i) {
        const int rc = reader.readPacket(*packet);
        if (rc != 0 && rc != CMediaReader::kSkipped) {
            return false;
        }
        video += rc == 0 && packet->stream_index == 0 ? 1 : 0;
        av_packet_unref(packet.get());
    }
    return video >= count;
}

/// The descriptors of this process's UDP sockets.
std::set<int> udpSockets() {
    std::set<int> found;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        int type = 0;
        socklen_t length = sizeof type;
        if (fd > 2 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
            type == SOCK_DGRAM) {
            found.insert(fd);
        }
    }
    closedir(folder);
    return found;
}

class RtspCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveGstreamerRtsp()) {
            GTEST_SKIP() << "GStreamer's RTSP server (gir1.2-gst-rtsp-server-1.0, python3-gi, "
                            "x264enc, alawenc) is not installed";
        }
    }
};

TEST_F(RtspCameraTest, ALiveCameraGivesAnnexBH264WithParameterSetsAndALawFromTimeZero) {
    for (bool login : {false, true}) {
        SCOPED_TRACE(login ? "digest login" : "open camera");
        RtspCamera camera(login);
        ASSERT_TRUE(camera.up());
        LogCapture log;
        CMediaReader reader;
        Watchdog watchdog(reader, kStreamMs);
        ASSERT_EQ(0, reader.open(login ? camera.url(kUser, kPassword) : camera.url(), ""));
        EXPECT_TRUE(reader.isLive());
        av::MediaFormat format;
        reader.getFormat(format);
        EXPECT_EQ(MCODEC_H264, format.codec);
        EXPECT_EQ(320, format.width);
        EXPECT_EQ(240, format.height);
        EXPECT_EQ(MCODEC_PCMA, format.audioCodec);
        EXPECT_EQ(1, format.channels);
        EXPECT_EQ(8000, format.sampleRate);
        EXPECT_EQ(0, format.duration);
        EXPECT_FALSE(reader.isSeekable());

        std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                              &ffmpeg::Util::freePacket);
        int video = 0;
        int audio = 0;
        int idr = 0;
        int64_t earliest = AV_NOPTS_VALUE;
        for (int i = 0; i < 5000 && (video < 60 || audio < 10); ++i) {
            const int rc = reader.readPacket(*packet);
            if (rc == CMediaReader::kSkipped) {
                continue;
            }
            ASSERT_EQ(0, rc);
            if (packet->pts != AV_NOPTS_VALUE &&
                (earliest == AV_NOPTS_VALUE || packet->pts < earliest)) {
                earliest = packet->pts;
            }
            if (packet->stream_index == 0) {
                ++video;
                const std::vector<int> types =
                    nalTypes(packet->data, static_cast<size_t>(packet->size));
                ASSERT_FALSE(types.empty()) << "a frame not in Annex-B form";
                for (size_t n = 0; n < types.size(); ++n) {
                    if (types[n] == 5) {
                        ++idr;
                        const std::vector<int> before(types.begin(), types.begin() + n);
                        EXPECT_NE(before.end(), std::find(before.begin(), before.end(), 7))
                            << "an IDR picture without its SPS in front";
                        break;
                    }
                }
            } else {
                ++audio;
            }
            av_packet_unref(packet.get());
        }
        EXPECT_GE(video, 60);
        EXPECT_GE(audio, 10);
        EXPECT_GE(idr, 2);
        // Times count from the start of the earlier stream. The packets come in the
        // order the camera sent them, and a camera short of processor time sends one
        // stream up to seconds behind the other (its sender reports tell how far): the
        // first packet read is then not the earliest.
        EXPECT_GE(earliest, -100000) << "times count from the stream's start";
        EXPECT_LE(earliest, 1000000);
        EXPECT_EQ(std::string::npos, log.lines().find("Secret")) << log.lines();
    }
}

TEST_F(RtspCameraTest, ACameraBehindALoginRefusesAWrongOrMissingPassword) {
    RtspCamera camera(true);
    ASSERT_TRUE(camera.up());
    for (const std::string& url : {camera.url(), camera.url(kUser, "wrong")}) {
        SCOPED_TRACE(RtspUrl::masked(url));
        CMediaReader reader;
        Watchdog watchdog(reader, kStreamMs);
        EXPECT_EQ(CMediaReader::kOpenFailed, reader.open(url, ""));
        EXPECT_FALSE(reader.isOpen());
        EXPECT_NE(std::string::npos, reader.getLastError().find("401")) << reader.getLastError();
    }
}

// Over TCP nothing of a camera's bursts is lost on the way in: a camera is read over
// TCP, over UDP only when it refuses TCP, unless the caller names the transport.
TEST_F(RtspCameraTest, ACameraIsReadOverTcpUnlessItRefusesTcpOrTheCallerChooses) {
    const struct {
        const char* served;
        const char* params;
        const char* used;
    } cases[] = {
        {"", "", "RTP/AVP/TCP;"},
        {"udp", "", "RTP/AVP/UDP;"},
        {"", "rtsp_transport=udp", "RTP/AVP/UDP;"},
        {"tcp", "stimeout=5000000", "RTP/AVP/TCP;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("served over '") + c.served + "', options '" + c.params + "'");
        RtspCamera camera(false, c.served);
        ASSERT_TRUE(camera.up());
        CMediaReader reader;
        Watchdog watchdog(reader, kStreamMs);
        ASSERT_EQ(0, reader.open(camera.url(), c.params));
        EXPECT_TRUE(readVideo(reader, 10));
        const std::vector<std::string> setups = camera.setups();
        ASSERT_FALSE(setups.empty());
        for (const std::string& transport : setups) {
            EXPECT_EQ(c.used, transport.substr(0, std::strlen(c.used)));
        }
    }
}

// A camera sends a key frame as one burst of datagrams: over UDP the reader's
// sockets take 4 MB, or as much as the system allows one socket.
TEST_F(RtspCameraTest, RtpOverUdpGetsAReceiveBufferForAKeyFrameBurst) {
    long allowed = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> allowed;
    ASSERT_GT(allowed, 0);
    // The kernel keeps twice the size asked for, for its own bookkeeping.
    const long expected = 2 * std::min(allowed, 4L * 1024 * 1024);

    RtspCamera camera(false, "udp");
    ASSERT_TRUE(camera.up());
    const std::set<int> before = udpSockets();
    CMediaReader reader;
    Watchdog watchdog(reader, kStreamMs);
    ASSERT_EQ(0, reader.open(camera.url(), ""));
    int opened = 0;
    for (int fd : udpSockets()) {
        if (before.count(fd) != 0) {
            continue;
        }
        ++opened;
        int size = 0;
        socklen_t length = sizeof size;
        ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length));
        EXPECT_GE(size, expected) << "socket " << fd;
    }
    EXPECT_GE(opened, 2) << "RTP and RTCP of the video at least";
}

// A camera that hangs keeps its connection open and sends nothing: over TCP and over
// UDP alike the read gives up once the silence limit passed, and says it timed out.
TEST_F(RtspCameraTest, AReadOfACameraThatFreezesTimesOutAfterTheSilenceLimitOverTcpAndUdp) {
    constexpr uint32_t kSilenceLimitMs = 1000;
    constexpr int kLateMs = 2500;   // what a loaded machine may add
    constexpr int kHungMs = 20000;  // the reader hangs: the watchdog ends the test
    for (const char* transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        RtspCamera camera(false, transport);
        ASSERT_TRUE(camera.up());
        CMediaReader reader(kSilenceLimitMs);
        Watchdog watchdog(reader, kHungMs);
        ASSERT_EQ(0, reader.open(camera.url(), ""));
        ASSERT_TRUE(readVideo(reader, 10));

        ASSERT_TRUE(camera.freeze());
        const auto frozen = std::chrono::steady_clock::now();
        std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                              &ffmpeg::Util::freePacket);
        int rc = 0;
        // What the camera sent before it froze still comes, then nothing.
        for (int i = 0; i < 10000 && (rc == 0 || rc == CMediaReader::kSkipped); ++i) {
            rc = reader.readPacket(*packet);
            av_packet_unref(packet.get());
        }
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - frozen)
                                .count();
        EXPECT_EQ(AVERROR(ETIMEDOUT), rc) << ffmpeg::Util::errorText(rc);
        EXPECT_LE(tookMs, kSilenceLimitMs + kLateMs);
        camera.thaw();
    }
}

TEST_F(RtspCameraTest, AChannelPassesACameraOnAsItArrivesAndStopsAtOnce) {
    RtspCamera camera(true);
    ASSERT_TRUE(camera.up());
    testsupport::ScratchFolder folder;
    auto fake = std::make_shared<FakeMediaDevice>(1, "channel");
    std::atomic<int> released{0};
    DemoMediaDevice channel(folder.path());
    ASSERT_TRUE(channel.setup("34020000001110000001", 0, camera.url(kUser, kPassword).c_str()));
    channel.attach(std::shared_ptr<gbt::GbtMediaDevice>(
        fake.get(), [fake, &released](gbt::GbtMediaDevice*) { ++released; }));
    ASSERT_TRUE(channel.open());
    ASSERT_TRUE(fake->waitUntil(
        [](const FakeMediaDevice& d) {
            return d.packetCount(MPACKET_VIDEO) >= 50 && d.packetCount(MPACKET_AUDIO) >= 10;
        },
        kStreamMs));
    const MFormat format = fake->format();
    EXPECT_EQ(MCODEC_H264, format.codec);
    EXPECT_EQ(MCODEC_PCMA, format.audioCodec);
    EXPECT_EQ(8000, format.sampleRate);

    channel.stop();  // the camera streams on: the reader is in the middle of it
    EXPECT_EQ(1, released.load());
    EXPECT_EQ(1, fake->closes());
}

TEST_F(RtspCameraTest, AChannelWhoseCameraGoesAwayIsOffUntilTheCameraIsBackAndThenStreamsAgain) {
    RtspCamera camera(true);
    ASSERT_TRUE(camera.up());
    testsupport::ScratchFolder folder;
    LogCapture log;
    auto fake = std::make_shared<FakeMediaDevice>(1, "channel");
    DemoMediaDevice channel(folder.path());
    ASSERT_TRUE(channel.setup("34020000001110000001", 0, camera.url(kUser, kPassword).c_str()));
    channel.attach(
        std::shared_ptr<gbt::GbtMediaDevice>(fake.get(), [fake](gbt::GbtMediaDevice*) {}));
    ASSERT_TRUE(channel.open());
    ASSERT_TRUE(fake->waitUntil(
        [](const FakeMediaDevice& d) { return d.packetCount(MPACKET_VIDEO) >= 25; }, kStreamMs));
    EXPECT_TRUE(fake->onlineCalls().empty()) << "a channel that streams stays ON";

    camera.stop();  // a reboot: the connection breaks off
    ASSERT_TRUE(fake->waitUntil([](const FakeMediaDevice& d) { return !d.onlineCalls().empty(); },
                                kStreamMs))
        << log.lines();
    EXPECT_EQ(std::vector<bool>{false}, fake->onlineCalls());
    const size_t before = fake->packetCount(MPACKET_VIDEO);

    ASSERT_TRUE(camera.start());
    ASSERT_TRUE(fake->waitUntil(
        [before](const FakeMediaDevice& d) {
            return d.packetCount(MPACKET_VIDEO) >= before + 25 && d.onlineCalls().size() == 2;
        },
        kStreamMs))
        << log.lines();
    EXPECT_EQ((std::vector<bool>{false, true}), fake->onlineCalls());
    EXPECT_EQ(MCODEC_H264, fake->format().codec) << "the format is handed again";
    channel.stop();
    EXPECT_NE(std::string::npos, log.lines().find(" is OFF, it lost its stream rtsp://***@"))
        << log.lines();
    EXPECT_EQ(std::string::npos, log.lines().find("Secret")) << log.lines();
}

}  // namespace
}  // namespace gateway_test

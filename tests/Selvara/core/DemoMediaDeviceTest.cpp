#include "DemoMediaDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClockTime.h"
#include "CountingGate.h"
#include "FakeDeviceAgent.h"
#include "GatewayClips.h"
#include "GbtCodes.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace gateway_test {
namespace {

constexpr char kBaseId[] = "34020000001110000001";
constexpr int kStreamMs = 60000;

/// A media device of the test and the count of its hand-backs through the deleter.
struct HeldDevice {
    std::shared_ptr<FakeMediaDevice> fake = std::make_shared<FakeMediaDevice>(1, "channel");
    std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);

    std::shared_ptr<gbt::GbtMediaDevice> handle() const {
        auto keep = fake;
        auto count = released;
        return std::shared_ptr<gbt::GbtMediaDevice>(
            fake.get(), [keep, count](gbt::GbtMediaDevice*) { ++*count; });
    }
};

/// A TCP server on 127.0.0.1 that takes connections one after another: it reads
/// the request, sends `answer` and then says nothing more, holding the connection
/// open until the client closes it or release: a camera that stalls. With an empty
/// answer it never answers at all.
class StallingServer {
public:
    explicit StallingServer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::pipe2(release_, O_CLOEXEC) != 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~StallingServer() {
        release();
        if (thread_.joinable()) {
            thread_.join();
        }
        for (int fd : {listener_, release_[0], release_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    int port() const { return port_; }

    /// Waits up to timeoutMs until a client has connected and sent its request.
    bool waitForRequest(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return requested_; });
    }

    /// When each connection was answered (comn::ClockTime, ms), in order.
    std::vector<int64_t> answerTimes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answerTimes_;
    }

    /// Closes the connection: a blocked reader then sees its end.
    void release() {
        if (release_[1] >= 0 && !released_.exchange(true)) {
            const char byte = 1;
            (void)!::write(release_[1], &byte, 1);
        }
    }

private:
    /// Waits until fd is readable or release is asked for; true for fd.
    bool waitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {release_[0], POLLIN, 0}};
        return ::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) == 0;
    }

    void serve() {
        while (waitReadable(listener_)) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                answer(connection);
                ::close(connection);
            }
        }
    }

    void answer(int connection) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
               waitReadable(connection)) {
            const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requested_ = true;
            answerTimes_.push_back(static_cast<int64_t>(comn::ClockTime::now()));
        }
        changed_.notify_all();
        size_t sent = 0;
        while (sent < answer_.size()) {
            const ssize_t n =
                ::send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        // Stall: send nothing more, until the client goes or release.
        while (waitReadable(connection) && ::recv(connection, buffer, sizeof(buffer), 0) > 0) {
        }
    }

    std::string answer_;
    int listener_ = -1;
    int release_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> released_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
    std::vector<int64_t> answerTimes_;
};

/// Takes every turn of the readers' shared probe gate until release, so that an open
/// waits for its probe meanwhile, as when many cameras come back at once.
class ProbeGateHolder {
public:
    ProbeGateHolder() {
        // Takers until one waits: every turn is held then.
        for (int taken = 1; taken <= 64 && gate_.waiting() == 0; ++taken) {
            takers_.emplace_back([this] {
                const CountingGate::Turn turn = gate_.enter([this] { return released_.load(); });
                releasedSignal_.wait();
                gate_.leave(turn);
            });
            for (int i = 0; i < 500 && gate_.inside() + gate_.waiting() < taken; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    ~ProbeGateHolder() { release(); }

    /// Waits up to timeoutMs until count callers wait for a turn (the holder's last
    /// taker among them).
    bool waitForWaiters(int count, int timeoutMs) {
        for (int i = 0; i < timeoutMs && gate_.waiting() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return gate_.waiting() >= count;
    }

    void release() {
        if (!released_.exchange(true)) {
            releasing_.set_value();
        }
        gate_.wake();
        for (std::thread& taker : takers_) {
            if (taker.joinable()) {
                taker.join();
            }
        }
    }

private:
    CountingGate& gate_ = av::CMediaReader::sharedProbeGate();
    std::atomic<bool> released_{false};
    std::promise<void> releasing_;
    std::shared_future<void> releasedSignal_ = releasing_.get_future().share();
    std::vector<std::thread> takers_;
};

class DemoMediaDeviceTest : public ::testing::Test {
protected:
    /// The clip's path; a failure of the test when ffmpeg could not make it.
    static std::string clip(const std::string& name) {
        const std::string path = GatewayClips::path(name);
        EXPECT_FALSE(path.empty()) << GatewayClips::log();
        return path;
    }

    /// The channel of clip (or address) name on device, streaming.
    std::unique_ptr<DemoMediaDevice> streaming(
        const std::string& url, const HeldDevice& device, RetryDelay retryDelay = RetryDelay(),
        uint32_t silenceLimitMs = av::CMediaReader::kSilenceLimitMs) {
        auto channel = std::make_unique<DemoMediaDevice>(folder.path(), retryDelay, silenceLimitMs);
        EXPECT_TRUE(channel->setup(kBaseId, 0, url.c_str()));
        channel->attach(device.handle());
        EXPECT_TRUE(channel->open());
        return channel;
    }

    static bool hasVideoFrames(const FakeMediaDevice& device, size_t count) {
        return device.packetCount(MPACKET_VIDEO) >= count;
    }

    static bool hasDts(const TakenPacket& packet) { return (packet.flags & MPACKET_FLAG_DTS) != 0; }

    /// Where the stream's first packet comes again, from an open again of the same
    /// stream; packets.size() when it does not.
    static size_t firstRepeat(const std::vector<TakenPacket>& packets) {
        size_t again = 1;
        while (again < packets.size() && packets[again].bytes != packets[0].bytes) {
            ++again;
        }
        return again;
    }

    /// The latest time of the packets before end (a dts lies at or before its pts).
    static int64_t latestPts(const std::vector<TakenPacket>& packets, size_t end) {
        int64_t latest = INT64_MIN;
        for (size_t i = 0; i < end; ++i) {
            latest = std::max(latest, packets[i].pts);
        }
        return latest;
    }

    testsupport::ScratchFolder folder;
};

TEST_F(DemoMediaDeviceTest, SetupNamesTheChannelAfterItsPlaceAndTheDeviceId) {
    for (int index : {0, 3, 99}) {
        SCOPED_TRACE(index);
        DemoMediaDevice channel(folder.path());
        ASSERT_TRUE(channel.setup(kBaseId, index, "rtsp://camera/live"));
        char id[GBT_ID_SIZE] = {};
        gbtCodeMakeSubEncoderDevice(kBaseId, index, id, GBT_ID_SIZE - 1);
        char talk[GBT_ID_SIZE] = {};
        gbtCodeMakeSubTalkDevice(kBaseId, index, talk, GBT_ID_SIZE - 1);
        EXPECT_EQ(id, channel.getChannelId());
        EXPECT_EQ(talk, channel.getTalkId());
        EXPECT_EQ("Tormivadevice" + std::to_string(index + 1), channel.getName());
        EXPECT_EQ(folder.file("talk_" + std::to_string(index) + ".pcma"), channel.getTalkFile());

        const GBT_CatalogItem item = channel.getCatalogItem();
        EXPECT_STREQ(id, item.DeviceID);
        EXPECT_EQ(channel.getName(), item.Name);
        EXPECT_STREQ("demo", item.Model);
        EXPECT_STREQ("demo", item.Owner);
        EXPECT_STREQ("340200", item.CivilCode);
        EXPECT_EQ(1, item.Status);
        EXPECT_DOUBLE_EQ(114.33, item.Longitude);
        EXPECT_DOUBLE_EQ(30.35, item.Latitude);
    }
    for (const char* base : {"", "1234567", "340200000011100000012345"}) {
        DemoMediaDevice channel(folder.path());
        EXPECT_FALSE(channel.setup(base, 0, "rtsp://camera/live")) << base;
        EXPECT_EQ("", channel.getChannelId());
    }
    DemoMediaDevice beyond(folder.path());
    EXPECT_FALSE(beyond.setup(kBaseId, 100, "rtsp://camera/live"));
}

TEST_F(DemoMediaDeviceTest, AttachingGivesTheDeviceTheCatalogEntryTalkIdAndListeners) {
    HeldDevice device;
    DemoMediaDevice channel(folder.path());
    ASSERT_TRUE(channel.setup(kBaseId, 1, "rtsp://camera/live"));
    channel.attach(device.handle());
    EXPECT_EQ(channel.getChannelId(), device.fake->catalogItem().DeviceID);
    EXPECT_EQ(channel.getTalkId(), device.fake->talkId());
    EXPECT_EQ(&channel, device.fake->talkHandler());
    EXPECT_EQ(&channel, device.fake->sink());

    channel.stop();
    EXPECT_EQ(1, device.fake->closes());
    EXPECT_EQ(1, *device.released) << "the device goes back to the agent";
    channel.stop();
    EXPECT_EQ(1, device.fake->closes());
    EXPECT_EQ(1, *device.released);
}

TEST_F(DemoMediaDeviceTest, AFileReachesTheDeviceWithItsFormatAndEveryFrameAtItsOwnPace) {
    HeldDevice device;
    auto channel = streaming(clip("h264_pcma.mkv"), device);
    ASSERT_TRUE(device.fake->waitUntil(
        [](const FakeMediaDevice& d) { return hasVideoFrames(d, GatewayClips::kFrames); },
        kStreamMs));

    const MFormat format = device.fake->format();
    EXPECT_EQ(MCODEC_H264, format.codec);
    EXPECT_EQ(GatewayClips::kWidth, format.width);
    EXPECT_EQ(GatewayClips::kHeight, format.height);
    EXPECT_EQ(1000000, format.clockRate);
    EXPECT_EQ(1000000, format.audioClockRate);
    EXPECT_EQ(MCODEC_PCMA, format.audioCodec);
    EXPECT_EQ(1, format.channels);
    EXPECT_EQ(8000, format.sampleRate);
    const std::string prop = device.fake->propBytes();
    ASSERT_GE(prop.size(), 5u);
    EXPECT_EQ(std::string("\0\0\0\1\x67", 5), prop.substr(0, 5)) << "an Annex-B SPS first";

    const std::vector<TakenPacket> packets = device.fake->packets();
    EXPECT_GT(device.fake->packetCount(MPACKET_AUDIO), 0u);
    int keys = 0;
    int withDts = 0;
    int64_t firstVideoMs = -1;
    int64_t lastVideoMs = -1;
    for (const TakenPacket& packet : packets) {
        if (packet.type != MPACKET_VIDEO) {
            continue;
        }
        keys += (packet.flags & MPACKET_FLAG_KEY) != 0 ? 1 : 0;
        if ((packet.flags & MPACKET_FLAG_DTS) != 0) {
            ++withDts;
            EXPECT_LE(packet.dts, packet.pts);
        }
        EXPECT_GE(packet.pts, 0);
        firstVideoMs = firstVideoMs < 0 ? packet.arrivalMs : firstVideoMs;
        lastVideoMs = packet.arrivalMs;
    }
    EXPECT_EQ(2, keys);
    EXPECT_GT(withDts, GatewayClips::kFrames / 2) << "B-frames need their decoding time";
    // 49 frame intervals of 40 ms: a file is paced to real time, never faster.
    EXPECT_GE(lastVideoMs - firstVideoMs, 1500);
}

TEST_F(DemoMediaDeviceTest, AacAudioIsLeftOutAndDataTracksDoNotStopTheVideo) {
    for (const char* name : {"h264_aac.mp4", "h264_data.ts"}) {
        SCOPED_TRACE(name);
        HeldDevice device;
        auto channel = streaming(clip(name), device);
        ASSERT_TRUE(device.fake->waitUntil(
            [](const FakeMediaDevice& d) { return hasVideoFrames(d, GatewayClips::kFrames); },
            kStreamMs));
        EXPECT_EQ(MCODEC_NONE, device.fake->format().audioCodec);
        EXPECT_EQ(0, device.fake->format().sampleRate);
        EXPECT_EQ(0u, device.fake->packetCount(MPACKET_AUDIO));
    }
}

TEST_F(DemoMediaDeviceTest, AStreamThatCannotBeOpenedIsOffUntilATryLaterOpensItAndItIsOnAgain) {
    LogCapture log;
    HeldDevice device;
    const std::string late = folder.file("late.mkv");
    auto channel = streaming(late, device, RetryDelay(50, 200));
    ASSERT_TRUE(device.fake->waitUntil(
        [](const FakeMediaDevice& d) { return !d.onlineCalls().empty(); }, kStreamMs));
    EXPECT_FALSE(device.fake->hasFormat());
    EXPECT_EQ(std::vector<bool>{false}, device.fake->onlineCalls()) << "marked OFF";
    EXPECT_EQ(channel->getChannelId(), device.fake->catalogItem().DeviceID) << "still published";

    // The stream comes, whole at once: a later try opens it.
    const std::string arriving = folder.file("arriving.mkv");
    ASSERT_TRUE(testsupport::writeBytes(arriving, testsupport::readBytes(clip("h264_pcma.mkv"))));
    ASSERT_EQ(0, std::rename(arriving.c_str(), late.c_str()));
    ASSERT_TRUE(device.fake->waitUntil(
        [](const FakeMediaDevice& d) { return hasVideoFrames(d, 5); }, kStreamMs));
    EXPECT_EQ((std::vector<bool>{false, true}), device.fake->onlineCalls()) << "ON again";
    EXPECT_TRUE(device.fake->hasFormat());
    channel->stop();
    EXPECT_NE(std::string::npos,
              log.lines().find("channel " + channel->getChannelId() + " is ON: " + late + "\n"))
        << log.lines();
}

// The log tells a channel's first stream from one that came back: "is ON" the
// first time, "is ON again" after it went OFF. A "file:" address is no local file
// to the reader but a stream like a camera's, opened again at its end.
TEST_F(DemoMediaDeviceTest, AChannelIsOnTheFirstTimeItsStreamOpensAndOnAgainOnceItIsBack) {
    LogCapture log;
    HeldDevice device;
    const std::string late = folder.file("late.mkv");
    auto channel = streaming("file:" + late, device, RetryDelay(50, 200));
    ASSERT_TRUE(device.fake->waitUntil(
        [](const FakeMediaDevice& d) { return !d.onlineCalls().empty(); }, kStreamMs));
    const std::string arriving = folder.file("arriving.mkv");
    ASSERT_TRUE(testsupport::writeBytes(arriving, testsupport::readBytes(clip("h264_pcma.mkv"))));
    ASSERT_EQ(0, std::rename(arriving.c_str(), late.c_str()));

    const std::string on = "DemoMediaDevice(0) channel " + channel->getChannelId() + " is ON";
    const std::string again = on + " again: file:" + late + "\n";
    const bool cameBack = log.waitFor(again, kStreamMs);
    channel->stop();
    ASSERT_TRUE(cameBack) << log.lines();
    EXPECT_EQ(1, log.countAt(2, on + ": file:" + late + "\n")) << log.lines();
    EXPECT_LT(log.lines().find(on + ": "), log.lines().find(again)) << log.lines();
}

// Each open of the reader starts its times from zero, while a live view of the
// channel goes on across opens. A "file:" stream, opened again at its end, gives
// the clip again packet by packet: the open again must go on from the latest time
// of the first, after the time in between, and shift every time of it alike.
TEST_F(DemoMediaDeviceTest, AStreamOpenedAgainGoesOnFromItsLatestTimeAfterTheTimeItWasAway) {
    constexpr uint32_t kAwayMs = 200;
    // How far the channel's own reading of the time away may lie beyond the device's
    // arrival stamps, taken a call later on the same thread: well below the 80 ms
    // by which the B-frames' first dts lies before the clip's first pts.
    constexpr int64_t kClockSlackMs = 40;
    const struct {
        const char* clip;
        bool firstHasDts;  ///< its first packet carries a dts below its pts (B-frames)
    } cases[] = {
        {"h264_pcma.mkv", false},  // video and audio; the first packet has its pts only
        {"h264_aac.mp4", true},    // video alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        HeldDevice device;
        auto channel = streaming("file:" + clip(c.clip), device, RetryDelay(kAwayMs, kAwayMs));
        const bool twice = device.fake->waitUntil(
            [](const FakeMediaDevice& d) { return hasVideoFrames(d, 2 * GatewayClips::kFrames); },
            kStreamMs);
        channel->stop();
        ASSERT_TRUE(twice);
        const std::vector<TakenPacket> packets = device.fake->packets();
        ASSERT_EQ(c.firstHasDts, hasDts(packets[0]));
        EXPECT_TRUE(!c.firstHasDts || packets[0].dts < packets[0].pts);

        const size_t again = firstRepeat(packets);
        ASSERT_LT(again, packets.size());
        const int64_t latestBefore = latestPts(packets, again);
        // The open again, as far as it came (its last audio may trail its video).
        const int64_t shift = packets[again].pts - packets[0].pts;
        int64_t earliestAfter = INT64_MAX;
        for (size_t i = 0; i < again && again + i < packets.size(); ++i) {
            const TakenPacket& first = packets[i];
            const TakenPacket& second = packets[again + i];
            ASSERT_TRUE(first.bytes == second.bytes && first.type == second.type) << i;
            ASSERT_EQ(first.flags, second.flags) << i;
            EXPECT_EQ(shift, second.pts - first.pts) << "audio and video alike, packet " << i;
            earliestAfter = std::min(earliestAfter, second.pts);
            if (hasDts(first)) {
                EXPECT_EQ(shift, second.dts - first.dts) << i;
                earliestAfter = std::min(earliestAfter, second.dts);
            }
        }
        EXPECT_LE(latestBefore, earliestAfter) << "the clock ran back";
        // The stream was away from its last packet read to the open again, which lies
        // between the wait before the try and the first packet's arrival after the
        // open's probe.
        const int64_t stepMs = (earliestAfter - latestBefore) / 1000;
        const int64_t arrivalGapMs = packets[again].arrivalMs - packets[again - 1].arrivalMs;
        EXPECT_GE(stepMs, kAwayMs);
        EXPECT_LE(stepMs, arrivalGapMs + kClockSlackMs);
    }
}

// A camera that hangs sends nothing more and keeps its connection open, and FFmpeg
// hands the last frames it holds only once the silence limit has ended the read:
// the time the stream was away counts from when the camera last sent, not from
// when those frames were handed, and up to when it sent again, not to when the
// probe of the open again (and its wait for a turn) let the first frame go, so
// that the clock keeps pace with the wall clock.
TEST_F(DemoMediaDeviceTest, AStreamThatHungGoesOnByTheTimeFromItsLastSendingToItsNext) {
    constexpr uint32_t kSilenceLimitMs = 1500;
    // Fair to a loaded machine, and well below the silence limit that a count from
    // the silence's end loses, and the probe's wait that a count to the hand-over adds.
    constexpr int64_t kSlackMs = 500;
    constexpr size_t kClipFrames = 10 * 25;  // h264_long.ts: 10 s at 25 frames/s
    const std::string stream = testsupport::ScratchFolder::read(clip("h264_long.ts"));
    ASSERT_FALSE(stream.empty());
    const struct {
        const char* name;
        int probeWaitMs;  // how long the open again waits for its turn to probe
    } cases[] = {{"probed at once", 0}, {"probed after a wait for its turn", 1500}};
    for (const auto& c : cases) {
        StallingServer camera("HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\n\r\n" + stream);
        ASSERT_GT(camera.port(), 0);
        HeldDevice device;
        auto channel = streaming("http://127.0.0.1:" + std::to_string(camera.port()) + "/live.ts",
                                 device, RetryDelay(100, 100), kSilenceLimitMs);
        if (c.probeWaitMs > 0) {
            ASSERT_TRUE(device.fake->waitUntil(
                [](const FakeMediaDevice& d) { return hasVideoFrames(d, 1); }, kStreamMs));
            ProbeGateHolder held;  // the first open has probed; the next one waits
            ASSERT_TRUE(held.waitForWaiters(2, kStreamMs)) << c.name;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.probeWaitMs));
        }
        const bool back = device.fake->waitUntil(
            [](const FakeMediaDevice& d) { return hasVideoFrames(d, kClipFrames + 1); }, kStreamMs);
        channel->stop();
        ASSERT_TRUE(back) << c.name;

        const std::vector<TakenPacket> packets = device.fake->packets();
        const size_t again = firstRepeat(packets);
        ASSERT_LT(again, packets.size()) << c.name;
        // What the camera sent last is what reached the device before the first open's
        // longest pause, the silence, after which come the frames FFmpeg held.
        auto pauseAfter = [&packets](size_t i) {
            return packets[i + 1].arrivalMs - packets[i].arrivalMs;
        };
        size_t lastSent = 0;
        for (size_t i = 1; i + 1 < again; ++i) {
            lastSent = pauseAfter(i) > pauseAfter(lastSent) ? i : lastSent;
        }
        ASSERT_GE(pauseAfter(lastSent), kSilenceLimitMs / 2)
            << c.name << ": no frame was held through the silence";
        const std::vector<int64_t> answered = camera.answerTimes();
        ASSERT_EQ(answered.size(), 2u) << c.name;

        const TakenPacket& resumed = packets[again];
        const int64_t stepMs =
            ((hasDts(resumed) ? resumed.dts : resumed.pts) - latestPts(packets, again)) / 1000;
        const int64_t awayMs = answered[1] - packets[lastSent].arrivalMs;
        EXPECT_NEAR(awayMs, stepMs, kSlackMs)
            << c.name << ": the stream's times step by the time it was away";
    }
}

TEST_F(DemoMediaDeviceTest, AFailedOpenIsLoggedWithTheChannelTheMaskedAddressAndFfmpegsReason) {
    const int closed = testsupport::freePort(testsupport::Transport::kTcp);
    ASSERT_GT(closed, 0);
    LogCapture log;
    HeldDevice device;
    // A long wait after the first failure: stop must cut it short.
    auto channel = streaming("rtsp://admin:Secr3t@127.0.0.1:" + std::to_string(closed) + "/live",
                             device, RetryDelay(60000, 60000));
    ASSERT_TRUE(device.fake->waitUntil(
        [](const FakeMediaDevice& d) { return !d.onlineCalls().empty(); }, kStreamMs));
    auto stopped = std::async(std::launch::async, [&channel] { channel->stop(); });
    EXPECT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(30)))
        << "stop waited out the wait before the next try";
    stopped.wait();

    const std::string expected =
        "DemoMediaDevice(0) channel " + channel->getChannelId() +
        " is OFF, it cannot open rtsp://***@127.0.0.1:" + std::to_string(closed) +
        "/live: Connection refused; next try in 60 s\n";
    EXPECT_NE(std::string::npos, log.lines().find(expected)) << log.lines();
    EXPECT_EQ(std::string::npos, log.lines().find("Secr3t")) << log.lines();
}

TEST_F(DemoMediaDeviceTest, StopEndsABlockedOpenOrReadOfAStalledCameraPromptly) {
    const std::string stream = testsupport::ScratchFolder::read(clip("h264_long.ts"));
    ASSERT_FALSE(stream.empty());
    struct Case {
        const char* name;
        std::string scheme;
        std::string answer;  ///< what the camera sends before it stalls
        size_t frames;       ///< frames that reach the device before it stalls
    } cases[] = {
        {"a camera that never answers", "rtsp", "", 0},
        {"a stream that stops in the middle", "http",
         "HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\n\r\n" + stream, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StallingServer camera(c.answer);
        ASSERT_GT(camera.port(), 0);
        HeldDevice device;
        auto channel = streaming(
            c.scheme + "://127.0.0.1:" + std::to_string(camera.port()) + "/live.ts", device);
        ASSERT_TRUE(camera.waitForRequest(kStreamMs));
        const size_t frames = c.frames;
        ASSERT_TRUE(device.fake->waitUntil(
            [frames](const FakeMediaDevice& d) { return hasVideoFrames(d, frames); }, kStreamMs));

        auto stopped = std::async(std::launch::async, [&channel] { channel->stop(); });
        // Generous for a loaded machine; a stop that waits for the camera never ends.
        const bool prompt = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        camera.release();  // lets a hung reader go, so that a failure cannot hang the test
        stopped.wait();
        EXPECT_TRUE(prompt) << "stop waited for the stalled camera";
        EXPECT_EQ(1, *device.released);
    }
}

// A camera that stops sending without closing its connection (power or cable lost,
// frozen) counts as broken off once it stayed silent for the silence limit, also
// when it never answers the open: the channel is OFF, and the warning names the
// channel, the masked address and the time-out.
TEST_F(DemoMediaDeviceTest, ACameraThatGoesSilentIsOffWithAWarningOnceTheSilenceLimitPassed) {
    const std::string stream = testsupport::ScratchFolder::read(clip("h264_long.ts"));
    ASSERT_FALSE(stream.empty());
    constexpr uint32_t kSilenceLimitMs = 300;
    // The open's own limit adds FFmpeg's analysis time (5 s) to the silence limit.
    constexpr int kNoticedMs = 30000;
    const struct {
        const char* scheme;
        std::string answer;   ///< what the camera sends before it falls silent
        const char* trouble;  ///< what the warning says happened
    } cases[] = {
        {"http", "HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\n\r\n" + stream, "lost its stream"},
        {"rtsp", "", "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trouble);
        LogCapture log;
        StallingServer camera(c.answer);
        ASSERT_GT(camera.port(), 0);
        HeldDevice device;
        const std::string address = "127.0.0.1:" + std::to_string(camera.port()) + "/live.ts";
        auto channel = streaming(std::string(c.scheme) + "://admin:Secr3t@" + address, device,
                                 RetryDelay(60000, 60000), kSilenceLimitMs);
        const bool off = device.fake->waitUntil(
            [](const FakeMediaDevice& d) { return !d.onlineCalls().empty(); }, kNoticedMs);
        camera.release();  // lets a hung reader go, so that a failure cannot hang the test
        channel->stop();
        ASSERT_TRUE(off) << "a silent camera stayed ON";
        EXPECT_EQ(std::vector<bool>{false}, device.fake->onlineCalls());
        const std::string expected = "DemoMediaDevice(0) channel " + channel->getChannelId() +
                                     " is OFF, it " + c.trouble + " " + c.scheme + "://***@" +
                                     address + ": Connection timed out; next try in 60 s\n";
        EXPECT_NE(std::string::npos, log.lines().find(expected)) << log.lines();
    }
}

TEST_F(DemoMediaDeviceTest, TalkAudioLandsInTheTalkFileAndEachSessionStartsItEmpty) {
    DemoMediaDevice channel(folder.path());
    ASSERT_TRUE(channel.setup(kBaseId, 2, "rtsp://camera/live"));
    const std::string file = folder.file("talk_2.pcma");
    auto talk = [&channel](const std::string& bytes) {
        MPacket packet{};
        packet.type = MPACKET_AUDIO;
        packet.data = reinterpret_cast<const uint8_t*>(bytes.data());
        packet.size = static_cast<int32_t>(bytes.size());
        channel.onTalkData(&packet);
    };
    const MAudioFormat alaw = {MCODEC_PCMA, 1, 8000};

    channel.onBeginTalk(&alaw);
    talk(std::string("\xd5\xd5\x55", 3));
    talk(std::string("\x00\x80", 2));
    channel.onEndTalk();
    EXPECT_EQ(std::string("\xd5\xd5\x55\x00\x80", 5), testsupport::ScratchFolder::read(file));

    channel.onBeginTalk(&alaw);
    EXPECT_FALSE(testsupport::ScratchFolder::exists(file));
    talk("\x2a");
    EXPECT_EQ("\x2a", testsupport::ScratchFolder::read(file));

    // A folder that cannot be written drops the audio; nothing else happens.
    DemoMediaDevice nowhere(folder.file("no/such/folder"));
    ASSERT_TRUE(nowhere.setup(kBaseId, 0, "rtsp://camera/live"));
    MPacket packet{};
    packet.data = reinterpret_cast<const uint8_t*>("a");
    packet.size = 1;
    nowhere.onTalkData(&packet);
    EXPECT_FALSE(testsupport::ScratchFolder::exists(nowhere.getTalkFile()));
}

TEST_F(DemoMediaDeviceTest, FortyStepsWalkTheSquareBackToItsStart) {
    HeldDevice device;
    DemoMediaDevice channel(folder.path());
    ASSERT_TRUE(channel.setup(kBaseId, 0, "rtsp://camera/live"));
    channel.attach(device.handle());

    channel.stepPosition();
    EXPECT_NEAR(114.335, channel.getCatalogItem().Longitude, 1e-9) << "the walk starts east";
    EXPECT_NEAR(30.35, channel.getCatalogItem().Latitude, 1e-9);
    for (int step = 2; step <= 40; ++step) {
        channel.stepPosition();
        if (step == 20) {
            // Nine steps east, ten north, then the first one west.
            EXPECT_NEAR(114.33 + 0.005 * 8, channel.getCatalogItem().Longitude, 1e-9);
            EXPECT_NEAR(30.35 + 0.05, channel.getCatalogItem().Latitude, 1e-9);
        }
    }
    EXPECT_NEAR(114.33, channel.getCatalogItem().Longitude, 1e-9);
    EXPECT_NEAR(30.35, channel.getCatalogItem().Latitude, 1e-9);

    const std::vector<GBT_MobilePosition> positions = device.fake->positions();
    ASSERT_EQ(40u, positions.size());
    for (const GBT_MobilePosition& position : positions) {
        EXPECT_GE(position.Speed, 1);
        EXPECT_LE(position.Speed, 300);
        EXPECT_GE(position.Direction, 0);
        EXPECT_LE(position.Direction, 360);
        EXPECT_GE(position.Altitude, 1);
        EXPECT_LE(position.Altitude, 10);
        EXPECT_EQ(std::floor(position.Speed), position.Speed);
    }
    EXPECT_NEAR(114.33, positions.back().Longitude, 1e-9);
}

TEST_F(DemoMediaDeviceTest, PlaySessionsAreLoggedWithTheirPeer) {
    LogCapture log;
    DemoMediaDevice channel(folder.path());
    channel.onBeginPlay(nullptr, "sip:34020000002000000001@127.0.0.1:5060");
    channel.onEndPlay(nullptr, nullptr);
    EXPECT_NE(std::string::npos,
              log.lines().find("---- onBeginPlay. peer: sip:34020000002000000001@127.0.0.1:5060"));
    EXPECT_NE(std::string::npos, log.lines().find("---- onEndPlay. peer: \n"));
}

}  // namespace
}  // namespace gateway_test
